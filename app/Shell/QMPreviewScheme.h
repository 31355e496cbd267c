#pragma once
// The confined preview: pages of a document's preview folder are served to web
// views as qm-preview://document-<N>/<path>, never as file URLs, so a preview
// page reads nothing but the files of its own document's preview.
//
// - The scheme is registered before the application object exists
//   (registerScheme); one off-the-record profile without a cache carries its
//   handler and the interceptor that escapes "+" (profile()).
// - A request is answered from the preview folder of the document whose number
//   the host names, and only when the program itself asked (no initiator) or a
//   page of that same document did. Paths are normalised; "..", encoded slashes,
//   symbolic links anywhere below the folder, folders and missing files are not
//   found. The type comes from the extension; ".php" is shown as HTML.
// - The pure parts (URL mapping, confinement, types, the "+" escape) are free
//   functions, so that they are checked without a web view.
//
// Main thread, as the engine calls its handlers.

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <memory>
#include <optional>

class MyDocument;
class QWebEngineProfile;

namespace QMPreviewScheme {

inline const QString kScheme = QStringLiteral("qm-preview");

// Registers the scheme with the engine; before the application object exists.
void registerScheme();
// The preview profile: off the record, no cache, with the handler and the
// interceptor. Made on first use, owned by the application object.
QWebEngineProfile *profile();
// The handler serves `document`'s preview folder from now on (until it is gone).
void addDocument(MyDocument &document);

// "document-<N>".
QString hostForDocument(qint64 number);
// The document number a preview URL's host names; none for any other URL.
std::optional<qint64> documentNumberOfURL(const QUrl &url);

// The preview URL of a file URL inside `previewDirectory` (its own path when the
// folder itself is named); none for any other URL.
std::optional<QUrl> previewURLForFile(const QUrl &fileURL, const QString &previewDirectory, qint64 documentNumber);
// The file path below the preview folder that a URL of the document's preview
// names, normalised: empty and "." components dropped, "" for the folder itself
// (a trailing "/" kept). None when it is not such a URL or a component is "..",
// holds an encoded "/" or a NUL.
std::optional<QString> relativePath(const QUrl &url, qint64 documentNumber);

// The MIME type a preview file is served with, from its extension.
QByteArray mimeTypeForPath(const QString &path);

// The URL with every "+" of its encoded form written "%2B". Only preview, http
// and https URLs change: the engine refuses to be redirected to data: and other
// local schemes, where "+" means itself anyway.
QUrl plusEscapedURL(const QUrl &url);

// How a request is answered: `body` is the opened file, or `error` says why not.
struct Response {
    QWebEngineUrlRequestJob::Error error = QWebEngineUrlRequestJob::UrlNotFound;
    QByteArray mimeType;
    std::unique_ptr<QFile> body;
};
// `initiator` is the origin of the page that asked, empty for loads the program
// starts; `previewFolderOf` answers a document's preview folder by its number
// (empty when there is no such document).
Response responseForRequest(const QUrl &url, const QUrl &initiator,
                            const std::function<QString(qint64)> &previewFolderOf);

}  // namespace QMPreviewScheme

// Serves qm-preview requests from the registered documents' preview folders.
class QMPreviewSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override;
};

// Escapes "+" in every request of the preview profile that goes through.
class QMPreviewRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
