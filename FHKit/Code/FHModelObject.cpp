/*
 * Keeps a model object's values in m_properties, a map from property name to typed value, and uses
 * Qt's meta-object to learn which properties the class declares. Writes go through entry(), which
 * creates a map slot on first use and fixes its type code and assignment mode from then on.
 * Equality compares the maps of two objects, while archiving walks the declared properties
 * instead, so unset scalars are archived too. Decoding writes back through entry() with the same
 * type codes that the typed accessors use, and the two must stay in step.
 */
#include "FHModelObject.h"

#include "Platform/Variant.h"

#include <bit>

FHModelObject::~FHModelObject() = default;

QVariant FHModelObject::PropertyValue::object() const
{
    if (const QVariant *stored = std::get_if<QVariant>(&m_value))
        return *stored;
    return {};
}

// Tries a strict comparison first and falls back to the objects' own equality only when both sides
// have object codes. Scalars therefore have to match in kind, bits, mode and type code.
bool FHModelObject::PropertyValue::operator==(const PropertyValue &other) const
{
    // The index check must come first: it guarantees that both variants hold the same alternative,
    // so the std::get inside the visitor cannot throw. Variants match here only when they share
    // type and storage address; floating-point numbers match by bits, so a NaN equals an identical
    // NaN while 0.0 and -0.0 differ.
    const bool sameBytes = m_value.index() == other.m_value.index() && std::visit(
        [&](const auto &mine) {
            using V = std::decay_t<decltype(mine)>;
            const V &theirs = std::get<V>(other.m_value);
            if constexpr (std::is_same_v<V, std::monostate>)
                return true;
            else if constexpr (std::is_same_v<V, QVariant>)
                return mine.metaType() == theirs.metaType() && mine.constData() == theirs.constData();
            else if constexpr (std::is_same_v<V, double>)
                return std::bit_cast<quint64>(mine) == std::bit_cast<quint64>(theirs);
            else if constexpr (std::is_same_v<V, float>)
                return std::bit_cast<quint32>(mine) == std::bit_cast<quint32>(theirs);
            else
                return mine == theirs;
        },
        m_value);
    if (sameBytes && m_mode == other.m_mode && m_typeCode == other.m_typeCode)
        return true;
    // Two separately stored strings with the same text fail the address test above and are settled
    // below, where mode and type code no longer count.
    if (!isObjectCode(m_typeCode) || !isObjectCode(other.m_typeCode))
        return false;
    // None equals no object.
    const QVariant mine = object();
    const QVariant theirs = other.object();
    return mine.isValid() && theirs.isValid() && mine == theirs;
}

// The test runs one way: other must be of this object's class or a subclass. A base object may
// thus equal a subclass object while the reverse call answers false.
bool FHModelObject::isEqual(const FHModelObject &other) const
{
    return other.modelMetaObject()->inherits(modelMetaObject()) && isEqualToModelObject(other);
}

bool FHModelObject::isEqualToModelObject(const FHModelObject &other) const
{
    // Map equality needs the same keys as well as equal values, so an entry present on one side
    // only, even an empty one, makes the objects unequal.
    return m_properties == other.m_properties;
}

namespace {

// Pointers keep referring to the same object ('&'); other objects are copied as
// values ('C'); scalars have no mode.
char assignmentMode(char typeCode, QMetaType type)
{
    if (!FHModelObject::PropertyValue::isObjectCode(typeCode))
        return 0;
    // Plain pointers are recognised by their type flags, shared pointers by the start of their
    // type name.
    const bool reference = type.flags().testAnyFlags(QMetaType::IsPointer | QMetaType::PointerToQObject)
                           || QByteArray(type.name()).startsWith("std::shared_ptr<");
    return reference ? '&' : 'C';
}

}  // namespace

// Const because getters of object properties also come here and may add an entry, which is why
// m_properties is mutable. The returned reference stays valid while other entries are added, since
// std::map does not move its nodes.
FHModelObject::PropertyValue &FHModelObject::entry(const char *name, char typeCode) const
{
    const QByteArray key(name);
    // An existing entry is returned as it is; typeCode matters only when the entry is first made.
    auto found = m_properties.find(key);
    if (found != m_properties.end())
        return found->second;
    const int index = modelMetaObject()->indexOfProperty(name);
    FH_ASSERT(index >= 0, QStringLiteral("class_getProperty returned NULL for class:%1, propertyName:%2")
                              .arg(QString::fromLatin1(modelMetaObject()->className()), QString::fromLatin1(name)));
    const char mode = assignmentMode(typeCode, modelMetaObject()->property(index).metaType());
    return m_properties.emplace(key, PropertyValue(typeCode, mode)).first->second;
}

// Every property declared from this class down, base classes' first: the ones of a
// model base class are part of the object as much as its own.
QList<QMetaProperty> FHModelObject::declaredProperties() const
{
    const QMetaObject *meta = modelMetaObject();
    QList<QMetaProperty> properties;
    // Property indexes run on from the base class, so starting at this class's own count skips
    // what FHModelObject itself declares. If that count is 0, a model class with two properties
    // and a subclass adding one yield indexes 0, 1 and 2.
    for (int i = staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        properties.append(meta->property(i));
    return properties;
}

// Lists the ancestors from the nearest upwards, without the class itself.
QStringList FHModelObject::superclassNames(const QMetaObject *metaObject)
{
    QStringList names;
    for (const QMetaObject *super = metaObject->superClass(); super; super = super->superClass())
        names.append(QString::fromLatin1(super->className()));
    return names;
}

QString FHModelObject::archiveClassName() const
{
    return QString::fromLatin1(modelMetaObject()->className());
}

// Goes by the declared type where no entry exists and by the stored kind where one does. An empty
// entry matches no branch of the visitor and writes nothing.
void FHModelObject::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    for (const QMetaProperty &property : declaredProperties()) {
        const QString key = QString::fromLatin1(property.name());
        const auto found = m_properties.find(QByteArray(property.name()));
        if (found == m_properties.end()) {
            // A scalar never set is 0; an object never set is none and left out.
            switch (property.metaType().id()) {
            case QMetaType::Bool:
                coder.encodeObject(QVariant(false), key);
                break;
            case QMetaType::Int:
            case QMetaType::ULongLong:
            case QMetaType::Char:
            case QMetaType::SChar:
                coder.encodeObject(QVariant(qint64(0)), key);
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                coder.encodeObject(QVariant(0.0), key);
                break;
            default:
                break;
            }
            continue;
        }
        const PropertyValue &value = found->second;
        std::visit(
            [&](const auto &stored) {
                using V = std::decay_t<decltype(stored)>;
                if constexpr (std::is_same_v<V, QVariant>) {
                    // An invalid variant is left out, so decoding finds no key and leaves that
                    // property alone.
                    if (stored.isValid())
                        coder.encodeObject(stored, key);
                } else if constexpr (std::is_same_v<V, char>) {
                    // Bool and char properties share the char kind, so only the declared type
                    // tells them apart: a stored 1 is written as true for a bool and as the
                    // integer 1 for a char.
                    if (property.metaType().id() == QMetaType::Bool)
                        coder.encodeObject(QVariant(stored != 0), key);
                    else
                        coder.encodeObject(QVariant(qint64(stored)), key);
                } else if constexpr (std::is_same_v<V, double> || std::is_same_v<V, float>) {
                    coder.encodeObject(QVariant(double(stored)), key);
                } else if constexpr (std::is_same_v<V, unsigned long long>) {
                    // Stays unsigned, because values above the qint64 maximum would not survive
                    // the cast used for the other integers.
                    coder.encodeObject(QVariant::fromValue(stored), key);
                } else if constexpr (std::is_same_v<V, int>) {
                    coder.encodeObject(QVariant(qint64(stored)), key);
                }
            },
            value.value());
    }
}

// Properties whose key is absent keep their current value. A mismatch throws at once, so
// properties decoded earlier in the loop stay set.
void FHModelObject::initWithCoder(platform::KeyedUnarchiver &coder)
{
    for (const QMetaProperty &property : declaredProperties()) {
        const QString key = QString::fromLatin1(property.name());
        if (!coder.containsValueForKey(key))
            continue;
        const QVariant decoded = coder.decodeObject(key);
        const QMetaType type = property.metaType();
        const auto mismatch = [&] {
            throw platform::Exception(platform::kUnarchiveErrorName,
                                      QStringLiteral("the property \"%1\" of %2 holds a %3, not a %4")
                                          .arg(key, archiveClassName(),
                                               QString::fromLatin1(decoded.isValid() ? decoded.typeName() : "nil"),
                                               QString::fromLatin1(type.name())));
        };
        // Returns only when the decoded value is a number, since mismatch() throws; the
        // conversions below rely on that.
        const auto number = [&] {
            if (!platform::variant::isNumber(decoded))
                mismatch();
            return decoded;
        };
        // Each code has to agree with FHModelObjectDetail::typeCode for the property's type. It
        // selects the kind the getter asks for, and PropertyValue::scalar() answers 0 when the
        // stored kind differs.
        switch (type.id()) {
        case QMetaType::Int:
            entry(property.name(), 'i').setScalar(number().toInt());
            break;
        case QMetaType::ULongLong:
            entry(property.name(), 'Q').setScalar(number().toULongLong());
            break;
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
            entry(property.name(), 'c').setScalar(char(number().toLongLong()));
            break;
        case QMetaType::Double:
            entry(property.name(), 'd').setScalar(number().toDouble());
            break;
        case QMetaType::Float:
            entry(property.name(), 'f').setScalar(number().toFloat());
            break;
        default: {
            // Objects need the exact declared type and are not converted, unlike numbers. A
            // property declared as QVariant takes whatever was decoded, and an invalid value
            // passes for any object type.
            if (decoded.isValid() && type.id() != QMetaType::QVariant && decoded.metaType() != type)
                mismatch();
            entry(property.name(), '@').setObject(decoded);
            break;
        }
        }
    }
}
