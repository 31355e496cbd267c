/*
 * Finds unused names under the temporary root, creates empty files and directories under such
 * names, copies items and turns error numbers into platform::Error. A prefix becomes a template in
 * rootTemplate(), fillTemplate() fills it in, and a bounded loop tries fresh names until one is
 * free. Files and directories are claimed by the creating call itself, while the pathname
 * functions only look, so a name from them can be taken before it is used.
 */
#include "FHTemporaryFilenames.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/TempRoot.h"
#include "QMTuple.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds each search for a free name, so that it ends even when all the names tried are taken.
constexpr int kAttempts = 10000;
const QLatin1String kXs("XXXXXX");

// Never at "/": that is where a template lands when there is no temporary root.
bool isTemplate(const QString &pathTemplate)
{
    // "/tmp/a-XXXXXX" passes; "/XXXXXX" has the path "/" and fails, as does a name with anything
    // after the X's, which is why the extension is passed separately.
    const QFileInfo info(pathTemplate);
    return info.fileName().endsWith(kXs) && info.path() != QLatin1String("/");
}

QString withExtension(const QString &path, const FHOptionalString &extension)
{
    return extension && !extension->isEmpty() ? path + QLatin1Char('.') + *extension : path;
}

// The template filled in, plus the extension.
QString fillTemplate(const QString &pathTemplate, const FHOptionalString &extension)
{
    return withExtension(platform::fillPathTemplate(pathTemplate), extension);
}

QString inRoot(const QString &name)
{
    return TemporaryFilenames::applicationTemporaryDirectoryRootPath() + QLatin1Char('/') + name;
}

// "XXXXXX", or "<prefix>-XXXXXX" when the prefix is present (and, where
// `emptyCounts` is false, not empty).
QString rootTemplate(const FHOptionalString &prefix, bool emptyCounts)
{
    if (!prefix || (!emptyCounts && prefix->isEmpty()))
        return inRoot(kXs);
    return inRoot(*prefix + QLatin1Char('-') + kXs);
}

// A new empty file; answers the errno of the failure through `failure`.
FHOptionalString makeFile(const QString &pathTemplate, const FHOptionalString &extension, int *failure)
{
    if (!isTemplate(pathTemplate)) {
        *failure = EINVAL;
        return std::nullopt;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString path = fillTemplate(pathTemplate, extension);
        // O_EXCL makes the check and the creation one step: a name that exists, even as a dangling
        // link, fails with EEXIST instead of being opened, so two processes can't both get it.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another try; a missing folder or a denied permission would
        // not be cured by a different name.
        if (errno != EEXIST) {
            *failure = errno;
            platform::log(QStringLiteral("open() for %1 returned %2").arg(path, QString::number(errno)));
            return std::nullopt;
        }
    }
    *failure = EEXIST;
    return std::nullopt;
}

}  // namespace

namespace TemporaryFilenames {

QString applicationTemporaryDirectoryRootPath() { return platform::TempRoot::shared().path(); }

FHOptionalString temporaryPathnameWithTemplate(const QString &pathTemplate, const FHOptionalString &extension)
{
    if (!isTemplate(pathTemplate))
        return std::nullopt;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString path = fillTemplate(pathTemplate, extension);
        struct stat st;
        // lstat() doesn't follow a final link, so a dangling one counts as taken.
        if (::lstat(QFile::encodeName(path).constData(), &st) < 0) {
            // ENOENT is also the answer when the parent folder is missing, so the returned path
            // may still need its folder made. Another error ends the search, since it doesn't show
            // that the name is free.
            if (errno == ENOENT)
                return path;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

FHOptionalString temporaryPathname() { return temporaryPathnameWithTemplate(rootTemplate(std::nullopt, false)); }

FHOptionalString temporaryPathnameWithPrefix(const FHOptionalString &prefix, const FHOptionalString &extension)
{
    return temporaryPathnameWithTemplate(rootTemplate(prefix, false), extension);
}

FHOptionalString temporaryFilenameWithTemplate(const QString &pathTemplate, const FHOptionalString &extension)
{
    int failure = 0;
    return makeFile(pathTemplate, extension, &failure);
}

FHOptionalString temporaryFilename() { return temporaryFilenameWithTemplate(rootTemplate(std::nullopt, true)); }

FHOptionalString temporaryFilenameWithPrefix(const FHOptionalString &prefix, const FHOptionalString &extension)
{
    return temporaryFilenameWithTemplate(rootTemplate(prefix, true), extension);
}

FHOptionalString temporaryDirectoryWithTemplate(const QString &pathTemplate, const FHOptionalString &extension)
{
    const auto failed = [](const QString &description) {
        platform::log(QStringLiteral("-[NSFileManager temporaryDirectoryWithTemplate:extension:] failed: %1").arg(description));
        return std::nullopt;
    };
    if (!isTemplate(pathTemplate))
        return failed(QStringLiteral("%1: a template must end in XXXXXX").arg(pathTemplate));
    // Lets the parent be made once at most, so a later ENOENT ends in failure rather than in
    // another mkpath().
    bool parentMade = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString path = fillTemplate(pathTemplate, extension);
        int made = ::mkdir(QFile::encodeName(path).constData(), 0777);
        // The parent is made only when missing: it is there for nearly every call.
        if (made != 0 && errno == ENOENT && !parentMade) {
            parentMade = true;
            const QString parent = QFileInfo(pathTemplate).path();
            if (!QDir().mkpath(parent))
                return failed(QStringLiteral("Couldn't create the folder %1").arg(parent));
            // The same name is tried again and a failure sets errno afresh, so the checks below
            // judge this second result: EEXIST goes on to a new name, another error gives up.
            made = ::mkdir(QFile::encodeName(path).constData(), 0777);
        }
        if (made == 0)
            return path;
        if (errno != EEXIST)
            return failed(platform::Error::fromErrno(errno, path).description);
        platform::debugLog(QStringLiteral("-[NSFileManager temporaryDirectoryWithTemplate:extension:] found race "
                                          "condition: tried to mkdir %1 but it already exists, trying again...")
                               .arg(path));
    }
    return failed(platform::Error::fromErrno(EEXIST, pathTemplate).description);
}

FHOptionalString temporaryDirectory()
{
    const FHOptionalString path = temporaryPathname();
    if (!path)
        return std::nullopt;
    // mkdir() refuses an existing name, so one taken since temporaryPathname() looked is noticed
    // here, and the looping variant then picks others.
    if (::mkdir(QFile::encodeName(*path).constData(), 0777) < 0) {
        if (errno == EEXIST)  // someone took the name meanwhile
            return temporaryDirectoryWithTemplate(rootTemplate(std::nullopt, true));
        platform::log(QStringLiteral("-[NSFileManager temporaryDirectoryWithTemplate:extension:] failed: %1")
                          .arg(platform::Error::fromErrno(errno, *path).description));
        return std::nullopt;
    }
    return path;
}

FHOptionalString temporaryDirectoryWithPrefix(const FHOptionalString &prefix, const FHOptionalString &extension)
{
    return temporaryDirectoryWithTemplate(rootTemplate(prefix, true), extension);
}

}  // namespace TemporaryFilenames

namespace IsDirectory {

bool isDirectory(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace IsDirectory

namespace DuplicateFile {

bool duplicateItemAtPath(const QString &source, const QString &destination, platform::Error *error)
{
    // `error` is written on failure only; after a success it keeps whatever it held.
    const platform::MaybeError failure = platform::copyItem(source, destination);
    if (failure && error)
        *error = *failure;
    return !failure;
}

platform::MaybeError duplicateItemWithPathsInTuple(const QMTuple &paths)
{
    // The type must be exactly QString: toString() would turn a number such as 5 into the path "5"
    // and the copy would go ahead with it.
    if (paths.first().metaType().id() != QMetaType::QString || paths.second().metaType().id() != QMetaType::QString)
        return platform::Error::fromErrno(EINVAL, QStringLiteral("Duplicating %1").arg(paths.description()));
    return platform::copyItem(paths.first().toString(), paths.second().toString());
}

}  // namespace DuplicateFile

namespace WriteToTemporaryFile {

FHOptionalString writeToTemporaryFile(const QByteArray &bytes, platform::Error *error)
{
    int failure = 0;
    const QString pathTemplate = rootTemplate(std::nullopt, true);
    // makeFile() is called directly because temporaryFilename() would drop the error number needed
    // below.
    const FHOptionalString path = makeFile(pathTemplate, std::nullopt, &failure);
    if (!path) {
        FHErrorSetErrorParameterWithWithPOSIXErrno(failure, error);
        return std::nullopt;
    }
    // The file is new and ours alone, so it is written in place.
    QFile file(*path);
    // ExistingOnly keeps open() from making the file anew if it has vanished since. write() may
    // only fill the buffer, so flush() is what brings out an error such as a full disk.
    if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        // Read before close(), which resets the error string. The partial file is then removed,
        // since the caller gets no path to it.
        const QString reason = file.errorString();
        file.close();
        QFile::remove(*path);
        if (error)
            *error = platform::Error::make(QString::fromLatin1(platform::Error::kPOSIXDomain), EIO,
                                           QStringLiteral("Couldn't write %1: %2").arg(*path, reason));
        return std::nullopt;
    }
    return path;
}

}  // namespace WriteToTemporaryFile

platform::Error FHErrorWithPOSIXErrno(int errorNumber) { return platform::Error::fromErrno(errorNumber); }

// The error is built even when `error` is null, since it is also the return value.
platform::Error FHErrorSetErrorParameterWithWithPOSIXErrno(int errorNumber, platform::Error *error)
{
    platform::Error made = FHErrorWithPOSIXErrno(errorNumber);
    if (error)
        *error = made;
    return made;
}
