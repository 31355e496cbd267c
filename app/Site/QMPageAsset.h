#pragma once
// A file or an outside address the user attaches to a page: its name, where it
// is (a URL, or a path string the user typed), an ID, and a file reference with
// alias data relative to the document that finds a moved file again. A page's
// attributes hold its assets in order ("ExternalAssets").
//
// Property-list form: {"Name": name or "", "ID": ID or "", "FileReference": the
// reference's property list or {}}, plus "URL" (the address as an absolute
// string) when the asset has no file reference, so outside addresses and assets of
// an unsaved document survive a save. Archived form (class "QMPageAsset", version
// 1): name, URL, asset ID and the file reference as sequential objects.
//
// Every change posts the page-attribute notice "ExternalAssets" through the owning
// attributes (weak link, none until they claim the asset). Main thread: the
// exporter reads an asset through its snapshot (QMPageAssetSnapshot), which hands
// a found moved file back to the main thread.

#include "QMFileReference.h"

#include "Platform/KeyedArchive.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

class QMPageAttributes;
class QMPageAsset;
using QMPageAssetPtr = std::shared_ptr<QMPageAsset>;

class QMPageAsset : public platform::Archivable {
public:
    QMPageAsset() = default;
    explicit QMPageAsset(platform::KeyedUnarchiver &coder);

    // An asset from its property-list form. None, with the warning "The page asset
    // named `...' (ID=...) could not be created ...", when it has neither a usable
    // file reference nor a "URL". Posts nothing.
    static QMPageAssetPtr pageAssetFromDictionary(const QVariantMap &dictionary);
    QVariantMap propertyList() const;
    // An independent copy without owner.
    QMPageAssetPtr copy() const;

    QString name() const { return m_name; }
    // A QUrl, a QString holding a path, or invalid.
    QVariant url() const { return m_url; }
    QString assetID() const { return m_assetID; }
    std::optional<QMFileReference> reference() const { return m_reference; }
    QString referencePath() const { return m_referencePath; }

    // Store and post unless the value is the one held.
    void setName(const QString &name);
    void setAssetID(const QString &assetID);
    void setReference(const std::optional<QMFileReference> &reference);
    // Stores the URL (or path string) and, with a reference path set, takes a file
    // reference to its file; an outside address, or no reference path, clears the
    // reference. Posts for the reference when it changed, then for the URL.
    void setUrl(const QVariant &url);
    void setDisplayUrl(const QVariant &url) { setUrl(url); }
    // Keeps the path and, when the asset has a file path, remakes the reference
    // relative to it.
    void setReferencePath(const QString &referencePath);
    // None is refused as an internal inconsistency ("[QMPageAsset setAttributes] passed nil").
    void setAttributes(QMPageAttributes *attributes);
    QMPageAttributes *attributes() const { return m_attributes; }

    // The asset's file path: a file URL's path, a typed path with "~" expanded;
    // none for no URL or an outside address.
    std::optional<QString> path() const;
    // path() when a file is there; else, with a reference and a reference path, the
    // file the alias finds (which becomes the asset's URL); none when none is found.
    // Without reference or reference path, the missing path itself.
    std::optional<QString> pathWithResolution();
    bool exists();
    // Red when the asset does not exist, the normal text colour otherwise.
    QColor color();
    // The path with "~" for the home folder, else the URL's text; null when neither.
    QString displayUrl() const;

    QString archiveClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static void registerArchiving();

private:
    void announce();

    QString m_name;
    QVariant m_url;
    QString m_assetID;
    QPointer<QMPageAttributes> m_attributes;
    std::optional<QMFileReference> m_reference;
    QString m_referencePath;
};

// The drop rules of the page inspector's asset list, without the widget.
namespace QMPageAssetDrops {

// One asset per non-empty path, in order: named by the last path component, its
// URL the file's URL, or for a ".webloc" file (any letter case) the address the
// file holds; web-location files without one add nothing. `documentPath` (the
// document's file path, empty for an unsaved document) is the reference path.
QList<QMPageAssetPtr> assetsForFiles(const QStringList &paths, const QString &documentPath);
// One asset per URL with a non-empty text, named by that text.
QList<QMPageAssetPtr> assetsForURLs(const QList<QUrl> &urls, const QString &documentPath);

// Inserts `assets` into the attributes' assets at `row` (a negative row counts as
// 0, one past the end as the end), in order, claims them for the attributes and
// stores the list (one "ExternalAssets" notice). Answers how many were inserted.
qsizetype insertAssets(QMPageAttributes &attributes, const QList<QMPageAssetPtr> &assets, qsizetype row);
qsizetype addFiles(QMPageAttributes &attributes, const QStringList &paths, qsizetype row, const QString &documentPath);
qsizetype addURLs(QMPageAttributes &attributes, const QList<QUrl> &urls, qsizetype row, const QString &documentPath);

}  // namespace QMPageAssetDrops
