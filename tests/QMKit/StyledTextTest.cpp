/*
 * Covers styled text from the bottom up: attributed strings and their runs, the value that wraps
 * one and keeps it in a file, and the attachments inside it. The string tests check that runs
 * split, merge and stay separate as they should, partly against a simple model driven by random
 * edits. The QMStyledText tests follow a value through copying, freezing and thawing, including a
 * file that cannot be read. The attachment tests deal with sizes, scaling, and a cached export
 * that copies share as long as their attributes agree.
 */
#include "QMMediaAttributes.h"
#include "QMStyledText.h"
#include "QMTextAttachment.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include "Platform/AttributedString.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace platform;

namespace {

// Holds the font and nothing else, which the run comparisons below rely on when they build the
// same dictionary by adding a single attribute.
const QVariantMap kBold = qmtest::styles::helvetica(true);
const QVariantMap kRed = qmtest::styles::colour(Qt::red);

}  // namespace

TEST(StyledString, EditsSplitAndMergeRuns)
{
    AttributedString text(QStringLiteral("Hello world"));
    text.addAttribute(kForegroundColorAttributeName, QColor(Qt::red), 3, 5);  // "lo wo"
    // The font covers 0 to 5 and the colour 3 to 8, so the text falls into four runs that start at
    // 0, 3, 5 and 8.
    text.addAttribute(kFontAttributeName, kBold.value(kFontAttributeName), 0, 5);
    EXPECT_EQ(text.runs(), (QList<AttributedString::Run>{{0, 3, kBold},
                                                         {3, 2, QVariantMap{{kFontAttributeName, kBold.value(kFontAttributeName)},
                                                                            {kForegroundColorAttributeName, QColor(Qt::red)}}},
                                                         {5, 3, kRed},
                                                         {8, 3, {}}}));
    // Without the colour, the first two runs are both just bold and the last two both plain, so
    // four runs must shrink to two.
    text.removeAttribute(kForegroundColorAttributeName, 0, text.length());
    EXPECT_EQ(text.runs(), (QList<AttributedString::Run>{{0, 5, kBold}, {5, 6, {}}}));
    EXPECT_EQ(text.runIndexAt(4), 0);
    EXPECT_EQ(text.runIndexAt(5), 1);
    // 11 is the length of the text. The position after the last character belongs to no run and
    // gives -1.
    EXPECT_EQ(text.runIndexAt(11), -1);
    EXPECT_EQ(text.attribute(kFontAttributeName, 2), kBold.value(kFontAttributeName));

    // Characters 3 to 6 straddle the border at 5. The part's runs are counted from its own start,
    // so the border moves to 2.
    const AttributedString middle = text.attributedSubstring(3, 4);
    EXPECT_EQ(middle.string(), QStringLiteral("lo w"));
    EXPECT_EQ(middle.runs(), (QList<AttributedString::Run>{{0, 2, kBold}, {2, 2, {}}}));

    // Equal neighbours merge on append; attachments never do.
    AttributedString joined(QStringLiteral("ab"), kRed);
    joined.append(QStringLiteral("cd"), kRed);
    // The same value is used for both appends below, so the runs stay apart because they hold an
    // attachment and not because they differ.
    const QVariantMap picture{{kAttachmentAttributeName, QVariant::fromValue(QMTextAttachment())}};
    joined.append(QString(kAttachmentCharacter), picture);
    joined.append(QString(kAttachmentCharacter), picture);
    EXPECT_EQ(joined.runs(), (QList<AttributedString::Run>{{0, 4, kRed}, {4, 1, picture}, {5, 1, picture}}));

    // A copy is a snapshot: changing the original leaves it alone.
    const AttributedString snapshot = joined;
    // Replaces the attributes over the whole length, which would show in the copy if the two still
    // shared their runs.
    joined.setAttributes({}, 0, joined.length());
    EXPECT_EQ(snapshot.runs().first(), (AttributedString::Run{0, 4, kRed}));
}

TEST(StyledString, EditsAgreeWithAttributesKeptPerCharacter)
{
    // Random edits and appends, checked against the plainest model: a dictionary per
    // character, neighbours merged unless they hold an attachment.
    const QVariantMap picture{{kAttachmentAttributeName, QVariant::fromValue(QMTextAttachment())}};
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    // A fixed seed gives the same edits on each run, so a step number from a failure can be
    // reproduced.
    std::mt19937 random(20261217);
    // Gives 0 to n - 1; n must be above 0, as it is the divisor.
    auto below = [&](qsizetype n) { return qsizetype(random() % quint32(n)); };

    AttributedString text;
    // The model: one dictionary for each character, so its size is also the length of the text.
    QList<QVariantMap> perCharacter;
    // Changes the text and the model together. Appending to only one of them would shift the later
    // comparisons.
    auto append = [&](const QString &string, const QVariantMap &attributes) {
        text.append(string, attributes);
        for (qsizetype i = 0; i < string.size(); ++i)
            perCharacter.append(attributes);
    };
    append(QStringLiteral("opening "), kRed);
    for (int step = 0; step < 3000; ++step) {
        const qsizetype size = perCharacter.size();
        const qsizetype location = below(size + 4) - 2;  // now and then outside the text
        // Ranges from -1 to 10, so negative and empty lengths turn up as well.
        const qsizetype length = below(12) - 1;
        // Repeats in the model how out-of-range edits must behave. With a size of 8, location -2
        // and length 5 affect 0 to 5: the start moves to 0 and the length is not shortened.
        // Location 9 is moved to 8 and affects nothing.
        const qsizetype from = qBound(qsizetype(0), location, size);
        const qsizetype to = from + qBound(qsizetype(0), length, size - from);
        const QColor colour = colours.at(below(colours.size()));
        // Values 4 and 5 both reach the default branch, so replacing the attributes is drawn twice
        // as often as each other edit.
        switch (below(6)) {
        case 0:
            append(QString(kAttachmentCharacter), picture);
            break;
        case 1:
            append(QStringLiteral("word "), below(2) ? kBold : QVariantMap());
            break;
        case 2:
            // Gets the raw location and length, not the bounded ones, so that the string has to do
            // its own bounding.
            text.addAttribute(kForegroundColorAttributeName, colour, location, length);
            for (qsizetype i = from; i < to; ++i)
                perCharacter[i].insert(kForegroundColorAttributeName, colour);
            break;
        case 3:
            text.removeAttribute(kForegroundColorAttributeName, location, length);
            for (qsizetype i = from; i < to; ++i)
                perCharacter[i].remove(kForegroundColorAttributeName);
            break;
        default:
            // Replaces the whole dictionary. An attachment character in the range loses its
            // attachment and may then merge with its neighbours.
            text.setAttributes(kBold, location, length);
            for (qsizetype i = from; i < to; ++i)
                perCharacter[i] = kBold;
            break;
        }
        // Built anew from the model at each step, so a wrong merge in an earlier step cannot hide
        // in the expectation.
        QList<AttributedString::Run> expected;
        for (qsizetype i = 0; i < perCharacter.size(); ++i) {
            const QVariantMap &attributes = perCharacter.at(i);
            // Looking at the current character is enough, because equal dictionaries mean that the
            // previous one holds an attachment too.
            if (!expected.isEmpty() && expected.last().attributes == attributes &&
                !attributes.contains(kAttachmentAttributeName))
                ++expected.last().length;
            else
                expected.append({i, 1, attributes});
        }
        // Stops at the first difference, since later steps would only repeat it.
        ASSERT_EQ(text.runs(), expected) << "after step " << step;
    }
}

TEST(StyledString, TablesAndBlocksHaveIdentity)
{
    const TextTable table;
    const TextTable sameProperties;
    // Tables made alike are still different tables; comparing properties would join two
    // neighbouring tables into one.
    EXPECT_FALSE(table == sameProperties);
    const TextBlock a = TextBlock::tableCell(table, 0, 1, 0, 1);
    const TextBlock b = TextBlock::tableCell(table, 0, 1, 0, 1);
    EXPECT_FALSE(a == b);
    // Both cells were made from one table and still lead back to that same table, although the
    // cells themselves differ.
    EXPECT_TRUE(*a.table() == *b.table());

    // Two cells of equal look in a row stay two runs.
    ParagraphStyle first, second;
    first.textBlocks = {a};
    second.textBlocks = {b};
    AttributedString text(QStringLiteral("A\n"), {{kParagraphStyleAttributeName, QVariant::fromValue(first)}});
    text.append(QStringLiteral("B\n"), {{kParagraphStyleAttributeName, QVariant::fromValue(second)}});
    // Runs merge when their attributes are equal, so the identity of the blocks is what keeps the
    // two cells from flowing together.
    EXPECT_EQ(text.runs().size(), 2);
}

// With no resolver set, family and traits are read from the name: the part before the hyphen and
// the words after it. Oblique counts as italic.
TEST(StyledString, FontsKnownOnlyByPostScriptName)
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
        const Font font = Font::fromPostScriptName(QLatin1String(c.name), 14);
        EXPECT_EQ(font.familyName, c.family) << c.name;
        EXPECT_EQ(font.bold, c.bold) << c.name;
        EXPECT_EQ(font.italic, c.italic) << c.name;
        // Italic is worth 1 and bold 2, so Georgia-BoldItalic gives 3.
        EXPECT_EQ(font.traits(), (c.italic ? 1 : 0) | (c.bold ? 2 : 0)) << c.name;
    }
    // Whoever knows the faces answers first.
    Font::setFaceResolver([](const QString &name) -> std::optional<Font::Face> {
        // Knows a single name. For others it returns no value, and the font then falls back to
        // reading the name, as the second check below shows.
        if (name == QLatin1String("ArialMT"))
            return Font::Face{QStringLiteral("Arial"), false, false};
        return std::nullopt;
    });
    EXPECT_EQ(Font::fromPostScriptName(QStringLiteral("ArialMT"), 12).familyName, QStringLiteral("Arial"));
    EXPECT_EQ(Font::fromPostScriptName(QStringLiteral("Arial-BoldMT"), 12).familyName, QStringLiteral("Arial"));
    // The resolver applies to the whole process, so leaving it set would change what other tests
    // get.
    Font::setFaceResolver({});
}

TEST(StyledText, KindsAndFrozenForms)
{
    qmtest::TempDir dir;
    const AttributedString string(QStringLiteral("Body text"), kBold);

    // A styled string.
    const QMStyledTextPtr styled = QMStyledText::styledTextWithAttributedString(string);
    EXPECT_TRUE(styled->isAttributedString());
    EXPECT_FALSE(styled->isHTMLPackage());
    EXPECT_EQ(styled->frozenPathExtension(), QStringLiteral("as"));
    EXPECT_EQ(styled->length(), 9);
    // The value has a backing file of its own, although nothing here has frozen it to a path.
    EXPECT_TRUE(QFileInfo(styled->path()).isFile());
    EXPECT_EQ(QMStyledText::freezeThawDefaultSupportedPathExtensions(), (QStringList{QStringLiteral("as"), QStringLiteral("htmld")}));

    // Its copy has a backing file of its own and the same content.
    const QMStyledTextPtr copy = styled->copy();
    EXPECT_NE(copy->path(), styled->path());
    EXPECT_EQ(copy->attributedString(), string);
    // Equality goes by the object and not by its content: a copy with the same text is not equal,
    // the object itself is.
    EXPECT_FALSE(copy->isEqual(*styled));
    EXPECT_TRUE(styled->isEqual(*styled));
    // Changes the copy after both have a file, which would reach the original if they shared one.
    copy->setAttributedString(AttributedString(QStringLiteral("changed")));
    EXPECT_EQ(styled->attributedString(), string);

    // The empty value.
    const QMStyledText empty;
    // A value of neither kind has no length, extension or path, and callers can ask for these
    // without an error.
    EXPECT_EQ(empty.length(), 0);
    EXPECT_TRUE(empty.frozenPathExtension().isEmpty());
    EXPECT_TRUE(empty.path().isEmpty());
    Error error;
    // Freezing a value that holds nothing reports failure and must not leave a file at the
    // destination, which a later thaw would take for stored text.
    EXPECT_FALSE(const_cast<QMStyledText &>(empty).freezeToPath(dir.file(QStringLiteral("Empty.as")), true, &error));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("Empty.as"))));
    EXPECT_TRUE(empty.copy()->frozenPathExtension().isEmpty());

    // An HTML package, read from its frozen folder.
    const QString folder = dir.file(QStringLiteral("Sidebar.htmld"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(qmtest::writeFile(folder + QStringLiteral("/index.html"), "<p>Hello</p>"));
    // The folder's extension decides the kind: htmld is read as a package, as is for a styled
    // string.
    const QMStyledTextPtr package = QMStyledText::thawFromPath(folder, &error);
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->isHTMLPackage());
    EXPECT_EQ(package->frozenPathExtension(), QStringLiteral("htmld"));
    // Counts the markup of index.html too: <p> is 3, Hello 5 and </p> 4, together 12.
    EXPECT_EQ(package->length(), 12);
    try {
        package->attributedString();
        // Reached only when the call returns normally, so a missing exception fails the test.
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.name(), QMStyledText::kObjectNotAvailableException);
        EXPECT_EQ(e.reason(), QStringLiteral("-[QMStyledText attributedString] invoked when styled text contains FHHTMLPackage"));
    }
    // Giving a package value a styled string makes it a styled string.
    package->setAttributedString(string);
    // The kind follows the last content set, so a value that began as a package can be read as a
    // string without an exception.
    EXPECT_TRUE(package->isAttributedString());
    EXPECT_EQ(package->attributedString(), string);

    // Other extensions, and missing files, thaw to nothing.
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("Body.txt")), "text"));
    EXPECT_FALSE(QMStyledText::thawFromPath(dir.file(QStringLiteral("Body.txt")), &error));
    EXPECT_FALSE(QMStyledText::thawFromPath(dir.file(QStringLiteral("Missing.as")), &error));
}

TEST(StyledText, AStoredFileThatCannotBeReadIsAnErrorNotAnEmptyText)
{
    qmtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("Broken.as"));
    ASSERT_TRUE(qmtest::writeFile(path, "not an archive"));
    // Thawing succeeds because the content is not parsed yet. The fault shows only when the string
    // is asked for, so callers must expect the exception there.
    const QMStyledTextPtr text = QMStyledText::thawFromPath(path, nullptr);
    ASSERT_TRUE(text);
    EXPECT_THROW(text->attributedString(), Exception);
    Error error;
    // Writing the text elsewhere fails as well, and does not put an empty text in the new place.
    EXPECT_FALSE(text->freezeToPath(dir.file(QStringLiteral("Copy.as")), true, &error));
    // The stored bytes must survive the failed read and the failed freeze, since they are the only
    // copy of the user's text.
    EXPECT_EQ(qmtest::readFile(path), QByteArray("not an archive"));

    // A copy (a blog entry's setter stores one) neither fails nor loses the file.
    QMStyledTextPtr copy;
    ASSERT_NO_THROW(copy = text->copy());
    ASSERT_TRUE(copy->isAttributedString());
    EXPECT_NE(copy->path(), path);
    // The copy carries the bytes over unread, so a damaged text stays as it was and is not
    // replaced by an empty one.
    EXPECT_EQ(qmtest::readFile(copy->path()), QByteArray("not an archive"));
    EXPECT_EQ(qmtest::readFile(path), QByteArray("not an archive"));
}

TEST(TextAttachment, DefaultAttributes)
{
    const QMTextAttachment none;
    // The defaults do not include the original size, because there is no image to measure.
    EXPECT_EQ(none.mediaAttributes().size(), 12);
    EXPECT_FALSE(none.mediaAttributes().contains(QMMediaAttributes::kOriginalWidth));
    EXPECT_TRUE(none.image().isNull());

    const QMTextAttachment undecodable(FileWrapper::regularFile("%PDF-1.4 not an image", QStringLiteral("notes.pdf")));
    // A file that is no image keeps the 12 defaults and raises no error.
    EXPECT_EQ(undecodable.mediaAttributes().size(), 12);

    const QMTextAttachment picture(FileWrapper::regularFile(qmtest::pngBytes(64, 48), QStringLiteral("p.png")));
    // The 12 defaults plus the original width and height taken from the decoded picture.
    EXPECT_EQ(picture.mediaAttributes().size(), 14);
    EXPECT_EQ(picture.mediaAttributes().value(QMMediaAttributes::kOriginalWidth), QVariant(qint64(64)));
    EXPECT_EQ(picture.mediaAttributes().value(QMMediaAttributes::kOriginalHeight), QVariant(qint64(48)));
    // No width has been set, so the original width answers in its place.
    EXPECT_EQ(picture.mediaAttributesWidth(), QVariant(qint64(64)));
    EXPECT_EQ(picture.image().size(), QSize(64, 48));

    // A folder gives no image.
    const QMTextAttachment folder(FileWrapper::directory({}, QStringLiteral("x.htmld")));
    EXPECT_TRUE(folder.image().isNull());
}

TEST(TextAttachment, ResizeBookkeeping)
{
    QMTextAttachment plain(FileWrapper::regularFile(qmtest::pngBytes(10, 10), QStringLiteral("a.png")));
    // Nobody has given this picture a width, so only the original size and the scale are updated
    // and no width appears.
    plain.updateImageSize(QSizeF(5, 4), 1.0);
    EXPECT_EQ(plain.mediaAttributes().value(QMMediaAttributes::kOriginalWidth), QVariant(5.0));
    EXPECT_EQ(plain.mediaAttributes().value(QMMediaAttributes::kOriginalHeight), QVariant(4.0));
    EXPECT_EQ(plain.mediaAttributes().value(QMMediaAttributes::kScale), QVariant(1.0));
    EXPECT_FALSE(plain.mediaAttributes().contains(QMMediaAttributes::kWidth));

    QMTextAttachment sized = plain;
    sized.setMediaAttributesWidth(200.0);
    sized.setCachedImage("old export");
    // Here a width was set, so the new 8 replaces the 200. The height was never set and must not
    // be added, and the export made for the old size has to go.
    sized.updateImageSize(QSizeF(8, 6), 0.5);
    EXPECT_EQ(sized.mediaAttributesWidth(), QVariant(8.0));
    EXPECT_FALSE(sized.mediaAttributes().contains(QMMediaAttributes::kHeight));
    EXPECT_TRUE(sized.cachedImage().isEmpty());
}

TEST(TextAttachment, NormalisingShrinksOnlyJPEGFilesShownSmaller)
{
    // The sides differ, so a result with width and height swapped would be noticed.
    QImage image(100, 80, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    const QByteArray jpeg = buffer.data();

    // A file is rewritten only if its extension is jpg in either case and its scale is below 1;
    // the other rows each miss one of these conditions.
    const struct {
        const char *name;
        double scale;
        bool normalised;
    } cases[] = {
        {"Photo.JPG", 0.5, true},
        {"photo.jpeg", 0.5, false},  // the other extension is left alone
        {"photo.jpg", 1.0, false},   // shown at its own size
        {"photo.jpg", 2.0, false},   // never enlarged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QMTextAttachment attachment(FileWrapper::regularFile(jpeg, QLatin1String(c.name)));
        attachment.setMediaAttribute(QMMediaAttributes::kScale, c.scale);
        attachment.setCachedImage("old export");
        // A copy taken before the call, against which an attachment that must stay untouched is
        // compared.
        const QMTextAttachment before = attachment;
        EXPECT_EQ(attachment.normalise(), c.normalised);
        if (!c.normalised) {
            EXPECT_TRUE(attachment == before);
            continue;
        }
        EXPECT_EQ(attachment.fileWrapper().preferredFilename(), QLatin1String(c.name));
        // At a scale of 0.5, 100 by 80 becomes 50 by 40.
        EXPECT_EQ(attachment.image().size(), QSize(50, 40));
        EXPECT_EQ(QMTextAttachmentAttributes::originalWidth(attachment.mediaAttributes()), 50);
        EXPECT_EQ(QMTextAttachmentAttributes::originalHeight(attachment.mediaAttributes()), 40);
        // The shrinking is now part of the file, so the scale returns to 1. Leaving 0.5 would
        // shrink the picture again the next time.
        EXPECT_EQ(QMTextAttachmentAttributes::scale(attachment.mediaAttributes()), 1.0);
        EXPECT_TRUE(attachment.cachedImage().isEmpty());
    }
}

// Copies share one cached export, but it counts only for the attributes it was made with. An
// exporter on another thread may therefore finish late without putting an outdated picture into
// the live attachment.
TEST(TextAttachment, AnExportOfAnOldSnapshotNeverFillsTheCacheForNewAttributes)
{
    QMTextAttachment live(FileWrapper::regularFile(qmtest::pngBytes(4, 4), QStringLiteral("a.png")));
    live.setCachedImage("first");

    // The exporter works on a snapshot; the editor changes the live attachment meanwhile.
    QMTextAttachment snapshot = live;
    EXPECT_EQ(snapshot.cachedImage(), QByteArray("first"));
    // Changing an attribute drops the export, and the snapshot loses it too, because the cache is
    // shared.
    live.setMediaAttribute(QMMediaAttributes::kRotation, 90.0);
    EXPECT_TRUE(live.cachedImage().isEmpty());
    EXPECT_TRUE(snapshot.cachedImage().isEmpty());
    // The thread gets its own copy with the old attributes; mutable is needed because setting the
    // cache changes that copy. Whatever it stores must not show up in the live attachment.
    std::thread exporter([snapshot]() mutable { snapshot.setCachedImage("exported with the old rotation"); });
    // Joined before the check, so the late store has certainly happened by then.
    exporter.join();
    EXPECT_TRUE(live.cachedImage().isEmpty());

    // A snapshot of the current attributes fills it for all copies.
    QMTextAttachment current = live;
    current.setCachedImage("rotated");
    // Both have the rotation of 90, so an export stored through one copy is found through the
    // other.
    EXPECT_EQ(live.cachedImage(), QByteArray("rotated"));
    // Clearing works through the shared cache as well and leaves the attributes alone, so the two
    // still compare equal.
    live.clearCachedImage();
    EXPECT_TRUE(current.cachedImage().isEmpty());
    EXPECT_TRUE(live == current);
}

