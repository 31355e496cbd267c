#pragma once
// Files held in memory, as text attachments hold them, and the flat form keyed
// archives store them in.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <memory>
#include <optional>

namespace platform {

// A file, symbolic link or folder held in memory, as a text attachment holds it.
// A copy-on-write value. Names of folder entries are single path components.
class TESSARINE_EXPORT FileWrapper {
public:
    enum class Kind { None, RegularFile, SymbolicLink, Directory };

    FileWrapper() = default;  // Kind::None
    static FileWrapper regularFile(const QByteArray &contents, const QString &preferredFilename = {});
    static FileWrapper symbolicLink(const QString &destination, const QString &preferredFilename = {});
    // Entries whose names are not single components are left out; entries without a
    // preferred name take their name in the folder.
    static FileWrapper directory(const QMap<QString, FileWrapper> &entries, const QString &preferredFilename = {});
    // What is at `path` (links are not followed); the preferred file name is the
    // path's last component. None when it cannot be read or is of another kind.
    static std::optional<FileWrapper> fromPath(const QString &path, MaybeError *error = nullptr);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::None; }
    bool isRegularFile() const { return kind() == Kind::RegularFile; }
    bool isSymbolicLink() const { return kind() == Kind::SymbolicLink; }
    bool isDirectory() const { return kind() == Kind::Directory; }
    QByteArray regularFileContents() const;
    QString symbolicLinkDestination() const;
    QMap<QString, FileWrapper> fileWrappers() const;

    QString preferredFilename() const;
    void setPreferredFilename(const QString &name);
    // The name it was last read from or written to.
    QString filename() const;
    void setFilename(const QString &name);

    // Writes it at `path`, which must not exist yet (not atomically).
    MaybeError writeToPath(const QString &path) const;

    // The flat form the archive holds (see FileWrapper.cpp). Reading checks
    // every count and length against the data, and the names (a preferred name that
    // is not one component keeps only its last component; entries with such names
    // are left out, with a warning).
    QByteArray serializedRepresentation() const;
    static std::optional<FileWrapper> fromSerializedRepresentation(const QByteArray &data, QString *errorText = nullptr);

    bool operator==(const FileWrapper &other) const;
    const void *identity() const { return d.get(); }

private:
    struct Data;
    std::shared_ptr<const Data> d;
    Data &detach();
};


}  // namespace platform

Q_DECLARE_METATYPE(platform::FileWrapper)
