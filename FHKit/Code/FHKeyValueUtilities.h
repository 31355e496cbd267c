#pragma once
// Key-value utilities: announcing a change of a key, setting values only when present
// or with a default, float-sized numbers, "/"-separated object paths and the first
// present key of a dictionary.
//
// "None" is an invalid QVariant or an empty std::optional. A setter is any callable
// taking the one value (a lambda, or std::bind_front(&Class::setX, object)).

#include "Platform/Export.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <utility>

namespace ValueChangedForKey {

// Announces that the value of `key` changed: will-change, then did-change, at once.
// Works on every object that announces its key changes itself.
template<class T>
void valueChangedForKey(T &object, const QString &key)
{
    object.willChangeValueForKey(key);
    object.didChangeValueForKey(key);
}

}  // namespace ValueChangedForKey

namespace SetValueForKeyAdditions {

// The value for the key: a QObject's property, or a dictionary's entry (none removes
// it). Answers whether the value (not the default) was used.
TESSARINE_EXPORT bool setValueIfNotNil(QObject *receiver, const QVariant &value, const QString &key);
TESSARINE_EXPORT bool setValueIfNotNil(QVariantMap &receiver, const QVariant &value, const QString &key);
// Sets the value, or the default when there is no value (even when that is none too).
TESSARINE_EXPORT bool setValue(QObject *receiver, const QVariant &value, const QString &key, const QVariant &defaultValue);
TESSARINE_EXPORT bool setValue(QVariantMap &receiver, const QVariant &value, const QString &key, const QVariant &defaultValue);

// Through a setter.
template<class Setter>
bool setValueIfNotNil(const QVariant &value, Setter &&setter)
{
    if (!value.isValid())
        return false;
    std::invoke(std::forward<Setter>(setter), value);
    return true;
}
template<class T, class Setter>
bool setValueIfNotNil(const std::optional<T> &value, Setter &&setter)
{
    if (!value)
        return false;
    std::invoke(std::forward<Setter>(setter), *value);
    return true;
}
template<class V, class Setter>
bool setValue(const V &value, Setter &&setter)
{
    return setValueIfNotNil(value, std::forward<Setter>(setter));
}
template<class Setter>
bool setValue(const QVariant &value, Setter &&setter, const QVariant &defaultValue)
{
    std::invoke(std::forward<Setter>(setter), value.isValid() ? value : defaultValue);
    return value.isValid();
}
template<class T, class Setter>
bool setValue(const std::optional<T> &value, Setter &&setter, const T &defaultValue)
{
    std::invoke(std::forward<Setter>(setter), value ? *value : defaultValue);
    return value.has_value();
}

// Numbers: `number` is a QVariant that converts to the setter's type, or none.
template<class Setter>
bool setBoolNumber(const QVariant &number, Setter &&setter)
{
    if (!number.isValid())
        return false;
    std::invoke(std::forward<Setter>(setter), number.toBool());
    return true;
}
template<class Setter>
bool setBoolNumber(const QVariant &number, Setter &&setter, bool defaultValue)
{
    std::invoke(std::forward<Setter>(setter), number.isValid() ? number.toBool() : defaultValue);
    return number.isValid();
}
template<class Setter>
bool setFloatNumber(const QVariant &number, Setter &&setter)
{
    if (!number.isValid())
        return false;
    std::invoke(std::forward<Setter>(setter), number.toFloat());
    return true;
}
template<class Setter>
bool setIntNumber(const QVariant &number, Setter &&setter)
{
    if (!number.isValid())
        return false;
    std::invoke(std::forward<Setter>(setter), number.toInt());
    return true;
}
template<class Setter>
bool setIntNumber(const QVariant &number, Setter &&setter, int defaultValue)
{
    std::invoke(std::forward<Setter>(setter), number.isValid() ? number.toInt() : defaultValue);
    return number.isValid();
}
template<class Setter>
bool setIntegerNumber(const QVariant &number, Setter &&setter, qint64 defaultValue)
{
    std::invoke(std::forward<Setter>(setter), number.isValid() ? number.toLongLong() : defaultValue);
    return number.isValid();
}

}  // namespace SetValueForKeyAdditions

// Graphics floats are 32 bits wide.
namespace CGFloat {

TESSARINE_EXPORT QVariant numberWithCGFloat(float value);
// The number's value as a 32-bit float; 0 for none.
TESSARINE_EXPORT float CGFloatValue(const QVariant &number);

}  // namespace CGFloat

namespace CGFloatValue {

// The number at the start of the text (blanks skipped, read without regard to the
// locale); 0 when there is none.
TESSARINE_EXPORT float CGFloatValue(const QString &text);

}  // namespace CGFloatValue

// An object that answers the components of object paths below it.
class TESSARINE_EXPORT FHObjectPathing {
public:
    virtual ~FHObjectPathing() = default;
    // None when there is nothing under that component.
    virtual QVariant objectForPathComponent(const QString &component) const = 0;
};

namespace ObjectPathSupport {

// One step: an array (QVariantList, QStringList) reads the component as a decimal
// index (a bad index fails the soft check "indexIsLegal" and answers none), a
// dictionary (QVariantMap, QVariantHash) as a key, and a QObject that is an
// FHObjectPathing answers it itself.
TESSARINE_EXPORT QVariant objectForPathComponent(const QVariant &receiver, const QString &component);

// Walks a "/"-separated path from the receiver; none when a step finds nothing. Empty
// components (a leading or doubled "/") are looked up as empty texts; a trailing "/"
// adds no step. A receiver that answers no path components logs an error and answers
// none.
TESSARINE_EXPORT QVariant objectForPath(const QVariant &receiver, const QString &path);
TESSARINE_EXPORT QVariant objectForPath(const FHObjectPathing &receiver, const QString &path);

}  // namespace ObjectPathSupport

namespace FirstObjectForKeys {

// The value of the first key, in the order given, that the dictionary holds; none when
// it holds none of them.
TESSARINE_EXPORT QVariant firstExistingObjectForKeys(const QVariantMap &dictionary, const QStringList &keys);

}  // namespace FirstObjectForKeys
