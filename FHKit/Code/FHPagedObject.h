#pragma once
// Values held in a backing file instead of memory. The value is written to a file
// of the temporary root when it is made or changed and read back from that file on
// every object() call, so an open site does not hold every page's text in memory.
// Freezing one is a copy of the file with data of its own (a reflink where the
// file system has them); thawing wraps the stored file without reading it.
//
// The backing file may still be a hard link made elsewhere (a document read in
// place, another program), so a new value always replaces the file (write beside
// it, rename over it) and never changes it in place.
//
// Paged objects are shared (std::shared_ptr) and may be used from any thread.
//
//   FHPagedObject > FHArchivedObject > FHPagedAttributedString
//   FHPagedObject > FHFrozenObject > FHFrozenString, FHFrozenData

#include "Platform/Export.h"
#include "FHFilesystemObject.h"
#include "FHFreezing.h"

#include <QString>
#include <QVariant>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

class FHPagedObject;
using FHPagedObjectPtr = std::shared_ptr<FHPagedObject>;

class TESSARINE_EXPORT FHPagedObject : public FHFreezing {
public:
    ~FHPagedObject() override;
    FHPagedObject(const FHPagedObject &) = delete;
    FHPagedObject &operator=(const FHPagedObject &) = delete;

    // A new owned backing file holding `value`. Raises "GenericException" when the
    // value cannot be written (and, for this abstract class, for lack of an extension).
    static FHPagedObjectPtr pagedObjectWithObject(const QVariant &value);
    // Wraps an existing file; raises "GenericException" when nothing exists there or
    // the path is empty.
    static FHPagedObjectPtr pagedObjectWithPath(const QString &path, bool deleteOnDisposal);

    // Reads and decodes the backing file, on every call. Invalid when it cannot be read.
    QVariant object() const;
    // Replaces the backing file with one holding `value`; raises "GenericException"
    // when the value cannot be written, leaving the previous file as it was.
    void setObject(const QVariant &value);

    // The backing file; empty once disposed of.
    QString path() const;
    // The extension of new backing files.
    virtual QString preferredExtension() const;
    bool deleteOnDisposal() const;
    void setDeleteOnDisposal(bool deleteOnDisposal);
    // Deletes the backing file when owned and lets go of it. Also done on destruction.
    void deleteObject();

    // A new object of the same class over an owned duplicate (a copy with data of
    // its own) of the backing file at a new backing path.
    FHPagedObjectPtr copy() const;

    // The same object, or one of this class (or a subclass) over the same file: the
    // same path or a hard link of it.
    bool isEqual(const FHPagedObject &other) const;
    // Agrees with isEqual(): the backing file's identity only.
    size_t hash() const;

    // FHFreezing: links (else copies) the backing file to `path`; `atomically` is
    // ignored, the destination must not exist.
    bool freezeToPath(const QString &path, bool atomically, platform::Error *error) override;
    QString frozenPathExtension() const override { return preferredExtension(); }
    QString className() const override { return QStringLiteral("FHPagedObject"); }

protected:
    FHPagedObject() = default;

    // Two-phase construction, so that the class's own extension, reader and writer
    // take part.
    void initWithObject(const QVariant &value);
    // Raises "Cannot initialise an empty FHPagedObject; ..." for none.
    void initWithFilesystemObject(const FHFilesystemObjectPtr &filesystemObject);

    template <class T>
    static std::shared_ptr<T> makeWithObject(const QVariant &value)
    {
        std::shared_ptr<T> object(new T);
        object->initWithObject(value);
        return object;
    }
    template <class T>
    static std::shared_ptr<T> makeWithPath(const QString &path, bool deleteOnDisposal)
    {
        std::shared_ptr<T> object(new T);
        object->initWithFilesystemObject(FHFilesystemObject::filesystemObjectWithPath(path, deleteOnDisposal));
        return object;
    }
    // Not owning: what a thaw answers; none when nothing readable is at `path`.
    template <class T>
    static std::shared_ptr<T> makeOverStoredFile(const QString &path);

    // Subclass hooks.
    virtual void setup() {}
    virtual QVariant readObjectFromPath(const QString &path) const;
    virtual bool writeObject(const QVariant &value, const QString &path, platform::Error *error);
    virtual FHPagedObjectPtr newInstance() const;
    virtual void copyFieldsTo(FHPagedObject &) const {}
    virtual bool isKindOfClassOf(const FHPagedObject &other) const;
    virtual bool logsFreezeFailure() const { return true; }

private:
    // "<ClassName>-XXXXXX.<extension>" in the temporary root, free when answered.
    QString pathForNewPagedObject() const;
    void updatePath(const QString &path, const QVariant &value);
    FHFilesystemObjectPtr filesystemObject() const;

    mutable std::mutex m_mutex;
    FHFilesystemObjectPtr m_filesystemObject;
};

// Shared by the thaw classes of the archive-backed kinds.
TESSARINE_EXPORT bool FHPagedObjectIsStoredFile(const QString &path);

template <class T>
std::shared_ptr<T> FHPagedObject::makeOverStoredFile(const QString &path)
{
    if (!FHPagedObjectIsStoredFile(path))
        return nullptr;
    try {
        return makeWithPath<T>(path, false);
    } catch (const platform::Exception &) {
        return nullptr;  // gone between the check and the wrap
    }
}

// A value kept as a keyed archive ("archive"); the archive is decoded lazily, on
// each object() call.
class TESSARINE_EXPORT FHArchivedObject : public FHPagedObject {
public:
    static std::shared_ptr<FHArchivedObject> pagedObjectWithObject(const QVariant &value);
    static std::shared_ptr<FHArchivedObject> pagedObjectWithPath(const QString &path, bool deleteOnDisposal);

    // Reads "archive": an FHArchivedObject over the stored file itself, not owned.
    static std::shared_ptr<FHArchivedObject> thawFromPath(const QString &path, platform::Error *error);
    static QStringList freezeThawDefaultSupportedPathExtensions() { return {QStringLiteral("archive")}; }
    static FHThawClass thawClass();

    QString preferredExtension() const override { return QStringLiteral("archive"); }
    QString className() const override { return QStringLiteral("FHArchivedObject"); }

protected:
    friend class FHPagedObject;
    FHArchivedObject() = default;

    QVariant readObjectFromPath(const QString &path) const override;
    bool writeObject(const QVariant &value, const QString &path, platform::Error *error) override;
    FHPagedObjectPtr newInstance() const override;
    bool isKindOfClassOf(const FHPagedObject &other) const override;
    // Classes (beyond the property-list ones) the archive may instantiate: by
    // default those of styled text.
    virtual QStringList allowedClasses() const;
};

// An attributed string (platform::AttributedString) kept as a keyed archive ("as").
class TESSARINE_EXPORT FHPagedAttributedString : public FHArchivedObject {
public:
    static std::shared_ptr<FHPagedAttributedString> pagedObjectWithObject(const QVariant &value);
    static std::shared_ptr<FHPagedAttributedString> pagedObjectWithPath(const QString &path, bool deleteOnDisposal);

    // Reads "as": an FHPagedAttributedString over the stored file itself, not owned.
    // (The thaw factory reads "as" as a plain attributed string instead.)
    static std::shared_ptr<FHPagedAttributedString> thawFromPath(const QString &path, platform::Error *error);
    static QStringList freezeThawDefaultSupportedPathExtensions() { return {QStringLiteral("as")}; }
    static FHThawClass thawClass();

    QString preferredExtension() const override { return QStringLiteral("as"); }
    QString className() const override { return QStringLiteral("FHPagedAttributedString"); }

protected:
    friend class FHPagedObject;
    FHPagedAttributedString() = default;

    QVariant readObjectFromPath(const QString &path) const override;
    FHPagedObjectPtr newInstance() const override;
    bool isKindOfClassOf(const FHPagedObject &other) const override;
    bool logsFreezeFailure() const override { return false; }
};

// A value kept as its frozen file, read back by the thaw class of the value's kind
// (or by the thaw factory when none is known).
class TESSARINE_EXPORT FHFrozenObject : public FHPagedObject {
public:
    static std::shared_ptr<FHFrozenObject> pagedObjectWithPath(const QString &path, bool deleteOnDisposal);

    // The reader of the backing file; none means the thaw factory.
    std::optional<FHThawClass> thawObjectClass() const;
    void setThawObjectClass(const std::optional<FHThawClass> &thawClass);

    QString className() const override { return QStringLiteral("FHFrozenObject"); }

protected:
    friend class FHPagedObject;
    FHFrozenObject() = default;

    QVariant readObjectFromPath(const QString &path) const override;
    bool writeObject(const QVariant &value, const QString &path, platform::Error *error) override;
    FHPagedObjectPtr newInstance() const override;
    void copyFieldsTo(FHPagedObject &copy) const override;
    bool isKindOfClassOf(const FHPagedObject &other) const override;

private:
    mutable std::mutex m_thawMutex;
    std::optional<FHThawClass> m_thawObjectClass;
};

// A string kept as a "txt" file.
class TESSARINE_EXPORT FHFrozenString : public FHFrozenObject {
public:
    static std::shared_ptr<FHFrozenString> pagedObjectWithObject(const QVariant &value);
    static std::shared_ptr<FHFrozenString> pagedObjectWithPath(const QString &path, bool deleteOnDisposal);

    QString preferredExtension() const override { return QStringLiteral("txt"); }
    QString className() const override { return QStringLiteral("FHFrozenString"); }

protected:
    friend class FHPagedObject;
    FHFrozenString() = default;

    void setup() override;
    FHPagedObjectPtr newInstance() const override;
    bool isKindOfClassOf(const FHPagedObject &other) const override;
};

// Bytes kept as a file that keeps its own extension ("dat" unless made over a file
// with another one), so that copies and freezes keep it too.
class TESSARINE_EXPORT FHFrozenData : public FHFrozenObject {
public:
    static std::shared_ptr<FHFrozenData> pagedObjectWithObject(const QVariant &value);
    static std::shared_ptr<FHFrozenData> pagedObjectWithPath(const QString &path, bool deleteOnDisposal);

    // "dat" for the class.
    static QString classPreferredExtension() { return QStringLiteral("dat"); }

    QString pathExtension() const;
    void setPathExtension(const QString &extension);

    QString preferredExtension() const override;
    QString className() const override { return QStringLiteral("FHFrozenData"); }

protected:
    friend class FHPagedObject;
    FHFrozenData() = default;

    void setup() override;
    FHPagedObjectPtr newInstance() const override;
    bool isKindOfClassOf(const FHPagedObject &other) const override;

private:
    mutable std::mutex m_extensionMutex;
    QString m_pathExtension;
};
