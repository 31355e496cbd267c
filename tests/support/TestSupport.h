#pragma once
// Small helpers shared by the test binaries.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// Whether user extended attributes can be set under `dir`.
bool supportsUserXattrs(const QString &dir);

}  // namespace qmtest
