/*
 * Writes graphs of values and objects as keyed archives, which are property lists with a flat
 * "$objects" table whose entries refer to each other by index, and reads them back under limits. A
 * ClassRegistry, guarded by a read-write lock, maps class names to factories or value decoders,
 * and C++ types to encoders. The archiver and the unarchiver each keep a stack of scopes: the
 * bottom one is "$top", and each object being encoded or decoded pushes its own, so the encode and
 * decode calls made by a class act on its own keys. The archiver appends to the table until
 * encodedData() freezes the result. The unarchiver checks the outer structure in its constructor,
 * then decodes entries on demand, caches them by index and counts the values and bytes it hands
 * out. Errors leave as exceptions, which one static overload turns into an empty optional.
 */
#include "Platform/KeyedArchive.h"
#include "Platform/KeyedArchive_p.h"
#include "Platform/Variant.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace platform {

using KeyedArchivePrivate::isUid;

namespace {

// Entry 0 of "$objects" has to be this string, so a reference to index 0 means null on both the
// writing and the reading side.
const QString kNull = QStringLiteral("$null");
const QString kClassKey = QStringLiteral("$class");
const QString kClassNameKey = QStringLiteral("$classname");
const QString kClassesKey = QStringLiteral("$classes");
const QString kClassVersionsKey = QStringLiteral("$classversions");
// The reader accepts exactly this number, stored as an integer, so changing it makes earlier
// archives unreadable.
constexpr qint64 kArchiveVersion = 100000;
// What a value handed out costs besides its contents: the QVariant that holds it.
constexpr qint64 kValueBytes = qint64(sizeof(QVariant));

// Expects b to be zero or more, since with a negative b the subtraction itself would overflow.
// Testing against max - b avoids forming the sum: with a = max - 1 and b = 5, a is above max - 5
// and the result is max.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// The bytes a plain object of "$objects" holds.
qint64 plainBytes(const QVariant &value)
{
    // A string is charged by its UTF-16 units, so "abc" costs kValueBytes + 6. Kinds of fixed size
    // fit in the QVariant and cost nothing more.
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return kValueBytes + qint64(value.toString().size()) * qint64(sizeof(QChar));
    case QMetaType::QByteArray:
        return kValueBytes + qint64(value.toByteArray().size());
    default:
        return kValueBytes;
    }
}

// User keys must not collide with the format's own "$" keys.
QString escapedKey(const QString &key)
{
    // A user key "$0" is stored as "$$0" and so cannot meet the sequential key "$0", nor "$class".
    // Reader and writer must both apply this, or such keys would be written under one name and
    // looked up under another.
    return key.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + key : key;
}

// Builds the inheritance chain from the class itself up to the root: "NSMutableArray" with
// {"NSArray"} gives NSMutableArray, NSArray, NSObject. "NSObject" with no superclasses stays a
// single entry.
QStringList withRoot(const QString &className, QStringList superclasses)
{
    // Prepending first also guarantees that last() below has an element to return when no
    // superclasses were given.
    superclasses.prepend(className);
    if (superclasses.last() != QLatin1String("NSObject"))
        superclasses.append(QStringLiteral("NSObject"));
    return superclasses;
}

}  // namespace

// ---------------------------------------------------------------- ClassRegistry

ClassRegistry::ClassRegistry()
{
    // Every registry starts with the built-in value classes, not just the shared one, so a
    // registry made for a special purpose can handle them too.
    KeyedArchivePrivate::registerBuiltInValueClasses(*this);
}

ClassRegistry &ClassRegistry::shared()
{
    // A function-local static is built on first use, and C++ makes that construction happen once
    // even if several threads arrive together.
    static ClassRegistry registry;
    return registry;
}

// Registering a name again replaces its earlier entry. The decoder field stays empty here, as the
// factory does in registerValueClass(); the two kinds of class are decoded and counted
// differently.
void ClassRegistry::registerClass(const QString &className, const QStringList &superclasses, ObjectFactory factory,
                                  int version)
{
    std::unique_lock lock(m_lock);
    m_classes.insert(className, ClassInfo{className, withRoot(className, superclasses), version, std::move(factory), {}});
}

void ClassRegistry::registerValueClass(const QString &className, const QStringList &superclasses, ValueDecoder decoder,
                                       int version)
{
    std::unique_lock lock(m_lock);
    m_classes.insert(className, ClassInfo{className, withRoot(className, superclasses), version, {}, std::move(decoder)});
}

// A fixed class name is treated as a name chosen per value that happens to ignore the value, so
// there is only one form of encoder entry to look up.
void ClassRegistry::registerValueEncoder(QMetaType type, const QString &className, ValueEncoder encoder,
                                         ValueIdentity identity)
{
    registerValueEncoder(type, [className](const QVariant &) { return className; }, std::move(encoder),
                         std::move(identity));
}

// One C++ type has one encoder, but className is asked for each value, so values of the same type
// can be archived under different classes.
void ClassRegistry::registerValueEncoder(QMetaType type, ValueClassName className, ValueEncoder encoder,
                                         ValueIdentity identity)
{
    std::unique_lock lock(m_lock);
    m_encoders.insert(type.id(), EncoderInfo{std::move(className), std::move(encoder), std::move(identity)});
}

// Returns a copy made under the shared lock. The caller can then run the factory or decoder with
// the lock released, and a registration that replaces the entry meanwhile does not pull it away.
std::optional<ClassRegistry::ClassInfo> ClassRegistry::classInfo(const QString &className) const
{
    std::shared_lock lock(m_lock);
    const auto it = m_classes.constFind(className);
    if (it == m_classes.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<ClassRegistry::EncoderInfo> ClassRegistry::valueEncoder(QMetaType type) const
{
    std::shared_lock lock(m_lock);
    const auto it = m_encoders.constFind(type.id());
    if (it == m_encoders.constEnd())
        return std::nullopt;
    return *it;
}

// ---------------------------------------------------------------- KeyedArchiver

KeyedArchiver::KeyedArchiver(const ClassRegistry &registry, int maxDepth) : m_registry(registry), m_maxDepth(maxDepth)
{
    // "$null" must go in before anything else, because index 0 is what a null value is written as.
    m_objects.append(kNull);
    // This bottom scope collects the values of "$top" and stays on the stack for the archiver's
    // whole life.
    m_scopes.emplace_back();
}

// Throws in every case. Callers depend on that and go straight on to use what they have just
// checked, such as the optional in classReference().
void KeyedArchiver::fail(const QString &reason) const
{
    throw Exception(kArchiveErrorName, reason);
}

// Stores under the key exactly as given, in the innermost open scope. Escaping is up to the
// caller, since sequential keys must keep their single "$". Using a key twice in one scope keeps
// the later value.
void KeyedArchiver::set(const QString &key, QVariant stored)
{
    if (m_finished)
        fail(QStringLiteral("the archive is already finished"));
    m_scopes.back().values.insert(key, std::move(stored));
}

// Values without a key are named "$0", "$1" and so on. The counter belongs to the scope and is
// shared by all kinds of value, so the reader has to ask for them in the order they were written.
QString KeyedArchiver::nextSequenceKey()
{
    return QLatin1Char('$') + QString::number(m_scopes.back().sequence++);
}

// Writes one class dictionary per class name and returns the same index for later objects of that
// class.
plist::Uid KeyedArchiver::classReference(const QString &className)
{
    if (const auto it = m_classUids.constFind(className); it != m_classUids.constEnd())
        return plist::Uid{*it};
    const std::optional<ClassRegistry::ClassInfo> info = m_registry.classInfo(className);
    if (!info)
        fail(QStringLiteral("class \"%1\" is not registered").arg(className));
    QVariantList classes;
    QVariantList versions;
    bool anyVersion = false;
    for (const QString &name : info->classes) {
        classes.append(name);
        // The version list runs parallel to the class list. A superclass that is not registered
        // gets 0 to keep the positions aligned: for A, B, NSObject where only B has version 2, the
        // list is 0, 2, 0.
        const std::optional<ClassRegistry::ClassInfo> entry = name == className ? info : m_registry.classInfo(name);
        const int version = entry ? entry->version : 0;
        versions.append(qint64(version));
        anyVersion = anyVersion || version != 0;
    }
    QVariantMap classDictionary{{kClassNameKey, className}, {kClassesKey, classes}};
    // When every version is 0 the list is left out, and versionForClassName() reads its absence as
    // 0 too.
    if (anyVersion)
        classDictionary.insert(kClassVersionsKey, versions);
    const quint64 uid = quint64(m_objects.size());
    m_objects.append(classDictionary);
    m_classUids.insert(className, uid);
    return plist::Uid{uid};
}

// Reserves the object's index, lets encodeContents fill a fresh scope, then stores that scope as
// the object's dictionary. Parts encoded in between take later indexes, and the class dictionary
// follows them if this is the first object of its class.
plist::Uid KeyedArchiver::encodeClassObject(const QString &className, const std::function<void()> &encodeContents)
{
    if (m_finished)
        fail(QStringLiteral("the archive is already finished"));
    // The "$top" scope counts in size(), so a limit of 1 allows an object at the top (1 > 1 is
    // false) but none inside it (2 > 1).
    if (int(m_scopes.size()) > m_maxDepth)
        fail(QStringLiteral("objects nest more than %1 levels deep").arg(m_maxDepth));
    const quint64 uid = quint64(m_objects.size());
    m_objects.append(QVariant());  // filled in below; the object's parts come after it
    m_scopes.emplace_back();
    encodeContents();
    QVariantMap values = std::move(m_scopes.back().values);
    m_scopes.pop_back();
    // "$class" is added once the contents are complete. Keys given by the class are escaped, so
    // none of them can already occupy this name.
    values.insert(kClassKey, QVariant::fromValue(classReference(className)));
    m_objects[qsizetype(uid)] = values;
    return plist::Uid{uid};
}

// Objects are shared by address: a second reference to the same object yields the index of the
// first, so the reader restores one shared object instead of two equal ones.
plist::Uid KeyedArchiver::referenceToObject(const ArchivablePtr &object)
{
    if (!object)
        return plist::Uid{0};
    const Archivable *identity = object.get();
    if (const auto it = m_objectUids.constFind(identity); it != m_objectUids.constEnd())
        return plist::Uid{*it};
    const QString className = object->archiveClassName();
    // An object gets its entry in m_objectUids only after its contents are done. Meeting it while
    // it is still in progress therefore means that it contains itself, directly or through its
    // parts.
    if (m_inProgress.contains(identity))
        fail(QStringLiteral("an object of class \"%1\" refers back to itself (a reference cycle)").arg(className));
    // Checked before the contents are encoded. classReference() would also refuse the class, but
    // only after the object's parts had been added to the table.
    if (!m_registry.classInfo(className))
        fail(QStringLiteral("class \"%1\" is not registered").arg(className));
    m_inProgress.insert(identity);
    const plist::Uid uid = encodeClassObject(className, [&] { object->encodeWithCoder(*this); });
    m_inProgress.remove(identity);
    m_objectUids.insert(identity, uid.value);
    return uid;
}

// Puts a value into "$objects" and returns its index. Null maps to index 0, objects go by
// identity, strings, numbers, booleans and bytes are stored directly, and other types go through
// the encoder registered for them.
plist::Uid KeyedArchiver::reference(const QVariant &value)
{
    if (!value.isValid())
        return plist::Uid{0};
    if (value.metaType() == QMetaType::fromType<ArchivablePtr>())
        return referenceToObject(value.value<ArchivablePtr>());
    if (m_finished)
        fail(QStringLiteral("the archive is already finished"));

    const int typeId = value.metaType().id();
    QVariant plain;
    if (typeId == QMetaType::QString) {
        const QString string = value.toString();
        // Equal strings share one entry, whichever QString they come from. Numbers, booleans and
        // bytes below get a new entry each time.
        if (const auto it = m_strings.constFind(string); it != m_strings.constEnd())
            return plist::Uid{*it};
        const quint64 uid = quint64(m_objects.size());
        m_objects.append(string);
        m_strings.insert(string, uid);
        return plist::Uid{uid};
    } else if (variant::isSignedInteger(value)) {
        plain = qint64(value.toLongLong());
    } else if (variant::isUnsignedInteger(value)) {
        // Integers are stored signed, so 9223372036854775807 is the largest that fits. Anything
        // above it would turn negative in the cast and is refused instead.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            fail(QStringLiteral("the number %1 is above the largest signed 64-bit integer").arg(value.toULongLong()));
        plain = qint64(value.toULongLong());
    } else if (typeId == QMetaType::Double || typeId == QMetaType::Bool || typeId == QMetaType::QByteArray) {
        // A valid date is not among the directly stored types. It leaves plain empty and goes on
        // to the encoder lookup below.
        plain = value;
    } else if (typeId == QMetaType::QDateTime && plist::validate(value)) {
        fail(QStringLiteral("cannot archive an invalid or out-of-range date"));
    }
    if (plain.isValid()) {
        const quint64 uid = quint64(m_objects.size());
        m_objects.append(plain);
        return plist::Uid{uid};
    }
    const auto encoder = m_registry.valueEncoder(value.metaType());
    if (!encoder)
        fail(QStringLiteral("cannot archive a value of type %1").arg(QString::fromLatin1(value.metaType().name())));
    // A null identity means the value is not shared and is written out in full each time it
    // occurs.
    const void *identity = encoder->identity ? encoder->identity(value) : nullptr;
    if (identity) {
        if (const auto it = m_valueUids.constFind(identity); it != m_valueUids.constEnd())
            return plist::Uid{it->first};
    }
    const plist::Uid uid = encodeClassObject(encoder->className(value), [&] { encoder->encoder(value, *this); });
    // The value is held next to its index. Where the identity is the address of implicitly shared
    // data, this keeps the data alive, so a later value cannot turn up at the same address and be
    // mistaken for it.
    if (identity)
        m_valueUids.insert(identity, {uid.value, value});
    return uid;
}

void KeyedArchiver::encodeObject(const QVariant &value, const QString &key)
{
    const plist::Uid uid = reference(value);
    set(escapedKey(key), QVariant::fromValue(uid));
}

void KeyedArchiver::encodeObject(const ArchivablePtr &object, const QString &key)
{
    const plist::Uid uid = referenceToObject(object);
    set(escapedKey(key), QVariant::fromValue(uid));
}

void KeyedArchiver::encodeString(const QString &value, const QString &key)
{
    encodeObject(QVariant(value), key);
}

// Numbers, booleans and bytes given to the typed methods lie directly in the scope's dictionary
// and take no entry in "$objects". They must be read with the matching typed methods, because
// decodeObject() accepts only references.
void KeyedArchiver::encodeInt(qint64 value, const QString &key)
{
    set(escapedKey(key), value);
}

void KeyedArchiver::encodeDouble(double value, const QString &key)
{
    set(escapedKey(key), value);
}

void KeyedArchiver::encodeBool(bool value, const QString &key)
{
    set(escapedKey(key), value);
}

void KeyedArchiver::encodeBytes(const QByteArray &value, const QString &key)
{
    set(escapedKey(key), value);
}

// Stores a plain list of references under the key, with no array object of its own in "$objects".
// Null items become references to index 0 and so keep their position.
void KeyedArchiver::encodeArrayOfObjects(const QVariantList &values, const QString &key)
{
    QVariantList uids;
    uids.reserve(values.size());
    for (const QVariant &value : values)
        uids.append(QVariant::fromValue(reference(value)));
    set(escapedKey(key), uids);
}

// The value is encoded before its sequence number is taken, so an encoder that throws leaves no
// gap in the numbering.
void KeyedArchiver::encodeObject(const QVariant &value)
{
    const plist::Uid uid = reference(value);
    set(nextSequenceKey(), QVariant::fromValue(uid));
}

void KeyedArchiver::encodeObject(const ArchivablePtr &object)
{
    const plist::Uid uid = referenceToObject(object);
    set(nextSequenceKey(), QVariant::fromValue(uid));
}

void KeyedArchiver::encodeInt(qint64 value)
{
    set(nextSequenceKey(), value);
}

void KeyedArchiver::encodeDouble(double value)
{
    set(nextSequenceKey(), value);
}

void KeyedArchiver::encodeBool(bool value)
{
    set(nextSequenceKey(), value);
}

void KeyedArchiver::encodeBytes(const QByteArray &value)
{
    set(nextSequenceKey(), value);
}

// Freezes the archive: later calls return the same bytes, and storing anything more fails.
QByteArray KeyedArchiver::encodedData()
{
    if (m_finished)
        return *m_finished;
    // Only "$top" may be open here. More scopes mean the call came from within encodeWithCoder()
    // or a value encoder, or that an encoder threw and left its object half written.
    if (m_scopes.size() != 1)
        fail(QStringLiteral("the archive was finished while an object was being encoded"));
    const QVariantMap archive{
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), kArchiveVersion},
        {QStringLiteral("$top"), m_scopes.front().values},
        {QStringLiteral("$objects"), m_objects},
    };
    QString why;
    const QByteArray bytes = plist::write(archive, plist::Format::Binary, true, &why);
    if (bytes.isEmpty())
        fail(QStringLiteral("the archive cannot be written as a property list: %1").arg(why));
    // Set only after the write succeeded, since this is what makes every later encode call fail.
    m_finished = bytes;
    return bytes;
}

// The key "root" is the one that KeyedUnarchiver::unarchiveObjectWithData() asks for, so the two
// must change together.
QByteArray KeyedArchiver::archivedDataWithRootObject(const QVariant &root, const ClassRegistry &registry)
{
    KeyedArchiver archiver(registry);
    archiver.encodeObject(root, QStringLiteral("root"));
    return archiver.encodedData();
}

// ---------------------------------------------------------------- KeyedUnarchiver

KeyedUnarchiver::KeyedUnarchiver(const QByteArray &data, const QStringList &allowedClasses,
                                 const ClassRegistry &registry, ArchiveLimits limits)
    : m_registry(registry), m_limits(limits), m_allowed(allowedClasses.begin(), allowedClasses.end())
{
    // Comes before parsing, so that an oversized input costs no more than this comparison.
    // m_scopes is still empty throughout these checks, which fail() allows for.
    if (data.size() > m_limits.maxBytes)
        fail(QStringLiteral("the archive has %1 bytes, more than the %2 allowed").arg(data.size()).arg(m_limits.maxBytes));
    QString why;
    const std::optional<QVariant> root = plist::read(data, nullptr, &why, true);
    if (!root)
        fail(QStringLiteral("not a keyed archive: %1").arg(why));
    if (root->metaType().id() != QMetaType::QVariantMap)
        fail(QStringLiteral("not a keyed archive: the property list is an %1").arg(plist::typeName(*root)));
    const QVariantMap archive = root->toMap();

    const QVariant archiver = archive.value(QStringLiteral("$archiver"));
    if (archiver.metaType().id() != QMetaType::QString || archiver.toString() != QLatin1String("NSKeyedArchiver"))
        fail(QStringLiteral("not a keyed archive: \"$archiver\" is not \"NSKeyedArchiver\""));
    const QVariant version = archive.value(QStringLiteral("$version"));
    if (version.metaType().id() != QMetaType::LongLong || version.toLongLong() != kArchiveVersion)
        fail(QStringLiteral("unsupported keyed-archive version (\"$version\" is not %1)").arg(kArchiveVersion));
    const QVariant top = archive.value(QStringLiteral("$top"));
    if (top.metaType().id() != QMetaType::QVariantMap)
        fail(QStringLiteral("the archive's \"$top\" is missing or not a dictionary"));
    const QVariant objects = archive.value(QStringLiteral("$objects"));
    if (objects.metaType().id() != QMetaType::QVariantList)
        fail(QStringLiteral("the archive's \"$objects\" is missing or not an array"));
    m_objects = objects.toList();
    if (m_objects.size() > m_limits.maxObjects)
        fail(QStringLiteral("the archive has %1 objects, more than the %2 allowed").arg(m_objects.size()).arg(m_limits.maxObjects));
    if (m_objects.isEmpty() || m_objects.first() != QVariant(kNull))
        fail(QStringLiteral("the archive's first object is not \"$null\""));

    const size_t count = size_t(m_objects.size());
    m_decoded.resize(count);
    // These defaults already fit null and the plain kinds of fixed size. Strings, bytes and value
    // classes get their real figures when they are decoded.
    m_expandedSize.resize(count, 1);
    m_expandedBytes.resize(count, kValueBytes);
    m_inProgress.resize(count, 0);
    // The allowance grows with the input: a base of 1000 and 10 per input byte give 3000 for an
    // archive of 200 bytes. Dividing the maximum by the size shows whether the product would
    // overflow without computing it, and then the allowance is simply the maximum.
    m_maxExpandedBytes = saturatingAdd(
        m_limits.expandedBytesBase,
        data.size() > 0 && m_limits.expandedBytesPerInputByte > std::numeric_limits<qint64>::max() / data.size()
            ? std::numeric_limits<qint64>::max()
            : m_limits.expandedBytesPerInputByte * data.size());
    Scope topScope;
    topScope.values = top.toMap();
    m_scopes.push_back(std::move(topScope));
}

// Names the object being decoded unless only "$top" is open. classFor() runs before its object's
// scope is pushed, so the context added there is the enclosing object, and its messages give the
// object's own index themselves.
void KeyedUnarchiver::fail(const QString &reason) const
{
    QString context;
    if (m_scopes.size() > 1) {
        const Scope &scope = m_scopes.back();
        context = QStringLiteral(" (in object %1 of class \"%2\")").arg(scope.uid).arg(scope.className);
    }
    throw Exception(kUnarchiveErrorName, reason + context);
}

void KeyedUnarchiver::failWithReason(const QString &reason) const
{
    fail(reason);
}

// Adds to the archive-wide total only. decodeObjectAt() needs this form because it adds to the
// parent's childBytes itself; chargeBytes() there would count the same bytes twice in the parent.
void KeyedUnarchiver::countBytes(qint64 bytes)
{
    m_bytesHandedOut = saturatingAdd(m_bytesHandedOut, bytes);
    if (m_bytesHandedOut > m_maxExpandedBytes)
        fail(QStringLiteral("the archive expands to more than %1 bytes").arg(m_maxExpandedBytes));
}

// For memory a decoder uses beyond the values handed to it. The charge is also noted in the scope,
// so that a value class referenced again costs the same amount again.
void KeyedUnarchiver::chargeBytes(qint64 bytes)
{
    if (bytes <= 0)
        return;
    countBytes(bytes);
    Scope &scope = m_scopes.back();
    scope.chargedBytes = saturatingAdd(scope.chargedBytes, bytes);
}

// Runs make once per kind and source buffer, and returns the stored result after that. A repeat is
// charged what the first run added to the total, so reusing the result does not get round the byte
// limit.
QVariant KeyedUnarchiver::derivedFromData(const QByteArray &source, const QString &kind,
                                          const std::function<QVariant()> &make)
{
    QHash<QPair<quintptr, qsizetype>, Derived> &made = m_derived[kind];
    // Compares address and length instead of contents. Copies of one QByteArray share a buffer and
    // find the same entry; equal bytes in another buffer are made anew.
    const QPair<quintptr, qsizetype> key(quintptr(source.constData()), source.size());
    if (const auto it = made.constFind(key); it != made.constEnd()) {
        chargeBytes(it->bytes);
        return it->value;
    }
    const qint64 before = m_bytesHandedOut;
    QVariant value = make();
    // Keeping the source in the entry holds its buffer alive, so the address used as the key
    // cannot be reused for other data.
    made.insert(key, Derived{source, value, m_bytesHandedOut - before});
    return value;
}

// These classes need not be listed by the caller, but only as long as the registry holds them as
// value classes. Registered as an object class, such a name has to be allowed explicitly.
const QStringList &KeyedUnarchiver::propertyListClasses()
{
    static const QStringList classes{
        QStringLiteral("NSArray"),  QStringLiteral("NSMutableArray"),  QStringLiteral("NSDictionary"),
        QStringLiteral("NSMutableDictionary"), QStringLiteral("NSString"), QStringLiteral("NSMutableString"),
        QStringLiteral("NSData"),   QStringLiteral("NSMutableData"),   QStringLiteral("NSDate"),
        QStringLiteral("NSNull"),
    };
    return classes;
}

QString KeyedUnarchiver::describe(const QVariant &value)
{
    if (isUid(value))
        return QStringLiteral("object reference");
    if (auto object = objectFromVariant(value))
        return object->archiveClassName();
    return plist::typeName(value);
}

QString KeyedUnarchiver::nextSequenceKey()
{
    return QLatin1Char('$') + QString::number(m_scopes.back().sequence++);
}

// The key is escaped as it was on writing, so a decoder asking for "$class" looks for "$$class"
// and does not see the format's own entry.
bool KeyedUnarchiver::containsValueForKey(const QString &key) const
{
    return m_scopes.back().values.contains(escapedKey(key));
}

// A missing key gives an invalid QVariant, which the decode methods turn into null, zero, false or
// something empty instead of an error.
QVariant KeyedUnarchiver::rawValueForKey(const QString &key) const
{
    return m_scopes.back().values.value(escapedKey(key));
}

// Resolves an object's "$class" to the registered class that will decode it, and fills classes and
// versions with what the archive says. Those two keep the stored chain even if the delegate names
// a substitute.
ClassRegistry::ClassInfo KeyedUnarchiver::classFor(quint64 uid, const QVariantMap &object, QStringList &classes,
                                                         QVariantList &versions)
{
    const QVariant classRef = object.value(kClassKey);
    if (!isUid(classRef))
        fail(QStringLiteral("object %1 has a \"$class\" that is not an object reference").arg(uid));
    const quint64 classUid = classRef.value<plist::Uid>().value;
    if (classUid >= quint64(m_objects.size()))
        fail(QStringLiteral("object %1 refers to class object %2, but the archive has %3 objects")
                 .arg(uid).arg(classUid).arg(m_objects.size()));
    const QVariant classObject = m_objects.at(qsizetype(classUid));
    if (classObject.metaType().id() != QMetaType::QVariantMap)
        fail(QStringLiteral("the class of object %1 is a %2, not a class dictionary").arg(uid).arg(plist::typeName(classObject)));
    const QVariantMap classDictionary = classObject.toMap();
    const QVariant name = classDictionary.value(kClassNameKey);
    if (name.metaType().id() != QMetaType::QString)
        fail(QStringLiteral("the class of object %1 has no \"$classname\" string").arg(uid));
    const QString className = name.toString();

    // Without "$classes" the chain is just the class itself. A chain of the wrong type is an
    // error, while a version list of the wrong type further down is treated as absent.
    const QVariant chain = classDictionary.value(kClassesKey, QVariantList{className});
    if (chain.metaType().id() != QMetaType::QVariantList)
        fail(QStringLiteral("class \"%1\" has a \"$classes\" that is not an array").arg(className));
    classes.clear();
    for (const QVariant &entry : chain.toList()) {
        if (entry.metaType().id() != QMetaType::QString)
            fail(QStringLiteral("class \"%1\" has a \"$classes\" entry that is not a string").arg(className));
        classes.append(entry.toString());
    }
    const QVariant storedVersions = classDictionary.value(kClassVersionsKey);
    versions = storedVersions.metaType().id() == QMetaType::QVariantList ? storedVersions.toList() : QVariantList{};

    const std::optional<ClassRegistry::ClassInfo> info = m_registry.classInfo(className);
    const bool allowed =
        m_allowed.contains(className) || (info && info->isValueClass() && propertyListClasses().contains(className));
    if (allowed && info)
        return *info;
    // The delegate is asked in both cases, when the class is not allowed and when it is allowed
    // but unknown to the registry.
    if (m_delegate) {
        if (const std::optional<QString> substitute = m_delegate->cannotDecodeObjectOfClassName(*this, className, classes)) {
            const std::optional<ClassRegistry::ClassInfo> substituteInfo = m_registry.classInfo(*substitute);
            // A substitute has to be a registered object class. It is not compared with the
            // allowed classes, so the delegate answers for its choice.
            if (!substituteInfo || substituteInfo->isValueClass())
                fail(QStringLiteral("object %1 of class \"%2\" is to be decoded as \"%3\", which is no registered object class")
                         .arg(uid).arg(className, *substitute));
            return *substituteInfo;
        }
    }
    if (!allowed)
        fail(QStringLiteral("object %1 is of class \"%2\", which is not allowed here").arg(uid).arg(className));
    // fail() throws on both of these paths, which is why the function can end without a return.
    fail(QStringLiteral("object %1 is of class \"%2\", which is allowed but not registered").arg(uid).arg(className));
}

// Opens a scope on the object's dictionary and runs the decoder or factory of its class in it. The
// in-progress mark is set first, so that a reference back to this object from its own parts is
// noticed.
QVariant KeyedUnarchiver::decodeClassObject(quint64 uid, const QVariantMap &object)
{
    if (int(m_scopes.size()) > m_limits.maxDepth)
        fail(QStringLiteral("objects nest more than %1 levels deep").arg(m_limits.maxDepth));
    Scope scope;
    const ClassRegistry::ClassInfo info = classFor(uid, object, scope.classes, scope.classVersions);
    scope.values = object;
    scope.uid = uid;
    scope.className = info.className;

    // Pops the scope however the decoder leaves.
    struct Guard {
        KeyedUnarchiver &self;
        quint64 uid;
        ~Guard()
        {
            self.m_scopes.pop_back();
            // Clearing the mark after a failure too means that a caller who catches the exception
            // and asks again gets the real error, not a false report of a cycle.
            self.m_inProgress[size_t(uid)] = 0;
        }
    };
    m_inProgress[size_t(uid)] = 1;
    m_scopes.push_back(std::move(scope));
    Guard guard{*this, uid};

    QVariant result;
    if (info.isValueClass()) {
        result = info.valueDecoder(*this);
        const Scope &decoded = m_scopes.back();
        // The full cost of each further reference to this value. A value holding three plain
        // strings has size 1 + 3 = 4.
        m_expandedSize[size_t(uid)] = 1 + decoded.childValues;
        // Bytes add up the same way: one string "abc" inside and 500 bytes charged by the decoder
        // give kValueBytes + (kValueBytes + 6) + 500.
        m_expandedBytes[size_t(uid)] = saturatingAdd(kValueBytes, saturatingAdd(decoded.childBytes, decoded.chargedBytes));
    } else {
        // A factory that returns null leaves the result invalid, so the object reads as null and
        // is cached as such.
        if (ArchivablePtr decoded = info.factory(*this))
            result = variantFromObject(std::move(decoded));
        // Shared by identity: its parts count once.
        m_expandedSize[size_t(uid)] = 1;
        m_expandedBytes[size_t(uid)] = kValueBytes;
    }
    return result;
}

// Each index is decoded at most once successfully, and later references get the cached result. The
// limits are still applied to every reference, because a small archive can describe a huge value
// by referring to the same parts again and again.
QVariant KeyedUnarchiver::decodeObjectAt(quint64 uid)
{
    if (uid >= quint64(m_objects.size()))
        fail(QStringLiteral("refers to object %1, but the archive has %2 objects").arg(uid).arg(m_objects.size()));
    const size_t index = size_t(uid);
    // A value decoded before counts whole each time; a new one counts what it holds
    // itself, as its parts counted as they were handed to its decoder.
    auto handOut = [&](qint64 count, qint64 bytes) {
        // Suppose B lists the string A twice and C lists B twice. B adds 1 + 1 + 1 = 3 to the
        // total; C adds those 3, then 3 for the repeated B, then 1 for itself, which makes 7, the
        // size of C written out in full.
        m_valuesHandedOut += count;
        if (m_valuesHandedOut > m_limits.maxValues)
            fail(QStringLiteral("the archive expands to more than %1 values").arg(m_limits.maxValues));
        countBytes(bytes);
        // By now the decoded object's own scope is gone, so back() is the scope that asked for it.
        // It always receives the full size, even where the total grows by only 1.
        Scope &parent = m_scopes.back();
        parent.childValues += m_expandedSize[index];
        parent.childBytes = saturatingAdd(parent.childBytes, m_expandedBytes[index]);
    };
    if (m_decoded[index]) {
        handOut(m_expandedSize[index], m_expandedBytes[index]);
        return *m_decoded[index];
    }
    // There is no cached result and decoding has begun, so this index was reached from its own
    // parts, as when object 3 holds object 4 and 4 refers to 3.
    if (m_inProgress[index])
        fail(QStringLiteral("object %1 refers back to itself (a reference cycle)").arg(uid));

    QVariant result;
    bool classObject = false;
    // Index 0 skips the table and leaves the result invalid, which is how null is handed out. It
    // still counts as one value.
    if (uid != 0) {
        const QVariant &stored = m_objects.at(qsizetype(uid));
        switch (stored.metaType().id()) {
        case QMetaType::QString:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QByteArray:
        case QMetaType::QDateTime:
            result = stored;
            m_expandedBytes[index] = plainBytes(stored);
            break;
        case QMetaType::QVariantMap: {
            const QVariantMap object = stored.toMap();
            if (!object.contains(kClassKey))
                fail(QStringLiteral("object %1 is a dictionary without \"$class\"").arg(uid));
            result = decodeClassObject(uid, object);
            classObject = true;
            break;
        }
        // Lists and bare references are refused here, as arrays have to come as class objects with
        // a "$class".
        default:
            fail(QStringLiteral("object %1 is a %2, which cannot stand in \"$objects\"").arg(uid).arg(describe(stored)));
        }
    }
    m_decoded[index] = result;
    // The parts of a class object were added to the total while it was being decoded, so only its
    // own QVariant is added now. A string or byte array has no parts and is added with its
    // contents.
    handOut(1, classObject ? kValueBytes : m_expandedBytes[index]);
    return result;
}

// A missing value reads as null, just like a reference to index 0, but is not counted. The text in
// what only serves the error message.
QVariant KeyedUnarchiver::decodeReference(const QVariant &stored, const QString &what)
{
    if (!stored.isValid())
        return QVariant();
    if (!isUid(stored))
        fail(QStringLiteral("%1 is a %2, not an object reference").arg(what, describe(stored)));
    return decodeObjectAt(stored.value<plist::Uid>().value);
}

QVariant KeyedUnarchiver::decodeObject(const QString &key)
{
    return decodeReference(rawValueForKey(key), QStringLiteral("value for key \"%1\"").arg(key));
}

// Both a missing key and a stored null give an empty string; containsValueForKey() tells whether
// the key is there at all.
QString KeyedUnarchiver::decodeString(const QString &key)
{
    const QVariant value = decodeObject(key);
    if (value.isValid() && value.metaType().id() != QMetaType::QString)
        fail(QStringLiteral("value for key \"%1\" is a %2, not a string").arg(key, describe(value)));
    return value.toString();
}

namespace {

enum class Number { Int, Double, Bool };

// Numbers convert among themselves, as the platform's coders do.
QVariant numberFrom(const QVariant &stored, Number wanted, const std::function<void(const QString &)> &mismatch)
{
    switch (stored.metaType().id()) {
    case QMetaType::UnknownType:
        return wanted == Number::Int ? QVariant(qint64(0)) : wanted == Number::Double ? QVariant(0.0) : QVariant(false);
    case QMetaType::LongLong:
    case QMetaType::Bool: {
        // Going to double can round large integers: 9007199254740993 becomes 9007199254740992.
        const qint64 v = stored.toLongLong();
        return wanted == Number::Int ? QVariant(v) : wanted == Number::Double ? QVariant(double(v)) : QVariant(v != 0);
    }
    case QMetaType::Double: {
        const double v = stored.toDouble();
        if (wanted == Number::Double)
            return v;
        if (wanted == Number::Bool)
            return v != 0.0;
        // The bounds are 2^63 and -2^63, which a double holds exactly. The largest qint64 is 2^63
        // - 1, which a double would round up to 2^63, so the upper test has to be >= while the
        // lower bound itself still fits.
        if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0)
            mismatch(QStringLiteral("the real number %1, which no integer holds").arg(v));
        // Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2.
        return qint64(v);
    }
    default:
        mismatch(QStringLiteral("a %1, not a number").arg(isUid(stored) ? QStringLiteral("object reference")
                                                                        : plist::typeName(stored)));
        return QVariant();
    }
}

}  // namespace

// Reads only numbers stored directly in the scope. One written through encodeObject() is a
// reference here and fails as "object reference".
qint64 KeyedUnarchiver::decodeInt(const QString &key)
{
    return numberFrom(rawValueForKey(key), Number::Int, [&](const QString &what) {
               fail(QStringLiteral("value for key \"%1\" is %2").arg(key, what));
           }).toLongLong();
}

double KeyedUnarchiver::decodeDouble(const QString &key)
{
    return numberFrom(rawValueForKey(key), Number::Double, [&](const QString &what) {
               fail(QStringLiteral("value for key \"%1\" is %2").arg(key, what));
           }).toDouble();
}

bool KeyedUnarchiver::decodeBool(const QString &key)
{
    return numberFrom(rawValueForKey(key), Number::Bool, [&](const QString &what) {
               fail(QStringLiteral("value for key \"%1\" is %2").arg(key, what));
           }).toBool();
}

QByteArray KeyedUnarchiver::decodeBytes(const QString &key)
{
    const QVariant stored = rawValueForKey(key);
    if (stored.isValid() && stored.metaType().id() != QMetaType::QByteArray)
        fail(QStringLiteral("value for key \"%1\" is a %2, not data").arg(key, describe(stored)));
    return stored.toByteArray();
}

// A missing key and an empty list both give an empty result. Each item counts towards the limits
// as it is decoded, and one bad item fails the whole call.
QVariantList KeyedUnarchiver::decodeArrayOfObjects(const QString &key)
{
    const QVariant stored = rawValueForKey(key);
    if (!stored.isValid())
        return {};
    if (stored.metaType().id() != QMetaType::QVariantList)
        fail(QStringLiteral("value for key \"%1\" is a %2, not an array").arg(key, describe(stored)));
    const QVariantList references = stored.toList();
    QVariantList values;
    values.reserve(references.size());
    for (qsizetype i = 0; i < references.size(); ++i)
        values.append(decodeReference(references.at(i), QStringLiteral("item %1 of key \"%2\"").arg(i).arg(key)));
    return values;
}

// Looks at the next number without using it up, so a decoder can loop until this returns false
// when it does not know how many values were written.
bool KeyedUnarchiver::containsSequentialValue() const
{
    const Scope &scope = m_scopes.back();
    return scope.values.contains(QLatin1Char('$') + QString::number(scope.sequence));
}

// The number is used up even if no value is stored under it, in which case the result is null. The
// key is looked up unescaped, since the writer stored it with its single "$".
QVariant KeyedUnarchiver::decodeObject()
{
    const QString key = nextSequenceKey();
    return decodeReference(m_scopes.back().values.value(key), QStringLiteral("sequential value %1").arg(key));
}

qint64 KeyedUnarchiver::decodeInt()
{
    const QString key = nextSequenceKey();
    return numberFrom(m_scopes.back().values.value(key), Number::Int, [&](const QString &what) {
               fail(QStringLiteral("sequential value %1 is %2").arg(key, what));
           }).toLongLong();
}

double KeyedUnarchiver::decodeDouble()
{
    const QString key = nextSequenceKey();
    return numberFrom(m_scopes.back().values.value(key), Number::Double, [&](const QString &what) {
               fail(QStringLiteral("sequential value %1 is %2").arg(key, what));
           }).toDouble();
}

bool KeyedUnarchiver::decodeBool()
{
    const QString key = nextSequenceKey();
    return numberFrom(m_scopes.back().values.value(key), Number::Bool, [&](const QString &what) {
               fail(QStringLiteral("sequential value %1 is %2").arg(key, what));
           }).toBool();
}

QByteArray KeyedUnarchiver::decodeBytes()
{
    const QString key = nextSequenceKey();
    const QVariant stored = m_scopes.back().values.value(key);
    if (stored.isValid() && stored.metaType().id() != QMetaType::QByteArray)
        fail(QStringLiteral("sequential value %1 is a %2, not data").arg(key, describe(stored)));
    return stored.toByteArray();
}

// Gives the version the archive recorded for a class in the current object's chain. With classes
// A, NSObject and versions 3, 0, asking for A gives 3 and asking for B gives nothing. A version
// list that is absent, too short or holds a non-integer at that place gives 0.
std::optional<int> KeyedUnarchiver::versionForClassName(const QString &className) const
{
    const Scope &scope = m_scopes.back();
    const qsizetype index = scope.classes.indexOf(className);
    if (index < 0)
        return std::nullopt;
    if (index < scope.classVersions.size() && scope.classVersions.at(index).metaType().id() == QMetaType::LongLong)
        return int(scope.classVersions.at(index).toLongLong());
    return 0;
}

// Names the registered class doing the decoding, so after a substitution this is the substitute
// and not the name stored in the archive.
QString KeyedUnarchiver::currentClassName() const
{
    return m_scopes.back().className;
}

QVariant KeyedUnarchiver::unarchiveObjectWithData(const QByteArray &data, const QStringList &allowedClasses,
                                                  const ClassRegistry &registry, ArchiveLimits limits,
                                                  KeyedUnarchiverDelegate *delegate)
{
    KeyedUnarchiver unarchiver(data, allowedClasses, registry, limits);
    // Setting the delegate after construction is early enough, as the constructor checks only the
    // outer structure and resolves no classes.
    unarchiver.setDelegate(delegate);
    return unarchiver.decodeObject(QStringLiteral("root"));
}

// Uses the shared registry and the default limits. An archived null comes back as an optional
// holding an invalid QVariant, so test the optional itself to detect failure. Exceptions of other
// types pass through, and errorText is left alone on success.
std::optional<QVariant> KeyedUnarchiver::unarchiveObjectWithData(const QByteArray &data,
                                                                 const QStringList &allowedClasses, QString *errorText)
{
    try {
        return unarchiveObjectWithData(data, allowedClasses, ClassRegistry::shared(), ArchiveLimits{});
    } catch (const Exception &e) {
        if (errorText)
            *errorText = e.reason();
        return std::nullopt;
    }
}

}  // namespace platform
