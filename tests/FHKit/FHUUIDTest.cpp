/*
 * Checks the conversions between an identifier, its string and its 16 bytes in both directions,
 * the inputs that are refused, and the shared null identifier.
 */
#include "FHUUID.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(FHUUID, StringsDataAndTheNullIdentifier)
{
    const FHUUID a;
    const QString s = a.UUIDString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")).match(s).hasMatch());
    EXPECT_EQ(a.description(), s);
    // Parsing takes lower case although the strings produced are upper case.
    EXPECT_EQ(FHUUID::withString(s.toLower()), a);
    EXPECT_EQ(FHUUID::withData(a.UUIDData()), a);
    EXPECT_EQ(FHUUID::withString(s)->hash(), a.hash());
    // Default construction makes a new identifier, not the null one, so two of them differ.
    EXPECT_FALSE(a == FHUUID());
    EXPECT_NE(UUIDString(), UUIDString());

    // The string shows the bytes in stored order, without swapping inside the first groups: 00 11
    // 22 33 becomes 00112233.
    const QByteArray bytes = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(FHUUID::withData(bytes)->UUIDString(), QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_EQ(FHUUID::withString(QStringLiteral("00112233-4455-6677-8899-aabbccddeeff"))->UUIDData(), bytes);

    // Exactly 16 bytes are accepted; 15 and 17 give no identifier.
    EXPECT_FALSE(FHUUID::withData(bytes.left(15)));
    EXPECT_FALSE(FHUUID::withData(bytes + "x"));
    EXPECT_FALSE(FHUUID::withString(QStringLiteral("not a uuid")));

    // Comparing addresses demands one shared object, where equal copies would not do.
    EXPECT_EQ(&FHUUID::nullUUID(), &FHUUID::nullUUID());
    EXPECT_EQ(FHUUID::nullUUID().UUIDString(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(FHUUID::withString(QStringLiteral("00000000-0000-0000-0000-000000000000")), FHUUID::nullUUID());
}
