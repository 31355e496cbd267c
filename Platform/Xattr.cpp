/*
 * Reads and writes extended attributes through the Linux xattr calls, choosing for each call the
 * variant that follows a final link or the one that acts on the link itself. Both reading paths,
 * the name list and a single value, go through one helper that copes with sizes unknown in
 * advance. That helper reports failure by returning false with the reason in errno, so callers
 * must pick up errno before anything else can change it. Writing and removing are single system
 * calls whose errno is turned into an error directly.
 */
#include "Platform/Xattr.h"

#include <QFile>

#include <cerrno>
#include <functional>
#include <sys/xattr.h>

namespace platform::xattr {

namespace {

// As an array, its sizeof counts the terminating null: 6 for five characters. Code that strips the
// prefix therefore uses sizeof minus 1.
constexpr char kUserPrefix[] = "user.";
// A size that keeps changing between the size query and the read is given up on.
constexpr int kSizeRetries = 64;

QByteArray fullName(const QString &name) { return QByteArray(kUserPrefix) + name.toUtf8(); }

// Without a name the message has the path alone, as when listing fails before any attribute is
// known.
Error errorFor(int err, const QString &path, const QString &name = QString())
{
    return Error::fromErrno(err, name.isEmpty() ? path : QStringLiteral("%1 (attribute %2)").arg(path, name));
}

// Calls `query` with no buffer for the size, then with a buffer of that size,
// again while the size grows in between (ERANGE).
bool readSized(const std::function<ssize_t(char *, size_t)> &query, QByteArray *out)
{
    // Most values are small: one call reads them, without asking for the size first.
    char small[256];
    const ssize_t got = query(small, sizeof small);
    if (got >= 0) {
        // Zero is a success: an empty value, or a file without attributes.
        if (got == 0)
            out->clear();
        else
            *out = QByteArray(small, qsizetype(got));
        return true;
    }
    // ERANGE only says that 256 bytes were too few. Any other errno is a real failure and is left
    // untouched for the caller.
    if (errno != ERANGE)
        return false;
    for (int attempt = 0; attempt < kSizeRetries; ++attempt) {
        const ssize_t size = query(nullptr, 0);
        if (size < 0)
            return false;
        // Must return here, because calling with a buffer size of 0 would be another size query
        // rather than a read.
        if (size == 0) {
            out->clear();
            return true;
        }
        QByteArray buffer(qsizetype(size), Qt::Uninitialized);
        const ssize_t n = query(buffer.data(), size_t(buffer.size()));
        if (n >= 0) {
            // The value may have shrunk since the size query: if 300 bytes were announced and 280
            // read, the last 20 are uninitialized and are cut off.
            buffer.truncate(n);
            *out = buffer;
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    // Set again so that the caller reports the exhausted retries as ERANGE.
    errno = ERANGE;
    return false;
}

bool readValue(const QByteArray &path, const QByteArray &name, Links links, QByteArray *out)
{
    return readSized(
        [&](char *buffer, size_t size) {
            return links == Links::Follow ? ::getxattr(path.constData(), name.constData(), buffer, size)
                                          : ::lgetxattr(path.constData(), name.constData(), buffer, size);
        },
        out);
}

}  // namespace

std::optional<Attributes> list(const QString &path, Links links, MaybeError *error)
{
    // Held in a local because the lambda and every readValue() call below use its data pointer.
    const QByteArray native = QFile::encodeName(path);
    QByteArray names;
    const bool listed = readSized(
        [&](char *buffer, size_t size) {
            return links == Links::Follow ? ::listxattr(native.constData(), buffer, size)
                                          : ::llistxattr(native.constData(), buffer, size);
        },
        &names);
    if (!listed) {
        setError(error, errorFor(errno, path));
        return std::nullopt;
    }

    Attributes attributes;
    // The kernel ends each name with a null, so "user.a\0user.b\0" splits into "user.a", "user.b"
    // and an empty piece, which the prefix test drops along with other namespaces.
    for (const QByteArray &name : names.split('\0')) {
        if (!name.startsWith(kUserPrefix))
            continue;
        QByteArray value;
        if (!readValue(native, name, links, &value)) {
            // Saved at once, since building the error below could overwrite errno.
            const int err = errno;
            if (err == ENODATA)  // removed since the list was read
                continue;
            setError(error, errorFor(err, path, QString::fromUtf8(name.mid(qsizetype(sizeof kUserPrefix - 1)))));
            return std::nullopt;
        }
        // Removes the prefix: "user.color" is stored under "color".
        attributes.insert(QString::fromUtf8(name.mid(qsizetype(sizeof kUserPrefix - 1))), value);
    }
    setError(error, std::nullopt);
    return attributes;
}

std::optional<QByteArray> get(const QString &path, const QString &name, Links links, MaybeError *error)
{
    QByteArray value;
    if (!readValue(QFile::encodeName(path), fullName(name), links, &value)) {
        setError(error, errorFor(errno, path, name));
        return std::nullopt;
    }
    setError(error, std::nullopt);
    return value;
}

MaybeError set(const QString &path, const QString &name, const QByteArray &value, Links links)
{
    const QByteArray native = QFile::encodeName(path);
    const QByteArray attribute = fullName(name);
    // Flags of 0 create the attribute or replace an existing one. The size is passed explicitly,
    // so values may contain null bytes.
    const int rc = links == Links::Follow
        ? ::setxattr(native.constData(), attribute.constData(), value.constData(), size_t(value.size()), 0)
        : ::lsetxattr(native.constData(), attribute.constData(), value.constData(), size_t(value.size()), 0);
    if (rc < 0)
        return errorFor(errno, path, name);
    return std::nullopt;
}

MaybeError remove(const QString &path, const QString &name, Links links)
{
    const QByteArray native = QFile::encodeName(path);
    const QByteArray attribute = fullName(name);
    // Removing an attribute that is not set fails with ENODATA, which is returned as an error
    // rather than ignored.
    const int rc = links == Links::Follow ? ::removexattr(native.constData(), attribute.constData())
                                          : ::lremovexattr(native.constData(), attribute.constData());
    if (rc < 0)
        return errorFor(errno, path, name);
    return std::nullopt;
}

}  // namespace platform::xattr
