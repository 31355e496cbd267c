/*
 * Tests how styled text is stored and read again: QMStyledText values with their backing files,
 * the keyed archive behind the "as" form, and the flat form of file wrappers. Good input is built
 * with AttributedString::append or written by Python's plistlib, while HandArchive assembles
 * graphs with chosen versions or damage. Texts that pass through an archive get new table and cell
 * identities, so structure() reduces both sides to comparable lists first. Failures show up in
 * three ways: attributedString throws, freezing and thawing return a false value, and unarchiving
 * returns nothing and gives a reason whose wording is checked.
 */
#include "QMLink.h"
#include "QMMediaAttributes.h"
#include "QMStyledText.h"
#include "QMTextAttachment.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// References between archived objects are a plist type of their own. A plain integer here would be
// read as a number and not as a link to an entry of "$objects".
QVariant uid(quint64 n)
{
    return QVariant::fromValue(plist::Uid{n});
}

// A keyed archive put together object by object, as another writer would.
class HandArchive {
public:
    // Entry 0 is the null object by the archive's convention, so a reference to index 0 means null
    // and the first object added gets index 1.
    HandArchive() : m_objects{QStringLiteral("$null")} {}

    // Appends and returns the reference to the new entry. Entries are never moved or merged, so
    // references handed out earlier stay valid, but an object has to be added before another can
    // point to it.
    QVariant add(const QVariant &object)
    {
        m_objects.append(object);
        return uid(quint64(m_objects.size() - 1));
    }
    QVariant classNamed(const QString &name, const QStringList &superclasses = {}, const QVariantList &versions = {})
    {
        // The class chain runs from the class itself through its superclasses to NSObject, for
        // instance QMTextAttachment, NSTextAttachment, NSObject. The versions list follows the
        // same order, which is why the attachment cases pass three numbers.
        QVariantList classes{name};
        for (const QString &superclass : superclasses)
            classes.append(superclass);
        classes.append(QStringLiteral("NSObject"));
        QVariantMap info{{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), classes}};
        // Leaving the key out is different from writing zeros: a reader can then tell an archive
        // that records no versions from one that records version 0.
        if (!versions.isEmpty())
            info.insert(QStringLiteral("$classversions"), versions);
        return add(info);
    }
    // An object of `classReference` with these keys.
    QVariant object(const QVariant &classReference, QVariantMap keys)
    {
        // The keys are a copy taken by value, so adding "$class" doesn't change the caller's map.
        keys.insert(QStringLiteral("$class"), classReference);
        return add(keys);
    }
    QByteArray write(const QVariant &root) const
    {
        // The root is only a reference; the objects themselves travel in the flat "$objects" list,
        // which must already hold everything the root leads to.
        return plist::write(QVariantMap{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                                        {QStringLiteral("$version"), qint64(100000)},
                                        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), root}}},
                                        {QStringLiteral("$objects"), m_objects}},
                            plist::Format::Binary, true);
    }

private:
    QVariantList m_objects;
};

// Flattens a layout into nested lists of plain values that QVariant can compare and print. An
// unset border colour stays in its place as an invalid QColor, so the edges can't shift against
// each other.
QVariantList layoutDescription(const TextBlockLayout &layout)
{
    QVariantList values;
    for (double value : layout.values)
        values.append(value);
    QVariantList colors{layout.backgroundColor};
    for (const QColor &color : layout.borderColors)
        colors.append(color);
    return {values, layout.percentageMask, int(layout.verticalAlignment), colors};
}

// The runs with every table and cell replaced by its properties and the number of
// its first appearance: texts compare across an archive (whose tables and cells are
// new ones) while still telling which cells share a table and which are one cell.
QVariantList structure(const AttributedString &text)
{
    // One counter serves cells and tables alike. For two cells of one table the first cell gets 0,
    // the table 1, the second cell 2, and the table is 1 again; had the table been split in two on
    // the way, the last number would be 3.
    QHash<const void *, int> numbers;
    // Both arguments are evaluated before the insertion, so an identity not seen yet gets the
    // current size as its number, while a known one has its old number written back unchanged.
    auto number = [&](const void *identity) { return *numbers.insert(identity, numbers.value(identity, int(numbers.size()))); };
    QVariantList runs;
    for (const AttributedString::Run &run : text.runs()) {
        QVariantMap attributes = run.attributes;
        const QVariant styleValue = attributes.value(kParagraphStyleAttributeName);
        // Runs without a paragraph style skip this step and are compared by their attributes as
        // they are.
        if (styleValue.metaType() == QMetaType::fromType<ParagraphStyle>()) {
            ParagraphStyle style = styleValue.value<ParagraphStyle>();
            QVariantList blocks;
            for (const TextBlock &block : std::as_const(style.textBlocks)) {
                QVariantList description{number(block.identity()), layoutDescription(block.layout()),
                                         block.startingRow(), block.rowSpan(), block.startingColumn(), block.columnSpan()};
                // A block that belongs to no table keeps the shorter description, so gaining or
                // losing a table also shows as a difference.
                if (const std::optional<TextTable> &table = block.table())
                    description << number(table->identity()) << layoutDescription(table->layout())
                                << table->numberOfColumns() << int(table->layoutAlgorithm())
                                << table->properties().collapsesBorders << table->properties().hidesEmptyCells;
                blocks.append(QVariant(description));
            }
            // The blocks have to leave the style, because they would be compared by identity and
            // differ after reading. The rest of the style, such as alignment, tabs and lists,
            // stays in and is still compared.
            style.textBlocks.clear();
            attributes.insert(kParagraphStyleAttributeName, QVariant::fromValue(style));
            attributes.insert(QStringLiteral("blocks"), blocks);
        }
        // Location and length are included, so two texts with equal attributes but differently
        // divided runs are not taken for the same.
        runs.append(QVariantList{run.location, run.length, attributes});
    }
    return runs;
}

template <class T>
T valueOf(const QVariant &value)
{
    // value() on its own would quietly return a default or converted T when the variant holds
    // another type; this makes the wrong type a failure under its real name.
    EXPECT_EQ(value.metaType(), QMetaType::fromType<T>()) << value.metaType().name();
    return value.value<T>();
}

}  // namespace

TEST(StyledText, KindsAndFrozenForms)
{
    qmtest::TempDir dir;
    const AttributedString string(QStringLiteral("Body text"), qmtest::styles::helvetica(true));

    // A styled string.
    const QMStyledTextPtr styled = QMStyledText::styledTextWithAttributedString(string);
    EXPECT_TRUE(styled->isAttributedString());
    EXPECT_FALSE(styled->isHTMLPackage());
    EXPECT_EQ(styled->frozenPathExtension(), QStringLiteral("as"));
    // For a styled string the length counts the characters of the text: "Body text" has 9. It has
    // nothing to do with the size of the stored archive.
    EXPECT_EQ(styled->length(), 9);
    // The backing file exists as soon as the value is made, before anything is frozen to a chosen
    // path.
    EXPECT_TRUE(QFileInfo(styled->path()).isFile());
    EXPECT_EQ(QMStyledText::freezeThawDefaultSupportedPathExtensions(), (QStringList{QStringLiteral("as"), QStringLiteral("htmld")}));

    // Its copy has a backing file of its own and the same content.
    const QMStyledTextPtr copy = styled->copy();
    EXPECT_NE(copy->path(), styled->path());
    EXPECT_EQ(copy->attributedString(), string);
    // isEqual does not compare contents: the copy holds the same string and is still unequal,
    // while a value equals itself. Compare attributedString() where the content matters.
    EXPECT_FALSE(copy->isEqual(*styled));
    EXPECT_TRUE(styled->isEqual(*styled));
    // Changing the copy must not reach the original through a shared backing file.
    copy->setAttributedString(AttributedString(QStringLiteral("changed")));
    EXPECT_EQ(styled->attributedString(), string);

    // The empty value.
    const QMStyledText empty;
    EXPECT_EQ(empty.length(), 0);
    EXPECT_TRUE(empty.frozenPathExtension().isEmpty());
    EXPECT_TRUE(empty.path().isEmpty());
    Error error;
    // An empty value has no form to store, so freezing it reports failure and leaves no file
    // behind, not even an empty one.
    EXPECT_FALSE(const_cast<QMStyledText &>(empty).freezeToPath(dir.file(QStringLiteral("Empty.as")), true, &error));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("Empty.as"))));
    EXPECT_TRUE(empty.copy()->frozenPathExtension().isEmpty());

    // An HTML package, read from its frozen folder.
    const QString folder = dir.file(QStringLiteral("Sidebar.htmld"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(qmtest::writeFile(folder + QStringLiteral("/index.html"), "<p>Hello</p>"));
    // The kind follows from the path extension: a folder ending in "htmld" becomes a package, and
    // an "as" file a styled string.
    const QMStyledTextPtr package = QMStyledText::thawFromPath(folder, &error);
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->isHTMLPackage());
    EXPECT_EQ(package->frozenPathExtension(), QStringLiteral("htmld"));
    // A package's length counts its HTML source with the tags: "<p>Hello</p>" is 3 + 5 + 4 = 12
    // characters, not the 5 that a reader would see.
    EXPECT_EQ(package->length(), 12);
    // A package has no attributed string to give, and asking for one throws instead of returning
    // an empty text. ADD_FAILURE is reached only if nothing was thrown.
    try {
        package->attributedString();
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.name(), QMStyledText::kObjectNotAvailableException);
        EXPECT_EQ(e.reason(), QStringLiteral("-[QMStyledText attributedString] invoked when styled text contains FHHTMLPackage"));
    }
    // Giving a package value a styled string makes it a styled string.
    package->setAttributedString(string);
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
    // Thawing succeeds because it doesn't unpack the archive; the damage comes to light only when
    // the text is asked for.
    const QMStyledTextPtr text = QMStyledText::thawFromPath(path, nullptr);
    ASSERT_TRUE(text);
    EXPECT_THROW(text->attributedString(), Exception);
    Error error;
    // Freezing must fail too. Writing an empty text in place of the unreadable one would look like
    // a successful save and lose the content.
    EXPECT_FALSE(text->freezeToPath(dir.file(QStringLiteral("Copy.as")), true, &error));
    EXPECT_EQ(qmtest::readFile(path), QByteArray("not an archive"));

    // A copy (a blog entry's setter stores one) neither fails nor loses the file.
    QMStyledTextPtr copy;
    // The copy carries the stored bytes over without decoding them, which is why it works on a
    // file that attributedString() rejects. A copy that went through the text would throw here.
    ASSERT_NO_THROW(copy = text->copy());
    ASSERT_TRUE(copy->isAttributedString());
    EXPECT_NE(copy->path(), path);
    EXPECT_EQ(qmtest::readFile(copy->path()), QByteArray("not an archive"));
    EXPECT_EQ(qmtest::readFile(path), QByteArray("not an archive"));
}

TEST(StyledTextArchive, EveryKindOfRunSurvivesAnAsFile)
{
    qmtest::TempDir dir;

    // The table properties are set explicitly so that the comparison after reading has particular
    // values to find, and the table is shared by the two cells below.
    TextTable::Properties tableProperties;
    tableProperties.numberOfColumns = 2;
    tableProperties.layoutAlgorithm = TextTable::LayoutAlgorithm::Fixed;
    tableProperties.collapsesBorders = true;
    const TextTable table(tableProperties);
    TextBlockLayout cellLayout;
    cellLayout.setWidth(1, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Border);
    cellLayout.setWidth(4, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Padding);
    // The width is a percentage and the height an absolute value, so the unit has to be stored for
    // each dimension separately and not once for the layout.
    cellLayout.setValue(50, TextBlockLayout::ValueType::Percentage, TextBlockLayout::Width);
    cellLayout.setValue(20, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Height);
    cellLayout.verticalAlignment = TextBlockLayout::VerticalAlignment::Middle;
    cellLayout.backgroundColor = QColor(255, 255, 204);
    cellLayout.setBorderColor(QColor(Qt::gray));
    // Must come after setBorderColor, which fills in the edges together. It leaves one edge
    // without a colour among three grey ones, and "no colour" has to survive as such.
    cellLayout.borderColors[TextBlockLayout::MaxY] = QColor();
    const TextBlock left = TextBlock::tableCell(table, 0, 1, 0, 1, cellLayout);
    // The second cell takes the default layout, so a reader that gave the first cell's layout to
    // the whole table would be noticed.
    const TextBlock right = TextBlock::tableCell(table, 0, 1, 1, 1);

    ParagraphStyle centred;
    centred.alignment = TextAlignment::Center;
    centred.baseWritingDirection = WritingDirection::RightToLeft;
    centred.tabStops = QList<TextTab>{{TextAlignment::Left, 28}, {TextAlignment::Right, 100.5}};
    centred.headIndent = 12;
    ParagraphStyle list;
    // The second list carries a start number of 4. The markers in the text are ordinary characters
    // and need not agree with it; the archive has to keep both as given.
    list.textLists = {TextList{QStringLiteral("{disc}")}, TextList{QStringLiteral("{decimal}."), 1, 4}};
    ParagraphStyle leftCell;
    leftCell.textBlocks = {left};
    ParagraphStyle rightCell;
    rightCell.textBlocks = {right};

    QMLink pageLink(QStringLiteral("9F2C-PAGE"), true);
    pageLink.setSubpageID(QStringLiteral("entry-3"));
    pageLink.setName(QStringLiteral("Blog:Entry"));
    QMLink assetLink(QStringLiteral("file:///home/me/Assets/notes.pdf"), false);
    assetLink.setAsset(1);
    assetLink.setRel(QStringLiteral("external"));

    // Nothing here sets the original size. The check for a width of 40 further down relies on the
    // attachment recording it from the PNG itself.
    QMTextAttachment picture(FileWrapper::regularFile(qmtest::pngBytes(40, 30), QStringLiteral("sunset.png")));
    picture.setMediaAttribute(QMMediaAttributes::kEnableShadow, true);
    picture.setMediaAttribute(QMMediaAttributes::kAltTag, QStringLiteral("A sunset"));
    picture.setCachedImage(QByteArray("exported bytes"));
    // The movie is held as a symbolic link, so what must be archived is the link's target and not
    // the contents of a file.
    QMTextAttachment movie(FileWrapper::symbolicLink(QStringLiteral("/Movies/clip.mov"), QStringLiteral("clip.mov")));
    movie.setMediaType(QMMediaAttributes::kMediaTypeMovie);
    // This is the platform's own attachment type around a folder. It must not come back as a
    // QMTextAttachment just because the runs next to it are of that type.
    const TextAttachment plain{FileWrapper::directory(
        {{QStringLiteral("index.html"), FileWrapper::regularFile("<p>hi</p>")}}, QStringLiteral("page.htmld"))};

    const QVariantMap directive{{QStringLiteral("name"), QStringLiteral("Heading 1")},
                                {QStringLiteral("tag"), QStringLiteral("h1")}};
    const QString object(kAttachmentCharacter);

    AttributedString text;
    text.append(QStringLiteral("Plain "), {{kFontAttributeName, QVariant::fromValue(Font{QStringLiteral("Helvetica"), QStringLiteral("Helvetica"), 12})}});
    // An alpha of 0.5 falls between 127 and 128 on a scale of 255, so a colour stored in whole
    // bytes would not compare equal after reading.
    text.append(QStringLiteral("styled"),
                {{kFontAttributeName,
                  QVariant::fromValue(Font{QStringLiteral("Georgia-BoldItalic"), QStringLiteral("Georgia"), 18.5, true, true})},
                 {kForegroundColorAttributeName, QColor(200, 10, 10)},
                 {kBackgroundColorAttributeName, QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f)},
                 {kUnderlineStyleAttributeName, qint64(1)}});
    text.append(QStringLiteral("\ncentred\n"), {{kParagraphStyleAttributeName, QVariant::fromValue(centred)}});
    // Two list paragraphs with the same attributes form a single run. The markers and tabs are
    // part of the stored string, unlike in the editor's document.
    text.append(QStringLiteral("\t•\tone\n\t1.\ttwo\n"), {{kParagraphStyleAttributeName, QVariant::fromValue(list)}});
    text.append(QStringLiteral("A\n"), {{kParagraphStyleAttributeName, QVariant::fromValue(leftCell)}});
    text.append(QStringLiteral("B\n"), {{kParagraphStyleAttributeName, QVariant::fromValue(rightCell)}});
    text.append(QStringLiteral("entry"), {{kLinkAttributeName, QVariant::fromValue(pageLink)},
                                          {kToolTipAttributeName, pageLink.name()}});
    text.append(QStringLiteral("notes"), {{kLinkAttributeName, QVariant::fromValue(assetLink)}});
    text.append(QStringLiteral("site"), {{kLinkAttributeName, QUrl(QStringLiteral("https://example.com/?q=a b"))}});
    text.append(QStringLiteral("mail"), {{kLinkAttributeName, QStringLiteral("mailto:me@example.com")}});
    text.append(object, {{kAttachmentAttributeName, QVariant::fromValue(picture)}});
    text.append(object, {{kAttachmentAttributeName, QVariant::fromValue(picture)}});
    text.append(object, {{kAttachmentAttributeName, QVariant::fromValue(movie)}});
    text.append(object, {{kAttachmentAttributeName, QVariant::fromValue(plain)}});
    text.append(QStringLiteral("Title"), {{kQMTextViewMarkupDirectivesAttributeName, directive},
                                          {kToolTipAttributeName, QStringLiteral("Heading 1")}});
    text.append(QStringLiteral("<b>raw</b>\n"), {{kQMTextViewIgnoreFormattingAttributeName, true}});
    // Sixteen appends give sixteen runs. Merging the two picture runs would leave 15 and make two
    // pictures into one.
    ASSERT_EQ(text.runs().size(), 16);  // the two equal attachments stay two runs

    const QMStyledTextPtr styled = QMStyledText::styledTextWithAttributedString(text);
    const QString path = dir.file(QStringLiteral("Body.as"));
    Error error;
    ASSERT_TRUE(styled->freezeToPath(path, false, &error)) << error.toString().toStdString();
    const QMStyledTextPtr thawed = QMStyledText::thawFromPath(path, &error);
    ASSERT_TRUE(thawed);
    const AttributedString back = thawed->attributedString();
    EXPECT_EQ(back.string(), text.string());
    EXPECT_EQ(structure(back), structure(text));

    // Both cells still belong to one table, and stay two cells.
    const TextBlock leftBack = valueOf<ParagraphStyle>(back.attribute(kParagraphStyleAttributeName, text.string().indexOf(QLatin1Char('A')))).textBlocks.at(0);
    const TextBlock rightBack = valueOf<ParagraphStyle>(back.attribute(kParagraphStyleAttributeName, text.string().indexOf(QLatin1Char('B')))).textBlocks.at(0);
    EXPECT_FALSE(leftBack == rightBack);
    ASSERT_TRUE(leftBack.table() && rightBack.table());
    // The two cells must refer to one table object again. If each cell unarchived a table of its
    // own, the cells would no longer form a row.
    EXPECT_TRUE(*leftBack.table() == *rightBack.table());
    EXPECT_EQ(leftBack.table()->properties().numberOfColumns, 2);
    EXPECT_EQ(leftBack.layout(), cellLayout);

    // The attachment keeps its file, attributes and exported image.
    const QMTextAttachment pictureBack =
        valueOf<QMTextAttachment>(back.attribute(kAttachmentAttributeName, text.string().indexOf(object)));
    EXPECT_EQ(pictureBack.fileWrapper().preferredFilename(), QStringLiteral("sunset.png"));
    EXPECT_EQ(pictureBack.mediaAttributes().value(QMMediaAttributes::kOriginalWidth), QVariant(qint64(40)));
    EXPECT_EQ(pictureBack.cachedImage(), QByteArray("exported bytes"));
    // The cached bytes "exported bytes" are no picture, so a size of 40 by 30 can only come from
    // the PNG in the file wrapper.
    EXPECT_EQ(pictureBack.image().size(), QSize(40, 30));

    // The archive is the platform's: the root and the value classes under their names.
    const std::optional<QVariant> archive = plist::read(qmtest::readFile(path), nullptr, nullptr, true);
    // Reads the file as a bare property list, past the unarchiver, because a class written under a
    // wrong name could still be read back by our own reader without notice.
    ASSERT_TRUE(archive);
    QStringList classNames;
    for (const QVariant &item : archive->toMap().value(QStringLiteral("$objects")).toList())
        if (item.toMap().contains(QStringLiteral("$classname")))
            classNames.append(item.toMap().value(QStringLiteral("$classname")).toString());
    for (const char *name : {"NSAttributedString", "NSFont", "NSColor", "NSParagraphStyle", "NSTextTab", "NSTextList",
                             "NSTextTable", "NSTextTableBlock", "NSURL", "QMLink", "QMTextAttachment",
                             "NSTextAttachment", "NSFileWrapper"})
        EXPECT_TRUE(classNames.contains(QLatin1String(name))) << name;
}

// The run table in the script is a list of pairs, each a length and a dictionary index: 5,0 is
// "Title", 1,1 the newline, 4,2 "page" and 3,3 "web". The lengths add up to the 13 characters of
// the string. The expectation below is built from the same runs in the same order.
TEST(StyledTextArchive, ReadsAnArchiveWrittenByAnotherWriter)
{
    // Python's plistlib writes the graph by hand, from the format's public description.
    const qmtest::ProcessResult python = qmtest::runPython(QStringLiteral(R"(
import plistlib, sys
from plistlib import UID
objs = ['$null']
def add(o):
    objs.append(o)
    return UID(len(objs) - 1)
def cls(name, *supers):
    return add({'$classname': name, '$classes': [name, *supers, 'NSObject']})
C_ARRAY = cls('NSArray'); C_DICT = cls('NSDictionary'); C_MSTRING = cls('NSMutableString', 'NSString')
C_FONT = cls('NSFont'); C_COLOR = cls('NSColor'); C_TAB = cls('NSTextTab'); C_LIST = cls('NSTextList')
C_STYLE = cls('NSMutableParagraphStyle', 'NSParagraphStyle'); C_LINK = cls('QMLink'); C_URL = cls('NSURL')
C_DATA = cls('NSMutableData', 'NSData')
C_TEXT = cls('NSMutableAttributedString', 'NSAttributedString')
def array(items):
    return add({'$class': C_ARRAY, 'NS.objects': items})
def dictionary(d):
    keys = [add(k) for k in d]
    return add({'$class': C_DICT, 'NS.keys': keys, 'NS.objects': list(d.values())})
def color(**keys):
    return add(dict({'$class': C_COLOR}, **keys))

font = add({'$class': C_FONT, 'NSName': add('Helvetica-Bold'), 'NSSize': 18.0, 'NSfFlags': 16})
red = color(NSColorSpace=1, NSRGB=b'1 0 0\x00')
tabs = array([add({'$class': C_TAB, 'NSLocation': 28.0, 'NSTextAlignment': 0}),
              add({'$class': C_TAB, 'NSLocation': 56.0, 'NSType': 2})])
lists = array([add({'$class': C_LIST, 'NSMarkerFormat': add('{decimal}'), 'NSStart': 3})])
style = add({'$class': C_STYLE, 'NSAlignment': 2, 'NSTabStops': tabs, 'NSWritingDirection': 2,
             'NSTextLists': lists, 'NSHeadIndent': 36})
d0 = dictionary({'NSFont': font, 'NSColor': red, 'NSParagraphStyle': style, 'NSUnderline': add(1)})
fallback = color(NSColorSpace=6, NSCatalogName=add('System'), NSColorName=add('selectedMenuItemColor'),
                 NSColor=color(NSColorSpace=2, NSRGB=b'0 0 1'))
d1 = dictionary({'NSColor': fallback})
link = add({'$class': C_LINK, 'attributes': dictionary({'href': add('P1'), 'target': add('self')}),
            'href': add('P1'), 'target': add('self'), 'internal': True, 'asset': 0, 'subpageID': add('e2')})
named = color(NSColorSpace=6, NSCatalogName=add('System'), NSColorName=add('textColor'),
              NSColor=color(NSColorSpace=3, NSWhite=b'1\x00'))
d2 = dictionary({'NSLink': link, 'NSColor': named, 'NSToolTip': add('Page')})
url = add({'$class': C_URL, 'NS.base': UID(0), 'NS.relative': add('http://example.com/x')})
cmyk = color(NSColorSpace=5, NSCMYK=b'0 1 1 0')
grey = color(NSColorSpace=3, NSWhite=b'0.5 0.25\x00')
d3 = dictionary({'NSLink': url, 'NSColor': cmyk, 'NSBackgroundColor': grey})
text = add({'$class': C_MSTRING, 'NS.string': 'Title\npageweb'})
info = add({'$class': C_DATA, 'NS.bytes': bytes([5, 0, 1, 1, 4, 2, 3, 3])})
root = add({'$class': C_TEXT, 'NSString': text, 'NSAttributes': array([d0, d1, d2, d3]), 'NSAttributeInfo': info})
archive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': root}, '$objects': objs}
sys.stdout.buffer.write(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))
)"));
    // Stops here when the script fails; otherwise the empty output would be reported later as a
    // damaged archive.
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();

    ParagraphStyle style;
    style.alignment = TextAlignment::Center;
    style.baseWritingDirection = WritingDirection::RightToLeft;
    // The two tabs are written in different ways, the first with "NSTextAlignment" 0 and the
    // second with "NSType" 2. Both have to end up as an alignment, left and centre.
    style.tabStops = QList<TextTab>{{TextAlignment::Left, 28}, {TextAlignment::Center, 56}};
    style.headIndent = 36;
    style.textLists = {TextList{QStringLiteral("{decimal}"), 0, 3}};
    // The archive gives href and target twice, in the attributes dictionary and under their own
    // keys. They describe one link, equal to one built from just the href, the internal flag and
    // the subpage.
    QMLink link(QStringLiteral("P1"), true);
    link.setSubpageID(QStringLiteral("e2"));

    AttributedString expected;
    // The archived font has a name, a size and flags but no family, so the family "Helvetica" and
    // the bold trait have to be worked out on reading.
    expected.append(QStringLiteral("Title"),
                    {{kFontAttributeName, QVariant::fromValue(Font{QStringLiteral("Helvetica-Bold"), QStringLiteral("Helvetica"), 18, true, false})},
                     {kForegroundColorAttributeName, QColor(Qt::red)},
                     {kParagraphStyleAttributeName, QVariant::fromValue(style)},
                     {kUnderlineStyleAttributeName, qint64(1)}});
    // The catalogue name "selectedMenuItemColor" isn't resolved, so the colour stored beside it is
    // used: "0 0 1", which is blue.
    expected.append(QStringLiteral("\n"), {{kForegroundColorAttributeName, QColor(Qt::blue)}});
    // Here the name wins over the stored colour. The archive's fallback for "textColor" is white
    // level 1, yet black is expected, so the text stays readable on a light page.
    expected.append(QStringLiteral("page"), {{kLinkAttributeName, QVariant::fromValue(link)},
                                             {kForegroundColorAttributeName, QColor(Qt::black)},
                                             {kToolTipAttributeName, QStringLiteral("Page")}});
    // CMYK 0 1 1 0 converts to pure red. The grey "0.5 0.25" holds a level and an alpha, so the
    // level is repeated in all three channels.
    expected.append(QStringLiteral("web"), {{kLinkAttributeName, QUrl(QStringLiteral("http://example.com/x"))},
                                            {kForegroundColorAttributeName, QColor(Qt::red)},
                                            {kBackgroundColorAttributeName, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.25f)}});

    QString why;
    const std::optional<AttributedString> string = AttributedString::unarchive(python.out, &why);
    ASSERT_TRUE(string) << why.toStdString();
    // Reports the differing attribute and run by name, which the comparison of whole texts can't
    // do. It walks the expected keys and the shorter run list only, so surplus runs or attributes
    // are left for the comparison after it.
    for (qsizetype i = 0; i < expected.runs().size() && i < string->runs().size(); ++i)
        for (const QString &key : expected.runs().at(i).attributes.keys())
            EXPECT_EQ(string->runs().at(i).attributes.value(key), expected.runs().at(i).attributes.value(key))
                << "run " << i << " " << key.toStdString();
    EXPECT_EQ(*string, expected);

    // The same file read as a stored ".as" styled text.
    qmtest::TempDir dir;
    const QString path = dir.file(QStringLiteral("Imported.as"));
    ASSERT_TRUE(qmtest::writeFile(path, python.out));
    // The imported bytes also have to work by way of the backing file, not just when handed
    // straight to the unarchiver.
    const QMStyledTextPtr styled = QMStyledText::thawFromPath(path, nullptr);
    ASSERT_TRUE(styled);
    EXPECT_EQ(styled->attributedString(), expected);
}

TEST(StyledTextArchive, AttachmentArchivesAreReadByTheirVersion)
{
    const FileWrapper baseFile = FileWrapper::regularFile("base", QStringLiteral("base.png"));
    const FileWrapper trailingFile = FileWrapper::regularFile("trailing", QStringLiteral("trailing.png"));
    // The attachment stores its values in order: "$0" the attributes, "$1" the cached image, "$2"
    // a second file wrapper. The version decides how many are used. The version 1 case stores all
    // three and must still end with base.png, whereas version 2 lets the trailing wrapper replace
    // it.
    const struct {
        const char *what;
        QVariantList versions;  // "$classversions"; empty: none recorded
        int values;             // sequential values stored
        FileWrapper file;
        QByteArray cached;
    } cases[] = {
        {"version 0 holds the attributes only", {0, 0, 0}, 1, baseFile, {}},
        {"version 1 has no trailing file wrapper", {1, 0, 0}, 3, baseFile, "cache"},
        {"version 2 restores the trailing file wrapper", {2, 0, 0}, 3, trailingFile, "cache"},
        {"no recorded version reads what is there", {}, 3, trailingFile, "cache"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HandArchive archive;
        const QVariant wrapperClass = archive.classNamed(QStringLiteral("NSFileWrapper"));
        const QVariant dictionaryClass = archive.classNamed(QStringLiteral("NSDictionary"));
        // Base and trailing wrapper differ in name and contents, so the file of the result tells
        // which of the two was used.
        const QVariant base = archive.object(wrapperClass, {{QStringLiteral("NSFileWrapperData"), archive.add(baseFile.serializedRepresentation())}});
        const QVariant trailing = archive.object(wrapperClass, {{QStringLiteral("NSFileWrapperData"), archive.add(trailingFile.serializedRepresentation())}});
        const QVariant attributes = archive.object(
            dictionaryClass, {{QStringLiteral("NS.keys"), QVariantList{archive.add(QStringLiteral("scale"))}},
                              {QStringLiteral("NS.objects"), QVariantList{archive.add(2.5)}}});
        // The base wrapper sits under a named key and the attributes under the first sequential
        // one; both are present in each case, whatever the version.
        QVariantMap keys{{QStringLiteral("NSFileWrapper"), base}, {QStringLiteral("$0"), attributes}};
        // The count adds values strictly in order, so a case can leave out the last ones but never
        // has a gap: 1 stores "$0" alone, 3 stores "$0" to "$2".
        if (c.values > 1)
            keys.insert(QStringLiteral("$1"), archive.add(QByteArray("cache")));
        if (c.values > 2)
            keys.insert(QStringLiteral("$2"), trailing);
        const QVariant root = archive.object(
            archive.classNamed(QStringLiteral("QMTextAttachment"), {QStringLiteral("NSTextAttachment")}, c.versions), keys);

        QString why;
        const std::optional<QVariant> value = KeyedUnarchiver::unarchiveObjectWithData(archive.write(root), AttributedString::archiveClasses(), &why);
        ASSERT_TRUE(value) << why.toStdString();
        const QMTextAttachment attachment = valueOf<QMTextAttachment>(*value);
        EXPECT_EQ(attachment.fileWrapper(), c.file);
        EXPECT_EQ(attachment.cachedImage(), c.cached);
        // The dictionary has to match exactly, so reading an attachment must not add entries of
        // its own, such as an original size, to what was archived.
        EXPECT_EQ(attachment.mediaAttributes(), (QVariantMap{{QStringLiteral("scale"), 2.5}}));
    }
}

TEST(StyledTextArchive, HostileValuesAreRefusedWithTheirReason)
{
    // The expected reasons are parts of the messages. "0.5 0.5\0" is given its length of 8 so that
    // the closing zero byte is included; it holds two numbers where RGB needs three. The last
    // wrapper names one entry "x" and announces 255 bytes of content for it, but the data ends
    // right there.
    const struct {
        const char *what;
        QString className;
        QVariantMap keys;  // strings, and what a one-item list holds, are stored as objects
        const char *reason;
    } cases[] = {
        {"colour components that are no numbers", QStringLiteral("NSColor"),
         {{QStringLiteral("NSColorSpace"), qint64(1)}, {QStringLiteral("NSRGB"), QByteArray("red green blue")}},
         "not colour components"},
        {"too few colour components", QStringLiteral("NSColor"),
         {{QStringLiteral("NSColorSpace"), qint64(2)}, {QStringLiteral("NSRGB"), QByteArray("0.5 0.5\0", 8)}},
         "2 colour components, not 3"},
        {"a list of text lists holding a string", QStringLiteral("NSParagraphStyle"),
         {{QStringLiteral("NSTextLists"), QStringLiteral("{disc}")}}, "\"NSTextLists\" is not an array"},
        {"a cell whose table is a string", QStringLiteral("NSTextTableBlock"),
         {{QStringLiteral("NSTable"), QStringLiteral("table")}}, "\"NSTable\" is not a text table"},
        {"a file wrapper without data", QStringLiteral("NSFileWrapper"), {}, "\"NSFileWrapperData\" is missing"},
        {"a file wrapper whose entries run past its end", QStringLiteral("NSFileWrapper"),
         {{QStringLiteral("NSFileWrapperData"), QVariantList{QByteArray("rtfd\0\0\0\0\2\0\0\0\1\0\0\0\1\0\0\0x\xff\0\0\0", 25)}}},
         "runs past the end"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HandArchive archive;
        QVariantMap keys;
        for (auto it = c.keys.begin(); it != c.keys.end(); ++it) {
            // Strings become objects of their own, as an archiver would store them. A one-item
            // list marks a value to be stored that way as well, and numbers and byte strings
            // otherwise stay inline in the object.
            if (it->metaType().id() == QMetaType::QString)
                keys.insert(it.key(), archive.add(*it));
            else if (it->metaType().id() == QMetaType::QVariantList)
                keys.insert(it.key(), archive.add(it->toList().first()));
            else
                keys.insert(it.key(), *it);
        }
        const QVariant root = archive.object(archive.classNamed(c.className), keys);
        QString why;
        // The class list limits what may be created. Refusal means no value at all, not a
        // half-filled object, and the reason is set.
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(archive.write(root), AttributedString::archiveClasses(), &why));
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
    }
}

TEST(StyledTextArchive, DamagedRunTablesAreRefusedWithTheirReason)
{
    // Each empty run is a pair of zero bytes, so 200,000 zeros make 100,000 runs of length 0. The
    // final pair covers all 3 characters with dictionary 1.
    const QByteArray flood = QByteArray(200000, '\0') + QByteArray("\x03\x01", 2);  // 100,000 empty runs, then one
    // The string is "abc" and there are two dictionaries. A set high bit means that the length
    // goes on in the next byte, so 0x83 alone stops midway, and ten 0xff bytes carry more bits
    // than a 64-bit number holds. Lengths are passed to QByteArray explicitly because several
    // tables contain zero bytes, which would end a C string.
    const struct {
        const char *what;
        QVariant attributes;  // invalid: an array of two dictionaries; else stored as it is
        QVariant info;        // invalid: no "NSAttributeInfo"
        const char *reason;   // nullptr: reads
    } cases[] = {
        {"a run past the end of the string", {}, QByteArray("\x05\x00", 2), "runs past the end of the string"},
        {"a run naming a missing dictionary", {}, QByteArray("\x03\x07", 2), "names attribute dictionary 7 of 2"},
        {"a length cut off", {}, QByteArray("\x83", 1), "ends inside a run"},
        {"a length longer than any number", {}, QByteArray(10, '\xff') + QByteArray("\x01\x00", 2), "ends inside a run"},
        {"a dictionary index missing", {}, QByteArray("\x03", 1), "ends inside a run"},
        {"runs that do not reach the end", {}, QByteArray("\x01\x00", 2), "covers 1 of 3 characters"},
        {"no run table", {}, QVariant(), "\"NSAttributeInfo\" is missing"},
        {"attributes that are a string", QStringLiteral("bold"), QByteArray("\x03\x00", 2), "neither a dictionary nor an array"},
        {"empty runs by the thousand", {}, flood, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HandArchive archive;
        const QVariant dictionaryClass = archive.classNamed(QStringLiteral("NSDictionary"));
        QVariantMap keys{{QStringLiteral("NSString"), archive.add(QStringLiteral("abc"))}};
        if (!c.attributes.isValid()) {
            // One dictionary has the tool tip "a" and the other "b", so the attributes of the
            // resulting run show which index was followed.
            auto dictionary = [&](const QString &key, const QVariant &value) {
                return archive.object(dictionaryClass, {{QStringLiteral("NS.keys"), QVariantList{archive.add(key)}},
                                                        {QStringLiteral("NS.objects"), QVariantList{archive.add(value)}}});
            };
            keys.insert(QStringLiteral("NSAttributes"),
                        archive.object(archive.classNamed(QStringLiteral("NSArray")),
                                       {{QStringLiteral("NS.objects"),
                                         QVariantList{dictionary(kToolTipAttributeName, QStringLiteral("a")),
                                                      dictionary(kToolTipAttributeName, QStringLiteral("b"))}}}));
        } else {
            keys.insert(QStringLiteral("NSAttributes"), archive.add(c.attributes));
        }
        // An invalid variant leaves the key out altogether, which is a different case from a run
        // table that is present but empty.
        if (c.info.isValid())
            keys.insert(QStringLiteral("NSAttributeInfo"), archive.add(c.info));
        const QVariant root = archive.object(archive.classNamed(QStringLiteral("NSAttributedString")), keys);

        QString why;
        const std::optional<AttributedString> text = AttributedString::unarchive(archive.write(root), &why);
        if (!c.reason) {
            ASSERT_TRUE(text) << why.toStdString();
            // The empty runs must leave nothing behind: the result is a single run from 0 over 3
            // characters with the tool tip "b", taken from dictionary 1.
            EXPECT_EQ(text->runs(), (QList<AttributedString::Run>{{0, 3, {{kToolTipAttributeName, QStringLiteral("b")}}}}));
            continue;
        }
        EXPECT_FALSE(text);
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
    }
}

TEST(StyledTextArchive, FileWrappersKeepTheirKindAndOnlySafeNames)
{
    // An empty folder "Test1" in the flat form, as the platform's writer makes it.
    auto le = [](quint32 n) { return QByteArray(reinterpret_cast<const char *>(&n), 4); };
    // Each name is preceded by its length: "__@PreferredName@__" has 19 bytes and
    // "__@UTF8PreferredName@__" 23. The two content lengths follow, 13 each: two four-byte numbers
    // and the five bytes of "Test1". Both entries are bookkeeping for the name, so the folder
    // itself counts as empty.
    const QByteArray emptyFolder = "rtfd" + le(0) + le(3) + le(2) + le(19) + "__@PreferredName@__" + le(23) +
                                   "__@UTF8PreferredName@__" + le(13) + le(13) + le(1) + le(5) + "Test1" + le(1) +
                                   le(5) + "Test1";
    const std::optional<FileWrapper> test1 = FileWrapper::fromSerializedRepresentation(emptyFolder);
    ASSERT_TRUE(test1);
    EXPECT_TRUE(test1->isDirectory());
    EXPECT_EQ(test1->preferredFilename(), QStringLiteral("Test1"));
    EXPECT_TRUE(test1->fileWrappers().isEmpty());
    // Writing the folder again must give the same bytes, including both name entries and their
    // order.
    EXPECT_EQ(test1->serializedRepresentation(), emptyFolder);

    const FileWrapper tree = FileWrapper::directory(
        {{QStringLiteral("index.html"), FileWrapper::regularFile("<p>x</p>")},
         {QStringLiteral("images"), FileWrapper::directory({{QStringLiteral("a.png"), FileWrapper::regularFile(qmtest::pngBytes(2, 2))}})},
         {QStringLiteral("link"), FileWrapper::symbolicLink(QStringLiteral("index.html"))}},
        QStringLiteral("Page.htmld"));
    // Equality covers names, contents and kinds at each depth, here down to the picture inside
    // "images".
    const std::optional<FileWrapper> back = FileWrapper::fromSerializedRepresentation(tree.serializedRepresentation());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, tree);
    EXPECT_TRUE(back->fileWrappers().value(QStringLiteral("link")).isSymbolicLink());

    // On disk and back, links written as links.
    qmtest::TempDir dir;
    // A true result from writeToPath stands for an error, hence the inverted assertion.
    ASSERT_FALSE(tree.writeToPath(dir.file(QStringLiteral("Page.htmld"))));
    // symLinkTarget reports an absolute path even though the link was written with the relative
    // target "index.html", so the expectation has to be spelled out in full.
    EXPECT_EQ(QFile::symLinkTarget(dir.file(QStringLiteral("Page.htmld/link"))), dir.file(QStringLiteral("Page.htmld/index.html")));
    // The folder on disk bears the tree's preferred name, "Page.htmld"; under another name the
    // comparison with the original tree would fail.
    const std::optional<FileWrapper> read = FileWrapper::fromPath(dir.file(QStringLiteral("Page.htmld")));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, tree);

    // Data not in the flat form is a regular file without a name.
    const std::optional<FileWrapper> raw = FileWrapper::fromSerializedRepresentation("GIF89a...");
    // Bytes that lack the flat form's header are not an error but are taken whole as the contents
    // of a file.
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->isRegularFile());
    EXPECT_EQ(raw->regularFileContents(), QByteArray("GIF89a..."));

    // Names from outside: a preferred name keeps only a last component that is one;
    // folder entries that are not one component are left out, with a warning.
    LogCapture capture;
    const struct {
        QString name;
        QString kept;
    } names[] = {
        {QStringLiteral("../../etc/photo.jpg"), QStringLiteral("photo.jpg")},
        {QStringLiteral("/abs/"), QString()},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("plain.png"), QStringLiteral("plain.png")},
    };
    // Each name takes the way through the serialized form. "../../etc/photo.jpg" is cut to
    // "photo.jpg", "/abs/" has nothing after its last slash, and ".." is not a file name, so the
    // last two end up with no name.
    for (const auto &n : names) {
        FileWrapper file = FileWrapper::regularFile("x");
        file.setPreferredFilename(n.name);
        const std::optional<FileWrapper> checked = FileWrapper::fromSerializedRepresentation(file.serializedRepresentation());
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->preferredFilename(), n.kept) << n.name.toStdString();
    }
    QByteArray hostileFolder = FileWrapper::directory({{QStringLiteral("ok"), FileWrapper::regularFile("1")},
                                                       {QStringLiteral("xx"), FileWrapper::regularFile("2")}})
                                   .serializedRepresentation();
    // "xx" was chosen because it is as long as "..": the name lengths recorded in the data stay
    // right, and the entry is judged by its name and not rejected as damaged.
    hostileFolder.replace("xx", "..");
    const std::optional<FileWrapper> folderBack = FileWrapper::fromSerializedRepresentation(hostileFolder);
    ASSERT_TRUE(folderBack);
    // One bad entry doesn't spoil the folder: it is dropped with a logged warning and the good one
    // beside it is kept.
    EXPECT_EQ(folderBack->fileWrappers().keys(), QStringList{QStringLiteral("ok")});
    EXPECT_TRUE(capture.contains(QStringLiteral("\"..\" is not a single file name"))) << capture.lines().join('\n').toStdString();

    // Nesting is bounded.
    FileWrapper deep = FileWrapper::regularFile("leaf");
    // Each pass wraps the previous value in another folder, so the leaf ends up 80 levels down,
    // beyond what the reader accepts.
    for (int i = 0; i < 80; ++i)
        deep = FileWrapper::directory({{QStringLiteral("d"), deep}});
    QString why;
    // Unlike a bad name, too deep a nesting refuses the whole wrapper; no shortened tree is
    // returned.
    EXPECT_FALSE(FileWrapper::fromSerializedRepresentation(deep.serializedRepresentation(), &why));
    EXPECT_TRUE(why.contains(QLatin1String("nest more than"))) << why.toStdString();
}
