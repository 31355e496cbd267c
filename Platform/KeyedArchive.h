#pragma once
// Keyed archives in the platform's format: a binary property list
//   {"$archiver": "NSKeyedArchiver", "$version": 100000,
//    "$top": {"root": UID, ...}, "$objects": ["$null", object, ...]}
// where every object that is not a plain string, number or data is a dictionary
// whose "$class" refers to {"$classname": name, "$classes": [name, superclasses...]}.
//
// Values travel as QVariant:
//  - plain objects: QString, qint64 (any integer type on encode), double, bool, QByteArray;
//  - the property-list classes, always allowed when decoding: QDateTime (NSDate,
//    "NS.time"), QVariantList (NSArray, NSMutableArray, "NS.objects"), QVariantMap
//    with string keys (NSDictionary, NSMutableDictionary, "NS.keys" + "NS.objects"),
//    NSString/NSMutableString ("NS.string") and NSData/NSMutableData ("NS.data") as
//    QString and QByteArray, and NSNull as nil;
//  - other value classes, decoded only where the call names them, as object classes
//    are: QUrl (NSURL, "NS.base" + "NS.relative"), QColor (NSColor, see
//    KeyedArchive+ValueClasses.cpp), and those added with
//    ClassRegistry::registerValueClass / registerValueEncoder. A value class whose values have identity (copies that
//    share one instance) is written once per instance and decodes to one shared
//    instance, as objects do;
//  - objects of registered classes: an ArchivablePtr in the QVariant (see
//    variantFromObject / objectFromVariant). An object shared by several references
//    is written once and decodes to one shared instance;
//  - nil: an invalid QVariant (or a null ArchivablePtr).
//
// Decoding instantiates classes other than the property-list ones only when the call
// names them in its allow-list, and checks depth, object count, input size and the
// expansion of shared values, in values and in bytes (what decoders make, such as
// decoded pixels, included), against a budget that grows with the input. Every
// failure throws platform::Exception named "UnarchiveError" (decoding) or "ArchiveError"
// (encoding), with a reason naming what failed. Reference cycles cannot be decoded
// (an object exists only once its decoder returns) and are refused on both sides.
//
// User keys that start with "$" are stored with one more "$" in front; "$0", "$1", ...
// hold sequential values. Class versions other than 0 are stored in the class
// dictionary as "$classversions", parallel to "$classes".

#include "Platform/Export.h"
#include "Platform/Error.h"
#include "Platform/PropertyList.h"

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// An object stored in keyed archives. Its class is registered in a ClassRegistry
// with a factory that decodes it.
class TESSARINE_EXPORT Archivable {
public:
    virtual ~Archivable() = default;
    virtual QString archiveClassName() const = 0;
    virtual void encodeWithCoder(KeyedArchiver &coder) const = 0;
};
using ArchivablePtr = std::shared_ptr<Archivable>;

}  // namespace platform

Q_DECLARE_METATYPE(platform::ArchivablePtr)

namespace platform {

inline QVariant variantFromObject(ArchivablePtr object)
{
    return QVariant::fromValue(std::move(object));
}

// The object in `value` as a T; null for nil, other values and other classes.
template <class T = Archivable>
std::shared_ptr<T> objectFromVariant(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<ArchivablePtr>())
        return nullptr;
    return std::dynamic_pointer_cast<T>(value.value<ArchivablePtr>());
}

inline const QString kUnarchiveErrorName = QStringLiteral("UnarchiveError");
inline const QString kArchiveErrorName = QStringLiteral("ArchiveError");

struct TESSARINE_EXPORT ArchiveLimits {
    int maxDepth = 256;                        // nested objects being decoded at once
    qsizetype maxObjects = 1'000'000;          // entries of "$objects"
    qsizetype maxBytes = 256 * 1024 * 1024;    // archive size
    qint64 maxValues = 10'000'000;             // values handed out, counting shared ones each time
    // Bytes of the values handed out, counting shared ones each time, and of what
    // decoders make: this much for any archive, plus so much per byte of the archive.
    qint64 expandedBytesBase = 256 * 1024 * 1024;
    qint64 expandedBytesPerInputByte = 32;
};

class TESSARINE_EXPORT ClassRegistry {
public:
    using ObjectFactory = std::function<ArchivablePtr(KeyedUnarchiver &)>;
    using ValueDecoder = std::function<QVariant(KeyedUnarchiver &)>;
    using ValueEncoder = std::function<void(const QVariant &, KeyedArchiver &)>;
    // The instance a value with identity stands for; null for values without.
    using ValueIdentity = std::function<const void *(const QVariant &)>;

    struct ClassInfo {
        QString className;
        QStringList classes;  // the class, its superclasses, ending with "NSObject"
        int version = 0;
        ObjectFactory factory;       // object classes
        ValueDecoder valueDecoder;   // value classes
        bool isValueClass() const { return bool(valueDecoder); }
    };

    // A registry holding the built-in value classes.
    ClassRegistry();
    // The registry archivers and unarchivers use unless given another.
    static ClassRegistry &shared();

    // `superclasses` nearest first; "NSObject" is added at the end when missing.
    // Registering a name again replaces it.
    void registerClass(const QString &className, const QStringList &superclasses, ObjectFactory factory, int version = 0);
    // A class whose instances decode to plain values; allowed where a call names it
    // (the property-list classes everywhere).
    void registerValueClass(const QString &className, const QStringList &superclasses, ValueDecoder decoder,
                            int version = 0);
    // How QVariants of `type` are archived: as an object of `className` (registered
    // with registerValueClass) whose contents `encoder` writes. With `identity`,
    // values that answer the same instance are written once.
    void registerValueEncoder(QMetaType type, const QString &className, ValueEncoder encoder,
                              ValueIdentity identity = {});
    // The same for a type whose values are archived under one of several classes.
    using ValueClassName = std::function<QString(const QVariant &)>;
    void registerValueEncoder(QMetaType type, ValueClassName className, ValueEncoder encoder,
                              ValueIdentity identity = {});

    std::optional<ClassInfo> classInfo(const QString &className) const;
    struct EncoderInfo {
        ValueClassName className;
        ValueEncoder encoder;
        ValueIdentity identity;
    };
    std::optional<EncoderInfo> valueEncoder(QMetaType type) const;

private:
    mutable std::shared_mutex m_lock;
    QHash<QString, ClassInfo> m_classes;
    QHash<int, EncoderInfo> m_encoders;
};

class TESSARINE_EXPORT KeyedArchiver {
public:
    explicit KeyedArchiver(const ClassRegistry &registry = ClassRegistry::shared(), int maxDepth = 256);
    KeyedArchiver(const KeyedArchiver &) = delete;
    KeyedArchiver &operator=(const KeyedArchiver &) = delete;

    // Keyed values. Outside any object's encodeWithCoder they go to "$top".
    void encodeObject(const QVariant &value, const QString &key);
    void encodeObject(const ArchivablePtr &object, const QString &key);
    void encodeString(const QString &value, const QString &key);  // an object reference, as strings are
    void encodeInt(qint64 value, const QString &key);
    void encodeDouble(double value, const QString &key);
    void encodeBool(bool value, const QString &key);
    void encodeBytes(const QByteArray &value, const QString &key);  // inline data
    // An array of object references, as "NS.objects" holds.
    void encodeArrayOfObjects(const QVariantList &values, const QString &key);

    // Sequential values, stored under "$0", "$1", ... of the current object.
    void encodeObject(const QVariant &value);
    void encodeObject(const ArchivablePtr &object);
    void encodeInt(qint64 value);
    void encodeDouble(double value);
    void encodeBool(bool value);
    void encodeBytes(const QByteArray &value);

    // The finished archive. Nothing may be encoded afterwards.
    QByteArray encodedData();

    // The archive of `root` under "root". Throws "ArchiveError".
    static QByteArray archivedDataWithRootObject(const QVariant &root,
                                                 const ClassRegistry &registry = ClassRegistry::shared());

private:
    struct Scope {
        QVariantMap values;
        int sequence = 0;
    };
    plist::Uid reference(const QVariant &value);
    plist::Uid referenceToObject(const ArchivablePtr &object);
    plist::Uid encodeClassObject(const QString &className, const std::function<void()> &encodeContents);
    plist::Uid classReference(const QString &className);
    void set(const QString &key, QVariant stored);
    QString nextSequenceKey();
    [[noreturn]] void fail(const QString &reason) const;

    const ClassRegistry &m_registry;
    int m_maxDepth;
    QVariantList m_objects;
    std::vector<Scope> m_scopes;  // [0] is "$top"
    QHash<QString, quint64> m_strings;
    QHash<const Archivable *, quint64> m_objectUids;
    // Values with identity already written; the value is kept so that its instance
    // cannot be freed and its address reused while archiving.
    QHash<const void *, std::pair<quint64, QVariant>> m_valueUids;
    QSet<const Archivable *> m_inProgress;
    QHash<QString, quint64> m_classUids;
    std::optional<QByteArray> m_finished;
};

// Asked by an unarchiver for an object whose class cannot be decoded at that call
// site (not allowed there, or not registered): answers the registered object class
// to decode in its place, or none, and decoding fails. The substitute is the
// caller's own choice, so it need not be on the allow-list.
class TESSARINE_EXPORT KeyedUnarchiverDelegate {
public:
    virtual ~KeyedUnarchiverDelegate() = default;
    // `classes` is the chain the archive records: the class, then its superclasses.
    virtual std::optional<QString> cannotDecodeObjectOfClassName(KeyedUnarchiver &unarchiver, const QString &className,
                                                                 const QStringList &classes) = 0;
};

class TESSARINE_EXPORT KeyedUnarchiver {
public:
    // Reads the archive's outer structure; throws "UnarchiveError" when `data` is not
    // a keyed archive. Classes outside `allowedClasses` and propertyListClasses() are
    // refused.
    KeyedUnarchiver(const QByteArray &data, const QStringList &allowedClasses,
                    const ClassRegistry &registry = ClassRegistry::shared(), ArchiveLimits limits = {});
    KeyedUnarchiver(const KeyedUnarchiver &) = delete;
    KeyedUnarchiver &operator=(const KeyedUnarchiver &) = delete;

    // Not owned; lives as long as the decoding.
    void setDelegate(KeyedUnarchiverDelegate *delegate) { m_delegate = delegate; }

    // Keyed values of the object being decoded (of "$top" outside any decoder).
    // A missing key gives nil, 0, false or empty; a value of the wrong type throws.
    bool containsValueForKey(const QString &key) const;
    QVariant decodeObject(const QString &key);
    QString decodeString(const QString &key);  // an object that must be a string (or nil)
    qint64 decodeInt(const QString &key);
    double decodeDouble(const QString &key);
    bool decodeBool(const QString &key);
    QByteArray decodeBytes(const QString &key);
    QVariantList decodeArrayOfObjects(const QString &key);
    // The stored property-list value as is (UIDs as plist::Uid).
    QVariant rawValueForKey(const QString &key) const;

    // An object of class T (or nil); anything else throws.
    template <class T>
    std::shared_ptr<T> decodeObjectOfClass(const QString &key)
    {
        const QVariant value = decodeObject(key);
        if (!value.isValid())
            return nullptr;
        if (auto object = objectFromVariant<T>(value))
            return object;
        failWithReason(QStringLiteral("value for key \"%1\" is a %2, not the object expected").arg(key, describe(value)));
    }

    // Sequential values ("$0", "$1", ...), in the order they were encoded.
    // Whether the object being decoded holds one more.
    bool containsSequentialValue() const;
    QVariant decodeObject();
    qint64 decodeInt();
    double decodeDouble();
    bool decodeBool();
    QByteArray decodeBytes();

    // The version stored for `className` in the class chain of the object being
    // decoded: 0 when none was stored, none when the class is not in the chain.
    std::optional<int> versionForClassName(const QString &className) const;
    // The class of the object being decoded.
    QString currentClassName() const;

    // Throws "UnarchiveError", naming the object being decoded.
    [[noreturn]] void failWithReason(const QString &reason) const;

    // Counts bytes a decoder makes beyond the values it is handed (decoded pixels)
    // against the archive's budget, as part of the object being decoded; throws
    // "UnarchiveError" past the budget. Charge before making where the size is known.
    void chargeBytes(qint64 bytes);
    // What `make` derives from `source`, data this archive holds: made once per
    // unarchiver and `kind`, so that objects sharing one data object share what is
    // made of it (a failure, an invalid value, included). The bytes `make` charged
    // are charged again at every use.
    QVariant derivedFromData(const QByteArray &source, const QString &kind, const std::function<QVariant()> &make);

    // The value classes every call accepts: those whose values a property list holds.
    static const QStringList &propertyListClasses();

    // The object under "root" (nil when absent). Throws "UnarchiveError".
    static QVariant unarchiveObjectWithData(const QByteArray &data, const QStringList &allowedClasses,
                                            const ClassRegistry &registry = ClassRegistry::shared(),
                                            ArchiveLimits limits = {}, KeyedUnarchiverDelegate *delegate = nullptr);
    // The same without exceptions: none on failure, with the reason in `errorText`.
    static std::optional<QVariant> unarchiveObjectWithData(const QByteArray &data, const QStringList &allowedClasses,
                                                           QString *errorText);

private:
    struct Scope {
        QVariantMap values;
        quint64 uid = 0;
        QString className;
        QStringList classes;
        QVariantList classVersions;
        int sequence = 0;
        qint64 childValues = 0;  // expanded size of the values handed to this decoder
        qint64 childBytes = 0;   // and their expanded bytes
        qint64 chargedBytes = 0; // what the decoder made itself
    };
    void countBytes(qint64 bytes);
    QVariant decodeReference(const QVariant &stored, const QString &what);
    QVariant decodeObjectAt(quint64 uid);
    QVariant decodeClassObject(quint64 uid, const QVariantMap &object);
    ClassRegistry::ClassInfo classFor(quint64 uid, const QVariantMap &object, QStringList &classes,
                                            QVariantList &versions);
    QString nextSequenceKey();
    static QString describe(const QVariant &value);
    [[noreturn]] void fail(const QString &reason) const;

    const ClassRegistry &m_registry;
    ArchiveLimits m_limits;
    QSet<QString> m_allowed;
    KeyedUnarchiverDelegate *m_delegate = nullptr;
    QVariantList m_objects;
    std::vector<Scope> m_scopes;  // [0] is "$top"
    std::vector<std::optional<QVariant>> m_decoded;
    std::vector<qint64> m_expandedSize;
    std::vector<qint64> m_expandedBytes;
    std::vector<char> m_inProgress;
    qint64 m_valuesHandedOut = 0;
    qint64 m_bytesHandedOut = 0;
    qint64 m_maxExpandedBytes = 0;
    struct Derived {
        QByteArray source;  // kept so that its address stays its own
        QVariant value;
        qint64 bytes = 0;
    };
    // By kind, then by the data's address and size.
    QHash<QString, QHash<QPair<quintptr, qsizetype>, Derived>> m_derived;
};

}  // namespace platform
