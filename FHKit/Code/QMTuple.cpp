/*
 * Compares, hashes and prints pairs of QVariants. The public methods of QMTuple handle one element
 * at a time through the helpers above them: compare goes through compareElements, hash through
 * hashElement and description through describe. Ordering and equality are separate: compare can
 * answer 0 for pairs that isEqualToTuple calls unequal, such as two pairs with missing elements.
 */
#include "QMTuple.h"
#include "Platform/Variant.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMetaType>

namespace {

bool isString(const QVariant &value) { return value.metaType().id() == QMetaType::QString; }

template <class T>
int sign(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool isIntegral(const QVariant &value)
{
    const int id = value.metaType().id();
    return id != QMetaType::Double && id != QMetaType::Float;
}

int compareElements(const QVariant &a, const QVariant &b)
{
    // false sorts before true, so a missing element gives sign(0, 1) = -1 against a present one,
    // and two missing ones give 0.
    if (!a.isValid() || !b.isValid())
        return sign(a.isValid(), b.isValid());
    if (platform::variant::isNumber(a) && platform::variant::isNumber(b)) {
        // Integers compare exactly; anything else through doubles.
        if (isIntegral(a) && isIntegral(b)) {
            // Two unsigned 64-bit values compare exactly. Mixed with a signed type they fall
            // through to the doubles, where -1 still sorts before 1; read as unsigned it would be
            // the largest value.
            if (a.metaType().id() == QMetaType::ULongLong || b.metaType().id() == QMetaType::ULongLong) {
                if (a.metaType().id() == b.metaType().id())
                    return sign(a.toULongLong(), b.toULongLong());
            } else {
                return sign(a.toLongLong(), b.toLongLong());
            }
        }
        return sign(a.toDouble(), b.toDouble());
    }
    if (isString(a) && isString(b)) {
        const int c = QString::compare(a.toString(), b.toString());
        return sign(c, 0);
    }
    const QPartialOrdering order = QVariant::compare(a, b);
    if (order == QPartialOrdering::Less)
        return -1;
    if (order == QPartialOrdering::Greater)
        return 1;
    // Reached for equal values and also for values QVariant cannot order, so 0 does not prove
    // equality.
    return 0;
}

// Agrees with QVariant equality for the kinds a pair is made of.
size_t hashElement(const QVariant &value)
{
    if (!value.isValid())
        return 0;
    if (platform::variant::isNumber(value)) {
        // Equal numbers of different types, such as int 1 and double 1.0, must hash alike, hence
        // one common type. Large integers that round to the same double merely collide.
        const double d = value.toDouble();
        return d == 0 ? 0 : qHash(d);  // -0.0 == 0.0
    }
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return qHash(value.toString());
    case QMetaType::QByteArray:
        return qHash(value.toByteArray());
    case QMetaType::QDateTime:
        // Date-times are equal when they name the same instant, whatever their time zone, so the
        // instant is hashed.
        return qHash(value.toDateTime().toMSecsSinceEpoch());
    default:
        // Other kinds share one hash per type; equality tells them apart.
        return size_t(value.metaType().id());
    }
}

QString describe(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("(null)");
    // Taken before the general conversion, which would give "true" or "false".
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromLatin1(value.typeName());
}

}  // namespace

QMTuple::QMTuple(QVariant first, QVariant second) : m_first(std::move(first)), m_second(std::move(second)) {}

QMTuple QMTuple::tupleWithFirstElement(const QVariant &first, const QVariant &second) { return QMTuple(first, second); }

QMTuple QMTupleMake(const QVariant &first, const QVariant &second) { return QMTuple(first, second); }

bool QMTuple::isEqualToTuple(const QMTuple &other) const
{
    // QVariant calls two invalid values equal, so missing elements are ruled out first.
    if (!m_first.isValid() || !m_second.isValid() || !other.m_first.isValid() || !other.m_second.isValid())
        return false;
    return m_first == other.m_first && m_second == other.m_second;
}

int QMTuple::compare(const QMTuple &other) const
{
    const int c = compareElements(m_first, other.m_first);
    return c != 0 ? c : compareElements(m_second, other.m_second);
}

// The sum ignores order: (a, b) and (b, a) collide and are told apart by equality.
size_t QMTuple::hash() const { return hashElement(m_first) + hashElement(m_second); }

QString QMTuple::description() const
{
    // One call with both arguments, so a "%2" inside the first description is not replaced.
    return QStringLiteral("(%1, %2)").arg(describe(m_first), describe(m_second));
}
