/*
 * Holds a file, a symbolic link or a whole folder tree in memory as a value, and moves it to and
 * from disk and a flat byte form. Copies share one Data block; changes go through detach(), which
 * first gives the wrapper a block of its own. fromPath() and unflatten() build trees bottom-up
 * through the three factory functions, while writeToPath() and serializedRepresentation() walk
 * them top-down. A wrapper without a block counts as Kind::None, which can be neither written to
 * disk nor flattened into anything but empty data.
 */
#include "Platform/FileWrapper.h"

#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The state that copies share. `kind` decides which of `contents`, `destination` and `entries` is
// in use; the factories leave the other two empty.
struct FileWrapper::Data {
    Kind kind = Kind::None;
    QByteArray contents;
    QString destination;
    // Keyed by the name each child has inside this folder, which may differ from the child's
    // preferred name.
    QMap<QString, FileWrapper> entries;
    QString preferredFilename;
    // The name found on disk, set by fromPath(). Neither operator== nor the flat form takes it
    // into account.
    QString filename;
};

namespace {

// A name read from outside keeps only its last component, and only when that is
// one component of its own.
QString checkedPreferredName(const QString &name)
{
    if (name.isEmpty() || isSingleComponent(name))
        return name;
    // "notes/a.txt" becomes "a.txt". A name without a slash is its own last component, and as it
    // has just failed the test it ends up empty.
    const QString last = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const QString kept = isSingleComponent(last) ? last : QString();
    warning(QStringLiteral("file name \"%1\" is not a single file name; kept as \"%2\"").arg(name, kept));
    return kept;
}

}  // namespace

// Gives this wrapper a block that no other copy shares and returns it for writing: a new one when
// there is none, a duplicate when it is shared, else the present one. Use the reference before the
// wrapper is copied again, or the write would show in the copy too.
FileWrapper::Data &FileWrapper::detach()
{
    if (!d)
        d = std::make_shared<const Data>();
    else if (d.use_count() > 1)
        d = std::make_shared<const Data>(*d);
    else
        // use_count() is a relaxed read: without this fence the writes below could
        // race with the reads of a copy that another thread has only just released.
        std::atomic_thread_fence(std::memory_order_acquire);
    return const_cast<Data &>(*d);
}

FileWrapper FileWrapper::regularFile(const QByteArray &contents, const QString &preferredFilename)
{
    FileWrapper wrapper;
    Data &data = wrapper.detach();
    data.kind = Kind::RegularFile;
    data.contents = contents;
    data.preferredFilename = preferredFilename;
    return wrapper;
}

FileWrapper FileWrapper::symbolicLink(const QString &destination, const QString &preferredFilename)
{
    FileWrapper wrapper;
    Data &data = wrapper.detach();
    data.kind = Kind::SymbolicLink;
    data.destination = destination;
    data.preferredFilename = preferredFilename;
    return wrapper;
}

FileWrapper FileWrapper::directory(const QMap<QString, FileWrapper> &entries, const QString &preferredFilename)
{
    FileWrapper wrapper;
    Data &data = wrapper.detach();
    data.kind = Kind::Directory;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (isSingleComponent(it.key())) {
            // Works on a copy, so that filling in a missing preferred name from the key leaves the
            // caller's map as it was.
            FileWrapper entry = it.value();
            if (entry.preferredFilename().isEmpty())
                entry.setPreferredFilename(it.key());
            data.entries.insert(it.key(), entry);
        } else
            warning(QStringLiteral("folder entry \"%1\" is not a single file name; left out").arg(it.key()));
    }
    data.preferredFilename = preferredFilename;
    return wrapper;
}

// Reads the item at `path`, folders recursively. One child that cannot be read makes the whole
// call fail, so a caller does not get a partial tree.
std::optional<FileWrapper> FileWrapper::fromPath(const QString &path, MaybeError *error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    // lstat() looks at a link itself, so links are kept as links and a link to a parent folder
    // cannot make the recursion endless.
    if (::lstat(native.constData(), &info) != 0) {
        setError(error, Error::fromErrno(errno, path));
        return std::nullopt;
    }
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    std::optional<FileWrapper> wrapper;
    if (S_ISREG(info.st_mode)) {
        const std::optional<QByteArray> contents = readFile(path, error, false);
        if (!contents)
            return std::nullopt;
        wrapper = regularFile(*contents, name);
    } else if (S_ISLNK(info.st_mode)) {
        // For a link st_size is normally the length of its target, but some file systems give 0,
        // hence the 255. readlink() adds no terminating zero, so the result is cut to the length
        // it returns: a target "a/b" gets 4 bytes and keeps 3.
        QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : 255) + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(native.constData(), target.data(), size_t(target.size()));
        if (length < 0) {
            setError(error, Error::fromErrno(errno, path));
            return std::nullopt;
        }
        wrapper = symbolicLink(QFile::decodeName(target.left(qsizetype(length))), name);
    } else if (S_ISDIR(info.st_mode)) {
        QMap<QString, FileWrapper> entries;
        // Hidden and System bring in dot files and special files as well; a FIFO or socket among
        // them then ends the read with EINVAL.
        const QStringList names =
            QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &entry : names) {
            std::optional<FileWrapper> child = fromPath(path + QLatin1Char('/') + entry, error);
            if (!child)
                return std::nullopt;
            entries.insert(entry, *child);
        }
        wrapper = directory(entries, name);
    } else {
        setError(error, Error::fromErrno(EINVAL, path));
        return std::nullopt;
    }
    wrapper->setFilename(name);
    return wrapper;
}

// This and the getters below answer a wrapper without a block as they would an empty one, so
// callers need no test for it.
FileWrapper::Kind FileWrapper::kind() const
{
    return d ? d->kind : Kind::None;
}

QByteArray FileWrapper::regularFileContents() const
{
    return d ? d->contents : QByteArray();
}

QString FileWrapper::symbolicLinkDestination() const
{
    return d ? d->destination : QString();
}

QMap<QString, FileWrapper> FileWrapper::fileWrappers() const
{
    return d ? d->entries : QMap<QString, FileWrapper>();
}

QString FileWrapper::preferredFilename() const
{
    return d ? d->preferredFilename : QString();
}

// Detaches first, so other copies keep their name. That includes the child inside a folder when
// this wrapper was taken from fileWrappers().
void FileWrapper::setPreferredFilename(const QString &name)
{
    detach().preferredFilename = name;
}

QString FileWrapper::filename() const
{
    return d ? d->filename : QString();
}

void FileWrapper::setFilename(const QString &name)
{
    detach().filename = name;
}

// Makes the item at `path`; an existing item there makes a link or folder fail with EEXIST.
// Children are named by their keys, not by their preferred names.
MaybeError FileWrapper::writeToPath(const QString &path) const
{
    const QByteArray native = QFile::encodeName(path);
    switch (kind()) {
    // A wrapper without a block ends here, so the other cases can use `d` directly.
    case Kind::None:
        return Error::fromErrno(EINVAL, path);
    case Kind::RegularFile:
        return writeNewFile(path, d->contents);
    case Kind::SymbolicLink:
        if (::symlink(QFile::encodeName(d->destination).constData(), native.constData()) != 0)
            return Error::fromErrno(errno, path);
        return std::nullopt;
    case Kind::Directory:
        if (::mkdir(native.constData(), 0777) != 0)
            return Error::fromErrno(errno, path);
        // Stops at the first failure; what was written up to then stays on disk.
        for (auto it = d->entries.begin(); it != d->entries.end(); ++it)
            if (MaybeError failed = it.value().writeToPath(path + QLatin1Char('/') + it.key()))
                return failed;
        return std::nullopt;
    }
    return std::nullopt;
}

bool FileWrapper::operator==(const FileWrapper &other) const
{
    // Copies that still share a block are equal without walking the tree.
    if (d == other.d)
        return true;
    if (kind() != other.kind() || preferredFilename() != other.preferredFilename())
        return false;
    return regularFileContents() == other.regularFileContents() &&
           symbolicLinkDestination() == other.symbolicLinkDestination() && fileWrappers() == other.fileWrappers();
}

// The flat form: "rtfd", a 32-bit version (0), the number of entries plus one, the
// number of entries, then each entry's name (32-bit length and bytes), each entry's
// data length, and each entry's data; numbers are little-endian. Entries named
// "__@PreferredName@__" and "__@UTF8PreferredName@__" hold the preferred name as a
// string record (32-bit 1, 32-bit length, bytes). A folder's other entries are its
// children, each in this form itself (data in any other form is a regular file
// holding it). A regular file holds its contents under "__@FileContents@__", a
// symbolic link its destination under "__@SymbolicLinkDestination@__". Data that is
// not in this form is a regular file holding that data, with no name.
namespace {

const QByteArray kSerializedMagic("rtfd");
const QString kPreferredNameEntry = QStringLiteral("__@PreferredName@__");
const QString kUTF8PreferredNameEntry = QStringLiteral("__@UTF8PreferredName@__");
const QString kContentsEntry = QStringLiteral("__@FileContents@__");
const QString kDestinationEntry = QStringLiteral("__@SymbolicLinkDestination@__");
constexpr int kMaxSerializedDepth = 64;

void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// "ab" gives ten bytes: 1 and 2 as 32-bit numbers, then the two letters.
QByteArray stringRecord(const QString &string)
{
    const QByteArray utf8 = string.toUtf8();
    QByteArray record;
    appendU32(record, 1);
    appendU32(record, quint32(utf8.size()));
    return record + utf8;
}

// Names, lengths and data are written in three passes over the same list, because the reader
// matches them by position alone. One entry "a" holding "xy" takes 16 bytes of header, 5 for the
// name, 4 for the length and 2 of data, 27 in all.
QByteArray flatten(const QList<std::pair<QString, QByteArray>> &entries)
{
    QByteArray out = kSerializedMagic;
    appendU32(out, 0);
    appendU32(out, quint32(entries.size() + 1));
    appendU32(out, quint32(entries.size()));
    for (const auto &[name, data] : entries) {
        // The length written is that of the UTF-8 bytes, which can exceed the number of
        // characters.
        const QByteArray utf8 = name.toUtf8();
        appendU32(out, quint32(utf8.size()));
        out.append(utf8);
    }
    for (const auto &entry : entries)
        appendU32(out, quint32(entry.second.size()));
    for (const auto &entry : entries)
        out.append(entry.second);
    return out;
}

// A cursor that returns nothing, and stays where it is, when fewer bytes are left than asked for.
// bytes() returns views into `data`, so the underlying buffer has to outlive them.
struct Reader {
    QByteArrayView data;
    qsizetype offset = 0;

    std::optional<quint32> u32()
    {
        if (data.size() - offset < 4)
            return std::nullopt;
        const quint32 value = qFromLittleEndian<quint32>(data.data() + offset);
        offset += 4;
        return value;
    }
    std::optional<QByteArrayView> bytes(quint32 length)
    {
        // Compares with what is left instead of adding to the offset, so that even the largest
        // 32-bit length cannot overflow.
        if (quint64(data.size() - offset) < length)
            return std::nullopt;
        const QByteArrayView view = data.sliced(offset, qsizetype(length));
        offset += qsizetype(length);
        return view;
    }
};

bool isFlattened(QByteArrayView data)
{
    // The magic and three 32-bit numbers make 16 bytes, which is also the full size of an empty
    // folder without a name.
    return data.size() >= 16 && data.startsWith(kSerializedMagic);
}

// Reads one level of the flat form and calls itself for each child. On failure the reason goes to
// `why`, which may be null; a failing child has already stored its own, so the levels above just
// return.
std::optional<FileWrapper> unflatten(QByteArrayView data, int depth, QString *why)
{
    auto fail = [&](const QString &reason) -> std::optional<FileWrapper> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (!isFlattened(data))
        return FileWrapper::regularFile(data.toByteArray());
    // Bounds the recursion, which the data controls. The outermost folder is level 0, so level 64
    // is still read and 65 fails; plain file data has returned above and is not counted.
    if (depth > kMaxSerializedDepth)
        return fail(QStringLiteral("file wrapper folders nest more than %1 levels deep").arg(kMaxSerializedDepth));
    // Starts behind the magic and the version, which is not checked.
    Reader reader{data, 8};
    reader.u32();  // the entry count plus one
    const std::optional<quint32> count = reader.u32();
    // Each entry needs at least 8 bytes, for its two lengths, so a false count is refused before
    // the lists grow: 3 entries in 16 bytes would need 24.
    if (!count || quint64(*count) * 8 > quint64(data.size()))
        return fail(QStringLiteral("file wrapper data claims more entries than it holds"));
    QList<QString> names;
    for (quint32 i = 0; i < *count; ++i) {
        const std::optional<quint32> length = reader.u32();
        const std::optional<QByteArrayView> name = length ? reader.bytes(*length) : std::nullopt;
        if (!name)
            return fail(QStringLiteral("file wrapper data ends inside entry name %1").arg(i));
        names.append(QString::fromUtf8(*name));
    }
    QList<quint32> lengths;
    for (quint32 i = 0; i < *count; ++i) {
        const std::optional<quint32> length = reader.u32();
        if (!length)
            return fail(QStringLiteral("file wrapper data ends inside the entry lengths"));
        lengths.append(*length);
    }
    QString preferredName;
    QString utf8PreferredName;
    std::optional<QByteArray> contents;
    std::optional<QString> destination;
    QMap<QString, FileWrapper> entries;
    for (quint32 i = 0; i < *count; ++i) {
        // Taken before the name is looked at, so that an entry left out below still moves the
        // reader on to the next one.
        const std::optional<QByteArrayView> entry = reader.bytes(lengths.at(i));
        if (!entry)
            return fail(QStringLiteral("file wrapper entry \"%1\" runs past the end of the data").arg(names.at(i)));
        const QString &name = names.at(i);
        if (name == kPreferredNameEntry || name == kUTF8PreferredNameEntry) {
            Reader record{*entry};
            const std::optional<quint32> one = record.u32();
            const std::optional<quint32> length = record.u32();
            const std::optional<QByteArrayView> text = length ? record.bytes(*length) : std::nullopt;
            // The leading number only has to be there; its value is not compared.
            if (!one || !text)
                return fail(QStringLiteral("file wrapper entry \"%1\" is not a name").arg(name));
            (name == kPreferredNameEntry ? preferredName : utf8PreferredName) = QString::fromUtf8(*text);
        } else if (name == kContentsEntry) {
            contents = entry->toByteArray();
        } else if (name == kDestinationEntry) {
            destination = QString::fromUtf8(*entry);
        } else if (!isSingleComponent(name)) {
            warning(QStringLiteral("folder entry \"%1\" is not a single file name; left out").arg(name));
        } else {
            std::optional<FileWrapper> child = unflatten(*entry, depth + 1, why);
            if (!child)
                return std::nullopt;
            // When a name occurs twice, the later entry replaces the earlier one.
            entries.insert(name, *child);
        }
    }
    // The UTF-8 entry wins when both are present and not empty.
    const QString name = checkedPreferredName(utf8PreferredName.isEmpty() ? preferredName : utf8PreferredName);
    // Contents win over a destination, and either wins over children, which are then dropped. With
    // neither, the data is a folder, even when it has no entries.
    if (contents)
        return FileWrapper::regularFile(*contents, name);
    if (destination)
        return FileWrapper::symbolicLink(*destination, name);
    return FileWrapper::directory(entries, name);
}

}  // namespace

// The reverse of unflatten(). A file holding "hi" with no preferred name takes 44 bytes: 16 of
// header, 4 and 18 for the entry name, 4 for the length and 2 of data.
QByteArray FileWrapper::serializedRepresentation() const
{
    QList<std::pair<QString, QByteArray>> entries;
    if (!preferredFilename().isEmpty()) {
        // Both entries carry the same UTF-8 record, so a reader that knows just one of them still
        // finds the name.
        entries.append({kPreferredNameEntry, stringRecord(preferredFilename())});
        entries.append({kUTF8PreferredNameEntry, stringRecord(preferredFilename())});
    }
    switch (kind()) {
    case Kind::None:
        return {};
    case Kind::RegularFile:
        entries.append({kContentsEntry, d->contents});
        break;
    case Kind::SymbolicLink:
        entries.append({kDestinationEntry, d->destination.toUtf8()});
        break;
    case Kind::Directory:
        // Each child is flattened in full and becomes the data of one entry. The map is sorted by
        // name, so equal trees give equal bytes.
        for (auto it = d->entries.begin(); it != d->entries.end(); ++it)
            entries.append({it.key(), it.value().serializedRepresentation()});
        break;
    }
    return flatten(entries);
}

std::optional<FileWrapper> FileWrapper::fromSerializedRepresentation(const QByteArray &data, QString *errorText)
{
    return unflatten(data, 0, errorText);
}

}  // namespace platform
