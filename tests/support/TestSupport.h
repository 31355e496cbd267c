#pragma once
// Small helpers shared by the test binaries.

#include "BuildPaths.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

namespace qmtest {

// A fresh folder on a disk file system (not tmpfs), removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs Python 3 with `script` as its program text.
ProcessResult runPython(const QString &script, const QStringList &args = {}, const QByteArray &input = {});

// Runs the child program qm-child-<name> (tests/children) and waits for it.
ProcessResult runChild(const QString &name, const QStringList &args = {});

// Fails the running test unless Python's plistlib reads the property list at `path`
// as `expected`, a Python expression.
void expectPythonReadsPlist(const QString &path, const char *expected);

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// Whether anything is at `path`, a symbolic link counting as itself (even dangling).
bool exists(const QString &path);
// The inode number of what is at `path` (a link's own), 0 when there is nothing.
quint64 inode(const QString &path);

// The bytes of a PNG picture of one colour, `width` by `height` pixels.
QByteArray pngBytes(int width, int height);

// Whether user extended attributes can be set under `dir`.
bool supportsUserXattrs(const QString &dir);

// Serves the calling thread's events until `done` holds or `timeout` passes; answers
// whether it held. Bounds are generous: only a failing test waits them out.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs `body` on a plain worker thread while the calling thread serves its events, so
// that hops the body makes to the main thread are answered; answers whether the body
// finished within `timeout` (the worker is joined either way).
bool runOnWorker(const std::function<void()> &body, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace qmtest
