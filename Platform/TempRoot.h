#pragma once
// The private per-process folder that holds every temporary file of the program.

#include "Platform/Export.h"
#include <QMetaObject>
#include <QString>
#include <mutex>

namespace platform {

// "<identifier>-<pid>" inside the system temporary folder, mode 0700. An entry
// already at that name is used only when it is a real directory owned by us with
// mode 0700; otherwise a fresh "<identifier>-<pid>-XXXXXX" is made, so another
// user can never plant the folder we write exported pages into.
//
// Made on first use (thread-safe) and remembered, and held with an flock for the
// life of the process, so that a purge by another instance can tell it is in use.
// When it was made and removal at quit is on, QCoreApplication::aboutToQuit starts
// a detached, niced "rm -rf" of it. Code that must clean up its own items at quit
// (the kit's exit list) connects to aboutToQuit itself; deleting an item the rm
// already took is harmless.
class TESSARINE_EXPORT TempRoot {
public:
    static constexpr const char *kDefaultIdentifier = "com.fernhollow.quillmere";

    // The process's root: in $TMPDIR or "/tmp", removed at quit.
    static TempRoot &shared();
    // $TMPDIR when set, else "/tmp".
    static QString systemTemporaryFolder();

    explicit TempRoot(QString temporaryFolder, QString identifier = QString::fromLatin1(kDefaultIdentifier),
                      bool removeAtQuit = false);
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    // The root, made when needed. When it cannot be made this logs a warning and
    // answers empty (never the shared folder), and the next call tries again.
    QString path();
    // The root when one was made; empty otherwise.
    QString madePath() const;
    const QString &temporaryFolder() const { return m_temporaryFolder; }

    // Starts the detached removal of the root when one was made (what aboutToQuit runs).
    void spawnRemoval();

    // Removes this user's roots of either name form in the temporary folder whose
    // lock can be taken (their process is gone), never our own: real directories
    // of ours with mode 0700, and links (as links). Answers how many went; false
    // through `failed` when one could not be removed.
    int purgeStaleRoots(bool *failed = nullptr) const;

private:
    QString make(QString *failure);

    const QString m_temporaryFolder;
    const QString m_identifier;
    const bool m_removeAtQuit;
    mutable std::mutex m_mutex;
    QString m_root;
    QMetaObject::Connection m_quitConnection;
    int m_lock = -1;
};

}  // namespace platform
