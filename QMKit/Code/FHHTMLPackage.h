#pragma once
// An HTML package: a folder holding one page as "index.html" and the files it
// refers to by relative paths. Each live package has a UUID and is served to web
// views under "x-htmlpackage:/<UUID>/<path>", so relative references in the page
// resolve to the package's own files.
//
// Packages are shared (FHHTMLPackagePtr). A package made from a folder works on
// its own duplicate of it (deleted when the package goes), so the folder it was
// made from is never changed. The UUID → package registry holds no package
// alive and may be read from any thread.
//
// This header is the value and its registry; serving packages to web views and
// loading them into pages is in FHHTMLPackage+Web.h, the only half that needs the
// web engine.

#include "Platform/Export.h"
#include "FHFilesystemObject.h"
#include "FHFreezing.h"
#include "FHUUID.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <mutex>
#include <optional>

class QWebEnginePage;

class FHHTMLPackage;
using FHHTMLPackagePtr = std::shared_ptr<FHHTMLPackage>;

// "x-htmlpackage"
TESSARINE_EXPORT QString FHHTMLPackageURLProtocolScheme();

class TESSARINE_EXPORT FHHTMLPackage : public FHFreezing, public std::enable_shared_from_this<FHHTMLPackage> {
public:
    ~FHHTMLPackage() override;
    FHHTMLPackage(const FHHTMLPackage &) = delete;
    FHHTMLPackage &operator=(const FHHTMLPackage &) = delete;

    // A package over a duplicate of the folder at `path`. Raises "GenericException"
    // when the path is no directory or holds no "index.html" file.
    static FHHTMLPackagePtr HTMLPackageWithHTMLDirectoryAtPath(const QString &path);
    // A package over the folder itself (no duplicate), with a new UUID. Raises as
    // above; also for none.
    static FHHTMLPackagePtr HTMLPackageWithFilesystemObject(const FHFilesystemObjectPtr &resourcesDirectory);
    // The document shown in `page` captured as a package (see FHHTMLPackageSupport;
    // defined with the web half).
    // Main thread. None when a file could not be written.
    static FHHTMLPackagePtr HTMLPackageWithWebPage(QWebEnginePage *page);
    // One shared package with an empty "index.html" and the null UUID; the file is
    // emptied again on every call.
    static FHHTMLPackagePtr emptyHTMLPackage();

    // The live package registered under `uuid`, if any.
    static FHHTMLPackagePtr packageForUUID(const FHUUID &uuid);

    // "index.html" read as UTF-8; none when it cannot be read.
    std::optional<QString> HTMLForMainResource() const;
    // The bytes of the regular file at `relativePath` inside the package; none when
    // it is missing, is no regular file, or the path leaves the package (a "." or
    // ".." component, an absolute path, a symbolic link on the way).
    std::optional<QByteArray> dataForResourceAtPath(const QString &relativePath) const;
    // Full paths of every entry below the folder, at any depth, folders included,
    // except the top-level "index.html"; in the order the file system lists them.
    QStringList subresourcesFullPathFilenames() const;

    QString path() const;
    // "x-htmlpackage:/<UUID>/"
    QUrl baseURL() const;
    FHUUID UUID() const;
    // Re-registers the package under the new UUID.
    void setUUID(const FHUUID &uuid);
    FHFilesystemObjectPtr resourcesDirectory() const;
    void setResourcesDirectory(const FHFilesystemObjectPtr &resourcesDirectory);

    // A new package over a duplicate of the folder at a fresh temporary
    // "HTMLPackage-XXXXXX.htmld", with a new UUID (so never equal to this one).
    // Raises "GenericException" when the folder cannot be duplicated.
    FHHTMLPackagePtr copy() const;

    // The same object, or the same folder (path, or device and file number) and
    // the same UUID.
    bool isEqualToHTMLPackage(const FHHTMLPackage &other) const;
    bool operator==(const FHHTMLPackage &other) const { return isEqualToHTMLPackage(other); }
    size_t hash() const;

    // FHFreezing: the folder is duplicated to `path` (copies of its own);
    // `atomically` is not used.
    bool freezeToPath(const QString &path, bool atomically, platform::Error *error) override;
    QString frozenPathExtension() const override { return QStringLiteral("htmld"); }
    QString className() const override { return QStringLiteral("FHHTMLPackage"); }

    // A package over its own duplicate of the frozen folder; none, with the reason
    // in `error`, when the folder is no package.
    static FHHTMLPackagePtr thawFromPath(const QString &path, platform::Error *error);
    static QStringList freezeThawDefaultSupportedPathExtensions() { return {QStringLiteral("htmld")}; }
    static FHThawClass thawClass();

    // Registers the "x-htmlpackage" scheme with the web engine (defined with the
    // web half). Must run before
    // the QApplication is made; later calls do nothing.
    static void registerURLScheme();

private:
    FHHTMLPackage(const FHFilesystemObjectPtr &resourcesDirectory, const FHUUID &uuid);
    // Checks the folder, makes the package and enters it in the registry.
    static FHHTMLPackagePtr make(const FHFilesystemObjectPtr &resourcesDirectory, const FHUUID &uuid);

    mutable std::mutex m_mutex;
    FHFilesystemObjectPtr m_resourcesDirectory;
    FHUUID m_uuid;
};

inline size_t qHash(const FHHTMLPackage &package, size_t seed = 0) { return package.hash() ^ seed; }
