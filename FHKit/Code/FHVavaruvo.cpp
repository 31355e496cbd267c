/*
 * Holds the in-memory model of a sandwich: a type, an optional creator and a list of fillings,
 * where a filling has a dictionary, a file map and nested sandwiches. Getters copy a field out
 * under the object's own mutex and setters replace it whole, so a caller changes a copy and sets
 * it back. Fillings and nested sandwiches are shared pointers, so a change made through one holder
 * shows in the others. Equality and hashing descend through nested sandwiches. A process-wide
 * registry maps a type to the factory that turns a sandwich into an object.
 */
#include "FHVavaruvo.h"
#include "FHVavaruvo_p.h"

#include "FHTemporaryFilenames.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/Xattr.h"

#include <QHash>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <shared_mutex>

using namespace FHVavaruvoPrivate;

namespace {

// The errno value that setUUIDAttribute() reports instead of writing; zero lets the write go
// ahead.
std::atomic<int> g_uuidAttributeWriteFailure{0};

// Starts the name of the temporary folders made by copyDuplicatingFiles(); without the fallback an
// empty process name would leave just "-XXXXXX".
QString processName()
{
    const QString name = QString::fromLocal8Bit(program_invocation_short_name);
    return name.isEmpty() ? QStringLiteral("Quillmere") : name;
}

// Sums the hashes, so order does not count: "a", "b" and "b", "a" give the same result. It also
// takes lists of file paths.
size_t hashOfKeys(const QStringList &keys)
{
    size_t h = size_t(keys.size());
    for (const QString &key : keys)
        h += qHash(key);
    return h;
}

// QMap iterates in key order, so stepping through both maps together pairs equal names. The size
// check comes first because the loop tests the end of `a` alone.
bool sameSubsandwiches(const FHVavaruvoSubsandwichMap &a, const FHVavaruvoSubsandwichMap &b)
{
    if (a.size() != b.size())
        return false;
    for (auto ia = a.cbegin(), ib = b.cbegin(); ia != a.cend(); ++ia, ++ib) {
        if (ia.key() != ib.key())
            return false;
        // The same pointer needs no descent, and two nulls count as equal here.
        if (ia.value() == ib.value())
            continue;
        // A single null is a difference; testing for it first keeps the dereference valid.
        if (!ia.value() || !ib.value() || !(*ia.value() == *ib.value()))
            return false;
    }
    return true;
}

// ---- type registry --------------------------------------------------------

struct Registry {
    // Lookups share this lock; setFactoryClass() takes it exclusively.
    std::shared_mutex mutex;
    QHash<QString, FHVavaruvoFactory> factories;
};

Registry &registry()
{
    static Registry *shared = new Registry;  // outlives every caller, static destruction included
    return *shared;
}

}  // namespace

platform::MaybeError FHVavaruvoPrivate::setUUIDAttribute(const QString &path, const QByteArray &uuid)
{
    // Fails before the file is touched, so a forced failure leaves no attribute behind.
    if (const int err = g_uuidAttributeWriteFailure.load())
        return platform::Error::fromErrno(err, path);
    return platform::xattr::set(path, QString::fromLatin1(kFHVavaruvoUUIDAttributeName), uuid,
                                platform::xattr::Links::DontFollow);
}

// ---- FHVavaruvoFilling -----------------------------------------------------

FHVavaruvoFilling::FHVavaruvoFilling(QVariantMap dictionary, FHVavaruvoFileMap files, FHVavaruvoSubsandwichMap subsandwiches)
    : m_dictionary(std::move(dictionary)), m_files(std::move(files)), m_subsandwiches(std::move(subsandwiches))
{
}

// Runs when the last shared pointer goes. Files are removed if the filling owns them; otherwise
// they stay.
FHVavaruvoFilling::~FHVavaruvoFilling() { deleteReferencedFiles(); }

FHVavaruvoFillingPtr FHVavaruvoFilling::vavaruvoFilling() { return std::make_shared<FHVavaruvoFilling>(); }

FHVavaruvoFillingPtr FHVavaruvoFilling::vavaruvoFillingWithDictionary(const QVariantMap &dictionary)
{
    return std::make_shared<FHVavaruvoFilling>(dictionary, FHVavaruvoFileMap(), FHVavaruvoSubsandwichMap());
}

FHVavaruvoFillingPtr FHVavaruvoFilling::vavaruvoFillingWithDictionary(const QVariantMap &dictionary,
                                                                      const FHVavaruvoFileMap &files,
                                                                      const FHVavaruvoSubsandwichMap &subsandwiches)
{
    return std::make_shared<FHVavaruvoFilling>(dictionary, files, subsandwiches);
}

QVariantMap FHVavaruvoFilling::dictionary() const
{
    std::lock_guard lock(m_mutex);
    return m_dictionary;
}

void FHVavaruvoFilling::setDictionary(const QVariantMap &dictionary)
{
    std::lock_guard lock(m_mutex);
    m_dictionary = dictionary;
}

FHVavaruvoFileMap FHVavaruvoFilling::files() const
{
    std::lock_guard lock(m_mutex);
    return m_files;
}

// Ownership is unchanged: in an owning filling the new paths are now the ones deleted on disposal,
// and paths no longer in the map are left alone.
void FHVavaruvoFilling::setFiles(const FHVavaruvoFileMap &files)
{
    std::lock_guard lock(m_mutex);
    m_files = files;
}

FHVavaruvoSubsandwichMap FHVavaruvoFilling::subsandwiches() const
{
    std::lock_guard lock(m_mutex);
    return m_subsandwiches;
}

void FHVavaruvoFilling::setSubsandwiches(const FHVavaruvoSubsandwichMap &subsandwiches)
{
    std::lock_guard lock(m_mutex);
    m_subsandwiches = subsandwiches;
}

bool FHVavaruvoFilling::deleteFilesOnDisposal() const
{
    std::lock_guard lock(m_mutex);
    return m_deleteFilesOnDisposal;
}

void FHVavaruvoFilling::setDeleteFilesOnDisposal(bool deleteFilesOnDisposal)
{
    std::lock_guard lock(m_mutex);
    m_deleteFilesOnDisposal = deleteFilesOnDisposal;
}

// The ownership flag stays false in the copy, so disposing of the copy leaves the shared files to
// this filling.
FHVavaruvoFillingPtr FHVavaruvoFilling::copy() const
{
    std::lock_guard lock(m_mutex);
    return std::make_shared<FHVavaruvoFilling>(m_dictionary, m_files, m_subsandwiches);
}

// Nested sandwiches are shared with the result, not duplicated. A file that cannot be copied is
// logged and left out, so the result may hold fewer files than this filling.
FHVavaruvoFillingPtr FHVavaruvoFilling::copyDuplicatingFiles() const
{
    auto result = std::make_shared<FHVavaruvoFilling>(dictionary(), FHVavaruvoFileMap(), subsandwiches());
    const FHVavaruvoFileMap sources = files();
    FHOptionalString folder;
    // Without files no folder is made, which avoids leaving an empty one behind.
    if (!sources.isEmpty())
        folder = TemporaryFilenames::temporaryDirectoryWithTemplate(
            child(TemporaryFilenames::applicationTemporaryDirectoryRootPath(), processName() + QStringLiteral("-XXXXXX")));
    FHVavaruvoFileMap duplicates;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        // The placeholder reaches only the log line, since a missing folder fails the entry before
        // the copy.
        const QString destination = folder ? child(*folder, it.key()) : QStringLiteral("(null)");
        platform::MaybeError failure;
        // The key, not the source's own name, becomes the file name: "Body" mapped to "/a/x.rtf"
        // is copied to "Body" in the folder. The key must therefore be a single path component, or
        // the copy could land elsewhere.
        if (!folder)
            failure = errorWithDescription(EIO, QStringLiteral("no temporary folder"));
        else if (!platform::isSingleComponent(it.key()))
            failure = errorWithDescription(EINVAL, QStringLiteral("`%1' is not a file name").arg(it.key()));
        else
            failure = platform::copyItem(it.value(), destination, platform::SymbolicLinks::Skip);
        if (failure) {
            platform::log(QStringLiteral("-[FHVavaruvoFilling copyDuplicatingFiles: couldn't duplicate file from %1 to %2: %3")
                              .arg(it.value(), destination, failure->toString()));
            continue;
        }
        duplicates.insert(it.key(), destination);
    }
    // The map holds only the new duplicates, never the source paths, so taking ownership cannot
    // delete the sources.
    result->setFiles(duplicates);
    result->setDeleteFilesOnDisposal(true);
    return result;
}

// Copies the map under the lock and removes files after releasing it, so slow disk work does not
// block other users of the filling. The map and flag stay as they are, so the destructor tries the
// same paths again after an explicit call.
void FHVavaruvoFilling::deleteReferencedFiles()
{
    FHVavaruvoFileMap files;
    {
        std::lock_guard lock(m_mutex);
        if (!m_deleteFilesOnDisposal)
            return;
        files = m_files;
    }
    for (const QString &path : std::as_const(files))
        if (!path.isEmpty())
            platform::removeItem(path);  // errors ignored
}

// The getters release one filling's lock before taking the other's, so comparing two fillings in
// opposite orders on two threads cannot deadlock. Ownership counts: the copy() of an owning
// filling is not equal to it.
bool FHVavaruvoFilling::isEqualToVavaruvoFilling(const FHVavaruvoFilling &other) const
{
    if (this == &other)
        return true;
    return sameSubsandwiches(subsandwiches(), other.subsandwiches()) && files() == other.files()
        && dictionary() == other.dictionary() && deleteFilesOnDisposal() == other.deleteFilesOnDisposal();
}

// Dictionary values are left out, so fillings that differ only there collide and equality must
// decide. Names and paths are summed apart, so swapping the paths of two names collides too. The
// hash follows the content: changing a filling while it is a key in a hash table makes it
// unfindable.
size_t FHVavaruvoFilling::hash() const
{
    const FHVavaruvoSubsandwichMap subs = subsandwiches();
    const FHVavaruvoFileMap fileMap = files();
    size_t h = hashOfKeys(dictionary().keys()) + hashOfKeys(fileMap.keys()) + hashOfKeys(fileMap.values())
        + hashOfKeys(subs.keys());
    for (const FHVavaruvoPtr &nested : subs)
        h += nested ? nested->hash() : 0;
    return h + (deleteFilesOnDisposal() ? 1 : 0);
}

QString FHVavaruvoFilling::description() const
{
    std::lock_guard lock(m_mutex);
    return QStringLiteral("FHVavaruvoFilling(%1 subsandwiches, %2 files, %3 keys)")
        .arg(m_subsandwiches.size())
        .arg(m_files.size())
        .arg(m_dictionary.size());
}

// ---- FHVavaruvo ------------------------------------------------------------

FHVavaruvo::FHVavaruvo(const QString &type, const std::optional<QString> &creator) : m_type(type), m_creator(creator) {}

FHVavaruvoPtr FHVavaruvo::vavaruvoWithType(const QString &type) { return std::make_shared<FHVavaruvo>(type); }

FHVavaruvoPtr FHVavaruvo::vavaruvoWithType(const QString &type, const std::optional<QString> &creator)
{
    return std::make_shared<FHVavaruvo>(type, creator);
}

// Passing an empty function unregisters the type.
void FHVavaruvo::setFactoryClass(const FHVavaruvoFactory &factory, const QString &type)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    if (factory)
        r.factories.insert(type, factory);
    else
        r.factories.remove(type);
}

FHVavaruvoFactory FHVavaruvo::factoryClassForType(const QString &type)
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    // An unknown type yields an empty function. The factory is answered by value, so a caller runs
    // it without holding the lock.
    return r.factories.value(type);
}

QVariant FHVavaruvo::createWithVavaruvo(const FHVavaruvoPtr &vavaruvo)
{
    if (!vavaruvo)
        return QVariant();
    // The registry lock is already released when the factory runs, so a factory may itself look up
    // or register types.
    const FHVavaruvoFactory factory = factoryClassForType(vavaruvo->type());
    return factory ? factory(vavaruvo) : QVariant();
}

QString FHVavaruvo::type() const
{
    std::lock_guard lock(m_mutex);
    return m_type;
}

void FHVavaruvo::setType(const QString &type)
{
    std::lock_guard lock(m_mutex);
    m_type = type;
}

std::optional<QString> FHVavaruvo::creator() const
{
    std::lock_guard lock(m_mutex);
    return m_creator;
}

void FHVavaruvo::setCreator(const std::optional<QString> &creator)
{
    std::lock_guard lock(m_mutex);
    m_creator = creator;
}

platform::plist::Format FHVavaruvo::propertyListFormat() const
{
    std::lock_guard lock(m_mutex);
    return m_propertyListFormat;
}

void FHVavaruvo::setPropertyListFormat(platform::plist::Format format)
{
    std::lock_guard lock(m_mutex);
    m_propertyListFormat = format;
}

QList<FHVavaruvoFillingPtr> FHVavaruvo::vavaruvoFillingVersions() const
{
    std::lock_guard lock(m_mutex);
    return m_versions;
}

// hash(), isEqualToVavaruvo() and copyDuplicatingFiles() dereference fillings unchecked, so this
// method and setVavaruvoFilling() must keep null pointers out of the list.
void FHVavaruvo::setVavaruvoFillingVersions(const QList<FHVavaruvoFillingPtr> &versions)
{
    QList<FHVavaruvoFillingPtr> copy = versions;
    for (FHVavaruvoFillingPtr &filling : copy)
        if (!filling)
            filling = FHVavaruvoFilling::vavaruvoFilling();  // versions run without gaps
    std::lock_guard lock(m_mutex);
    m_versions = copy;
}

FHVavaruvoFillingPtr FHVavaruvo::vavaruvoFillingForVersion(qsizetype version) const
{
    std::lock_guard lock(m_mutex);
    return version >= 0 && version < m_versions.size() ? m_versions.at(version) : nullptr;
}

bool FHVavaruvo::setVavaruvoFilling(const FHVavaruvoFillingPtr &filling, qsizetype version)
{
    std::lock_guard lock(m_mutex);
    // The count itself is allowed, as the append position: with two versions, 0 and 1 replace, 2
    // appends and 3 is refused.
    if (!filling || version < 0 || version > m_versions.size())
        return false;
    if (version == m_versions.size())
        m_versions.append(filling);
    else
        m_versions[version] = filling;
    return true;
}

// An existing filling is changed in place, so the change also shows in sandwiches made by copy(),
// which share it.
bool FHVavaruvo::setDictionary(const QVariantMap &dictionary, qsizetype version)
{
    FHVavaruvoFillingPtr filling = vavaruvoFillingForVersion(version);
    if (!filling)
        filling = FHVavaruvoFilling::vavaruvoFilling();
    filling->setDictionary(dictionary);
    return setVavaruvoFilling(filling, version);
}

// Works like setDictionary(): on a sandwich without versions, version 0 appends a new filling,
// while version 1 answers false and the new filling is dropped.
bool FHVavaruvo::setFiles(const FHVavaruvoFileMap &files, qsizetype version)
{
    FHVavaruvoFillingPtr filling = vavaruvoFillingForVersion(version);
    if (!filling)
        filling = FHVavaruvoFilling::vavaruvoFilling();
    filling->setFiles(files);
    return setVavaruvoFilling(filling, version);
}

bool FHVavaruvo::setSubsandwiches(const FHVavaruvoSubsandwichMap &subsandwiches, qsizetype version)
{
    FHVavaruvoFillingPtr filling = vavaruvoFillingForVersion(version);
    if (!filling)
        filling = FHVavaruvoFilling::vavaruvoFilling();
    filling->setSubsandwiches(subsandwiches);
    return setVavaruvoFilling(filling, version);
}

qsizetype FHVavaruvo::nextVersionNumber() const
{
    std::lock_guard lock(m_mutex);
    return m_versions.size();
}

// One lock covers type, creator and list, so they belong together. The result is not shared yet,
// so its list is set without its mutex.
FHVavaruvoPtr FHVavaruvo::copy() const
{
    std::lock_guard lock(m_mutex);
    auto result = std::make_shared<FHVavaruvo>(m_type, m_creator);
    result->m_versions = m_versions;
    return result;
}

FHVavaruvoPtr FHVavaruvo::copyDuplicatingFiles() const
{
    // Taking the list first keeps the lock free while files are copied.
    const QList<FHVavaruvoFillingPtr> versions = vavaruvoFillingVersions();
    auto result = std::make_shared<FHVavaruvo>(type(), creator());
    for (const FHVavaruvoFillingPtr &filling : versions)
        result->m_versions.append(filling->copyDuplicatingFiles());
    return result;
}

// The property list format is not compared, so sandwiches that differ only in how they would be
// serialised are equal.
bool FHVavaruvo::isEqualToVavaruvo(const FHVavaruvo &other) const
{
    if (this == &other)
        return true;
    // An absent creator differs from an empty one.
    if (type() != other.type() || creator() != other.creator())
        return false;
    const QList<FHVavaruvoFillingPtr> mine = vavaruvoFillingVersions();
    const QList<FHVavaruvoFillingPtr> theirs = other.vavaruvoFillingVersions();
    if (mine.size() != theirs.size())
        return false;
    // Versions are compared by position; a shared filling is equal without a look at its content.
    for (qsizetype i = 0; i < mine.size(); ++i)
        if (mine.at(i) != theirs.at(i) && !(*mine.at(i) == *theirs.at(i)))
            return false;
    return true;
}

size_t FHVavaruvo::hash() const
{
    const std::optional<QString> c = creator();
    size_t h = qHash(type()) + (c ? qHash(*c) : 0);
    // Multiplying makes order count: from zero, filling hashes 1 then 2 give 33, and 2 then 1 give
    // 63.
    for (const FHVavaruvoFillingPtr &filling : vavaruvoFillingVersions())
        h = h * 31 + filling->hash();
    return h;
}

QString FHVavaruvo::description() const
{
    std::lock_guard lock(m_mutex);
    // One arg() call fills the three places in a single pass, so a type that contains "%2" is
    // printed as it is.
    return QStringLiteral("Vavaruvo(Type:'%1'%2, Versions:%3)")
        .arg(m_type, m_creator ? QStringLiteral(", Creator:'%1'").arg(*m_creator) : QString(),
             QString::number(m_versions.size()));
}

namespace FHVavaruvoTesting {
// Applies to the whole process until it is set back to zero.
void setUUIDAttributeWriteFailure(int errorNumber) { g_uuidAttributeWriteFailure.store(errorNumber); }
}  // namespace FHVavaruvoTesting
