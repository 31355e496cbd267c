/*
 * Ties the lifetime of a file or folder to a C++ object. Construction goes through init(), which
 * checks the item with lstat and puts an owning object on a process-wide exit list; destruction
 * takes it off that list and then runs deleteObject(). The quit pass walks the same list and calls
 * the same deleteObject(), which clears the path, so whichever disposal comes second finds nothing
 * to remove. Where the list's mutex and an object's own mutex are both held, the list's is taken
 * first; new code must keep that order.
 */
#include "FHFilesystemObject.h"

#include "FHTemporaryFilenames.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/TempRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace {

// Objects that own their item since creation, by identity. Never destroyed, so
// objects that outlive static destruction can still leave it.
struct ExitList {
    std::mutex mutex;
    std::unordered_set<FHFilesystemObject *> objects;
    // Guarded by the mutex like the set. It stays false while there is no QCoreApplication, so an
    // object joining later tries the connection again.
    bool connectedToQuit = false;
};

ExitList &exitList()
{
    static ExitList *list = new ExitList;
    return *list;
}

// lstat looks at a symbolic link itself, so a link whose target is gone still counts as an
// existing item.
bool lstatPath(const QString &path, struct stat *st)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// Compares text and resolves no links. The added slash keeps siblings out: with "/tmp", "/tmp/a"
// is inside and "/tmpfoo/a" is not. A temporary folder of "/" needs its own test because "/" plus
// "/" matches no cleaned path.
bool isInsideSystemTemporaryFolder(const QString &standardised)
{
    const QString temporary = QDir::cleanPath(platform::TempRoot::systemTemporaryFolder());
    return standardised == temporary || standardised.startsWith(temporary + QLatin1Char('/'))
        || temporary == QLatin1String("/");
}

}  // namespace

FHFilesystemObject::FHFilesystemObject()
{
    platform::raiseGeneric(QStringLiteral(
        "Cannot initialise an FHFilesystemObject without a path; use -initWithPath:deleteOnDisposal: instead"));
}

FHFilesystemObject::FHFilesystemObject(const QString &path, bool deleteOnDisposal) { init(path, deleteOnDisposal); }

FHFilesystemObject::FHFilesystemObject(const QString &source, const QString &destination, bool deleteOnDisposal)
{
    // copyItem() answers an error, so a true value here means that the copy failed.
    if (source.isEmpty() || destination.isEmpty() || platform::copyItem(source, destination))
        platform::raiseGeneric(QStringLiteral("FHFilesystemObject couldn't duplicate %1 to %2 for copyWithZone:")
                                   .arg(source.isEmpty() ? QStringLiteral("(null)") : source,
                                        destination.isEmpty() ? QStringLiteral("(null)") : destination));
    init(destination, deleteOnDisposal);
}

FHFilesystemObject::~FHFilesystemObject()
{
    // Leaving comes first because it waits for the list's lock: a quit pass busy with this object
    // finishes before the members are torn down.
    leaveExitList();
    deleteObject();
}

void FHFilesystemObject::init(const QString &path, bool deleteOnDisposal)
{
    struct stat st;
    if (!lstatPath(path, &st))
        platform::raiseGeneric(
            QStringLiteral("Attempt to initialise FHFilesystemObject with a non-existent path: %1").arg(path));
    if (deleteOnDisposal) {
        // Cleaning resolves "..", so "/tmp/../home/a" is judged as "/home/a". The result serves
        // the warning alone; the object keeps the path as given and owns it all the same.
        const QString standardised = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        if (!isInsideSystemTemporaryFolder(standardised))
            platform::warning(
                QStringLiteral("FHFilesystemObject initialised with deleteOnDisposal:YES for a non-temporary path of %1")
                    .arg(standardised));
    }
    m_path = path;
    m_deleteOnDisposal = deleteOnDisposal;
    // Joining comes last: a raise above ends construction without running the destructor, which
    // would leave a dangling pointer on the list.
    if (deleteOnDisposal)
        joinExitList();
}

FHFilesystemObjectPtr FHFilesystemObject::filesystemObjectWithPath(const QString &path, bool deleteOnDisposal)
{
    if (path.isEmpty())
        return nullptr;
    return std::make_shared<FHFilesystemObject>(path, deleteOnDisposal);
}

FHFilesystemObjectPtr FHFilesystemObject::withPathDuplicatingToPath(const QString &source, const QString &destination,
                                                                    bool deleteOnDisposal)
{
    if (source.isEmpty() || destination.isEmpty())
        return nullptr;
    return std::make_shared<FHFilesystemObject>(source, destination, deleteOnDisposal);
}

FHFilesystemObjectPtr FHFilesystemObject::copyToPath(const QString &destination) const
{
    // The duplicate owns its file even when this object does not own the original.
    return withPathDuplicatingToPath(path(), destination, true);
}

FHFilesystemObjectPtr FHFilesystemObject::copy() const
{
    const QString source = path();
    if (source.isEmpty())
        return nullptr;
    // suffix() is the part after the last dot, so "a.tar.gz" yields "gz".
    const QString extension = QFileInfo(source).suffix();
    const FHOptionalString destination = TemporaryFilenames::temporaryPathnameWithPrefix(
        QStringLiteral("TemporaryFile"), extension.isEmpty() ? FHOptionalString() : FHOptionalString(extension));
    if (!destination)
        platform::raiseGeneric(
            QStringLiteral("FHFilesystemObject couldn't duplicate %1 to %2 for copyWithZone:").arg(source, QStringLiteral("(null)")));
    return copyToPath(*destination);
}

QString FHFilesystemObject::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

void FHFilesystemObject::setPath(const QString &path)
{
    // Neither checks the new path nor touches the old item. If the flag is set, disposal now
    // removes whatever is at the new path.
    std::lock_guard lock(m_mutex);
    m_path = path;
}

bool FHFilesystemObject::deleteOnDisposal() const
{
    std::lock_guard lock(m_mutex);
    return m_deleteOnDisposal;
}

void FHFilesystemObject::setDeleteOnDisposal(bool deleteOnDisposal)
{
    // An object switched to false stays on the exit list, and the quit pass then merely clears its
    // path.
    std::lock_guard lock(m_mutex);
    m_deleteOnDisposal = deleteOnDisposal;
}

void FHFilesystemObject::deleteObject()
{
    // Held across the removal, so a concurrent path() waits and then sees the empty path.
    std::lock_guard lock(m_mutex);
    if (m_path.isEmpty())
        return;
    if (m_deleteOnDisposal)
        platform::removeItem(m_path);  // a missing item is no error; others are left as they are
    m_path.clear();
}

bool FHFilesystemObject::isEqualToFilesystemObject(const FHFilesystemObject &other) const
{
    if (this == &other)
        return true;
    // The paths are copied one after the other, so two object locks are never held together and
    // comparing a with b while another thread compares b with a cannot deadlock.
    const QString a = path();
    const QString b = other.path();
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == b)
        return true;
    struct stat sa, sb;
    // File numbers are unique within one device, hence both tests. Two hard links to one file
    // compare equal.
    return lstatPath(a, &sa) && lstatPath(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

size_t FHFilesystemObject::hash() const
{
    const QString p = path();
    struct stat st;
    // The result follows the item on disk: it can change when the item is removed or replaced, so
    // an object used as a hash key must not go through that.
    if (lstatPath(p, &st))
        return qHashMulti(0, quint64(st.st_dev), quint64(st.st_ino));
    return qHash(p);
}

void FHFilesystemObject::joinExitList()
{
    ExitList &list = exitList();
    std::lock_guard lock(list.mutex);
    list.objects.insert(this);
    m_onExitList = true;
    if (!list.connectedToQuit && QCoreApplication::instance()) {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                         &FHFilesystemObject::deleteObjectsOnExitList);
        list.connectedToQuit = true;
    }
}

void FHFilesystemObject::leaveExitList()
{
    // Read without the lock because the flag is written during construction and destruction alone.
    if (!m_onExitList)
        return;
    ExitList &list = exitList();
    std::lock_guard lock(list.mutex);
    list.objects.erase(this);
    m_onExitList = false;
}

void FHFilesystemObject::deleteObjectsOnExitList()
{
    ExitList &list = exitList();
    std::vector<FHFilesystemObject *> snapshot;
    {
        std::lock_guard lock(list.mutex);
        snapshot.assign(list.objects.begin(), list.objects.end());
    }
    for (FHFilesystemObject *object : snapshot) {
        // An object destroyed since the snapshot has left the list; one still on
        // it cannot finish its destructor while we hold the lock.
        std::lock_guard lock(list.mutex);
        // deleteObject() must not take the list's mutex, which is not recursive and is held here.
        // Objects stay listed after this pass and leave in their destructors.
        if (list.objects.count(object))
            object->deleteObject();
    }
}

size_t FHFilesystemObject::exitListCount()
{
    ExitList &list = exitList();
    std::lock_guard lock(list.mutex);
    return list.objects.size();
}
