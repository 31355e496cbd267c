/*
 * Holds one attachment of a page and the rules for making attachments from dropped files and
 * addresses. The setters keep address, file reference and reference path in step: a new address or
 * reference path leads to a new reference, which pathWithResolution later uses to find a moved
 * file. An asset is filled from a property list, from a sequential archive or by the drop
 * functions; these build assets without an owner, set the reference path before the URL and pass
 * them to insertAssets. Once claimed there, an asset reports its changes through the attributes
 * that own it.
 */
#include "QMPageAsset.h"

#include "QMPageAttributes.h"
#include "QMSiteSupport.h"
#include "QMStringUtilities.h"
#include "QMWebLocation.h"

#include "Platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>

namespace {

const QString kName = QStringLiteral("Name");
const QString kID = QStringLiteral("ID");
const QString kFileReference = QStringLiteral("FileReference");
const QString kURL = QStringLiteral("URL");
constexpr int kClassVersion = 1;

// The slash in the comparison keeps neighbours of the home folder apart: with the home "/home/me",
// "/home/me/a.png" becomes "~/a.png" while "/home/media/a.png" stays as it is.
QString abbreviateTilde(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

bool isURL(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<QUrl>();
}

// The file path a URL value names for a new file reference: a string as it
// stands, a file URL's path; none for anything else.
std::optional<QString> referencedPath(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (isURL(value)) {
        const QUrl url = value.toUrl();
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return std::nullopt;
}

// Values of different types count as different, so replacing a path string by the file URL of the
// same file is a change and goes through the whole of setUrl.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.metaType() != b.metaType())
        return false;
    if (a.typeId() == QMetaType::QString)
        return QMSiteSupport::sameInstance(a.toString(), b.toString());
    return a == b;
}

QString optionalString(platform::KeyedUnarchiver &coder, const char *what)
{
    return QMSiteSupport::decodedString(coder, QStringLiteral("the %1 of a page asset").arg(QLatin1String(what)));
}

}  // namespace

// Reads the values in the order in which encodeWithCoder writes them; the two must be changed
// together, because the objects carry no keys. Neither owner nor reference path is archived, so
// both are unset until setAttributes and setReferencePath are called.
QMPageAsset::QMPageAsset(platform::KeyedUnarchiver &coder)
{
    m_name = optionalString(coder, "name");
    m_url = coder.decodeObject();
    // An invalid value is accepted: it stands for an asset without an address.
    if (m_url.isValid() && !isURL(m_url) && m_url.typeId() != QMetaType::QString)
        coder.failWithReason(QStringLiteral("the URL of a page asset is neither an address nor a path"));
    m_assetID = optionalString(coder, "ID");
    // Archives without class versions carry the reference as a fourth value.
    if (coder.containsSequentialValue()) {
        const QVariant reference = coder.decodeObject();
        if (reference.isValid()) {
            if (reference.metaType() != QMetaType::fromType<QMFileReference>())
                coder.failWithReason(QStringLiteral("the file reference of a page asset is not one"));
            m_reference = reference.value<QMFileReference>();
        }
    }
}

QMPageAssetPtr QMPageAsset::pageAssetFromDictionary(const QVariantMap &dictionary)
{
    // The fields are written directly, since the setters would post notices and setUrl would
    // replace the reference that was just read.
    auto asset = std::make_shared<QMPageAsset>();
    asset->m_name = dictionary.value(kName).toString();
    asset->m_assetID = dictionary.value(kID).toString();
    const QVariant referenceList = dictionary.value(kFileReference);
    if (referenceList.typeId() == QMetaType::QVariantMap)
        asset->m_reference = QMFileReference::referenceWithDictionary(referenceList.toMap());
    // The reference wins over "URL": its path supplies the address, which is why propertyList can
    // leave "URL" out when there is a reference.
    if (asset->m_reference) {
        const QString path = asset->m_reference->path();
        asset->m_url = QUrl::fromLocalFile(path);
        asset->m_referencePath = path;
        return asset;
    }
    const QVariant address = dictionary.value(kURL);
    if (address.typeId() == QMetaType::QString && !address.toString().isEmpty()) {
        asset->m_url = QUrl(address.toString());
        return asset;
    }
    // Both texts go into a single arg call, so a name that itself contains "%2" is printed as it
    // stands.
    platform::warning(QStringLiteral("The page asset named `%1' (ID=%2) could not be created because it has an "
                                     "invalid property list for its file reference")
                          .arg(asset->m_name, asset->m_assetID));
    return nullptr;
}

QVariantMap QMPageAsset::propertyList() const
{
    QVariantMap list{{kName, m_name.isNull() ? QString(QLatin1String("")) : m_name},
                     {kID, m_assetID.isNull() ? QString(QLatin1String("")) : m_assetID},
                     {kFileReference, m_reference ? m_reference->propertyList() : QVariantMap()}};
    if (!m_reference) {
        QString address;
        if (isURL(m_url))
            address = m_url.toUrl().toString(QUrl::FullyEncoded);
        else if (m_url.typeId() == QMetaType::QString)
            address = QUrl::fromLocalFile(m_url.toString()).toString(QUrl::FullyEncoded);
        if (!address.isEmpty())
            list.insert(kURL, address);
    }
    return list;
}

QMPageAssetPtr QMPageAsset::copy() const
{
    // Copies field by field to keep the reference as it is. The owner is left out, so changes to
    // the copy stay silent until someone claims it with setAttributes.
    auto asset = std::make_shared<QMPageAsset>();
    asset->m_name = m_name;
    asset->m_url = m_url;
    asset->m_assetID = m_assetID;
    asset->m_reference = m_reference;
    asset->m_referencePath = m_referencePath;
    return asset;
}

void QMPageAsset::announce()
{
    // The link is empty for an asset nobody has claimed, and becomes empty again when the
    // attributes are destroyed; the change is then stored without a notice.
    if (m_attributes)
        m_attributes->postAttributeChangedNotification(kQMPageExternalAssetsKey);
}

void QMPageAsset::setName(const QString &name)
{
    if (QMSiteSupport::replaceUnlessSame(m_name, name))
        announce();
}

void QMPageAsset::setAssetID(const QString &assetID)
{
    if (QMSiteSupport::replaceUnlessSame(m_assetID, assetID))
        announce();
}

void QMPageAsset::setReference(const std::optional<QMFileReference> &reference)
{
    if (reference == m_reference)
        return;
    m_reference = reference;
    announce();
}

void QMPageAsset::setUrl(const QVariant &url)
{
    if (sameValue(url, m_url))
        return;
    // The address is stored before the reference, so an observer of the notice that setReference
    // posts already reads the new address. One call can post two notices.
    m_url = url;
    const std::optional<QString> file = m_referencePath.isEmpty() ? std::nullopt : referencedPath(url);
    if (file)
        setReference(QMFileReference::referenceTo(*file, m_referencePath));
    else
        setReference(std::nullopt);
    announce();
}

void QMPageAsset::setReferencePath(const QString &referencePath)
{
    if (QMSiteSupport::sameInstance(referencePath, m_referencePath))
        return;
    m_referencePath = referencePath;
    // An asset without a file path keeps the reference it has. A notice goes out only if the
    // remade reference differs from the old one.
    if (const std::optional<QString> file = path())
        setReference(QMFileReference::referenceTo(*file, m_referencePath));
}

void QMPageAsset::setAttributes(QMPageAttributes *attributes)
{
    FH_ASSERT(attributes, QStringLiteral("[QMPageAsset setAttributes] passed nil"));
    m_attributes = attributes;
}

std::optional<QString> QMPageAsset::path() const
{
    if (isURL(m_url)) {
        const QUrl url = m_url.toUrl();
        if (url.isLocalFile())
            return url.toLocalFile();
        return std::nullopt;
    }
    // A relative path is completed from the current working directory, as QFileInfo does.
    if (m_url.typeId() == QMetaType::QString)
        return QFileInfo(QMStringUtilities::stringByExpandingTildeInPath(m_url.toString())).absoluteFilePath();
    return std::nullopt;
}

std::optional<QString> QMPageAsset::pathWithResolution()
{
    const std::optional<QString> file = path();
    if (!file)
        return std::nullopt;
    if (QFileInfo::exists(*file))
        return file;
    if (!m_reference || m_referencePath.isEmpty())
        return file;
    // Resolving works on a copy, so the held reference is untouched when nothing is found. On
    // success setUrl makes a fresh one for the new place.
    QMFileReference reference = *m_reference;
    const std::optional<QString> found = reference.resolveRelativeTo(m_referencePath);
    if (!found)
        return std::nullopt;
    // This look-up can change the asset and post notices; exists and color come through here too,
    // so calling them is not a pure read.
    setUrl(QUrl::fromLocalFile(*found));
    return found;
}

bool QMPageAsset::exists()
{
    return m_url.isValid() && pathWithResolution().has_value();
}

QColor QMPageAsset::color()
{
    return exists() ? QColor(Qt::black) : QColor(Qt::red);
}

QString QMPageAsset::displayUrl() const
{
    // The path is tried first, so a file URL is shown as a plain path without its scheme.
    if (const std::optional<QString> file = path())
        return abbreviateTilde(*file);
    if (isURL(m_url))
        return m_url.toUrl().toString();
    return QString();
}

QString QMPageAsset::archiveClassName() const
{
    return QStringLiteral("QMPageAsset");
}

void QMPageAsset::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // The order name, URL, ID, reference is the one the reading constructor expects. Missing
    // values are written as invalid objects to keep the later ones in their places.
    coder.encodeObject(m_name.isNull() ? QVariant() : QVariant(m_name));
    coder.encodeObject(m_url);
    coder.encodeObject(m_assetID.isNull() ? QVariant() : QVariant(m_assetID));
    coder.encodeObject(m_reference ? QVariant::fromValue(*m_reference) : QVariant());
}

void QMPageAsset::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // An asset's archive contains a file reference, so that class is registered along with
        // this one; call_once makes repeated calls harmless.
        QMFileReference::registerArchiving();
        platform::ClassRegistry::shared().registerClass(
            QStringLiteral("QMPageAsset"), {},
            [](platform::KeyedUnarchiver &coder) -> platform::ArchivablePtr {
                return std::make_shared<QMPageAsset>(coder);
            },
            kClassVersion);
    });
}

namespace QMPageAssetDrops {

QList<QMPageAssetPtr> assetsForFiles(const QStringList &paths, const QString &documentPath)
{
    QList<QMPageAssetPtr> assets;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        auto asset = std::make_shared<QMPageAsset>();
        // The reference path has to come before setUrl, which takes a file reference only when a
        // reference path is already there. Having no owner yet, the asset posts nothing while it
        // is filled.
        asset->setReferencePath(documentPath);
        asset->setName(QMSiteSupport::lastPathComponent(path));
        if (QMSiteSupport::lastPathComponent(path).endsWith(QLatin1String(".webloc"), Qt::CaseInsensitive)) {
            const std::optional<QString> address = QMWebLocation::grabWeblocResource(path);
            if (!address || address->isEmpty())
                continue;
            asset->setUrl(QUrl(*address));
        } else {
            asset->setUrl(QUrl::fromLocalFile(path));
        }
        assets.append(asset);
    }
    return assets;
}

QList<QMPageAssetPtr> assetsForURLs(const QList<QUrl> &urls, const QString &documentPath)
{
    QList<QMPageAssetPtr> assets;
    for (const QUrl &url : urls) {
        const QString text = url.toString(QUrl::FullyEncoded);
        if (text.isEmpty())
            continue;
        auto asset = std::make_shared<QMPageAsset>();
        // As with files, the path is set first, so that a file URL among the addresses also gets
        // its reference.
        asset->setReferencePath(documentPath);
        asset->setName(text);
        asset->setUrl(url);
        assets.append(asset);
    }
    return assets;
}

qsizetype insertAssets(QMPageAttributes &attributes, const QList<QMPageAssetPtr> &assets, qsizetype row)
{
    if (assets.isEmpty())
        return 0;
    QList<QMPageAssetPtr> list = attributes.externalPageAssets();
    // For a list of three, row -1 becomes 0 and row 9 becomes 3.
    row = qBound(qsizetype(0), row, list.size());
    for (const QMPageAssetPtr &asset : assets) {
        // Claiming is done here because setExternalPageAssets stores the list without linking the
        // assets to their owner.
        asset->setAttributes(&attributes);
        // Advancing the row keeps the given order: A and B inserted at row 1 of x, y give x, A, B,
        // y.
        list.insert(row++, asset);
    }
    attributes.setExternalPageAssets(list);
    return assets.size();
}

qsizetype addFiles(QMPageAttributes &attributes, const QStringList &paths, qsizetype row, const QString &documentPath)
{
    return insertAssets(attributes, assetsForFiles(paths, documentPath), row);
}

qsizetype addURLs(QMPageAttributes &attributes, const QList<QUrl> &urls, qsizetype row, const QString &documentPath)
{
    return insertAssets(attributes, assetsForURLs(urls, documentPath), row);
}

}  // namespace QMPageAssetDrops
