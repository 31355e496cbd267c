/*
 * Keeps values in files on disk instead of in memory: a value is written to a backing file, and
 * each call to object() reads it back. The base class manages the file's life, copying, comparison
 * and freezing, while subclasses supply the format through readObjectFromPath(), writeObject(),
 * preferredExtension() and newInstance(). Archived classes store a keyed archive; frozen classes
 * store the value's own frozen form and remember which thaw class reads it. Creating from a value
 * writes the file first, then attaches the filesystem object, then runs setup(). After
 * deleteObject() the object has no path, so reads give an invalid variant and writes raise.
 */
#include "FHPagedObject.h"
#include "Platform/Variant.h"

#include "FHFrozenValues.h"
#include "FHTemporaryFilenames.h"
#include "FHThawFactory.h"
#include "Platform/AttributedString.h"
#include "Platform/Files.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/stat.h>

namespace {

// Builds the value's text for the hard link warning in updatePath(). An object is named by its
// class, and an invalid variant becomes "(nil)".
QString describeValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<FHFreezingPtr>()) {
        const FHFreezingPtr object = value.value<FHFreezingPtr>();
        return object ? object->className() : QStringLiteral("(null)");
    }
    if (platform::variant::isNumber(value))
        return FHFreezingValues::numberText(value);
    if (value.metaType() == QMetaType::fromType<platform::AttributedString>())
        return value.value<platform::AttributedString>().string();
    // A byte array also converts to QString, so it is excluded here; its type name is logged
    // instead of its contents.
    if (value.canConvert<QString>() && value.metaType().id() != QMetaType::QByteArray)
        return value.toString();
    return QString::fromLatin1(value.metaType().isValid() ? value.metaType().name() : "(nil)");
}

// Uses lstat, so a symbolic link reports its own count and not its target's. A failed lookup gives
// nullopt, which makes updatePath() skip its check.
std::optional<nlink_t> linkCount(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info.st_nlink;
}

// Turns a failed decode into an invalid variant; the failure text is dropped, so callers cannot
// learn the cause.
QVariant KeyedUnarchiverResult(const QByteArray &bytes, const QStringList &allowedClasses)
{
    QString failure;
    const std::optional<QVariant> value =
        platform::KeyedUnarchiver::unarchiveObjectWithData(bytes, allowedClasses, &failure);
    return value ? *value : QVariant();
}

// Whether `path` lies in the temporary root, which goes at quit.
bool isTemporaryBackingFile(const QString &path)
{
    const QString root = TemporaryFilenames::applicationTemporaryDirectoryRootPath();
    // The separator test stops a sibling with the same prefix from matching: with root "/tmp/a",
    // the path "/tmp/ab/x" starts with the root but has 'b' at index 6. The size test comes first
    // so that at() stays in range, and it also rules out the root itself.
    return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

}  // namespace

// Follows symbolic links, so a link to a regular file counts as stored, while a directory, a
// dangling link or an empty path does not.
bool FHPagedObjectIsStoredFile(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// ---- FHPagedObject ----

FHPagedObject::~FHPagedObject()
{
    deleteObject();
}

FHPagedObjectPtr FHPagedObject::pagedObjectWithObject(const QVariant &value)
{
    std::shared_ptr<FHPagedObject> object(new FHPagedObject);
    object->initWithObject(value);
    return object;
}

FHPagedObjectPtr FHPagedObject::pagedObjectWithPath(const QString &path, bool deleteOnDisposal)
{
    return makeWithPath<FHPagedObject>(path, deleteOnDisposal);
}

// Runs after construction, not inside the constructor, because the path and the write depend on
// subclass overrides. The file is written before it is attached, so if the write raises, the
// object is left without a filesystem object.
void FHPagedObject::initWithObject(const QVariant &value)
{
    const QString path = pathForNewPagedObject();
    updatePath(path, value);
    initWithFilesystemObject(FHFilesystemObject::filesystemObjectWithPath(path, true));
}

void FHPagedObject::initWithFilesystemObject(const FHFilesystemObjectPtr &filesystemObject)
{
    if (!filesystemObject)
        platform::raiseGeneric(QStringLiteral(
            "Cannot initialise an empty FHPagedObject; use -initWithObject: or -initWithPath:deleteOnDisposal: instead"));
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_filesystemObject = filesystemObject;
    }
    // Called with the lock released: FHFrozenData::setup() calls path(), which takes m_mutex
    // again, and a std::mutex locked twice by one thread would deadlock.
    setup();
}

// Hands out a shared reference taken under the lock. Callers work on that reference, so the
// filesystem object stays alive for them even if another thread calls deleteObject() meanwhile.
FHFilesystemObjectPtr FHPagedObject::filesystemObject() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_filesystemObject;
}

QString FHPagedObject::preferredExtension() const
{
    platform::raiseGeneric(QStringLiteral("+preferredExtension invoked for abstract FHPagedObject class"));
}

QVariant FHPagedObject::readObjectFromPath(const QString &) const
{
    platform::raiseGeneric(
        QStringLiteral("Attempt to invoke -readObjectFromPath: method on an abstract FHPagedObject class"));
}

bool FHPagedObject::writeObject(const QVariant &, const QString &, platform::Error *)
{
    platform::raiseGeneric(
        QStringLiteral("Attempt to invoke -writeObject:toPath:error: method on an abstract FHPagedObject class"));
}

// Gives copy() an empty object of the same class. A subclass must override this, or its copies
// would be plain FHPagedObjects, whose read and write methods raise.
FHPagedObjectPtr FHPagedObject::newInstance() const
{
    return FHPagedObjectPtr(new FHPagedObject);
}

bool FHPagedObject::isKindOfClassOf(const FHPagedObject &) const
{
    return true;  // every paged object is one
}

// Makes a free path in the temporary root from the class name and this instance's preferred
// extension. Raises when no name can be made, so the result is usable without a check.
QString FHPagedObject::pathForNewPagedObject() const
{
    const QString extension = preferredExtension();
    const FHOptionalString path = TemporaryFilenames::temporaryFilenameWithPrefix(className(), extension);
    if (!path)
        platform::raiseGeneric(QStringLiteral("FHPagedObject couldn't write to file backing store at %1: %2")
                                   .arg(TemporaryFilenames::applicationTemporaryDirectoryRootPath() +
                                            QStringLiteral("/") + className() + QStringLiteral("-XXXXXX.") + extension,
                                        QStringLiteral("no unique name could be made")));
    QFile::remove(*path);  // handed out free: the writer creates it by rename
    return *path;
}

// Writes the value and raises on failure, so callers need no result check. An empty path skips
// writeObject() altogether, which is why the error for a disposed object is made here.
void FHPagedObject::updatePath(const QString &path, const QVariant &value)
{
    platform::Error error;
    if (path.isEmpty() || !writeObject(value, path, &error)) {
        if (path.isEmpty())
            error = platform::Error::make(QString::fromLatin1(FHFreezingValues::kErrorDomain), 1,
                                          QStringLiteral("the paged object has been disposed of"));
        platform::raiseGeneric(
            QStringLiteral("FHPagedObject couldn't write to file backing store at %1: %2").arg(path, error.toString()));
    }
    // A newly written file should have one name. More than one means its data is shared with
    // another path; this is only logged, and the write stands.
    const std::optional<nlink_t> links = linkCount(path);
    if (links && *links != 1)
        platform::warning(QStringLiteral("[%1 writeObject:toPath:error:] (object=%2, path=%3) has %4 hard links instead of 1")
                              .arg(className(), describeValue(value), path, QString::number(qulonglong(*links))));
}

// Reads the file anew on each call and keeps no result here, so repeated calls cost repeated
// reads. A disposed object gives an invalid variant without touching the disk.
QVariant FHPagedObject::object() const
{
    const FHFilesystemObjectPtr file = filesystemObject();
    const QString path = file ? file->path() : QString();
    if (path.isEmpty())
        return {};
    return readObjectFromPath(path);
}

// Writes to the current path, so the object keeps its backing file name. After deleteObject() that
// path is empty and updatePath() raises.
void FHPagedObject::setObject(const QVariant &value)
{
    updatePath(path(), value);
}

QString FHPagedObject::path() const
{
    const FHFilesystemObjectPtr file = filesystemObject();
    return file ? file->path() : QString();
}

bool FHPagedObject::deleteOnDisposal() const
{
    const FHFilesystemObjectPtr file = filesystemObject();
    return file && file->deleteOnDisposal();
}

void FHPagedObject::setDeleteOnDisposal(bool deleteOnDisposal)
{
    if (const FHFilesystemObjectPtr file = filesystemObject())
        file->setDeleteOnDisposal(deleteOnDisposal);
}

void FHPagedObject::deleteObject()
{
    FHFilesystemObjectPtr file;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // The swap lets just one caller obtain the pointer; a second call finds null and does
        // nothing. The file work follows after the lock is released, so other threads are not held
        // up by the disk.
        file.swap(m_filesystemObject);
    }
    if (file)
        file->deleteObject();
}

// Copies the file without decoding the value. Returns null for a disposed object; if the file copy
// yields no filesystem object, initWithFilesystemObject() raises.
FHPagedObjectPtr FHPagedObject::copy() const
{
    const FHFilesystemObjectPtr file = filesystemObject();
    if (!file || file->path().isEmpty())
        return nullptr;
    const FHPagedObjectPtr duplicate = newInstance();
    duplicate->initWithFilesystemObject(file->copyToPath(pathForNewPagedObject()));
    // Must come after initialisation, because setup() fills in class defaults that the source's
    // own fields then replace.
    copyFieldsTo(*duplicate);
    return duplicate;
}

// Compares backing files, not decoded values. The identity test comes first, so a disposed object
// still equals itself, while two different disposed objects are unequal.
bool FHPagedObject::isEqual(const FHPagedObject &other) const
{
    if (&other == this)
        return true;
    if (!isKindOfClassOf(other))
        return false;
    const FHFilesystemObjectPtr mine = filesystemObject();
    const FHFilesystemObjectPtr theirs = other.filesystemObject();
    return mine && theirs && mine->isEqualToFilesystemObject(*theirs);
}

size_t FHPagedObject::hash() const
{
    const FHFilesystemObjectPtr file = filesystemObject();
    return file ? file->hash() : 0;
}

// Freezes by copying the backing file as it stands, so the value is neither read nor encoded
// again. The flag is ignored, and `error` may be null.
bool FHPagedObject::freezeToPath(const QString &path, bool, platform::Error *error)
{
    const QString source = this->path();
    platform::MaybeError failed;
    if (source.isEmpty())
        failed = platform::Error::make(QString::fromLatin1(FHFreezingValues::kErrorDomain), 1,
                                       QStringLiteral("%1 has no backing file to freeze to %2").arg(className(), path));
    else
        failed = platform::copyItem(source, path);
    if (!failed)
        return true;
    if (logsFreezeFailure())
        platform::log(QStringLiteral("FHPagedObject copyItemAtPath failed (%1)").arg(failed->toString()));
    if (error)
        *error = *failed;
    return false;
}

// ---- FHArchivedObject ----

std::shared_ptr<FHArchivedObject> FHArchivedObject::pagedObjectWithObject(const QVariant &value)
{
    return makeWithObject<FHArchivedObject>(value);
}

std::shared_ptr<FHArchivedObject> FHArchivedObject::pagedObjectWithPath(const QString &path, bool deleteOnDisposal)
{
    return makeWithPath<FHArchivedObject>(path, deleteOnDisposal);
}

std::shared_ptr<FHArchivedObject> FHArchivedObject::thawFromPath(const QString &path, platform::Error *)
{
    return makeOverStoredFile<FHArchivedObject>(path);
}

FHThawClass FHArchivedObject::thawClass()
{
    return {QStringLiteral("FHArchivedObject"),
            [](const QString &path, platform::Error *error) { return FHFreezingValue(thawFromPath(path, error)); },
            freezeThawDefaultSupportedPathExtensions()};
}

// Any failure, whether the file is missing, too large for memory or not decodable, gives an
// invalid variant. The classes are registered before decoding starts.
QVariant FHArchivedObject::readObjectFromPath(const QString &path) const
{
    FHFreezingValues::registerArchivingClasses();
    std::optional<QByteArray> bytes;
    try {
        bytes = platform::readFile(path);
    } catch (const std::bad_alloc &) {
        return {};  // larger than memory: unreadable, like any other file that cannot be read
    }
    if (!bytes)
        return {};
    return KeyedUnarchiverResult(*bytes, allowedClasses());
}

QStringList FHArchivedObject::allowedClasses() const
{
    return platform::AttributedString::archiveClasses();
}

// The whole archive is built in memory before the file is touched, so a value that cannot be
// archived returns false and leaves the old file as it was.
bool FHArchivedObject::writeObject(const QVariant &value, const QString &path, platform::Error *error)
{
    FHFreezingValues::registerArchivingClasses();
    QByteArray bytes;
    try {
        bytes = platform::KeyedArchiver::archivedDataWithRootObject(value);
    } catch (const platform::Exception &e) {
        if (error)
            *error = platform::Error::make(QString::fromLatin1(FHFreezingValues::kErrorDomain), 1, e.reason());
        return false;
    }
    // Replaces the file: the old one may be shared with a copy through a hard link.
    // A backing file in the temporary root is no saved document: a save copies or
    // links it into the new tree, which is flushed as a whole.
    const platform::Durability durability = isTemporaryBackingFile(path) ? platform::Durability::Unflushed
                                                                          : platform::Durability::Flushed;
    if (const platform::MaybeError failed = platform::writeFileAtomically(path, bytes, 0666, durability)) {
        if (error)
            *error = *failed;
        return false;
    }
    return true;
}

FHPagedObjectPtr FHArchivedObject::newInstance() const
{
    return FHPagedObjectPtr(new FHArchivedObject);
}

// Accepts subclasses too: an FHPagedAttributedString passes as an FHArchivedObject, but not the
// other way round.
bool FHArchivedObject::isKindOfClassOf(const FHPagedObject &other) const
{
    return dynamic_cast<const FHArchivedObject *>(&other) != nullptr;
}

// ---- FHPagedAttributedString ----

std::shared_ptr<FHPagedAttributedString> FHPagedAttributedString::pagedObjectWithObject(const QVariant &value)
{
    return makeWithObject<FHPagedAttributedString>(value);
}

std::shared_ptr<FHPagedAttributedString> FHPagedAttributedString::pagedObjectWithPath(const QString &path,
                                                                                      bool deleteOnDisposal)
{
    return makeWithPath<FHPagedAttributedString>(path, deleteOnDisposal);
}

std::shared_ptr<FHPagedAttributedString> FHPagedAttributedString::thawFromPath(const QString &path, platform::Error *)
{
    return makeOverStoredFile<FHPagedAttributedString>(path);
}

FHThawClass FHPagedAttributedString::thawClass()
{
    return {QStringLiteral("FHPagedAttributedString"),
            [](const QString &path, platform::Error *error) { return FHFreezingValue(thawFromPath(path, error)); },
            freezeThawDefaultSupportedPathExtensions()};
}

// Narrows the inherited read: an archive that decodes to another type counts as unreadable, so
// callers get an attributed string or an invalid variant.
QVariant FHPagedAttributedString::readObjectFromPath(const QString &path) const
{
    const QVariant value = FHArchivedObject::readObjectFromPath(path);
    if (value.metaType() != QMetaType::fromType<platform::AttributedString>())
        return {};
    return value;
}

FHPagedObjectPtr FHPagedAttributedString::newInstance() const
{
    return FHPagedObjectPtr(new FHPagedAttributedString);
}

bool FHPagedAttributedString::isKindOfClassOf(const FHPagedObject &other) const
{
    return dynamic_cast<const FHPagedAttributedString *>(&other) != nullptr;
}

// ---- FHFrozenObject ----

std::shared_ptr<FHFrozenObject> FHFrozenObject::pagedObjectWithPath(const QString &path, bool deleteOnDisposal)
{
    return makeWithPath<FHFrozenObject>(path, deleteOnDisposal);
}

// Returns a copy made under its own mutex, so the thaw function can run without any lock held.
std::optional<FHThawClass> FHFrozenObject::thawObjectClass() const
{
    std::lock_guard<std::mutex> locker(m_thawMutex);
    return m_thawObjectClass;
}

void FHFrozenObject::setThawObjectClass(const std::optional<FHThawClass> &thawClass)
{
    std::lock_guard<std::mutex> locker(m_thawMutex);
    m_thawObjectClass = thawClass;
}

// Prefers the remembered thaw class, since the backing file's extension need not match the
// value's. Without one, or if it has no function, the factory chooses from the path. Thaw errors
// are not passed on.
QVariant FHFrozenObject::readObjectFromPath(const QString &path) const
{
    const std::optional<FHThawClass> thawClass = thawObjectClass();
    if (thawClass && thawClass->thawFromPath)
        return thawClass->thawFromPath(path, nullptr);
    return FHThawFactory::thawFromPath(path, nullptr);
}

bool FHFrozenObject::writeObject(const QVariant &value, const QString &path, platform::Error *error)
{
    // Frozen beside the backing file and renamed over it: a freeze may be a hard link
    // (a paged value) that cannot be made over an existing file, and the old file may
    // be shared with a copy.
    const FHOptionalString scratch = TemporaryFilenames::temporaryPathnameWithTemplate(path + QStringLiteral(".XXXXXX"));
    if (!scratch) {
        if (error)
            *error = platform::Error::make(QString::fromLatin1(FHFreezingValues::kErrorDomain), 1,
                                           QStringLiteral("no unique name could be made beside %1").arg(path));
        return false;
    }
    // A failed freeze may leave part of a file behind, so the scratch path is removed; the backing
    // file has not been touched yet.
    if (!FHFreezingValues::freezeToPath(value, *scratch, true, error)) {
        platform::removeItem(*scratch);
        return false;
    }
    // The scratch name is the path plus a suffix, so both lie in the same directory and the rename
    // stays on one filesystem. It replaces the old name in one step.
    if (std::rename(QFile::encodeName(*scratch).constData(), QFile::encodeName(path).constData()) != 0) {
        // Saved at once, because removing the scratch file may change errno.
        const int err = errno;
        platform::removeItem(*scratch);
        if (error)
            *error = platform::Error::fromErrno(err, path);
        return false;
    }
    const QString extension = FHFreezingValues::frozenPathExtension(value);
    // Set only after the rename succeeds, so a failed write leaves the class that reads the old
    // file. A value with no frozen extension clears it, and later reads go through the factory.
    setThawObjectClass(extension.isEmpty() ? std::nullopt : FHThawFactory::thawClassForExtension(extension));
    return true;
}

FHPagedObjectPtr FHFrozenObject::newInstance() const
{
    return FHPagedObjectPtr(new FHFrozenObject);
}

// Replaces whatever setup() chose in the copy. For example, an FHFrozenString whose last write
// named another thaw class first gets the string class in its copy, then the source's class here;
// an unset class is carried over too.
void FHFrozenObject::copyFieldsTo(FHPagedObject &copy) const
{
    if (auto *frozen = dynamic_cast<FHFrozenObject *>(&copy))
        frozen->setThawObjectClass(thawObjectClass());
}

bool FHFrozenObject::isKindOfClassOf(const FHPagedObject &other) const
{
    return dynamic_cast<const FHFrozenObject *>(&other) != nullptr;
}

// ---- FHFrozenString ----

std::shared_ptr<FHFrozenString> FHFrozenString::pagedObjectWithObject(const QVariant &value)
{
    return makeWithObject<FHFrozenString>(value);
}

std::shared_ptr<FHFrozenString> FHFrozenString::pagedObjectWithPath(const QString &path, bool deleteOnDisposal)
{
    return makeWithPath<FHFrozenString>(path, deleteOnDisposal);
}

void FHFrozenString::setup()
{
    // The string class from the start, unless the first write already named the value's.
    if (!thawObjectClass())
        setThawObjectClass(FHFreezingValues::stringThawClass());
}

FHPagedObjectPtr FHFrozenString::newInstance() const
{
    return FHPagedObjectPtr(new FHFrozenString);
}

bool FHFrozenString::isKindOfClassOf(const FHPagedObject &other) const
{
    return dynamic_cast<const FHFrozenString *>(&other) != nullptr;
}

// ---- FHFrozenData ----

std::shared_ptr<FHFrozenData> FHFrozenData::pagedObjectWithObject(const QVariant &value)
{
    return makeWithObject<FHFrozenData>(value);
}

std::shared_ptr<FHFrozenData> FHFrozenData::pagedObjectWithPath(const QString &path, bool deleteOnDisposal)
{
    return makeWithPath<FHFrozenData>(path, deleteOnDisposal);
}

QString FHFrozenData::pathExtension() const
{
    std::lock_guard<std::mutex> locker(m_extensionMutex);
    return m_pathExtension;
}

void FHFrozenData::setPathExtension(const QString &extension)
{
    std::lock_guard<std::mutex> locker(m_extensionMutex);
    m_pathExtension = extension;
}

// Before setup() has run no extension is stored, so a first backing file gets the class default.
// Afterwards the stored one wins, and since copy() asks the source for the new path, a copy's file
// keeps the source's extension.
QString FHFrozenData::preferredExtension() const
{
    const QString extension = pathExtension();
    return extension.isEmpty() ? classPreferredExtension() : extension;
}

void FHFrozenData::setup()
{
    // Empty when the object was opened from a path, as no write has named a class; the data class
    // is then the default.
    if (!thawObjectClass())
        setThawObjectClass(FHFreezingValues::dataThawClass());
    // Taken from the actual backing path, so it replaces any extension set before initialisation.
    setPathExtension(FHThawFactory::pathExtension(path()));
}

FHPagedObjectPtr FHFrozenData::newInstance() const
{
    return FHPagedObjectPtr(new FHFrozenData);
}

bool FHFrozenData::isKindOfClassOf(const FHPagedObject &other) const
{
    return dynamic_cast<const FHFrozenData *>(&other) != nullptr;
}
