#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <sys/xattr.h>

namespace qmtest {

namespace {
QString diskTempBase()
{
    // /tmp may be tmpfs, which lacks user attributes on older kernels; the build
    // folder is on a real disk.
    const QString base = QStringLiteral(QM_BINARY_DIR "/test-tmp");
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
    process.start(QStringLiteral(QM_PYTHON), arguments);
    process.waitForStarted();
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return ProcessResult{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                         process.readAllStandardOutput(), process.readAllStandardError()};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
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

}  // namespace qmtest
