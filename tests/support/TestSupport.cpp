/*
 * Gives the tests their shared tools: temporary folders, child processes, file access and
 * event-serving waits. The two process runners collect exit code, output and error text into one
 * result, and the property list check builds on the Python runner. File helpers report failure
 * through their return value and not through a test failure. runOnWorker waits by means of
 * waitUntil, so both keep the calling thread's events flowing.
 */
#include "TestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

namespace qmtest {

namespace {
QString diskTempBase()
{
    // /tmp may be tmpfs, which lacks user attributes on older kernels; the build
    // folder is on a real disk.
    const QString base = binaryPath(QStringLiteral("test-tmp"));
    // QTemporaryDir does not create missing parents, so the base must exist first; mkpath also
    // succeeds when it is already there.
    QDir().mkpath(base);
    return base;
}
}  // namespace

TempDir::TempDir() : m_dir(diskTempBase() + QStringLiteral("/t-XXXXXX")) {}

ProcessResult runPython(const QString &script, const QStringList &args, const QByteArray &input)
{
    QProcess process;
    QStringList arguments{QStringLiteral("-c"), script};
    arguments += args;
    process.start(pythonProgram(), arguments);
    process.waitForStarted();
    if (!input.isEmpty())
        process.write(input);
    // Gives the script end-of-file on its standard input even when there is no input; a script
    // that reads to the end would otherwise hang.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // A script killed by a signal yields -1, so it can't pass for exit code 0.
    return ProcessResult{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                         process.readAllStandardOutput(), process.readAllStandardError()};
}

ProcessResult runChild(const QString &name, const QStringList &args)
{
    QProcess process;
    process.start(childProgram(name), args);
    process.waitForFinished(120000);
    return ProcessResult{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                         process.readAllStandardOutput(), process.readAllStandardError()};
}

void expectPythonReadsPlist(const QString &path, const char *expected)
{
    // On a mismatch the assertion prints the value it read, which reaches the test message through
    // the error output.
    const ProcessResult r = runPython(QStringLiteral("import plistlib, sys\n"
                                                     "v = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                                     "assert v == %1, v\n")
                                          .arg(QString::fromUtf8(expected)),
                                      {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives the same empty result as an empty file; use exists() to
    // tell them apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

quint64 inode(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

bool supportsUserXattrs(const QString &dir)
{
    const QByteArray probe = QFile::encodeName(dir + QStringLiteral("/.xattr-probe"));
    if (!writeFile(QString::fromLocal8Bit(probe), "x"))
        return false;
    const bool ok = ::setxattr(probe.constData(), "user.qm-probe", "1", 1, 0) == 0;
    QFile::remove(QString::fromLocal8Bit(probe));
    return ok;
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // The condition is tested before the deadline, so even a zero timeout gets one check.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Answers at once on a thread without an event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool runOnWorker(const std::function<void()> &body, std::chrono::milliseconds timeout)
{
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        body();
        finished = true;
    });
    const bool inTime = waitUntil([&] { return finished.load(); }, timeout);
    // The worker uses `finished` and `body` by reference, so it must end before this function
    // returns. A body that finishes late still answers false.
    worker.join();
    return inTime;
}

}  // namespace qmtest
