/*
 * Makes a small property-list record that remembers a file, and finds the file again from it.
 * aliasForPathRelativeTo stores the path in absolute form and, given a base, in relative form,
 * along with the device, inode, size and modification time. resolveAliasRelativeTo tries the
 * relative path, then the absolute one, and only then searches folders for the inode. Failures
 * come back as an empty optional, and the search is bounded so that a lost file cannot cause an
 * endless walk.
 */
#include "QMPathUtilities.h"

#include "Platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace QMPathUtilities {

namespace {

// These keys are the stored format: changing one makes that field unreadable in records already
// written.
const QString kMarkerKey = QStringLiteral("QuillmereAlias");
const QString kRelativeKey = QStringLiteral("Relative");
const QString kAbsoluteKey = QStringLiteral("Absolute");
const QString kNameKey = QStringLiteral("Name");
const QString kDeviceKey = QStringLiteral("Device");
const QString kInodeKey = QStringLiteral("Inode");
const QString kSizeKey = QStringLiteral("Size");
const QString kModifiedKey = QStringLiteral("Modified");

// The root counts as depth 1, so entries up to four levels below it are looked at. The entry limit
// applies to each root separately.
constexpr int kMaxSearchDepth = 4;
constexpr int kMaxSearchEntries = 10000;

// Whole milliseconds, the rest cut off; writing and matching both use this, so their values
// compare.
qint64 modifiedMSecs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Follows symbolic links, so a link whose target is gone counts as not existing.
std::optional<struct stat> statPath(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// Relative input is taken from the current directory; "." and ".." are removed from the text
// without looking at links.
QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool exists(const QString &path)
{
    return statPath(path).has_value();
}

// What identifies the file when it is searched for by inode.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    QString name;
    std::optional<qint64> size;
    std::optional<qint64> modified;  // milliseconds since the epoch

    // Inodes are reused after a file is deleted, so an inode match must also
    // look like the same file.
    bool matches(const QString &entryName, const struct stat &st) const
    {
        if (quint64(st.st_dev) != device || quint64(st.st_ino) != inode)
            return false;
        if (entryName == name)
            return true;
        // A renamed file is still accepted if size and time were both recorded and agree. One
        // millisecond of slack lets a slightly rounded stored date match.
        return size && modified && *size == qint64(st.st_size) && qAbs(*modified - modifiedMSecs(st)) <= 1;
    }
};

// Only a 64-bit signed value is accepted; any other type counts as absent, which is why the record
// is written with qint64 throughout.
std::optional<qint64> integerValue(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    if (value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value.toLongLong();
}

QString stringValue(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Breadth-first below `root`, without following links, within the limits.
std::optional<QString> searchByInode(const QString &root, const Identity &identity)
{
    struct Folder {
        QByteArray path;
        int depth;
    };
    std::deque<Folder> folders{{QFile::encodeName(root), 1}};
    int visited = 0;
    while (!folders.empty()) {
        const Folder folder = folders.front();
        folders.pop_front();
        DIR *dir = ::opendir(folder.path.constData());
        if (!dir)
            continue;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            // Counts files and folders alike. Reaching the limit ends the whole search, not just
            // this folder.
            if (++visited > kMaxSearchEntries) {
                ::closedir(dir);
                return std::nullopt;
            }
            struct stat st {};
            // Looks at the link itself, not its target, so linked folders are not entered and
            // cannot form a loop.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            QByteArray path = folder.path;
            if (!path.endsWith('/'))
                path += '/';
            path += name;
            // Tested before the folder check below, so a folder can be the file sought as well.
            if (identity.matches(QFile::decodeName(name), st)) {
                ::closedir(dir);
                return QFile::decodeName(path);
            }
            if (S_ISDIR(st.st_mode) && folder.depth < kMaxSearchDepth)
                folders.push_back({path, folder.depth + 1});
        }
        ::closedir(dir);
    }
    return std::nullopt;
}

}  // namespace

QString resolveAlias(const QString &path)
{
    return path;
}

QString resolveAliases(const QString &path)
{
    return path;
}

std::optional<QByteArray> aliasForPathRelativeTo(const QString &path, const QString &base)
{
    const QString absolute = absolutePath(path);
    const std::optional<struct stat> st = path.isEmpty() ? std::nullopt : statPath(absolute);
    if (!st)
        return std::nullopt;
    // The device and inode casts keep all the bits, and resolving casts them back to unsigned.
    QVariantMap record{
        {kMarkerKey, qint64(1)},
        {kAbsoluteKey, absolute},
        {kNameKey, QFileInfo(absolute).fileName()},
        {kDeviceKey, qint64(st->st_dev)},
        {kInodeKey, qint64(st->st_ino)},
        {kSizeKey, qint64(st->st_size)},
        {kModifiedKey, QDateTime::fromMSecsSinceEpoch(modifiedMSecs(*st), Qt::UTC)},
    };
    if (!base.isEmpty()) {
        const QString absoluteBase = absolutePath(base);
        if (!exists(absoluteBase))
            return std::nullopt;
        // The base is treated as a folder even when it is a file: for base "/a/doc" and file
        // "/a/b.png" this stores "../b.png".
        record.insert(kRelativeKey, QDir(absoluteBase).relativeFilePath(absolute));
    }
    const QByteArray data = platform::plist::write(record, platform::plist::Format::Binary);
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

std::optional<QString> resolveAliasRelativeTo(const QByteArray &alias, const QString &base, bool)
{
    if (alias.isEmpty())
        return std::nullopt;
    const std::optional<QVariant> value = platform::plist::read(alias);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap record = value->toMap();
    // A missing marker gives an empty optional, which also differs from 1, so other property lists
    // are refused here.
    if (integerValue(record, kMarkerKey) != 1)
        return std::nullopt;

    QString absoluteBase;
    if (!base.isEmpty()) {
        absoluteBase = absolutePath(base);
        if (!exists(absoluteBase))
            return std::nullopt;
        const QString relative = stringValue(record, kRelativeKey);
        if (!relative.isEmpty()) {
            // Cleaning must come before the existence test: with a file as base, "/a/doc/../b.png"
            // fails in stat, while "/a/b.png" does not. Trying this path first lets a base moved
            // together with its files find the copies beside it.
            const QString candidate = QDir::cleanPath(QDir(absoluteBase).filePath(relative));
            if (exists(candidate))
                return candidate;
        }
    }
    const QString absolute = stringValue(record, kAbsoluteKey);
    if (!absolute.isEmpty() && QDir::isAbsolutePath(absolute) && exists(absolute))
        return QDir::cleanPath(absolute);

    const std::optional<qint64> device = integerValue(record, kDeviceKey);
    const std::optional<qint64> inode = integerValue(record, kInodeKey);
    // Without both numbers there is nothing to search by; name, size and time only confirm an
    // inode match.
    if (!device || !inode)
        return std::nullopt;
    Identity identity;
    identity.device = quint64(*device);
    identity.inode = quint64(*inode);
    identity.name = stringValue(record, kNameKey);
    identity.size = integerValue(record, kSizeKey);
    const QVariant modified = record.value(kModifiedKey);
    if (modified.typeId() == QMetaType::QDateTime)
        identity.modified = modified.toDateTime().toMSecsSinceEpoch();

    QStringList roots;
    // The base's own folder is searched first, then the folder the file was last recorded in,
    // unless they are the same.
    if (!absoluteBase.isEmpty())
        roots.append(QFileInfo(absoluteBase).isDir() ? absoluteBase : QFileInfo(absoluteBase).path());
    if (QDir::isAbsolutePath(absolute)) {
        const QString parent = QFileInfo(absolute).path();
        if (!roots.contains(parent))
            roots.append(parent);
    }
    for (const QString &root : roots) {
        if (auto found = searchByInode(root, identity))
            return found;
    }
    return std::nullopt;
}

}  // namespace QMPathUtilities
