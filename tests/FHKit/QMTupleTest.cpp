/*
 * Checks a pair of QVariants as a value: equality, ordering, hash and printed form. Numbers are
 * matched by value whatever their type, and a missing element counts as unequal even to itself
 * though it still has a place in the order.
 */
#include "QMTuple.h"

#include <gtest/gtest.h>
#include <vector>

TEST(QMTuple, EqualityOrderingHashAndDescription)
{
    const QMTuple a = QMTupleMake(1, QStringLiteral("x"));
    EXPECT_TRUE(a == QMTuple::tupleWithFirstElement(qint64(1), QStringLiteral("x")));
    // An int 1 and a qint64 1 make equal tuples, so their hashes must agree, or lookups in a hash
    // table would miss.
    EXPECT_EQ(a.hash(), QMTupleMake(qint64(1), QStringLiteral("x")).hash());
    EXPECT_FALSE(a == QMTupleMake(1, QStringLiteral("y")));

    const QMTuple missing = QMTupleMake(QVariant(), QStringLiteral("x"));
    EXPECT_FALSE(missing == missing);
    EXPECT_FALSE(missing == QMTupleMake(QVariant(), QStringLiteral("x")));

    struct Case {
        QMTuple left, right;
        int expected;
    };
    const std::vector<Case> cases = {
        {QMTupleMake(1, QStringLiteral("x")), QMTupleMake(1, QStringLiteral("y")), -1},
        {QMTupleMake(2, QStringLiteral("a")), QMTupleMake(10, QStringLiteral("a")), -1},  // numerically, not as text
        {QMTupleMake(2.5, 0), QMTupleMake(2, 0), 1},
        {QMTupleMake(QStringLiteral("b"), 1), QMTupleMake(QStringLiteral("a"), 9), 1},
        {QMTupleMake(QStringLiteral("B"), 1), QMTupleMake(QStringLiteral("a"), 1), -1},  // QString::compare: by code unit
        {QMTupleMake(3, 3), QMTupleMake(qint64(3), 3.0), 0},
        {QMTupleMake(QVariant(), 1), QMTupleMake(0, 1), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left.description().toStdString() + " vs " + c.right.description().toStdString());
        EXPECT_EQ(c.left.compare(c.right), c.expected);
        // Swapping the sides must flip the sign, or sorting would be unreliable.
        EXPECT_EQ(c.right.compare(c.left), -c.expected);
    }

    EXPECT_EQ(QMTupleMake(QStringLiteral("/a"), QStringLiteral("/b")).description(), QStringLiteral("(/a, /b)"));
    EXPECT_EQ(QMTupleMake(QVariant(), 7).description(), QStringLiteral("((null), 7)"));
    // Exchanging the second element's hash gives the other tuple's hash, so element hashes are
    // simply added; unsigned wrap-around keeps the subtraction valid.
    EXPECT_EQ(a.hash(), QMTupleMake(1, QString()).hash() - qHash(QString()) + qHash(QStringLiteral("x")));
}
