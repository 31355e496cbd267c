/*
 * Models a folder with an "index.html" as a shared package object that can be found again by its
 * UUID, which is how a package URL leads back to files on disk. Creation checks the folder, builds
 * the object and then enters it in a process-wide registry; destruction takes it out. Reads go
 * through one function that walks the path folder by folder from the package root and refuses
 * symbolic links below it. The registry has its own mutex and each package another for its fields;
 * code needing both takes the registry's first.
 */
#include "FHHTMLPackage.h"
#include "FHHTMLPackage_p.h"

#include "FHTemporaryFilenames.h"
#include "FHThawFactory.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using FHHTMLPackagePrivate::kIndexName;
using FHHTMLPackagePrivate::OpenFailure;
using FHHTMLPackagePrivate::openInsidePackage;

namespace {


// UUID → package. Holds no package alive: an entry whose package is being
// destroyed can no longer be locked, and the destructor removes it. Never
// destroyed, so packages that outlive static destruction can still leave it.
struct Registry {
    // The raw pointer serves only for identity checks. Once a package's destructor runs, its weak
    // pointer has expired, so the address is all that still tells whose entry this is.
    struct Entry {
        const FHHTMLPackage *package = nullptr;
        std::weak_ptr<FHHTMLPackage> weak;
    };
    std::mutex mutex;
    QHash<QUuid, Entry> entries;
};

Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}

// Inserting under a UUID already in use replaces the entry: the earlier package lives on but can
// no longer be looked up.
void enterInRegistry(const FHHTMLPackagePtr &package, const FHUUID &uuid)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.insert(uuid.qUuid(), {package.get(), package});
}

void removeFromRegistry(const FHHTMLPackage *package, const FHUUID &uuid)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.entries.find(uuid.qUuid());
    // Another package may have taken the UUID since; its entry stays.
    if (found != r.entries.end() && found->package == package)
        r.entries.erase(found);
}

// Looks at the path itself without following a final link. `info` is filled only when this returns
// true.
bool lstatPath(const QString &path, struct stat *info)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

// Raises unless `path` is a folder holding a regular file "index.html".
void checkPackageFolder(const QString &path)
{
    struct stat info;
    // The folder may be reached through a symbolic link, since stat follows it, but the index file
    // below may not be a link: lstat reports a link as such and S_ISREG then fails. This matches
    // openInsidePackage(), which follows links for the root only.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        platform::raiseGeneric(QStringLiteral("FHHTMLPackage initialised with non-directory path: %1").arg(path));
    if (!lstatPath(path + QLatin1Char('/') + kIndexName, &info) || !S_ISREG(info.st_mode))
        platform::raiseGeneric(
            QStringLiteral("FHHTMLPackage initialised with HTML directory at %1 that doesn't contain an index.html file")
                .arg(path));
}

}  // namespace


// Returns a descriptor that the caller must close, or -1 with the reason in `failure`. For {"img",
// "a.png"} the loop opens "img" relative to the root, then "a.png" is opened relative to "img".
// Working from descriptors instead of one joined path lets O_NOFOLLOW apply to each component, as
// it only guards the last name of a path.
int FHHTMLPackagePrivate::openInsidePackage(const QString &root, const QStringList &components, OpenFailure *failure)
{
    *failure = OpenFailure::NotFound;
    if (components.isEmpty())
        return -1;
    for (const QString &component : components) {
        // An empty component (from "//") is simply not found.
        if (!component.isEmpty() && !platform::isSingleComponent(component)) {
            *failure = OpenFailure::Denied;
            return -1;
        }
    }
    int directory = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return -1;
    // Tells a refused link from a missing entry after a failed open. It looks the name up relative
    // to `directory`, so it must run before that descriptor is closed.
    const auto classify = [&](const QByteArray &name) {
        struct stat info;
        if (::fstatat(directory, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            *failure = OpenFailure::Denied;
    };
    // Stops before the last component, which is opened as a file; with a single component the loop
    // does not run at all.
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        const QByteArray name = QFile::encodeName(components.at(i));
        const int next = ::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            classify(name);
            ::close(directory);
            return -1;
        }
        ::close(directory);
        directory = next;
    }
    const QByteArray name = QFile::encodeName(components.last());
    // Non-blocking, so that a FIFO put into a package cannot stall the open.
    const int file = ::openat(directory, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        classify(name);
        ::close(directory);
        return -1;
    }
    ::close(directory);
    struct stat info;
    // A read-only open also succeeds on a folder, so the type is checked on the opened descriptor.
    // Anything but a regular file leaves the failure at NotFound.
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        return -1;
    }
    ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
    *failure = OpenFailure::None;
    return file;
}


QString FHHTMLPackageURLProtocolScheme() { return QStringLiteral("x-htmlpackage"); }

// MARK: - Package

FHHTMLPackage::FHHTMLPackage(const FHFilesystemObjectPtr &resourcesDirectory, const FHUUID &uuid)
    : m_resourcesDirectory(resourcesDirectory), m_uuid(uuid)
{
}

FHHTMLPackage::~FHHTMLPackage() { removeFromRegistry(this, m_uuid); }

// The folder is checked before the object exists, so a rejected folder never reaches the registry.
// Registration has to wait for the shared pointer, because the entry's weak pointer is made from
// it.
FHHTMLPackagePtr FHHTMLPackage::make(const FHFilesystemObjectPtr &resourcesDirectory, const FHUUID &uuid)
{
    if (!resourcesDirectory)
        platform::raiseGeneric(QStringLiteral("FHHTMLPackage initialised with non-directory path: (null)"));
    checkPackageFolder(resourcesDirectory->path());
    FHHTMLPackagePtr package(new FHHTMLPackage(resourcesDirectory, uuid));
    enterInRegistry(package, uuid);
    return package;
}

FHHTMLPackagePtr FHHTMLPackage::HTMLPackageWithFilesystemObject(const FHFilesystemObjectPtr &resourcesDirectory)
{
    return make(resourcesDirectory, FHUUID());
}

FHHTMLPackagePtr FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(const QString &path)
{
    // Checked before duplicating, so that nothing is copied for a folder that is
    // no package and the message names the caller's path.
    checkPackageFolder(path);
    const FHFilesystemObject source(path, false);
    return HTMLPackageWithFilesystemObject(source.copy());
}

// Each call truncates "index.html" again, so whatever was written to the shared package's page
// since the last call is gone. The file must exist before the first make(), which checks for it.
// `folder` is remembered separately from `shared`, so a call after a failed make() reuses the same
// folder.
FHHTMLPackagePtr FHHTMLPackage::emptyHTMLPackage()
{
    static std::mutex mutex;
    static QString folder;
    static FHHTMLPackagePtr *shared = nullptr;  // kept until the process ends
    std::lock_guard lock(mutex);
    if (folder.isEmpty()) {
        const FHOptionalString made = TemporaryFilenames::temporaryDirectoryWithPrefix(QStringLiteral("FHHTMLPackageEmpty"));
        if (!made)
            platform::raiseGeneric(QStringLiteral("FHHTMLPackage couldn't make the folder of the empty package"));
        folder = *made;
    }
    QFile index(folder + QLatin1Char('/') + kIndexName);
    if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate))
        platform::warning(QStringLiteral("FHHTMLPackage couldn't empty %1: %2").arg(index.fileName(), index.errorString()));
    index.close();
    if (!shared)
        shared = new FHHTMLPackagePtr(make(std::make_shared<FHFilesystemObject>(folder, true), FHUUID::nullUUID()));
    return *shared;
}

FHHTMLPackagePtr FHHTMLPackage::packageForUUID(const FHUUID &uuid)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.entries.constFind(uuid.qUuid());
    // Locking the weak pointer yields either a reference that keeps the package alive for the
    // caller or null when its last owner has already let go.
    return found == r.entries.cend() ? nullptr : found->weak.lock();
}

std::optional<QString> FHHTMLPackage::HTMLForMainResource() const
{
    const std::optional<QByteArray> bytes = dataForResourceAtPath(kIndexName);
    if (!bytes)
        return std::nullopt;
    // Bytes that are not valid UTF-8 become replacement characters and do not cause a failure.
    return QString::fromUtf8(*bytes);
}

std::optional<QByteArray> FHHTMLPackage::dataForResourceAtPath(const QString &relativePath) const
{
    if (relativePath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    OpenFailure failure;
    // An empty path splits into one empty component, which cannot be opened, so it yields no data
    // and not the index page.
    const int descriptor = openInsidePackage(path(), relativePath.split(QLatin1Char('/')), &failure);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes = platform::readOpenFile(descriptor, relativePath);
    ::close(descriptor);
    return bytes;
}

// Lists folders and links as well as files. Only the top-level index is left out: the comparison
// uses full paths, so "img/index.html" is still listed.
QStringList FHHTMLPackage::subresourcesFullPathFilenames() const
{
    const QString root = path();
    if (root.isEmpty())
        return {};
    const QString index = root + QLatin1Char('/') + kIndexName;
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (entry != index)
            paths.append(entry);
    }
    return paths;
}

// Empty when no directory is set, which callers have to allow for, since setResourcesDirectory()
// accepts null.
QString FHHTMLPackage::path() const
{
    const FHFilesystemObjectPtr directory = resourcesDirectory();
    return directory ? directory->path() : QString();
}

QUrl FHHTMLPackage::baseURL() const
{
    // The trailing slash matters for relative links: "a.png" resolves to a path below the UUID,
    // whereas without the slash it would replace the UUID. The address changes with setUUID().
    return QUrl(QStringLiteral("%1:/%2/").arg(FHHTMLPackageURLProtocolScheme(), UUID().UUIDString()));
}

FHUUID FHHTMLPackage::UUID() const
{
    std::lock_guard lock(m_mutex);
    return m_uuid;
}

void FHHTMLPackage::setUUID(const FHUUID &uuid)
{
    // Declared before the locks so that it is released after them. Were it the last reference, the
    // destructor would run here and take the registry mutex, which must be free by then. It is
    // null when no shared pointer owns the package, and then only the field changes and nothing is
    // registered.
    const FHHTMLPackagePtr self = weak_from_this().lock();
    // The field and the registry change together, so that calls on several
    // threads cannot leave the package registered under a UUID it no longer has.
    Registry &r = registry();
    std::lock_guard registryLock(r.mutex);
    std::lock_guard lock(m_mutex);
    // Uses m_uuid directly because UUID() would lock m_mutex a second time. The old entry goes
    // only if it is still this package's own.
    const auto found = r.entries.find(m_uuid.qUuid());
    if (found != r.entries.end() && found->package == this)
        r.entries.erase(found);
    m_uuid = uuid;
    if (self)
        r.entries.insert(uuid.qUuid(), {this, self});
}

FHFilesystemObjectPtr FHHTMLPackage::resourcesDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_resourcesDirectory;
}

// The registry entry is untouched, so the same UUID and base URL lead to the new folder from now
// on.
void FHHTMLPackage::setResourcesDirectory(const FHFilesystemObjectPtr &resourcesDirectory)
{
    std::lock_guard lock(m_mutex);
    m_resourcesDirectory = resourcesDirectory;
}

FHHTMLPackagePtr FHHTMLPackage::copy() const
{
    const QString source = path();
    const FHOptionalString destination =
        TemporaryFilenames::temporaryPathnameWithPrefix(QStringLiteral("HTMLPackage"), QStringLiteral("htmld"));
    if (source.isEmpty() || !destination)
        platform::raiseGeneric(QStringLiteral("FHFilesystemObject couldn't duplicate %1 to %2 for copyWithZone:")
                                   .arg(source.isEmpty() ? QStringLiteral("(null)") : source, QStringLiteral("(null)")));
    // The duplicate is registered under a UUID of its own, not this package's.
    return HTMLPackageWithFilesystemObject(FHFilesystemObject::withPathDuplicatingToPath(source, *destination, true));
}

// Takes the two packages' locks one after the other, never together, so comparing a with b while
// another thread compares b with a cannot deadlock.
bool FHHTMLPackage::isEqualToHTMLPackage(const FHHTMLPackage &other) const
{
    if (this == &other)
        return true;
    const FHFilesystemObjectPtr mine = resourcesDirectory();
    const FHFilesystemObjectPtr theirs = other.resourcesDirectory();
    if (!mine || !theirs || !mine->isEqualToFilesystemObject(*theirs))
        return false;
    return UUID() == other.UUID();
}

// Built from the same two parts that equality compares. Both can be changed, so a package used as
// a key in a hashed container must keep its UUID and directory.
size_t FHHTMLPackage::hash() const
{
    const FHFilesystemObjectPtr directory = resourcesDirectory();
    return (directory ? directory->hash() : 0) + UUID().hash();
}

// Only the folder is written; the UUID is not stored, so a thawed package comes back with a
// different one. The flag is ignored.
bool FHHTMLPackage::freezeToPath(const QString &path, bool, platform::Error *error)
{
    return DuplicateFile::duplicateItemAtPath(this->path(), path, error);
}

FHHTMLPackagePtr FHHTMLPackage::thawFromPath(const QString &path, platform::Error *error)
{
    // Package creation reports a bad folder by raising, while thawing reports through `error`, so
    // the exception is translated here.
    try {
        return HTMLPackageWithHTMLDirectoryAtPath(path);
    } catch (const platform::Exception &exception) {
        platform::setError(error, platform::Error::make(exception.name(), 0, exception.reason()));
        return nullptr;
    }
}

FHThawClass FHHTMLPackage::thawClass()
{
    return {QStringLiteral("FHHTMLPackage"),
            [](const QString &path, platform::Error *error) { return FHFreezingValue(thawFromPath(path, error)); },
            freezeThawDefaultSupportedPathExtensions()};
}

namespace {
// The package kind joins the thaw factory when the library is loaded.
const bool kRegisteredAtLoad = [] {
    // Runs during static initialisation, so the factory must accept registrations before main()
    // starts. The constant exists only to trigger this loop, which registers the class once for
    // each extension.
    for (const QString &extension : FHHTMLPackage::freezeThawDefaultSupportedPathExtensions())
        FHThawFactory::setThawClass(FHHTMLPackage::thawClass(), extension);
    return true;
}();
}  // namespace
