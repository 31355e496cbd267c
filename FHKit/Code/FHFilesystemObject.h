#pragma once
// A path to a file or folder, optionally owned: an owning object deletes its item
// when it is disposed of, and an object that owns its item from the moment it is
// made also has it deleted when the program quits (if it is still alive then).
//
// Objects are shared (FHFilesystemObjectPtr); the item is deleted when the last
// owner lets go, or earlier by deleteObject(). Path and flag may be read and set
// from any thread.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QString>
#include <cstddef>
#include <memory>
#include <mutex>

class FHFilesystemObject;
using FHFilesystemObjectPtr = std::shared_ptr<FHFilesystemObject>;

class TESSARINE_EXPORT FHFilesystemObject {
public:
    // Raises "GenericException": a plain object has no path.
    FHFilesystemObject();
    // Refers to an existing item; raises "GenericException" when nothing exists at
    // `path`. Owning a path outside the system temporary folder logs a warning.
    FHFilesystemObject(const QString &path, bool deleteOnDisposal);
    // Duplicates `source` to `destination` (a copy with data of its own: a reflink,
    // else the bytes) and refers to the destination; raises "GenericException" when
    // that fails.
    FHFilesystemObject(const QString &source, const QString &destination, bool deleteOnDisposal);
    virtual ~FHFilesystemObject();

    FHFilesystemObject(const FHFilesystemObject &) = delete;
    FHFilesystemObject &operator=(const FHFilesystemObject &) = delete;

    // None (nullptr) for an empty path; raises as the constructor otherwise.
    static FHFilesystemObjectPtr filesystemObjectWithPath(const QString &path, bool deleteOnDisposal);
    // None for an empty source or destination.
    static FHFilesystemObjectPtr withPathDuplicatingToPath(const QString &source, const QString &destination,
                                                           bool deleteOnDisposal);

    // A new owning object over a duplicate of the item at `destination`.
    virtual FHFilesystemObjectPtr copyToPath(const QString &destination) const;
    // copyToPath() at a temporary name with the prefix "TemporaryFile" and the
    // item's own extension. None once the object has been disposed of.
    FHFilesystemObjectPtr copy() const;

    // The path; empty once the object has been disposed of.
    QString path() const;
    void setPath(const QString &path);
    bool deleteOnDisposal() const;
    // Changes only what disposal does; the quit-time list is decided at creation.
    void setDeleteOnDisposal(bool deleteOnDisposal);

    // Removes an owned, existing item (recursively for a folder) and forgets the path.
    void deleteObject();

    // Same path, or the same device and file number (read without following a
    // final link). The ownership flag does not take part.
    bool isEqualToFilesystemObject(const FHFilesystemObject &other) const;
    bool operator==(const FHFilesystemObject &other) const { return isEqualToFilesystemObject(other); }
    // Agrees with equality: the device and file number, or the path when the item
    // cannot be read.
    size_t hash() const;

    // What happens at quit: every object still owning its item since creation is
    // told deleteObject(). Connected to QCoreApplication::aboutToQuit; callable
    // directly (tests).
    static void deleteObjectsOnExitList();
    // How many objects the quit-time list holds.
    static size_t exitListCount();

private:
    void init(const QString &path, bool deleteOnDisposal);
    void joinExitList();
    void leaveExitList();

    mutable std::mutex m_mutex;
    QString m_path;
    bool m_deleteOnDisposal = false;
    bool m_onExitList = false;
};

inline size_t qHash(const FHFilesystemObject &object, size_t seed = 0) { return object.hash() ^ seed; }
