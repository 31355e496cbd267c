/*
 * Implements setting values with a fallback, reading floats from variants and text, and looking
 * values up by key or path. An invalid QVariant stands for "no value" throughout, both as input
 * and as answer. Path lookups repeat a single step: objectForPathComponent() picks the lookup by
 * the receiver's type, and walk() feeds each result into the next step until the path ends, a step
 * finds nothing or a value cannot be stepped into.
 */
#include "FHKeyValueUtilities.h"

#include "Platform/Log.h"

#include <QVariantHash>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace SetValueForKeyAdditions {

namespace {

void setForKey(QObject *receiver, const QVariant &value, const QString &key)
{
    // The receiver must not be null. A name that the class does not declare as a property becomes
    // a dynamic property of the object, and an invalid value removes such a property again.
    receiver->setProperty(key.toUtf8().constData(), value);
}

void setForKey(QVariantMap &receiver, const QVariant &value, const QString &key)
{
    // An invalid value is never stored, so a key set through here is either present with a real
    // value or absent.
    if (value.isValid())
        receiver.insert(key, value);
    else
        receiver.remove(key);
}

}  // namespace

bool setValueIfNotNil(QObject *receiver, const QVariant &value, const QString &key)
{
    if (!value.isValid())
        return false;
    setForKey(receiver, value, key);
    return true;
}

bool setValueIfNotNil(QVariantMap &receiver, const QVariant &value, const QString &key)
{
    if (!value.isValid())
        return false;
    setForKey(receiver, value, key);
    return true;
}

bool setValue(QObject *receiver, const QVariant &value, const QString &key, const QVariant &defaultValue)
{
    setForKey(receiver, value.isValid() ? value : defaultValue, key);
    return value.isValid();
}

bool setValue(QVariantMap &receiver, const QVariant &value, const QString &key, const QVariant &defaultValue)
{
    // When both value and default are invalid, the entry is removed and the answer is false.
    setForKey(receiver, value.isValid() ? value : defaultValue, key);
    return value.isValid();
}

}  // namespace SetValueForKeyAdditions

namespace CGFloat {

QVariant numberWithCGFloat(float value)
{
    // The variant holds a float, not a double, so its type is QMetaType::Float.
    return QVariant(value);
}

float CGFloatValue(const QVariant &number)
{
    return number.toFloat();
}

}  // namespace CGFloat

namespace CGFloatValue {

float CGFloatValue(const QString &text)
{
    // Numbers in stored text never follow the user's locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // The byte array must stay a named variable, because strtof_l reads from its buffer.
    // Conversion stops at the first character that does not fit: "12.5pt" gives 12.5 and "1,5"
    // gives 1.
    const QByteArray bytes = text.toUtf8();
    return strtof_l(bytes.constData(), nullptr, cLocale);
}

}  // namespace CGFloatValue

namespace ObjectPathSupport {

namespace {

// Decimal digits after optional blanks and sign; none when there are no digits.
std::optional<qint64> readIndex(const QString &component)
{
    qsizetype at = 0;
    while (at < component.size() && component[at].isSpace())
        ++at;
    bool negative = false;
    if (at < component.size() && (component[at] == u'+' || component[at] == u'-'))
        negative = component[at++] == u'-';
    qint64 value = 0;
    qsizetype digits = 0;
    for (; at < component.size() && component[at] >= u'0' && component[at] <= u'9'; ++at, ++digits) {
        // Without this limit a long run of digits would overflow qint64. Twenty nines stop growing
        // at thirteen nines, still too large for a list index, and the remaining digits are only
        // counted.
        if (value < (qint64(1) << 40))  // far beyond any count; stop growing
            value = value * 10 + (component[at].unicode() - u'0');
    }
    // Text after the digits is ignored, so "3abc" gives 3. A negative number is returned as such
    // and left for elementAt() to reject.
    if (digits == 0)
        return std::nullopt;
    return negative ? -value : value;
}

template<class List>
QVariant elementAt(const List &list, const QString &component)
{
    // Legal indexes run from 0 to size - 1; an empty list therefore has none. The element is
    // returned as a copy, so it outlives the temporary list made by the caller.
    const std::optional<qint64> index = readIndex(component);
    const bool indexIsLegal = index && *index >= 0 && *index < list.size();
    if (!FH_VERIFY(indexIsLegal))
        return {};
    return QVariant(list.at(qsizetype(*index)));
}

const FHObjectPathing *pathingObject(const QVariant &receiver)
{
    if (!receiver.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return nullptr;
    // FHObjectPathing does not derive from QObject, so only a dynamic_cast can get from one to the
    // other. It gives null for a null pointer and for an object without that interface. The
    // variant does not own the object, which must still be alive.
    return dynamic_cast<const FHObjectPathing *>(receiver.value<QObject *>());
}

bool answersPathComponents(const QVariant &receiver)
{
    // Keep these types in step with the switch in objectForPathComponent(): a type missing here is
    // reported as an error by walk() before its lookup is tried.
    switch (receiver.metaType().id()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return true;
    default:
        return pathingObject(receiver) != nullptr;
    }
}

QString className(const QVariant &receiver)
{
    if (receiver.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
        // The meta-object names the object's actual class, while the variant's type name may be
        // that of a base class. A null pointer falls back to the type name.
        if (const QObject *object = receiver.value<QObject *>())
            return QString::fromLatin1(object->metaObject()->className());
    }
    return QString::fromLatin1(receiver.typeName());
}

}  // namespace

QVariant objectForPathComponent(const QVariant &receiver, const QString &component)
{
    switch (receiver.metaType().id()) {
    case QMetaType::QVariantList:
        return elementAt(receiver.toList(), component);
    case QMetaType::QStringList:
        return elementAt(receiver.toStringList(), component);
    case QMetaType::QVariantMap:
        return receiver.toMap().value(component);
    case QMetaType::QVariantHash:
        return receiver.toHash().value(component);
    default:
        break;
    }
    if (const FHObjectPathing *object = pathingObject(receiver))
        return object->objectForPathComponent(component);
    // Other types answer none silently here; the logging is done by checkAnswersPathComponents()
    // before a step.
    return {};
}

namespace {

// Logs when the receiver answers no path components.
bool checkAnswersPathComponents(const QVariant &receiver)
{
    const bool respondsToObjectForPathComponent = answersPathComponents(receiver);
    if (!FH_VERIFY(respondsToObjectForPathComponent)) {
        platform::log(QStringLiteral("error: -objectForPath method called on class %1 that does not implement the "
                                     "-objectForPathComponent: selector")
                          .arg(className(receiver)));
        return false;
    }
    return true;
}

// The rest of the walk once the first step is taken.
QVariant walk(QVariant current, const QString &path, qsizetype from)
{
    for (;;) {
        // A step that found nothing ends the walk quietly.
        if (!current.isValid())
            return {};
        if (!checkAnswersPathComponents(current))
            return {};
        const qsizetype slash = path.indexOf(QLatin1Char('/'), from);
        // A slash in last position counts as the end of the path. For "a/b/" the first round looks
        // up "a" and sets the start to 2; the second finds the slash at 3, the last character, and
        // returns "b". That last result is not checked, so it may be of any type.
        if (slash < 0 || slash == path.size() - 1) {
            const qsizetype end = slash < 0 ? path.size() : slash;
            return objectForPathComponent(current, path.mid(from, end - from));
        }
        current = objectForPathComponent(current, path.mid(from, slash - from));
        from = slash + 1;
    }
}

}  // namespace

QVariant objectForPath(const QVariant &receiver, const QString &path)
{
    if (!receiver.isValid())
        return {};
    if (path.isEmpty()) {
        // There is nothing to look up, but an unsuitable receiver is still logged.
        checkAnswersPathComponents(receiver);
        return {};
    }
    return walk(receiver, path, 0);
}

QVariant objectForPath(const FHObjectPathing &receiver, const QString &path)
{
    if (path.isEmpty())
        return {};
    // The first step is taken directly on the reference, because the receiver need not be a
    // QObject and then could not be found again inside a QVariant. walk() continues after the
    // first slash.
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    if (slash < 0 || slash == path.size() - 1)
        return receiver.objectForPathComponent(path.left(slash < 0 ? path.size() : slash));
    return walk(receiver.objectForPathComponent(path.left(slash)), path, slash + 1);
}

}  // namespace ObjectPathSupport

namespace FirstObjectForKeys {

QVariant firstExistingObjectForKeys(const QVariantMap &dictionary, const QStringList &keys)
{
    for (const QString &key : keys) {
        const auto found = dictionary.constFind(key);
        // A key that is present with an invalid value is passed over like a missing one.
        if (found != dictionary.constEnd() && found->isValid())
            return *found;
    }
    return {};
}

}  // namespace FirstObjectForKeys
