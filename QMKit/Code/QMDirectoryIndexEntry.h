#pragma once
// One file name that a web server serves for a bare folder ("index.html"). An entry
// equals another entry, and a plain string, with exactly the same file name (letter
// case counts), and hashes as its file name does, so a set of entries answers for a
// plain name.

#include "Platform/Export.h"
#include <QHash>
#include <QString>
#include <cstddef>

class TESSARINE_EXPORT QMDirectoryIndexEntry {
public:
    QMDirectoryIndexEntry() = default;
    explicit QMDirectoryIndexEntry(QString filename) : m_filename(std::move(filename)) {}
    static QMDirectoryIndexEntry directoryIndexEntryWithFilename(const QString &filename)
    {
        return QMDirectoryIndexEntry(filename);
    }

    const QString &filename() const { return m_filename; }
    void setFilename(const QString &filename) { m_filename = filename; }

    bool isEqualToDirectoryIndexEntry(const QMDirectoryIndexEntry &other) const { return m_filename == other.m_filename; }
    bool operator==(const QMDirectoryIndexEntry &other) const { return isEqualToDirectoryIndexEntry(other); }
    bool operator==(const QString &filename) const { return m_filename == filename; }

private:
    QString m_filename;
};

inline size_t qHash(const QMDirectoryIndexEntry &entry, size_t seed = 0)
{
    return qHash(entry.filename(), seed);
}
