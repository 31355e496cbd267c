/*
 * Checks the files that single frozen values turn into: the extension chosen, the bytes written,
 * and the value that thawing gives back. Most tests write through a helper that names the file by
 * the value's extension and then hand the path to the thaw factory, whose result depends on that
 * extension. Archive kinds are also read by Python, so the layout is not judged by the code that
 * wrote it. The later tests cover replacing linked files, the error each kind reports, and input
 * that is broken, oversized or would block.
 */
#include "FHFrozenValues.h"

#include "FHPagedObject.h"
#include "FHThawFactory.h"
#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace FHFreezingValues;

// What freezing a value gives: the file's path (named with the value's extension),
// or empty when the freeze failed.
QString freezeInto(const qmtest::TempDir &dir, const QString &stem, const QVariant &value)
{
    // The extension comes from the value and not just its type: the integer 1 gets "bool" and 0
    // gets "number".
    const QString path = dir.file(stem + QLatin1Char('.') + frozenPathExtension(value));
    platform::Error error;
    // Written without the atomic flag. The error is dropped, so callers check for an empty path.
    return freezeToPath(value, path, false, &error) ? path : QString();
}

platform::AttributedString styled()
{
    // Ranges count UTF-16 units: "Hello, " is 7, the next word with its space is 6, the emoji is a
    // surrogate pair of 2, and "!" is 1.
    platform::AttributedString string(QStringLiteral("Hello, w\u00f6rld \U0001F600!"),
                                      {{QStringLiteral("Weight"), qint64(400)}});
    string.setAttributes({{QStringLiteral("Weight"), qint64(700)}, {QStringLiteral("Link"), QStringLiteral("a.html")}},
                         7, 6);
    // Setting an empty map replaces the attributes already there, so the emoji ends up with none
    // while "!" keeps the base weight.
    string.setAttributes({}, 13, 2);
    return string;
}

QImage sampleImage()
{
    QImage image(5, 3, QImage::Format_ARGB32);
    // Column 0 is fully transparent yet still has colour, such as (0, 80, 200) in row 1, which a
    // premultiplied format would lose. The other columns have alpha 255, 215 and 175 from top to
    // bottom.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 50, y * 80, 200, x == 0 ? 0 : 255 - y * 40));
    return image;
}

}  // namespace

TEST(FrozenValues, NumbersFreezeAsBoolOnlyWhenEqualToTrue)
{
    // `text` is the exact content of the file, and `thawed` fixes both the value and its type
    // after reading.
    struct Case {
        QVariant value;
        const char *extension;
        const char *text;
        QVariant thawed;
    };
    // Whatever equals true is written as "bool", so 1 and 1.0 go there, while false and 0 stay
    // numbers. Whole numbers thaw as qint64 whatever they were before, so 2.0 comes back as the
    // integer 2.
    const Case cases[] = {
        {true, "bool", "1", qint64(1)},
        {1, "bool", "1", qint64(1)},
        {1.0, "bool", "1", qint64(1)},
        {false, "number", "0", qint64(0)},
        {0, "number", "0", qint64(0)},
        {qint64(-42), "number", "-42", qint64(-42)},
        {std::numeric_limits<qint64>::max(), "number", "9223372036854775807", std::numeric_limits<qint64>::max()},
        {0.5, "number", "0.5", 0.5},
        {0.1, "number", "0.1", 0.1},
        {1e100, "number", "1e+100", 1e100},
        {2.0, "number", "2", qint64(2)},
    };
    qmtest::TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(frozenPathExtension(c.value), QLatin1String(c.extension));
        const QString path = freezeInto(dir, QString::number(n++), c.value);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(qmtest::readFile(path), QByteArray(c.text));
        const QVariant thawed = FHThawFactory::thawFromPath(path);
        // QVariant finds numbers of different types equal, 2.0 and 2 for example, so the type
        // needs a check of its own.
        EXPECT_EQ(thawed.metaType(), c.thawed.metaType());
        EXPECT_EQ(thawed, c.thawed);
    }
}

TEST(FrozenValues, NumberTextThatIsNotANumberThawsAsZero)
{
    // Space and line breaks around the number are ignored.
    EXPECT_EQ(numberFromText(QStringLiteral(" 7\n")), QVariant(qint64(7)));
    EXPECT_EQ(numberFromText(QStringLiteral("+3")), QVariant(qint64(3)));
    EXPECT_EQ(numberFromText(QStringLiteral("-2.25")), QVariant(-2.25));
    // Too large for qint64, whose maximum is about 9.2e18, so the text is read as a double, and
    // the nearest double is 1e20.
    EXPECT_EQ(numberFromText(QStringLiteral("99999999999999999999")), QVariant(1e20));
    EXPECT_EQ(numberFromText(QStringLiteral("twelve")), QVariant(qint64(0)));
    // The whole text must be a number. Leading digits are not picked out, so this gives 0 and not
    // 12.
    EXPECT_EQ(numberFromText(QStringLiteral("12abc")), QVariant(qint64(0)));
    // One leading sign is accepted, as in "+3" above, but a second one makes the text no number.
    EXPECT_EQ(numberFromText(QStringLiteral("+-3")), QVariant(qint64(0)));
    EXPECT_EQ(numberFromText(QStringLiteral("++3")), QVariant(qint64(0)));
    EXPECT_EQ(numberFromText(QString()), QVariant(qint64(0)));
}

TEST(FrozenValues, DateKeepsInstantAndWritesLocalOffset)
{
    // The 123 milliseconds must appear as ".12300000", because the fraction is written with eight
    // digits.
    const QDateTime date(QDate(2024, 2, 29), QTime(23, 59, 58, 123), Qt::UTC);
    qmtest::TempDir dir;
    const QString path = freezeInto(dir, QStringLiteral("d"), date);
    ASSERT_TRUE(path.endsWith(QLatin1String(".date")));
    const QString text = QString::fromUtf8(qmtest::readFile(path));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.12300000 [+-]\d{4}$)"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    // The expected ending is worked out from the machine's own zone, so the test runs anywhere. An
    // offset of -12600 seconds gives '-', 12600 / 3600 = 3 hours and 1800 / 60 = 30 minutes, so "
    // -0330".
    const int offset = date.toLocalTime().offsetFromUtc();
    EXPECT_TRUE(text.endsWith(QString::asprintf(" %c%02d%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                                                std::abs(offset) % 3600 / 60)));
    const QVariant thawed = FHThawFactory::thawFromPath(path);
    ASSERT_EQ(thawed.metaType().id(), QMetaType::QDateTime);
    // The thawed date may have another offset than the UTC original, so the instants are compared.
    EXPECT_EQ(thawed.toDateTime().toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
}

TEST(FrozenValues, DateTextCarriesItsOffsetAndFallsBackToFreeForm)
{
    struct Case {
        const char *text;
        qint64 utcMSecs;  // -1: not a date
        int offset;
    };
    // 11:04:56 UTC is the same instant as 12:34:56 at +0130 and 06:04:56 at -0500, which is how
    // the first rows reach it.
    const qint64 base = QDateTime(QDate(2024, 3, 1), QTime(11, 4, 56), Qt::UTC).toMSecsSinceEpoch();
    // Loose forms are accepted: a short fraction, a colon in the offset, single digits, double
    // spaces, and no seconds, which puts 11:04 exactly 56000 ms before the base. The form with T
    // and Z is refused, and 30 February is refused too instead of rolling over into March.
    const Case cases[] = {
        {"2024-03-01 12:34:56.78900000 +0130", base + 789, 5400},
        {"2024-03-01 06:04:56.00000000 -0500", base, -18000},
        {"2024-03-01 12:34:56.5 +01:30", base + 500, 5400},
        {"2024-3-1  11:04:56 +0000", base, 0},
        {"2024-03-01 11:04 +0000", base - 56000, 0},
        {"2024-03-01T11:04:56Z", -1, 0},
        {"2024-02-30 11:04:56.00000000 +0000", -1, 0},
        {"yesterday", -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime date = dateFromText(QString::fromLatin1(c.text));
        // Rows marked -1 must be refused, and they have no instant or offset to compare.
        if (c.utcMSecs < 0) {
            EXPECT_FALSE(date.isValid());
            continue;
        }
        ASSERT_TRUE(date.isValid());
        EXPECT_EQ(date.toMSecsSinceEpoch(), c.utcMSecs);
        // The date keeps the offset written in its text and is not converted to UTC or local time.
        EXPECT_EQ(date.offsetFromUtc(), c.offset);
    }
}

// Zones used local mean time before standard time, with offsets that have seconds
// (Amsterdam +00:19:32), and years before 1 are negative: the text must still name
// the very instant, in whatever zone the writer runs.
TEST(FrozenValues, DatesAtZoneAndCalendarEdgesKeepTheirInstant)
{
    // TZ belongs to the whole process, so its old value is kept and put back at the end for the
    // tests that follow.
    const QByteArray previousZone = qgetenv("TZ");
    const QDateTime dates[] = {
        QDateTime(QDate(1900, 1, 1), QTime(12, 0, 0, 250), Qt::UTC),
        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(-44, 3, 15), QTime(10, 30, 5, 7), Qt::UTC),
        QDateTime(QDate(2024, 7, 1), QTime(12, 0, 0, 999), Qt::UTC),
    };
    // The text has room for hours and minutes of offset but not for seconds. With a true offset of
    // +00:19:32, a text ending in +0019 must show 12:19:00.250 for 12:00:00.250 UTC, since
    // 12:19:32.250 would name an instant 32 seconds too late.
    const QRegularExpression pattern(QStringLiteral(R"(^-?\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{8} [+-]\d{4}$)"));
    for (const char *zone : {"Europe/Amsterdam", "America/St_Johns", "Asia/Kolkata", "Africa/Monrovia", "UTC"}) {
        // Changing the variable is not enough by itself: tzset() makes the C library read it
        // again.
        qputenv("TZ", zone);
        ::tzset();
        for (const QDateTime &date : dates) {
            const QString text = dateText(date);
            SCOPED_TRACE(std::string(zone) + " " + text.toStdString());
            EXPECT_TRUE(pattern.match(text).hasMatch());
            const QDateTime back = dateFromText(text);
            ASSERT_TRUE(back.isValid());
            EXPECT_EQ(back.toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
        }
    }
    // A null value means TZ was not set before, so it is removed again and not left behind as an
    // empty setting.
    if (previousZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previousZone);
    ::tzset();
}

TEST(FrozenValues, StringsDataAndAttributedStringsRoundTrip)
{
    // The empty cases matter as much as the full ones. A null string may come back as an empty
    // one, because QString treats the two as equal. The data sample states its length, 10, because
    // it starts with a zero byte.
    const QVariant values[] = {
        QStringLiteral("Gr\u00fc\u00dfe \U0001F600\nline two"),
        QString(),
        QByteArray("\x00\x01\xff binary", 10),
        QVariant::fromValue(styled()),
        QVariant::fromValue(platform::AttributedString(QStringLiteral("plain"))),
        QVariant::fromValue(platform::AttributedString()),
    };
    qmtest::TempDir dir;
    int n = 0;
    for (const QVariant &value : values) {
        SCOPED_TRACE(n);
        const QString path = freezeInto(dir, QString::number(n++), value);
        ASSERT_FALSE(path.isEmpty());
        const QVariant thawed = FHThawFactory::thawFromPath(path);
        // Checked apart from the value so that a mismatch shows which type came back.
        EXPECT_EQ(thawed.metaType(), value.metaType());
        EXPECT_EQ(thawed, value);
    }
    EXPECT_EQ(frozenPathExtension(QVariant::fromValue(styled())), QStringLiteral("as"));
}

TEST(FrozenValues, AttributedStringArchiveHasThePlatformLayout)
{
    qmtest::TempDir dir;
    const QString path = freezeInto(dir, QStringLiteral("s"), QVariant::fromValue(styled()));
    ASSERT_FALSE(path.isEmpty());
    // Read back by an independent reader of binary property lists.
    const qmtest::ProcessResult result = qmtest::runPython(QStringLiteral(R"(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
objs = a['$objects']
def o(u): return objs[u.data]
root = o(a['$top']['root'])
assert a['$archiver'] == 'NSKeyedArchiver', a['$archiver']
print(o(root['$class'])['$classname'])
s = o(root['NSString'])
print(s if isinstance(s, str) else s['NS.string'])
attrs = o(root['NSAttributes'])
print(len(attrs['NS.objects']))
info = o(root['NSAttributeInfo'])
info = info if isinstance(info, bytes) else info['NS.data']
print(list(info))
)"),
                                                                 {path});
    // A failed assertion or a missing key ends the script with a nonzero code, and its error
    // output then becomes the message here.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'));
    // The script prints four lines, and splitting after the last line break leaves an empty fifth
    // entry, so the count is a minimum.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("NSAttributedString"));
    EXPECT_EQ(lines[1], styled().string());
    // They are weight 400, weight 700 with a link, and the empty one. The first is used by two
    // runs, at the start and for "!", but is stored once.
    EXPECT_EQ(lines[2], QStringLiteral("3"));  // three distinct dictionaries
    // Runs as (length, dictionary index): "Hello, " 7/0, "w\u00f6rld " 6/1, the emoji 2/2, "!" 1/0.
    EXPECT_EQ(lines[3], QStringLiteral("[7, 0, 6, 1, 2, 2, 1, 0]"));
}

TEST(FrozenValues, ImagesRoundTripAsKeyedArchives)
{
    qmtest::TempDir dir;
    const QImage image = sampleImage();
    const QString path = freezeInto(dir, QStringLiteral("i"), image);
    ASSERT_TRUE(path.endsWith(QLatin1String(".nsimage")));
    const QVariant thawed = FHThawFactory::thawFromPath(path);
    ASSERT_EQ(thawed.metaType().id(), QMetaType::QImage);
    // Compared pixel by pixel, so the colours under the fully transparent column have to survive
    // as well.
    EXPECT_EQ(thawed.value<QImage>().convertToFormat(QImage::Format_ARGB32), image);

    const qmtest::ProcessResult result = qmtest::runPython(QStringLiteral(R"(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
objs = a['$objects']
root = objs[a['$top']['root'].data]
print(objs[root['$class'].data]['$classname'], objs[root['NSSize'].data])
)"),
                                                                 {path});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The size is stored as text in the form {width, height}, matching the 5 by 3 sample.
    EXPECT_EQ(QString::fromUtf8(result.out).trimmed(), QStringLiteral("NSImage {5, 3}"));
}

// An archive whose root lists `count` images, each with its own representation
// list, all pointing at one PNG data object.
QByteArray imagesSharingOnePNG(int count, const QImage &picture)
{
    // The picture is encoded once, in memory, and these bytes go into the archive as a single
    // object.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "PNG"));
    // Objects in a keyed archive refer to each other by their index in "$objects", and a Uid holds
    // such an index.
    auto uid = [](qsizetype n) { return QVariant::fromValue(platform::plist::Uid{quint64(n)}); };
    auto classOf = [](const QString &name) {
        return QVariantMap{{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), QVariantList{name, QStringLiteral("NSObject")}}};
    };
    // $null, the root list, the images, their representation lists, then the shared parts.
    const qsizetype firstImage = 2, firstReps = firstImage + count, shared = firstReps + 2 * count;
    // With 3 images the images take 2 to 4, their lists 5 to 10, and then come the zero at 11, the
    // PNG at 12, the list class at 13 and the image class at 14. The appends below must follow
    // exactly this order, or the references point at the wrong objects.
    const qsizetype zero = shared, data = shared + 1, arrayClass = shared + 2, imageClass = shared + 3;
    QVariantList objects{QStringLiteral("$null")};
    QVariantList images;
    for (int i = 0; i < count; ++i)
        images.append(uid(firstImage + i));
    // This is index 1, the object that "root" in "$top" refers to.
    objects.append(QVariantMap{{QStringLiteral("NS.objects"), images}, {QStringLiteral("$class"), uid(arrayClass)}});
    for (int i = 0; i < count; ++i)
        objects.append(QVariantMap{{QStringLiteral("NSReps"), uid(firstReps + 2 * i)}, {QStringLiteral("$class"), uid(imageClass)}});
    // Each image takes two slots: a list with one entry, and right after it the pair which that
    // entry refers to, holding the shared zero and the shared PNG.
    for (int i = 0; i < count; ++i) {
        objects.append(QVariantMap{{QStringLiteral("NS.objects"), QVariantList{uid(firstReps + 2 * i + 1)}}, {QStringLiteral("$class"), uid(arrayClass)}});
        objects.append(QVariantMap{{QStringLiteral("NS.objects"), QVariantList{uid(zero), uid(data)}}, {QStringLiteral("$class"), uid(arrayClass)}});
    }
    // These four close the table in the order of the indexes worked out above.
    objects << qint64(0) << png << classOf(QStringLiteral("NSArray")) << classOf(QStringLiteral("NSImage"));
    return platform::plist::write(QVariantMap{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                                              {QStringLiteral("$version"), qint64(100000)},
                                              {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
                                              {QStringLiteral("$objects"), objects}},
                                  platform::plist::Format::Binary, true);
}

TEST(FrozenValues, ImagesSharingTheirBytesAreDecodedOnceAndCountedAtEachUse)
{
    // This test calls the unarchiver itself, so it registers the classes first.
    registerArchivingClasses();
    // One colour throughout makes the PNG tiny, while the decoded picture takes 1000 * 1000 * 4
    // bytes, or 4 MB.
    QImage picture(1000, 1000, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QStringList allowed{QStringLiteral("NSImage")};

    const QVariantList three = platform::KeyedUnarchiver::unarchiveObjectWithData(imagesSharingOnePNG(3, picture), allowed).toList();
    ASSERT_EQ(three.size(), 3);
    const QImage first = three.at(0).value<QImage>();
    EXPECT_EQ(first.size(), picture.size());
    // Equal addresses show that the images share one decoded buffer. constBits() is used because
    // bits() would detach and give each image a copy of its own.
    for (const QVariant &image : three)
        EXPECT_EQ(image.value<QImage>().constBits(), first.constBits());

    // Twenty 4 MB images from a few kilobytes: over a budget of 16 MB and the input's worth.
    const QByteArray twenty = imagesSharingOnePNG(20, picture);
    // Keeps the test honest: with an archive this small, the refusal must come from what it
    // expands to and not from its own size.
    ASSERT_LT(twenty.size(), 100'000);
    try {
        // Twenty uses count as 80,000,000 bytes against a base of 16 << 20 = 16,777,216. Counting
        // the shared picture once would give 4,000,000 and let the archive pass.
        platform::KeyedUnarchiver::unarchiveObjectWithData(twenty, allowed, platform::ClassRegistry::shared(),
                                                           platform::ArchiveLimits{.expandedBytesBase = 16 << 20});
        // Reached only when nothing was thrown, which means the budget did not stop the archive.
        ADD_FAILURE() << "twenty shared images decoded within the budget";
    } catch (const platform::Exception &e) {
        EXPECT_TRUE(e.reason().contains(QStringLiteral("expands to more than"))) << e.reason().toStdString();
    }
}

TEST(FrozenValues, StyledTextDecodesNoImage)
{
    registerArchivingClasses();
    // Archiving accepts an image as an attribute value. The refusal belongs to reading, where the
    // classes allowed in styled text do not include images.
    const platform::AttributedString withImage(QStringLiteral("x"), {{QStringLiteral("picture"), sampleImage()}});
    const QByteArray archive = withImage.archive();
    ASSERT_FALSE(archive.isEmpty());
    QString why;
    EXPECT_FALSE(platform::AttributedString::unarchive(archive, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("\"NSImage\", which is not allowed"))) << why.toStdString();
}

TEST(FrozenValues, PlistThawsAsEitherKind)
{
    qmtest::TempDir dir;
    // Lists and dictionaries share the extension "plist", so thawing has to learn from the content
    // which of the two a file holds.
    const QVariantList array{QStringLiteral("a"), qint64(2), QVariantMap{{QStringLiteral("k"), true}}};
    const QVariantMap dictionary{{QStringLiteral("Title"), QStringLiteral("Home")},
                                 {QStringLiteral("List"), array},
                                 {QStringLiteral("Data"), QByteArray("xyz")}};
    const QString arrayPath = freezeInto(dir, QStringLiteral("array"), array);
    const QString dictionaryPath = freezeInto(dir, QStringLiteral("dictionary"), dictionary);
    ASSERT_TRUE(arrayPath.endsWith(QLatin1String("array.plist")));
    ASSERT_TRUE(dictionaryPath.endsWith(QLatin1String("dictionary.plist")));
    EXPECT_TRUE(qmtest::readFile(arrayPath).startsWith("<?xml"));
    EXPECT_EQ(FHThawFactory::thawFromPath(arrayPath), QVariant(array));
    EXPECT_EQ(FHThawFactory::thawFromPath(dictionaryPath), QVariant(dictionary));
}

// A frozen file may be a hard link shared with a document or a copy: a new freeze
// must replace it, never write through it, whatever the atomically flag says.
TEST(StoredText, FrozenListsHoldingTextXmlCannotCarryThawUnchanged)
{
    // U+000B is what a pasted line break often is; U+0000 only binary lists carry.
    const QString pasted = QStringLiteral("Line\vbreak");
    // The zero character is joined in as a QChar, so it plainly becomes part of the string and
    // does not look like its end.
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    qmtest::TempDir dir;
    // The zero character sits in a dictionary inside the list, so looking at the top-level strings
    // alone would miss it.
    const QVariantList list{pasted, QVariantMap{{QStringLiteral("k"), withNul}}};
    const QString path = dir.file(QStringLiteral("list.plist"));
    platform::Error error;
    ASSERT_TRUE(FHFreezingValues::freezeToPath(QVariant(list), path, false, &error)) << error.description.toStdString();
    // Python must see both control characters unchanged, which shows that the file is a valid list
    // for other readers too.
    qmtest::expectPythonReadsPlist(path, R"(['Line\x0bbreak', {'k': 'a\x00b'}])");
    EXPECT_EQ(FHThawFactory::thawFromPath(path), QVariant(list));

    // Lists XML can carry stay XML.
    const QVariantMap plain{{QStringLiteral("k"), QStringLiteral("tab\there")}};
    // Frozen over the same path as before. The format follows the value being written and not what
    // the file held, so the file turns into XML.
    ASSERT_TRUE(FHFreezingValues::freezeToPath(QVariant(plain), path, false, &error)) << error.description.toStdString();
    EXPECT_TRUE(qmtest::readFile(path).startsWith("<?xml"));
}

TEST(FrozenValues, FreezingReplacesTheFileInsteadOfWritingThroughALink)
{
    const QVariant values[] = {
        qint64(5),          QStringLiteral("new text"), QByteArray("new bytes"), QDateTime::currentDateTime(),
        sampleImage(),      QVariant::fromValue(styled()), QVariantList{qint64(1)},
        QVariantMap{{QStringLiteral("k"), qint64(1)}},
    };
    qmtest::TempDir dir;
    int n = 0;
    for (const QVariant &value : values) {
        SCOPED_TRACE(n);
        for (const bool atomically : {false, true}) {
            // The counter and the flag make every name unique: the first value gives "v0-0.number"
            // and "v0-1.number".
            const QString path = dir.file(QStringLiteral("v%1-%2.%3").arg(n).arg(atomically).arg(frozenPathExtension(value)));
            const QString other = path + QStringLiteral(".other-holder");
            ASSERT_TRUE(qmtest::writeFile(path, "old content"));
            // Both names now lead to one inode, so bytes written through `path` would show up
            // under `other` as well.
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
            platform::Error error;
            ASSERT_TRUE(freezeToPath(value, path, atomically, &error)) << error.toString().toStdString();
            EXPECT_EQ(qmtest::readFile(other), QByteArray("old content"));
            // A different inode shows that `path` was given a new file, while the other name kept
            // the old one.
            EXPECT_NE(qmtest::inode(path), qmtest::inode(other));
        }
        ++n;
    }
}

TEST(FrozenValues, ErrorOutParameterPerKind)
{
    qmtest::TempDir dir;
    const QString missingFolder = dir.file(QStringLiteral("no-such-folder/"));
    // Filled with recognisable content, so that an error left alone can be told from one reset to
    // the empty state.
    const platform::Error untouched = platform::Error::make(QStringLiteral("untouched"), 99, QStringLiteral("-"));
    struct Case {
        QVariant value;
        // What a failed freeze does to the caller's error: fill it from the system, leave it as it
        // was, or reset it to an empty one.
        enum { Filled, Untouched, Reset } error;
    };
    // The kinds differ here and callers may see it: images and lists leave the error alone, a
    // dictionary resets it, and the others report the system's reason. An unchanged error is
    // therefore no sign of success; the return value decides.
    const Case cases[] = {
        {qint64(3), Case::Filled},
        {QStringLiteral("s"), Case::Filled},
        {QByteArray("d"), Case::Filled},
        {QDateTime::currentDateTime(), Case::Filled},
        {QVariant::fromValue(styled()), Case::Filled},
        {sampleImage(), Case::Untouched},
        {QVariantList{qint64(1)}, Case::Untouched},
        {QVariantMap{{QStringLiteral("k"), qint64(1)}}, Case::Reset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.metaType().name());
        platform::Error error = untouched;
        // The folder does not exist, so the write fails with ENOENT whatever the value is.
        EXPECT_FALSE(freezeToPath(c.value, missingFolder + QStringLiteral("x.") + frozenPathExtension(c.value), false,
                                  &error));
        if (c.error == Case::Filled) {
            EXPECT_EQ(error.domain, QStringLiteral("POSIX"));
            EXPECT_EQ(error.code, ENOENT);
        } else if (c.error == Case::Untouched) {
            EXPECT_EQ(error, untouched);
        } else {
            EXPECT_EQ(error, platform::Error{});
        }
        // A null error pointer is fine too.
        EXPECT_FALSE(freezeToPath(c.value, missingFolder + QStringLiteral("y"), true, nullptr));
    }

    // What cannot be frozen at all says so.
    platform::Error error;
    // A URL is no frozen kind. It has no extension, and freezing it fails with an error in the
    // freezing code's own domain, not POSIX, and leaves no file behind.
    EXPECT_TRUE(frozenPathExtension(QUrl(QStringLiteral("https://example.com"))).isEmpty());
    EXPECT_FALSE(freezeToPath(QUrl(QStringLiteral("https://example.com")), dir.file(QStringLiteral("u")), false, &error));
    EXPECT_EQ(error.domain, QString::fromLatin1(kErrorDomain));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("u"))));
}

TEST(FrozenValues, ThawFailuresPassTheReadErrorOnWhereTheKindDoes)
{
    qmtest::TempDir dir;
    // For these kinds the error from reading the file reaches the caller, so a missing file can be
    // recognised by its code.
    for (const char *extension : {"txt", "data", "number", "bool", "date", "plist"}) {
        SCOPED_TRACE(extension);
        platform::Error error;
        EXPECT_FALSE(FHThawFactory::thawFromPath(dir.file(QStringLiteral("missing.") + QLatin1String(extension)), &error)
                         .isValid());
        EXPECT_EQ(error.code, ENOENT);
    }
    // The archive kinds also give an invalid value for a missing file but leave the error empty,
    // so callers must test the value and not the error.
    for (const char *extension : {"nsimage", "as", "archive"}) {
        SCOPED_TRACE(extension);
        platform::Error error;
        EXPECT_FALSE(FHThawFactory::thawFromPath(dir.file(QStringLiteral("missing.") + QLatin1String(extension)), &error)
                         .isValid());
        EXPECT_EQ(error, platform::Error{});
    }
    // Garbage in an archive kind is nothing, not a crash.
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("junk.as")), "not an archive"));
    // Begins with the signature of a binary property list, so a look at the first bytes would
    // accept it and the parser itself has to cope with the rest.
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("junk.nsimage")), "bplist00junk"));
    EXPECT_FALSE(FHThawFactory::thawFromPath(dir.file(QStringLiteral("junk.as"))).isValid());
    EXPECT_FALSE(FHThawFactory::thawFromPath(dir.file(QStringLiteral("junk.nsimage"))).isValid());
    // Text that is no date fails with an error naming the file.
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("bad.date")), "last Tuesday"));
    platform::Error error;
    EXPECT_FALSE(FHThawFactory::thawFromPath(dir.file(QStringLiteral("bad.date")), &error).isValid());
    EXPECT_TRUE(error.description.contains(QStringLiteral("bad.date")));
}

// A hostile package may hold a FIFO (reading it would wait forever) or a sparse file
// far larger than memory (it costs nothing on disk): thawing either fails cleanly.
TEST(FrozenValues, FifosAndFilesLargerThanMemoryThawAsNothing)
{
    qmtest::TempDir dir;
    for (const char *extension : {"txt", "data", "number", "date", "plist", "as", "nsimage", "archive"}) {
        SCOPED_TRACE(extension);
        const QString fifo = dir.file(QStringLiteral("fifo.") + QLatin1String(extension));
        // Nobody opens the other end, so a plain blocking open for reading would hang the test
        // here instead of failing it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QVariant thawed = FHThawFactory::thawFromPath(fifo);
        // An archive may thaw as a wrapper even when nothing could be read. In that case the
        // object inside it must be invalid.
        if (const auto archived = FHFreezingObject<FHArchivedObject>(thawed)) {
            EXPECT_FALSE(archived->object().isValid());
        } else {
            EXPECT_FALSE(thawed.isValid());
        }
    }

    // Refused before anything is allocated, whatever the kernel would grant.
    for (const char *extension : {"txt", "data", "plist", "as", "nsimage", "archive"}) {
        SCOPED_TRACE(extension);
        const QString huge = dir.file(QStringLiteral("huge.") + QLatin1String(extension));
        ASSERT_TRUE(qmtest::writeFile(huge, QByteArray()));
        // Growing an empty file leaves a hole, so 4 TiB take up almost no disk space. The cast
        // comes before the shift because 4 << 40 does not fit in an int. File systems that refuse
        // such a size skip the rest of the test.
        if (::truncate(QFile::encodeName(huge).constData(), off_t(4) << 40) < 0)
            GTEST_SKIP() << "no sparse files of 4 TiB here";
        platform::Error error;
        const QVariant thawed = FHThawFactory::thawFromPath(huge, &error);
        if (const auto archived = FHFreezingObject<FHArchivedObject>(thawed)) {
            EXPECT_FALSE(archived->object().isValid());
        } else {
            EXPECT_FALSE(thawed.isValid());
            // Only the kinds that pass read errors on can show the reason, ENOMEM. The extension
            // is a plain C string, so it is compared by content and not with ==.
            if (qstrcmp(extension, "txt") == 0 || qstrcmp(extension, "data") == 0 || qstrcmp(extension, "plist") == 0) {
                EXPECT_EQ(error.code, ENOMEM);
            }
        }
        // Removed at once, so no more than one file of this size exists at a time.
        QFile::remove(huge);
    }
}
