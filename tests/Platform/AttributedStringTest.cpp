/*
 * Checks attributed strings from three sides: reading archives, editing runs and comparing the
 * values that runs carry. archiveWithRuns() builds keyed archives by hand, so that a test can feed
 * in run data that the class's own writer need not produce. The editing tests rest on one rule:
 * runs cover the text without gaps, and equal neighbours are one run unless they hold an
 * attachment. Tables, blocks and fonts have their own tests, because their equality and naming
 * decide which runs merge and how text looks.
 */
#include "Platform/AttributedString.h"

#include "Platform/KeyedArchive.h"
#include "StyledTextFixtures.h"

#include <gtest/gtest.h>
#include <random>

using namespace platform;

namespace {

// A reference to entry n of the "$objects" list, which is how objects in a keyed archive point at
// each other.
QVariant uid(quint64 n)
{
    return QVariant::fromValue(plist::Uid{n});
}

// An archived attributed string made by hand, as another program (or an attacker)
// would write it: `dictionaries` are the distinct attribute dictionaries and `info`
// the "NSAttributeInfo" runs.
QByteArray archiveWithRuns(const QString &text, const QList<QVariantMap> &dictionaries, const QByteArray &info)
{
    const QVariantMap arrayClass{{QStringLiteral("$classname"), QStringLiteral("NSArray")},
                                 {QStringLiteral("$classes"), QVariantList{QStringLiteral("NSArray"), QStringLiteral("NSObject")}}};
    const QVariantMap dictionaryClass{
        {QStringLiteral("$classname"), QStringLiteral("NSDictionary")},
        {QStringLiteral("$classes"), QVariantList{QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}}};
    const QVariantMap stringClass{
        {QStringLiteral("$classname"), QStringLiteral("NSAttributedString")},
        {QStringLiteral("$classes"), QVariantList{QStringLiteral("NSAttributedString"), QStringLiteral("NSObject")}}};

    // 1 string object, 2 its class, 3 text, 4 dictionary list, 5 info, 6 array class,
    // 7 dictionary class, then per dictionary its object and its values.
    QVariantList objects{QStringLiteral("$null"),
                         QVariantMap{{QStringLiteral("$class"), uid(2)},
                                     {QStringLiteral("NSString"), uid(3)},
                                     {QStringLiteral("NSAttributes"), uid(4)},
                                     {QStringLiteral("NSAttributeInfo"), uid(5)}},
                         stringClass,
                         text,
                         QVariant(),
                         info,
                         arrayClass,
                         dictionaryClass};
    // Collects where each dictionary lands in the object list. Entry 4 was left empty above
    // because this list is complete only after the loop.
    QVariantList dictionaryRefs;
    for (const QVariantMap &dictionary : dictionaries) {
        // Eight fixed entries come first, so the first dictionary sits at 8. With one attribute
        // its key is 9 and its value 10, and the next dictionary starts at 11.
        const quint64 at = quint64(objects.size());
        dictionaryRefs.append(uid(at));
        // Holds the place of the dictionary while its keys and values are appended behind it. It
        // is filled in by index afterwards.
        objects.append(QVariant());
        QVariantList keys, values;
        for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
            // The reference is taken before the append, while the size of the list is still the
            // index the new entry will get.
            keys.append(uid(quint64(objects.size())));
            objects.append(it.key());
            values.append(uid(quint64(objects.size())));
            objects.append(it.value());
        }
        objects[qsizetype(at)] = QVariantMap{{QStringLiteral("$class"), uid(7)},
                                             {QStringLiteral("NS.keys"), keys},
                                             {QStringLiteral("NS.objects"), values}};
    }
    // The order of the references matters: a run names its dictionary by position in this list.
    objects[4] = QVariantMap{{QStringLiteral("$class"), uid(6)}, {QStringLiteral("NS.objects"), dictionaryRefs}};
    const QVariantMap archive{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                              {QStringLiteral("$version"), qint64(100000)},
                              {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
                              {QStringLiteral("$objects"), objects}};
    return plist::write(archive, plist::Format::Binary, true);
}

const QVariantMap kBold{{QStringLiteral("Bold"), true}};
const QVariantMap kItalic{{QStringLiteral("Italic"), true}};
const QVariantMap kBoldFont = qmtest::styles::helvetica(true);
const QVariantMap kRed = qmtest::styles::colour(Qt::red);

}  // namespace

TEST(AttributedString, RunsFromAnotherWriterAreMergedAndChecked)
{
    // Runs of 2, 0, 3 and 1 units: the empty run goes, equal neighbours merge.
    const QString text = QStringLiteral("ab\U0001F600de");  // the emoji is two units
    const QByteArray info("\x02\x00\x00\x01\x03\x00\x01\x01", 8);
    QString why;
    const std::optional<AttributedString> string = AttributedString::unarchive(archiveWithRuns(text, {kBold, kItalic}, info), &why);
    ASSERT_TRUE(string) << why.toStdString();
    EXPECT_EQ(string->string(), text);
    // The empty run disappears, which makes the runs of 2 and 3 units neighbours with equal
    // attributes. They join to 5 units, and the last unit stays italic. Positions count UTF-16
    // units, so the emoji takes two of the six.
    EXPECT_EQ(string->runs(), (QList<AttributedString::Run>{{0, 5, kBold}, {5, 1, kItalic}}));

    // Each case breaks one rule for a text of 6 units with 2 dictionaries: a run may not pass the
    // end, must name a dictionary that exists, the runs together must cover the whole text, and no
    // run may be cut short.
    const struct {
        QByteArray info;
        const char *reason;
    } damaged[] = {
        {QByteArray("\x07\x00", 2), "runs past the end"},
        {QByteArray("\x02\x05", 2), "names attribute dictionary 5 of 2"},
        {QByteArray("\x02\x00\x01\x01", 4), "covers 3 of 6 characters"},
        {QByteArray("\x02", 1), "ends inside a run"},
    };
    for (const auto &c : damaged) {
        // Emptied so that the reason left by the previous case cannot satisfy the check.
        why.clear();
        EXPECT_FALSE(AttributedString::unarchive(archiveWithRuns(text, {kBold, kItalic}, c.info), &why));
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
    }
}

TEST(AttributedString, ATextOfVeryManyRunsDecodesInOnePass)
{
    // One run per character, alternating: each run used to be applied to the whole
    // run list, so an archive of a few hundred kilobytes took many minutes.
    constexpr int kRuns = 250000;
    const QString text(kRuns, QLatin1Char('x'));
    QByteArray info;
    // Each run is a length of 1 followed by dictionary 0 or 1 in turn. Neighbours always differ,
    // so nothing merges and all 250,000 runs must survive.
    for (int i = 0; i < kRuns; ++i)
        info.append(char(1)).append(char(i % 2));
    QString why;
    const std::optional<AttributedString> string = AttributedString::unarchive(archiveWithRuns(text, {kBold, kItalic}, info), &why);
    ASSERT_TRUE(string) << why.toStdString();
    ASSERT_EQ(string->runs().size(), kRuns);
    EXPECT_EQ(string->runs().first(), (AttributedString::Run{0, 1, kBold}));
    EXPECT_EQ(string->runs().last(), (AttributedString::Run{kRuns - 1, 1, kItalic}));
    // Odd positions use the second dictionary, so 12345 is italic, as is the last character at
    // 249,999.
    EXPECT_EQ(string->attributesAtIndex(12345), kItalic);
}

TEST(AttributedString, StoredTablesAndNestingBeyondAnyRealTextAreRefused)
{
    const TextTable table = [] {
        TextTable::Properties properties;
        properties.numberOfColumns = 3;
        return TextTable(properties);
    }();
    // Builds a paragraph style whose only block is one cell of the shared three-column table.
    // Position and spans are passed on as given, even impossible ones.
    const auto cell = [&](qint64 row, qint64 rowSpan, qint64 column, qint64 columnSpan) {
        ParagraphStyle style;
        style.textBlocks = {TextBlock::tableCell(table, row, rowSpan, column, columnSpan)};
        return style;
    };
    // Repeats lists and blocks to reach a given depth; each entry in "textLists" or "textBlocks"
    // is one level of nesting.
    const auto nested = [](qsizetype lists, qsizetype blocks) {
        ParagraphStyle style;
        style.textLists = QList<TextList>(lists, TextList{QStringLiteral("{disc}")});
        for (qsizetype i = 0; i < blocks; ++i)
            style.textBlocks.append(TextBlock());
        return style;
    };
    // Unlike cell(), this makes a table of its own, because here the column count is the value
    // being tested.
    const auto columns = [](qint64 count) {
        TextTable::Properties properties;
        properties.numberOfColumns = count;
        ParagraphStyle style;
        style.textBlocks = {TextBlock::tableCell(TextTable(properties), 0, 1, 0, 1)};
        return style;
    };
    constexpr qint64 kHuge = std::numeric_limits<qint64>::max();
    // The limits are tested from both sides: 1,000,000 is read and 1,000,001 refused, 100 levels
    // are read and 101 refused. Spans must be at least 1, while rows and columns may be 0. A
    // refusal quotes the archive key and the value found.
    const struct {
        const char *name;
        ParagraphStyle style;
        const char *refusal;  // none: read back
    } cases[] = {
        {"the largest table there can be", cell(1'000'000, 1'000'000, 1'000'000, 1'000'000), nullptr},
        {"lists and blocks 100 deep", nested(100, 100), nullptr},
        {"a column at the end of the numbers", cell(0, 1, kHuge, 1), "\"NSColNum\" is 9223372036854775807"},
        {"a negative row", cell(-1, 1, 0, 1), "\"NSRowNum\" is -1"},
        {"a row span of none", cell(0, 0, 0, 1), "\"NSRowSpan\" is 0"},
        {"a column span past a million", cell(0, 1, 0, 1'000'001), "\"NSColSpan\" is 1000001"},
        {"a negative number of columns", columns(-3), "\"NSNumCols\" is -3"},
        {"lists 101 deep", nested(101, 0), "\"NSTextLists\" nests 101 deep"},
        {"blocks 10,000 deep", nested(0, 10000), "\"NSTextBlocks\" nests 10000 deep"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const AttributedString text(QStringLiteral("x"), {{kParagraphStyleAttributeName, QVariant::fromValue(c.style)}});
        // Writing does not apply the limits, so even the impossible styles give an archive. The
        // refusal has to come from unarchive().
        const QByteArray archive = text.archive();
        ASSERT_FALSE(archive.isEmpty());
        QString why;
        const std::optional<AttributedString> read = AttributedString::unarchive(archive, &why);
        if (!c.refusal) {
            ASSERT_TRUE(read) << why.toStdString();
            const ParagraphStyle style = read->attribute(kParagraphStyleAttributeName, 0).value<ParagraphStyle>();
            EXPECT_EQ(style.textLists.size(), c.style.textLists.size());
            ASSERT_EQ(style.textBlocks.size(), c.style.textBlocks.size());
            // Calls first() on the blocks, so a case that is expected to be read back must have at
            // least one block.
            EXPECT_EQ(style.textBlocks.first().properties().columnSpan, c.style.textBlocks.first().columnSpan());
        } else {
            EXPECT_FALSE(read);
            EXPECT_TRUE(why.contains(QLatin1String(c.refusal))) << why.toStdString();
        }
    }
}

TEST(AttributedString, EditsSplitAndMergeRuns)
{
    AttributedString text(QStringLiteral("Hello world"));
    text.addAttribute(kForegroundColorAttributeName, QColor(Qt::red), 3, 5);  // "lo wo"
    text.addAttribute(kFontAttributeName, kBoldFont.value(kFontAttributeName), 0, 5);
    // The colour covers 3 to 7 and the font 0 to 4, so the text splits at 3, 5 and 8. Only the
    // stretch from 3 to 4 has both attributes.
    EXPECT_EQ(text.runs(), (QList<AttributedString::Run>{{0, 3, kBoldFont},
                                                         {3, 2, QVariantMap{{kFontAttributeName, kBoldFont.value(kFontAttributeName)},
                                                                            {kForegroundColorAttributeName, QColor(Qt::red)}}},
                                                         {5, 3, kRed},
                                                         {8, 3, {}}}));
    // With the colour gone, the first two runs are equal and so are the last two, and four runs
    // become two.
    text.removeAttribute(kForegroundColorAttributeName, 0, text.length());
    EXPECT_EQ(text.runs(), (QList<AttributedString::Run>{{0, 5, kBoldFont}, {5, 6, {}}}));
    EXPECT_EQ(text.runIndexAt(4), 0);
    EXPECT_EQ(text.runIndexAt(5), 1);
    // The text has 11 units, so 11 is just past the end and belongs to no run. Inside the text, a
    // run's end index already belongs to the next run: 4 is in the first, 5 in the second.
    EXPECT_EQ(text.runIndexAt(11), -1);
    EXPECT_EQ(text.attribute(kFontAttributeName, 2), kBoldFont.value(kFontAttributeName));

    const AttributedString middle = text.attributedSubstring(3, 4);
    EXPECT_EQ(middle.string(), QStringLiteral("lo w"));
    // Run positions in a substring start again at 0: units 3 and 4 of the original become {0, 2},
    // units 5 and 6 become {2, 2}.
    EXPECT_EQ(middle.runs(), (QList<AttributedString::Run>{{0, 2, kBoldFont}, {2, 2, {}}}));

    // Equal neighbours merge on append; attachments never do.
    AttributedString joined(QStringLiteral("ab"), kRed);
    joined.append(QStringLiteral("cd"), kRed);
    // Both appended characters get this same dictionary, so only the rule for attachments can keep
    // them in separate runs.
    const QVariantMap picture{{kAttachmentAttributeName, QVariant::fromValue(TextAttachment{})}};
    joined.append(QString(kAttachmentCharacter), picture);
    joined.append(QString(kAttachmentCharacter), picture);
    EXPECT_EQ(joined.runs(), (QList<AttributedString::Run>{{0, 4, kRed}, {4, 1, picture}, {5, 1, picture}}));

    // A copy is a snapshot: changing the original leaves it alone.
    const AttributedString snapshot = joined;
    joined.setAttributes({}, 0, joined.length());
    EXPECT_EQ(snapshot.runs().first(), (AttributedString::Run{0, 4, kRed}));
}

TEST(AttributedString, EditsAgreeWithAttributesKeptPerCharacter)
{
    // Random edits and appends, checked against the plainest model: a dictionary per
    // character, neighbours merged unless they hold an attachment.
    const QVariantMap picture{{kAttachmentAttributeName, QVariant::fromValue(TextAttachment{})}};
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    // The seed is fixed and the standard defines the output of mt19937, so a failure at some step
    // can be repeated exactly.
    std::mt19937 random(20261217);
    // Gives a number from 0 to n - 1. n must be above zero, since it is used as a divisor.
    auto below = [&](qsizetype n) { return qsizetype(random() % quint32(n)); };

    AttributedString text;
    QList<QVariantMap> perCharacter;
    // Appends to the string and to the model together. Every change has to be made on both sides,
    // or the comparison after the step fails.
    auto append = [&](const QString &string, const QVariantMap &attributes) {
        text.append(string, attributes);
        for (qsizetype i = 0; i < string.size(); ++i)
            perCharacter.append(attributes);
    };
    append(QStringLiteral("opening "), kRed);
    for (int step = 0; step < 3000; ++step) {
        const qsizetype size = perCharacter.size();
        // Ranges from -2 to size + 1, and the length below from -1 to 10, so some edits start
        // outside the text, run past its end or have no extent.
        const qsizetype location = below(size + 4) - 2;  // now and then outside the text
        const qsizetype length = below(12) - 1;
        // The model clamps the start first and then the length. A start of -2 with length 5
        // therefore touches 0 to 4 in a longer text: the part before the text does not shorten the
        // edit. The calls below pass the raw values, so AttributedString has to clamp in the same
        // way.
        const qsizetype from = qBound(qsizetype(0), location, size);
        const qsizetype to = from + qBound(qsizetype(0), length, size - from);
        const QColor colour = colours.at(below(colours.size()));
        switch (below(6)) {
        case 0:
            append(QString(kAttachmentCharacter), picture);
            break;
        case 1:
            append(QStringLiteral("word "), below(2) ? kBoldFont : QVariantMap());
            break;
        case 2:
            text.addAttribute(kForegroundColorAttributeName, colour, location, length);
            for (qsizetype i = from; i < to; ++i)
                perCharacter[i].insert(kForegroundColorAttributeName, colour);
            break;
        case 3:
            text.removeAttribute(kForegroundColorAttributeName, location, length);
            for (qsizetype i = from; i < to; ++i)
                perCharacter[i].remove(kForegroundColorAttributeName);
            break;
        // Takes both 4 and 5, so replacing all attributes comes up twice as often as each other
        // edit. It also wipes attachments in the range, after which those characters may merge
        // again.
        default:
            text.setAttributes(kBoldFont, location, length);
            for (qsizetype i = from; i < to; ++i)
                perCharacter[i] = kBoldFont;
            break;
        }
        // Rebuilds the runs from nothing after each step, so the expected value cannot inherit an
        // error from an earlier merge.
        QList<AttributedString::Run> expected;
        for (qsizetype i = 0; i < perCharacter.size(); ++i) {
            const QVariantMap &attributes = perCharacter.at(i);
            // Testing only the current character for an attachment is enough, because the run
            // before it has just been found to have equal attributes.
            if (!expected.isEmpty() && expected.last().attributes == attributes &&
                !attributes.contains(kAttachmentAttributeName))
                ++expected.last().length;
            else
                expected.append({i, 1, attributes});
        }
        ASSERT_EQ(text.runs(), expected) << "after step " << step;
    }
}

TEST(AttributedString, TablesAndBlocksHaveIdentity)
{
    const TextTable table;
    const TextTable sameProperties;
    // Two tables with the same properties are still two tables; likewise two cells at the same
    // place in one table are two blocks.
    EXPECT_FALSE(table == sameProperties);
    const TextBlock a = TextBlock::tableCell(table, 0, 1, 0, 1);
    const TextBlock b = TextBlock::tableCell(table, 0, 1, 0, 1);
    EXPECT_FALSE(a == b);
    // Both blocks lead back to a table equal to the original, so identity survives being stored in
    // a block.
    EXPECT_TRUE(*a.table() == *b.table());

    // Two cells of equal look in a row stay two runs.
    ParagraphStyle first, second;
    first.textBlocks = {a};
    second.textBlocks = {b};
    AttributedString text(QStringLiteral("A\n"), {{kParagraphStyleAttributeName, QVariant::fromValue(first)}});
    text.append(QStringLiteral("B\n"), {{kParagraphStyleAttributeName, QVariant::fromValue(second)}});
    // If blocks were compared by their properties, these two paragraphs would merge into one run
    // and the border between the cells would be lost.
    EXPECT_EQ(text.runs().size(), 2);
}

TEST(AttributedString, FontsKnownOnlyByPostScriptName)
{
    const struct {
        const char *name;
        QString family;
        bool bold, italic;
    } cases[] = {
        {"Helvetica", QStringLiteral("Helvetica"), false, false},
        {"Helvetica-Bold", QStringLiteral("Helvetica"), true, false},
        {"Georgia-BoldItalic", QStringLiteral("Georgia"), true, true},
        {"Courier-Oblique", QStringLiteral("Courier"), false, true},
    };
    for (const auto &c : cases) {
        // Family and style are worked out from the name alone: the part before the hyphen is the
        // family, and the rest is searched for bold, italic or oblique.
        const Font font = Font::fromPostScriptName(QLatin1String(c.name), 14);
        EXPECT_EQ(font.familyName, c.family) << c.name;
        EXPECT_EQ(font.bold, c.bold) << c.name;
        EXPECT_EQ(font.italic, c.italic) << c.name;
        // Italic counts 1 and bold 2, so Georgia-BoldItalic has traits 3.
        EXPECT_EQ(font.traits(), (c.italic ? 1 : 0) | (c.bold ? 2 : 0)) << c.name;
    }
    // Whoever knows the faces answers first.
    Font::setFaceResolver([](const QString &name) -> std::optional<Font::Face> {
        if (name == QLatin1String("ArialMT"))
            return Font::Face{QStringLiteral("Arial"), false, false};
        // An empty answer hands the name back to the ordinary rules, which is how "Arial-BoldMT"
        // below still gets the family "Arial".
        return std::nullopt;
    });
    EXPECT_EQ(Font::fromPostScriptName(QStringLiteral("ArialMT"), 12).familyName, QStringLiteral("Arial"));
    EXPECT_EQ(Font::fromPostScriptName(QStringLiteral("Arial-BoldMT"), 12).familyName, QStringLiteral("Arial"));
    // The resolver is shared by all fonts, so it is removed again; left in place, it would change
    // results in tests that run later.
    Font::setFaceResolver({});
}
