#pragma once
// Where every page of a site lands in the exported site and how pages link to
// one another: a page's path from the site root, the relative path from one page
// to another or up to the root, which page an exported path belongs to, whether
// two pages share a folder, and the names of the folders that hold a page's
// files, images and assets and the site's common files.
//
// Paths are computed from the pages' folder and file names and their places in
// the tree. Look-ups over the whole site (a page by exported path, shared folders,
// collisions) go through a QMLayoutTable: the document keeps one, rebuilt when a
// page, a name or a layout setting changed since it was made, and every export
// snapshot carries its own. So each look-up costs the same at 10,000 pages as at
// 10.
//
// Folder names in user defaults (registered together on first use):
//   "Images Folder Name" "images", "Files Folder Name" "files", "Assets Folder
//   Name" "assets", "Common Files Folder Name" "qm_common", "Common Theme Files
//   Folder Path" "qm_common/themes", "Common Plugin Files Folder Path"
//   "qm_common/plugins", "Common Assets Files Folder Path" "qm_common/assets",
//   "Common Images Files Folder Path" "qm_common/images".
//
// The settings are read and replaced atomically; paths may be asked on the main
// thread (the export asks its snapshot instead).

// QMDirectoryIndexEntry's hash calls the string hash declared here.
#include <QHash>

#include "QMDirectoryIndexEntry.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <mutex>
#include <optional>

class QMDocument;
class QMPage;

extern const QString kImagesFolderNameKey;       // "Images Folder Name"
extern const QString kFilesFolderNameKey;        // "Files Folder Name"
extern const QString kAssetsFolderNameKey;       // "Assets Folder Name"
extern const QString kCommonFilesFolderNameKey;  // "Common Files Folder Name"
extern const QString kThemeFilesFolderPathKey;   // "Common Theme Files Folder Path"
extern const QString kPluginFilesFolderPathKey;  // "Common Plugin Files Folder Path"
extern const QString kAssetsFilesFolderPathKey;  // "Common Assets Files Folder Path"
extern const QString kImagesFilesFolderPathKey;  // "Common Images Files Folder Path"

using QMDirectoryIndexSet = QSet<QMDirectoryIndexEntry>;

// The per-site table of exported places, built once from every page in outline
// order (index = position in that order).
class QMLayoutTable {
public:
    struct Page {
        QString rootPath;           // from the site root, cruftless off
        QString rootPathCruftless;  // the same with cruftless links
        QString folder;             // rootPath without its last component
        QString filenameNoExt;
        bool foldernameIsAbsolute = false;
        qint64 depth = 0;
        bool unsafe = false;        // its names would leave its folder
        QString filesFolderName;    // "files", or "<name>_files" when prefixed
        QString imagesFolderName;
        QString assetsFolderName;
    };

    // Builds the table of `pages` (all pages of `document`, in outline order).
    static QMLayoutTable build(const QList<std::shared_ptr<QMPage>> &pages, const QMDocument &document);

    const QList<Page> &pages() const { return m_pages; }
    // The first page (outline order) whose exported path is `rest`; -1 when none.
    qsizetype pageWithRootPath(const QString &rest, bool cruftless) const;
    // The first page owning `rest`: its own file, or anything under its files folder.
    qsizetype pageOwningPath(const QString &rest) const;
    bool occupiesSharedFolder(qsizetype page) const;
    // Other pages exported to the same place, or into the same files, images or
    // assets folder, or whose folder is at or below the other's files, images or
    // assets folder; the page itself when its names leave its folder.
    QList<qsizetype> collisions(qsizetype page) const;

private:
    QList<Page> m_pages;
    QHash<QString, QList<qsizetype>> m_byRootPath;
    QHash<QString, qsizetype> m_byRootPathCruftless;
    QHash<QString, qsizetype> m_folderCount;
    QHash<QString, QList<qsizetype>> m_byResourceFolder;
    QHash<qsizetype, QList<qsizetype>> m_nested;  // page -> pages it lies inside or holds
    QHash<QString, qsizetype> m_byFilesPrefix;
    qsizetype m_longestFilesPrefix = 0;
};

class QMSiteLayout {
public:
    explicit QMSiteLayout(QMDocument *document);
    static std::unique_ptr<QMSiteLayout> siteLayoutWithDocument(QMDocument *document);
    static QMDirectoryIndexSet standardDirectoryIndexFilenames();

    bool cruftlessLinks() const;
    void setCruftlessLinks(bool cruftless);
    QMDirectoryIndexSet directoryIndexFilenames() const;
    void setDirectoryIndexFilenames(const QMDirectoryIndexSet &names);
    // The names, sorted without regard to case.
    QStringList directoryIndexFilenamesPropertyList() const;
    // Strings become entries; anything else, or nothing, leaves an empty set.
    void setDirectoryIndexFilenamesPropertyList(const QVariantList &names);

    // --- Paths -----------------------------------------------------------------------

    QString pathToPage(const QMPage *target, const QMPage *source, const QMDocument &document,
                       qint64 depthCorrection, bool relative, bool cruftlessLinks) const;
    QString pathToPage(const QMPage *target, const QMPage *source, const QMDocument &document,
                       qint64 depthCorrection, bool relative) const;
    QString pathToPage(const QMPage *target, const QMPage *source, const QMDocument &document, bool relative,
                       bool cruftlessLinks) const;
    QString pathToPage(const QMPage *target, const QMPage *source, const QMDocument &document, bool relative) const;
    QString pathToRootFromPage(const QMPage *page, const QMDocument &document) const;
    qint64 correctedPageDepth(const QMPage *page, const QMDocument &document) const;
    static QString pageName(const QMPage *page);

    // The path of `target` from the site root (relative NO, cruftless NO).
    static QString rootPath(const QMPage *target, const QMDocument &document);
    // The last steps of every path: "../" for the levels, then the cruftless form.
    static QString finishPath(QStringView path, bool toItselfOrFromIndex, qint64 sourceDepth, qint64 depthCorrection,
                              bool relative, bool cruftless, const QMDirectoryIndexSet &indexNames);
    // "../" `depth` times.
    static QString pathToRoot(qint64 depth);
    // `path` with `base` and then one "/" taken off its front; none when `base`
    // is given and `path` does not begin with it.
    static std::optional<QString> restOfPath(const QString &path, const QString &base);

    // --- Look-ups (through the document's table) -------------------------------------

    QMPage *pageFromIndexFilePath(const QString &path, const QString &base, const QMDocument &document) const;
    QMPage *pageFromPath(const QString &path, const QString &base, const QMDocument &document) const;
    bool pageOccupiesSharedFolder(const QMPage *page, const QMDocument &document) const;
    bool pageNameClashes(const QMPage *page, const QMDocument &document) const;
    // The pages the export preflight lists for `page`; none when there are none.
    static std::optional<QList<QMPage *>> folderNameCollisions(const QMPage *page, const QMDocument &document);

    // "files", "images", "assets" and names beginning "qm_", without regard to case.
    static bool isReservedFolderName(const QString &name);
    // Whether a "/"-separated component of the name is "." or "..".
    static bool hasDotComponent(const QString &name);
    // Whether a stored folder or file name would place the page outside its
    // folder: "." or ".." components or a NUL in the folder name, "/" or NUL in the
    // file name.
    static bool namesLeaveFolder(const QString &foldername, const QString &filename);

    // --- Folder names ----------------------------------------------------------------

    static QString pageImagesFolderName();
    static QString pageFilesFolderName();
    static QString pageAssetsFolderName();
    static QString commonFilesFolderName();
    static QString commonThemesFilesFolderPath();
    static QString commonPluginsFilesFolderPath();
    static QString commonAssetsFolderPath();
    static QString commonImagesFolderPath();
    // "%@_%@" of the page's file name without extension and `folder` when the page
    // is prefixed (absolute folder or shared folder), else `folder`.
    static QString prefixedFolderName(const QString &filenameNoExt, const QString &folder, bool prefixed);
    static void registerDefaults();

private:
    QPointer<QMDocument> m_document;
    mutable std::mutex m_mutex;
    bool m_cruftlessLinks = false;
    QMDirectoryIndexSet m_directoryIndexFilenames;
};
