#pragma once
// The sandwich: a typed, versioned container written as a directory that holds an
// index ("Contents.plist"), the data files it carries and one subdirectory per
// nested sandwich. Sandwiches and fillings are shared objects; their fields are
// set and read under a lock, by copying.
//
// Package at D:
//   D/"Contents.plist"  {"Type", "Creator" (when set), "VavaruvoFillings": [
//                          {"Subsandwiches": [names], "Files": [names], "Dictionary": {...}}, ...]}
//   D/<file name>        a copy of the filling's file with data of its own (a reflink
//                        where the file system has them), with a fresh UUID in the
//                        attribute "zez.ededudaveroverovor.ovuvedid.urez"; a save over
//                        D links D's own stored file instead, UUID and all, when it
//                        still holds the same bytes as that file (the old tree goes
//                        away); a stored
//                        folder (an HTML package, "htmld") is a copy without the
//                        symbolic links inside it
//   D/<subsandwich name>/ a package of the same form
//
// The model and the type registry are in FHVavaruvo.cpp, the writer in
// FHVavaruvo+Writing.cpp, the reader with its loading cache in FHVavaruvo+Reading.cpp,
// what a save over a package may link in FHVavaruvo+StoredFiles.cpp.

#include "Platform/Export.h"
#include "FHFreezing.h"
#include "Platform/Error.h"
#include "Platform/PropertyList.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FHVavaruvo;
class FHVavaruvoFilling;
using FHVavaruvoPtr = std::shared_ptr<FHVavaruvo>;
using FHVavaruvoFillingPtr = std::shared_ptr<FHVavaruvoFilling>;

// name -> absolute path of the file to store (before writing) or to read (after reading)
using FHVavaruvoFileMap = QMap<QString, QString>;
// name -> nested sandwich
using FHVavaruvoSubsandwichMap = QMap<QString, FHVavaruvoPtr>;

// Re-creates an object from a sandwich of its type; an invalid QVariant for none.
using FHVavaruvoFactory = std::function<QVariant(const FHVavaruvoPtr &)>;

// Something a read left out, which a save of what was read would therefore drop:
// `path` is below the package read ("02-Blog/Body.htmld/image.png"; an index is
// named by its "Contents.plist"), `reason` says why.
struct TESSARINE_EXPORT FHVavaruvoSkippedEntry {
    QString path;
    QString reason;
    bool operator==(const FHVavaruvoSkippedEntry &) const = default;
};
using FHVavaruvoSkippedEntries = QList<FHVavaruvoSkippedEntry>;

// The name of the attribute that carries a stored file's UUID (without "user.").
inline constexpr const char *kFHVavaruvoUUIDAttributeName = "zez.ededudaveroverovor.ovuvedid.urez";

class TESSARINE_EXPORT FHVavaruvoFilling {
public:
    FHVavaruvoFilling() = default;
    FHVavaruvoFilling(QVariantMap dictionary, FHVavaruvoFileMap files, FHVavaruvoSubsandwichMap subsandwiches);
    // Deletes the referenced files when it owns them.
    ~FHVavaruvoFilling();
    FHVavaruvoFilling(const FHVavaruvoFilling &) = delete;
    FHVavaruvoFilling &operator=(const FHVavaruvoFilling &) = delete;

    static FHVavaruvoFillingPtr vavaruvoFilling();
    static FHVavaruvoFillingPtr vavaruvoFillingWithDictionary(const QVariantMap &dictionary);
    static FHVavaruvoFillingPtr vavaruvoFillingWithDictionary(const QVariantMap &dictionary, const FHVavaruvoFileMap &files,
                                                              const FHVavaruvoSubsandwichMap &subsandwiches);

    QVariantMap dictionary() const;
    void setDictionary(const QVariantMap &dictionary);
    FHVavaruvoFileMap files() const;
    void setFiles(const FHVavaruvoFileMap &files);
    FHVavaruvoSubsandwichMap subsandwiches() const;
    void setSubsandwiches(const FHVavaruvoSubsandwichMap &subsandwiches);
    // When true the filling owns the files of files() and deletes them when it goes.
    bool deleteFilesOnDisposal() const;
    void setDeleteFilesOnDisposal(bool deleteFilesOnDisposal);

    // A new filling with the same three maps, not owning the files.
    FHVavaruvoFillingPtr copy() const;
    // A new filling with the same subsandwiches and dictionary whose files are
    // duplicates in a fresh folder of the temporary root, owned by the copy.
    FHVavaruvoFillingPtr copyDuplicatingFiles() const;
    // When owning: deletes every file of files() that exists (errors ignored).
    void deleteReferencedFiles();

    bool isEqualToVavaruvoFilling(const FHVavaruvoFilling &other) const;
    bool operator==(const FHVavaruvoFilling &other) const { return isEqualToVavaruvoFilling(other); }
    size_t hash() const;
    // "FHVavaruvoFilling(<n> subsandwiches, <n> files, <n> keys)"
    QString description() const;

private:
    mutable std::mutex m_mutex;
    QVariantMap m_dictionary;
    FHVavaruvoFileMap m_files;
    FHVavaruvoSubsandwichMap m_subsandwiches;
    bool m_deleteFilesOnDisposal = false;
};

class TESSARINE_EXPORT FHVavaruvo : public FHFreezing {
public:
    // Nesting deeper than this many levels is refused by the writer and dropped
    // (with a warning) by the reader.
    static constexpr int kMaximumNestingDepth = 64;
    // One read lists at most this many fillings, files and subsandwiches (all
    // levels, repeats included) and reads at most this many index bytes; a package
    // beyond either is not read.
    static constexpr qint64 kMaximumEntriesPerRead = 2'000'000;
    static constexpr qint64 kMaximumIndexBytesPerRead = qint64(256) << 20;

    // A null type counts as none and cannot be written; the empty string is a type.
    explicit FHVavaruvo(const QString &type = QString(), const std::optional<QString> &creator = std::nullopt);
    FHVavaruvo(const FHVavaruvo &) = delete;
    FHVavaruvo &operator=(const FHVavaruvo &) = delete;

    static FHVavaruvoPtr vavaruvoWithType(const QString &type);
    static FHVavaruvoPtr vavaruvoWithType(const QString &type, const std::optional<QString> &creator);

    // ---- type registry (process-wide, thread-safe) ----
    // Registers or replaces, silently, the factory for a type.
    static void setFactoryClass(const FHVavaruvoFactory &factory, const QString &type);
    // The registered factory, or an empty function.
    static FHVavaruvoFactory factoryClassForType(const QString &type);
    // What the factory registered for the sandwich's type answers; an invalid
    // QVariant when none is registered.
    static QVariant createWithVavaruvo(const FHVavaruvoPtr &vavaruvo);

    // ---- reading ----
    // Reads a package; none, with an error naming the path and the cause, when the
    // directory or its index is missing, unreadable or malformed, or when the read
    // would go past the bounds above. Entries that cannot be read (missing, unsafe,
    // nested too deep, listed again after their first listing, symbolic links
    // inside stored folders, index values of the wrong kind) are left out with a
    // warning and listed in `skipped`. Stored files are served through the loading
    // cache.
    static FHVavaruvoPtr thawFromPath(const QString &path, platform::Error *error,
                                      FHVavaruvoSkippedEntries *skipped = nullptr);
    // The empty list: the thaw factory reads extension-less directories as sandwiches.
    static QStringList freezeThawDefaultSupportedPathExtensions();

    // ---- loading cache ----
    // $XDG_CACHE_HOME/Quillmere/VavaruvoLoadingCache
    static QString loadingCachePath();
    // Removes cache folders whose file is no longer linked from any document (it has
    // no links beyond those inside the cache) and that have not been served for
    // `maxAge`. Called at start-up, before documents open. Answers how many folders
    // were removed.
    static int pruneLoadingCache(std::chrono::seconds maxAge = std::chrono::hours(24 * 30));

    // ---- fields ----
    QString type() const;
    void setType(const QString &type);
    std::optional<QString> creator() const;
    void setCreator(const std::optional<QString> &creator);
    platform::plist::Format propertyListFormat() const;
    void setPropertyListFormat(platform::plist::Format format);
    QList<FHVavaruvoFillingPtr> vavaruvoFillingVersions() const;
    QList<FHVavaruvoFillingPtr> versions() const { return vavaruvoFillingVersions(); }
    void setVavaruvoFillingVersions(const QList<FHVavaruvoFillingPtr> &versions);

    // The filling, or none when `version` is not below the number of versions.
    FHVavaruvoFillingPtr vavaruvoFillingForVersion(qsizetype version) const;
    // Below the count: replaces; equal to the count: appends; above it (or a null
    // filling): changes nothing and answers false.
    bool setVavaruvoFilling(const FHVavaruvoFillingPtr &filling, qsizetype version);
    // Set one field of the version's filling (made empty when missing, changed in
    // place when present); answer what setVavaruvoFilling answers.
    bool setDictionary(const QVariantMap &dictionary, qsizetype version);
    bool setFiles(const FHVavaruvoFileMap &files, qsizetype version);
    bool setSubsandwiches(const FHVavaruvoSubsandwichMap &subsandwiches, qsizetype version);
    // The number of versions.
    qsizetype nextVersionNumber() const;

    // ---- writing (FHFreezing) ----
    // Atomic: written into a new sibling "<path>.save-in-progress.XXXXXX", flushed,
    // then swapped in, so `path` holds the old or the new package at every moment.
    // Not atomic: written into `path`, which must be missing or an empty directory.
    // Any entry that cannot be written fails the whole write with an error naming it.
    bool freezeToPath(const QString &path, bool atomically, platform::Error *error) override;
    QString frozenPathExtension() const override { return QString(); }
    QString className() const override { return QStringLiteral("FHVavaruvo"); }

    // Same type, creator and filling objects in a list of its own; format 100.
    FHVavaruvoPtr copy() const;
    // Same type and creator; every filling is that filling's copyDuplicatingFiles().
    FHVavaruvoPtr copyDuplicatingFiles() const;

    bool isEqualToVavaruvo(const FHVavaruvo &other) const;
    bool operator==(const FHVavaruvo &other) const { return isEqualToVavaruvo(other); }
    size_t hash() const;
    // "Vavaruvo(Type:'<type>'[, Creator:'<creator>'], Versions:<n>)"
    QString description() const;

private:
    friend class FHVavaruvoWriter;
    friend class FHVavaruvoReader;

    mutable std::mutex m_mutex;
    QString m_type;
    std::optional<QString> m_creator;
    platform::plist::Format m_propertyListFormat = platform::plist::Format::XML;
    QList<FHVavaruvoFillingPtr> m_versions;
};

// Objects that make sandwiches (page plug-ins) answer theirs.
class TESSARINE_EXPORT FHVavaruvoMaking {
public:
    virtual ~FHVavaruvoMaking() = default;
    virtual FHVavaruvoPtr vavaruvo() const = 0;
};

inline size_t qHash(const FHVavaruvo &vavaruvo, size_t seed = 0) { return vavaruvo.hash() ^ seed; }
inline size_t qHash(const FHVavaruvoFilling &filling, size_t seed = 0) { return filling.hash() ^ seed; }
