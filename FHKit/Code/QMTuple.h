#pragma once
// An immutable pair of values. A missing element is an invalid QVariant; it
// equals nothing, so a pair that holds one is unequal to every pair, itself too.

#include "Platform/Export.h"
#include <QString>
#include <QVariant>
#include <cstddef>

class TESSARINE_EXPORT QMTuple {
public:
    QMTuple() = default;
    QMTuple(QVariant first, QVariant second);
    static QMTuple tupleWithFirstElement(const QVariant &first, const QVariant &second);

    const QVariant &first() const { return m_first; }
    const QVariant &second() const { return m_second; }

    // Both elements present and equal by their own equality.
    bool isEqualToTuple(const QMTuple &other) const;
    bool operator==(const QMTuple &other) const { return isEqualToTuple(other); }

    // Orders by first, then by second: numbers numerically, strings by
    // QString::compare, a missing element before any present one.
    // Answers -1, 0 or 1.
    int compare(const QMTuple &other) const;
    bool operator<(const QMTuple &other) const { return compare(other) < 0; }

    // hash(first) + hash(second), wrapping.
    size_t hash() const;
    // "(first, second)"
    QString description() const;

private:
    QVariant m_first;
    QVariant m_second;
};

TESSARINE_EXPORT QMTuple QMTupleMake(const QVariant &first, const QVariant &second);

inline size_t qHash(const QMTuple &tuple, size_t seed = 0) { return tuple.hash() ^ seed; }

