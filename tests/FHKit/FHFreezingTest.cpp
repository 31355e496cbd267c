// Every frozen value kind stored in a three-level sandwich, frozen, thawed and read
// back equal, in both write modes.

#include "Platform/Variant.h"
#include "FHFrozenValues.h"
#include "FHPagedObject.h"
#include "FHThawFactory.h"
#include "FHVavaruvo.h"
#include "Platform/AttributedString.h"
#include "TestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// Shared by the three outer levels, while the innermost sandwich has a type of its own.
const QString kType = QStringLiteral("com.fernhollow.test.roundtrip");

// Declared ahead because the two comparisons call each other: a value can be a sandwich, and a
// sandwich holds frozen values.
bool sameSandwich(const FHVavaruvo &a, const FHVavaruvo &b, std::string *why);

// Compares a value with what thawing its frozen file gave.
bool sameValue(const QVariant &original, const QVariant &thawed, std::string *why)
{
    // Numbers do not keep their exact type when frozen (true thaws as the integer 1), so they are
    // compared as doubles, before the strict type check at the end could refuse them. In the
    // returns below the comma operator stores the reason and then yields false.
    if (platform::variant::isNumber(original)) {
        if (!platform::variant::isNumber(thawed) || original.toDouble() != thawed.toDouble())
            return *why = "number differs", false;
        return true;
    }
    // The cast gives null for a variant that holds something else, so it doubles as the test for
    // this kind. The wrappers are different objects after thawing, so the objects inside them are
    // compared.
    if (const auto archived = FHFreezingObject<FHArchivedObject>(original)) {
        const auto read = FHFreezingObject<FHArchivedObject>(thawed);
        if (!read || read->object() != archived->object())
            return *why = "archived object differs", false;
        return true;
    }
    // A thawed sandwich is a new object as well, so its content is compared, down through its own
    // files and subsandwiches.
    if (const auto sandwich = FHFreezingObject<FHVavaruvo>(original)) {
        const auto read = FHFreezingObject<FHVavaruvo>(thawed);
        return read ? sameSandwich(*sandwich, *read, why) : (*why = "no sandwich", false);
    }
    // Decoding may choose another pixel format for the same picture. Converting both sides to
    // ARGB32 leaves just the pixels to compare.
    if (original.metaType().id() == QMetaType::QImage) {
        if (thawed.metaType().id() != QMetaType::QImage ||
            thawed.value<QImage>().convertToFormat(QImage::Format_ARGB32) !=
                original.value<QImage>().convertToFormat(QImage::Format_ARGB32))
            return *why = "image differs", false;
        return true;
    }
    // A thawed date can carry a different UTC offset from the original, so what counts is the
    // instant in milliseconds.
    if (original.metaType().id() == QMetaType::QDateTime) {
        if (thawed.toDateTime().toMSecsSinceEpoch() != original.toDateTime().toMSecsSinceEpoch())
            return *why = "date differs", false;
        return true;
    }
    // Everything else, such as strings, data, lists and attributed strings, must come back with
    // the same type and an equal value.
    if (original.metaType() != thawed.metaType() || original != thawed)
        return *why = std::string("value of type ") + original.metaType().name() + " differs", false;
    return true;
}

// `a` was built in memory from frozen files; `b` was read from disk. Each of b's
// files is thawed and compared with the value a's file holds.
bool sameSandwich(const FHVavaruvo &a, const FHVavaruvo &b, std::string *why)
{
    // The version counts must agree before the loop, which asks both sandwiches for the same
    // version numbers.
    if (a.type() != b.type() || a.creator() != b.creator() || a.nextVersionNumber() != b.nextVersionNumber())
        return *why = "type, creator or version count differs", false;
    for (qsizetype version = 0; version < a.nextVersionNumber(); ++version) {
        const FHVavaruvoFillingPtr fa = a.vavaruvoFillingForVersion(version);
        const FHVavaruvoFillingPtr fb = b.vavaruvoFillingForVersion(version);
        if (fa->dictionary() != fb->dictionary())
            return *why = "dictionary differs", false;
        // Equal name lists are needed by the loops below: they walk a's entries, look up the same
        // name in b, and dereference the subsandwich found there.
        if (fa->files().keys() != fb->files().keys() || fa->subsandwiches().keys() != fb->subsandwiches().keys())
            return *why = "file or subsandwich names differ", false;
        for (auto it = fa->files().cbegin(); it != fa->files().cend(); ++it) {
            platform::Error error;
            // A filling stores paths and not values, so both sides are thawed from disk here, a's
            // from the separately frozen file and b's from inside the package.
            const QVariant original = FHThawFactory::thawFromPath(it.value(), &error);
            const QVariant thawed = FHThawFactory::thawFromPath(fb->files().value(it.key()), &error);
            if (!original.isValid() || !thawed.isValid())
                return *why = "file " + it.key().toStdString() + " does not thaw: " + error.toString().toStdString(), false;
            // Each level adds its place to the reason on the way out. A bad picture would read
            // "image differs in file image.nsimage in subsandwich level2".
            if (!sameValue(original, thawed, why))
                return *why += " in file " + it.key().toStdString(), false;
        }
        for (auto it = fa->subsandwiches().cbegin(); it != fa->subsandwiches().cend(); ++it)
            if (!sameSandwich(*it.value(), *fb->subsandwiches().value(it.key()), why))
                return *why += " in subsandwich " + it.key().toStdString(), false;
    }
    return true;
}

QImage sampleImage()
{
    // A translucent fill shows whether alpha survives. The single opaque red pixel at (1, 2) would
    // move to (2, 2), (1, 1) or (2, 1) if the picture were mirrored, flipped or transposed.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(qRgba(10, 120, 230, 200));
    image.setPixel(1, 2, qRgba(255, 0, 0, 255));
    return image;
}

platform::AttributedString sampleAttributedString()
{
    platform::AttributedString string(QStringLiteral("Styled \u00e9t\u00e9 text"), {{QStringLiteral("Size"), 12.0}});
    // "Styled " takes 7 characters, so the range of 4 from there covers the accented word and the
    // space after it, giving three runs in total.
    string.setAttributes({{QStringLiteral("Bold"), true}}, 7, 4);
    return string;
}

}  // namespace

TEST(FreezeThawRoundTrip, EveryValueKindInAThreeLevelSandwich)
{
    // The sandwiches built in memory refer to files in `values` by path, so this folder must last
    // until the final comparison, which thaws them again.
    qmtest::TempDir values;
    qmtest::TempDir out;

    // A small sandwich that itself travels as a value.
    const FHVavaruvoPtr inner = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.fernhollow.test.inner"),
                                                             QStringLiteral("Tests"));
    inner->setDictionary({{QStringLiteral("Inner"), qint64(1)}}, 0);

    const auto archived = FHArchivedObject::pagedObjectWithObject(
        QVariantMap{{QStringLiteral("Archived"), QStringLiteral("value")}, {QStringLiteral("N"), 2.5}});
    // Names must be unique, since they become file names. True and false are separate entries
    // because they freeze under different extensions. The data sample gives its length, 9, because
    // it begins with a zero byte that would otherwise end it.
    const std::pair<const char *, QVariant> kinds[] = {
        {"number", qint64(-17)},
        {"real", 3.25},
        {"yes", true},
        {"no", false},
        {"string", QStringLiteral("Text with \u00fcml\u00e4uts \U0001F600")},
        {"data", QByteArray("\x00\x01\x02 bytes", 9)},
        {"date", QDateTime(QDate(2021, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)},
        {"image", sampleImage()},
        {"attributed", QVariant::fromValue(sampleAttributedString())},
        {"array", QVariantList{QStringLiteral("one"), qint64(2), 3.5, true}},
        {"dictionary", QVariantMap{{QStringLiteral("Key"), QStringLiteral("Value")}, {QStringLiteral("Count"), qint64(9)}}},
        {"plist", QVariantMap{{QStringLiteral("Nested"), QVariantList{QVariantMap{{QStringLiteral("When"),
                                                                                    QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC)}}}},
                              {QStringLiteral("Blob"), QByteArray("blob")}}},
        {"archived", FHFreezingValue(archived)},
    };

    // Freeze every value into a file named by its kind, spread over three levels.
    FHVavaruvoFileMap levelFiles[3];
    int n = 0;
    for (const auto &[name, value] : kinds) {
        const QString file = QLatin1String(name) + QLatin1Char('.') + FHFreezingValues::frozenPathExtension(value);
        const QString path = values.file(file);
        platform::Error error;
        // Even entries are written atomically and odd ones directly, so both ways are used before
        // any sandwich is involved.
        ASSERT_TRUE(FHFreezingValues::freezeToPath(value, path, n % 2 == 0, &error))
            << name << ": " << error.toString().toStdString();
        // Each value thaws back by itself first.
        std::string why;
        EXPECT_TRUE(sameValue(value, FHThawFactory::thawFromPath(path), &why)) << name << ": " << why;
        // Entries go to the levels in turn: number, no, date, array and archived to the top, four
        // to the second level and four to the third. The counter moves on only here, after the
        // parity test above has used it.
        levelFiles[n++ % 3].insert(file, path);
    }

    // The sandwich value freezes to an extension-less directory and thaws back too.
    {
        // The extension is empty for a sandwich, so no dot is added and the path is simply
        // "sandwich".
        const QString path = values.file(QStringLiteral("sandwich") + FHFreezingValues::frozenPathExtension(FHFreezingValue(inner)));
        platform::Error error;
        ASSERT_TRUE(FHFreezingValues::freezeToPath(FHFreezingValue(inner), path, true, &error)) << error.toString().toStdString();
        std::string why;
        EXPECT_TRUE(sameValue(FHFreezingValue(inner), FHThawFactory::thawFromPath(path), &why)) << why;
    }

    // Built from the inside out, because each filling is handed its finished subsandwich.
    const FHVavaruvoPtr level3 = FHVavaruvo::vavaruvoWithType(kType);
    level3->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(
                                   {{QStringLiteral("Level"), qint64(3)}}, levelFiles[2], {{QStringLiteral("sandwich"), inner}}),
                               0);
    const FHVavaruvoPtr level2 = FHVavaruvo::vavaruvoWithType(kType);
    level2->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(
                                   {{QStringLiteral("Level"), qint64(2)}}, levelFiles[1], {{QStringLiteral("level3"), level3}}),
                               0);
    // Only this one of the three levels is given a creator, so the comparison sees sandwiches made
    // with and without one.
    const FHVavaruvoPtr top = FHVavaruvo::vavaruvoWithType(kType, QStringLiteral("Quillmere"));
    top->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(
                                {{QStringLiteral("Level"), qint64(1)}}, levelFiles[0], {{QStringLiteral("level2"), level2}}),
                            0);

    // Each mode writes a package of its own, so the second run cannot pass by reading what the
    // first one left.
    for (const bool atomically : {true, false}) {
        SCOPED_TRACE(atomically ? "atomic" : "not atomic");
        const QString package = out.file(atomically ? QStringLiteral("atomic") : QStringLiteral("plain"));
        platform::Error error;
        ASSERT_TRUE(top->freezeToPath(package, atomically, &error)) << error.toString().toStdString();

        const QVariant thawed = FHThawFactory::thawFromPath(package, &error);
        const FHVavaruvoPtr read = FHFreezingObject<FHVavaruvo>(thawed);
        // The cast gives null when the package thawed as something else, and the comparison below
        // dereferences the pointer.
        ASSERT_TRUE(read);
        std::string why;
        EXPECT_TRUE(sameSandwich(*top, *read, &why)) << why;

        // The nested sandwich value came back whole as well.
        const FHVavaruvoPtr readInner = read->vavaruvoFillingForVersion(0)
                                            ->subsandwiches()
                                            .value(QStringLiteral("level2"))
                                            ->vavaruvoFillingForVersion(0)
                                            ->subsandwiches()
                                            .value(QStringLiteral("level3"))
                                            ->vavaruvoFillingForVersion(0)
                                            ->subsandwiches()
                                            .value(QStringLiteral("sandwich"));
        // `inner` was placed in the third level as an object and not as a file, so reaching it
        // here shows that nesting is written all the way down.
        ASSERT_TRUE(readInner);
        EXPECT_TRUE(sameValue(FHFreezingValue(inner), FHFreezingValue(readInner), &why)) << why;
        EXPECT_EQ(readInner->creator(), std::optional<QString>(QStringLiteral("Tests")));
    }
}
