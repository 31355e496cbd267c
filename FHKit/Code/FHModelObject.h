#pragma once
// A base for model classes that only declare their properties.
//
// A subclass is a Q_GADGET that declares each property with Q_PROPERTY and lets
// FH_MODEL_PROPERTY (or FH_MODEL_READONLY_PROPERTY) supply the accessors; the values
// live in one per-object map from property name to a typed value, and copying,
// equality and keyed archiving follow from the declared properties:
//
//   class Bookmark : public FHModelObject {
//       Q_GADGET
//       FH_MODEL_OBJECT(Bookmark);
//       Q_PROPERTY(QString title READ title WRITE setTitle)
//       FH_MODEL_PROPERTY(QString, title, setTitle);
//       Q_PROPERTY(int count READ count WRITE setCount)
//       FH_MODEL_PROPERTY(int, count, setCount);
//   };
//
// Scalar properties are int, quint64, char or bool, double and float; every other
// type is an object held in a QVariant. Objects are copied as values, except pointers
// and shared pointers, which keep referring to the same object. Reading an object
// property that was never set answers none (a default-constructed value) and makes
// an empty entry for it; reading such a scalar answers 0 and makes none.
//
// A model object is used from one thread at a time.

#include "Platform/Export.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"

#include <QByteArray>
#include <QMetaObject>
#include <QMetaProperty>
#include <QVariant>
#include <cstddef>
#include <map>
#include <memory>
#include <type_traits>
#include <variant>

namespace FHModelObjectDetail {

// The type code of a property type: 'i', 'Q', 'c', 'd', 'f', or '@' for objects.
template<class T>
constexpr char typeCode()
{
    if constexpr (std::is_same_v<T, int>)
        return 'i';
    else if constexpr (std::is_same_v<T, unsigned long long>)
        return 'Q';
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, bool>)
        return 'c';
    else if constexpr (std::is_same_v<T, double>)
        return 'd';
    else if constexpr (std::is_same_v<T, float>)
        return 'f';
    else {
        static_assert(!std::is_arithmetic_v<T> && !std::is_enum_v<T>,
                      "Unknown type encoding: model properties take int, quint64, char, bool, double, float or objects");
        return '@';
    }
}

}  // namespace FHModelObjectDetail

class TESSARINE_EXPORT FHModelObject : public platform::Archivable {
    Q_GADGET

public:
    // The typed value of one property.
    class PropertyValue {
    public:
        using Value = std::variant<std::monostate, QVariant, unsigned long long, char, double, float, int>;

        PropertyValue(char typeCode, char assignmentMode) : m_typeCode(typeCode), m_mode(assignmentMode) {}

        char typeCode() const { return m_typeCode; }
        char assignmentMode() const { return m_mode; }
        bool isEmpty() const { return std::holds_alternative<std::monostate>(m_value); }
        const Value &value() const { return m_value; }

        void setObject(const QVariant &object) { m_value = object; }
        // None when empty or not an object.
        QVariant object() const;
        template<class S>
        void setScalar(S scalar)
        {
            if (isObjectCode(m_typeCode))
                m_value = QVariant::fromValue(scalar);
            else
                m_value = scalar;
        }
        // 0 when empty; a soft check and 0 when the value is of another kind.
        template<class S>
        S scalar() const
        {
            if (isEmpty())
                return S();
            const S *stored = std::get_if<S>(&m_value);
            const bool sameKind = stored != nullptr;
            return FH_VERIFY(sameKind) ? *stored : S();
        }

        // The same kind, bytes, mode and type code; or, for two object codes, objects
        // equal by their own equality.
        bool operator==(const PropertyValue &other) const;

        static bool isObjectCode(char code) { return code == '@' || code == '#'; }

    private:
        Value m_value;
        char m_typeCode;
        char m_mode;
    };

    FHModelObject() = default;
    FHModelObject(const FHModelObject &) = default;
    FHModelObject &operator=(const FHModelObject &) = default;
    ~FHModelObject() override;

    // The meta-object of the object's own class (FH_MODEL_OBJECT supplies it).
    virtual const QMetaObject *modelMetaObject() const { return &staticMetaObject; }
    // A new object of the same class with a copy of the map.
    virtual std::shared_ptr<FHModelObject> copy() const { return std::make_shared<FHModelObject>(*this); }
    std::shared_ptr<FHModelObject> mutableCopy() const { return copy(); }

    // True only for a model object of this object's class, or a subclass of it, that
    // holds the same properties with equal values.
    bool isEqual(const FHModelObject &other) const;
    bool isEqualToModelObject(const FHModelObject &other) const;
    size_t hash() const { return 0; }

    // The entries made so far, by property name.
    const std::map<QByteArray, PropertyValue> &properties() const { return m_properties; }

    // Keyed archiving: every declared property with a value goes under its name
    // (scalars as numbers); decoding sets every declared property the archive holds
    // and throws "UnarchiveError" when one holds a value of another type.
    QString archiveClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder);

    // Registers a model class for decoding, under its class name.
    template<class T>
    static void registerClass(platform::ClassRegistry &registry = platform::ClassRegistry::shared())
    {
        registry.registerClass(QString::fromLatin1(T::staticMetaObject.className()),
                               superclassNames(&T::staticMetaObject), [](platform::KeyedUnarchiver &coder) {
                                   auto object = std::make_shared<T>();
                                   object->initWithCoder(coder);
                                   return platform::ArchivablePtr(object);
                               });
    }

protected:
    template<class T>
    T modelValue(const char *name) const
    {
        constexpr char code = FHModelObjectDetail::typeCode<T>();
        if constexpr (code == '@') {
            const QVariant object = entry(name, code).object();
            if constexpr (std::is_same_v<T, QVariant>)
                return object;
            else
                return object.template value<T>();
        } else {
            using Stored = std::conditional_t<code == 'c', char, T>;
            const auto found = m_properties.find(QByteArray::fromRawData(name, qsizetype(qstrlen(name))));
            return found == m_properties.end() ? T() : T(found->second.template scalar<Stored>());
        }
    }

    template<class T>
    void setModelValue(const char *name, const T &value)
    {
        constexpr char code = FHModelObjectDetail::typeCode<T>();
        PropertyValue &target = entry(name, code);
        if constexpr (code == '@')
            target.setObject(QVariant::fromValue(value));
        else
            target.setScalar(std::conditional_t<code == 'c', char, T>(value));
    }

private:
    // The entry of a declared property, made empty when there is none yet.
    PropertyValue &entry(const char *name, char typeCode) const;
    QList<QMetaProperty> declaredProperties() const;
    static QStringList superclassNames(const QMetaObject *metaObject);

    mutable std::map<QByteArray, PropertyValue> m_properties;
};

#define FH_MODEL_OBJECT(Class)                                                                                   \
public:                                                                                                          \
    const QMetaObject *modelMetaObject() const override { return &Class::staticMetaObject; }                    \
    std::shared_ptr<FHModelObject> copy() const override { return std::make_shared<Class>(*this); }             \
                                                                                                                 \
private:                                                                                                         \
    static_assert(true)

#define FH_MODEL_READONLY_PROPERTY(Type, name)                                                                   \
public:                                                                                                          \
    Type name() const { return this->template modelValue<Type>(#name); }                                         \
                                                                                                                 \
private:                                                                                                         \
    static_assert(true)

#define FH_MODEL_PROPERTY(Type, name, setter)                                                                    \
public:                                                                                                          \
    Type name() const { return this->template modelValue<Type>(#name); }                                         \
    void setter(const Type &value) { this->template setModelValue<Type>(#name, value); }                         \
                                                                                                                 \
private:                                                                                                         \
    static_assert(true)
