#pragma once
// The web half of HTML packages: the "x-htmlpackage" scheme handler that serves
// registered packages to web views, and loading packages into pages and capturing
// pages as packages.

#include "Platform/Export.h"
#include "FHHTMLPackage.h"

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <memory>
#include <optional>

class QFile;
class QWebEnginePage;
class QWebEngineProfile;

// Serves "x-htmlpackage" requests from the registered packages' folders.
class TESSARINE_EXPORT FHHTMLPackageURLProtocol : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit FHHTMLPackageURLProtocol(QObject *parent = nullptr);

    // Whether the URL's scheme is "x-htmlpackage", in any letter case.
    static bool canInitWithRequest(const QUrl &url);

    // Installs one handler on the profile (owned by it); does nothing when the
    // profile already has one.
    static void installOnProfile(QWebEngineProfile *profile);

    // How a request is answered. Served: `body` is the opened file and `mimeType`
    // its type. Otherwise `error` says why: UrlNotFound for an unknown package or
    // missing file, RequestDenied for a path that leaves the package (".", "..",
    // a symbolic link) or a request made by a page of another scheme, UrlInvalid
    // for a URL that is not of the package form.
    struct Response {
        QWebEngineUrlRequestJob::Error error = QWebEngineUrlRequestJob::UrlNotFound;
        QByteArray mimeType;
        std::unique_ptr<QFile> body;
        QString resourcePath;  // relative to the package folder, when one was named
    };
    // `initiator` is the origin of the page that asked; empty for loads the
    // program starts itself. The query and fragment are ignored; the package root
    // and any path ending in "/" name that folder's "index.html".
    static Response responseForRequest(const QUrl &url, const QUrl &initiator);

    void requestStarted(QWebEngineUrlRequestJob *job) override;
};

// Loading packages into web pages and capturing pages as packages.
namespace FHHTMLPackageSupport {

// Shows the package in the page and returns when loading has finished (a nested
// event loop runs meanwhile). Installs the scheme handler on the page's profile
// when it has none. The package stays alive at least until the page finishes
// loading it. Main thread; called elsewhere, hops there and waits.
TESSARINE_EXPORT void loadHTMLPackage(QWebEnginePage *page, const FHHTMLPackagePtr &package);

// The inner HTML of the document's "body" child (letter case ignored), else of the
// document element; none when the page has no document. Hops to the main thread
// and waits for the page's answer.
TESSARINE_EXPORT std::optional<QString> innerHTMLString(QWebEnginePage *page);

// The package captured from the page: "index.html" holds innerHTMLString() as
// UTF-8, and the files of the package the page shows go along. Images the
// document holds as data: URLs are written as files and their src rewritten. None
// when a file could not be written.
TESSARINE_EXPORT FHHTMLPackagePtr HTMLPackage(QWebEnginePage *page);

// Whether a package is still being loaded into the page.
TESSARINE_EXPORT bool isLoadingHTMLPackage(QWebEnginePage *page);

}  // namespace FHHTMLPackageSupport
