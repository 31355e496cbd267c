// The Movable Type import of a blog page: decoding and scanning export files
// (with the format's traps), dates, the text attributes, the size bound, and the
// controller offscreen: the mapping panel, finishing and cancelling.

#include "BlogTestSupport.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMBlogImporterController.h"
#include "QMBlogMovableTypeImporter.h"
#include "QMBlogPlugin.h"

#include "QMStyledText.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/TextAttributes.h"

#include <QAbstractItemModelTester>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// Built without a time zone, so the result is in the machine's local time. Export dates carry no
// zone either, and the tests expect them to be read as local time on whatever machine runs them.
QDateTime local(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Missing styled text gives a null QString, which compares equal to an empty one. Tests that need
// to tell missing from empty therefore check the pointer itself with EXPECT_FALSE.
QString text(const QMStyledTextPtr &styled)
{
    return styled ? styled->attributedString().string() : QString();
}

// Looks at the first character alone, and the length check keeps index 0 from being asked of empty
// text. An empty map can mean no text as well as no attributes, so compare the text too when
// expecting one.
QVariantMap attributesOf(const QMStyledTextPtr &styled)
{
    return styled && styled->attributedString().length() > 0 ? styled->attributedString().attributesAtIndex(0)
                                                              : QVariantMap();
}

// The attributes expected when an entry has no CONVERT BREAKS line: its body is kept as written
// and marked so that formatting is ignored.
const QVariantMap kRawHTML{{kQMTextViewIgnoreFormattingAttributeName, true}};

// The sample the format's description gives.
const char *kSample = "AUTHOR: Ann\n"
                      "TITLE: First post\n"
                      "STATUS: Publish\n"
                      "ALLOW COMMENTS: 1\n"
                      "CONVERT BREAKS: __default__\n"
                      "PRIMARY CATEGORY: News\n"
                      "CATEGORY: Tech\n"
                      "CATEGORY: Travel\n"
                      "DATE: 01/31/2002 03:31:05 PM\n"
                      "-----\n"
                      "BODY:\n"
                      "Intro text.\n"
                      "-----\n"
                      "EXTENDED BODY:\n"
                      "The rest.\n"
                      "-----\n"
                      "EXCERPT:\n"
                      "\n"
                      "-----\n"
                      "KEYWORDS:\n"
                      "\n"
                      "-----\n"
                      "COMMENT:\n"
                      "AUTHOR: Bob\n"
                      "DATE: 02/01/2002 09:00:00 AM\n"
                      "Nice.\n"
                      "-----\n"
                      "--------\n"
                      "TITLE: Second\n"
                      "STATUS: Draft\n"
                      "DATE: 01/31/2002 15:31:05\n"
                      "-----\n"
                      "BODY:\n"
                      "<p>Raw HTML body</p>\n"
                      "-----\n"
                      "--------\n";

// The traps: "Title: x", a blank line before "-----", a body ended by six hyphens
// (its extended body is then not found), a body opened by ten hyphens, a blank
// extended body, an undated post, an entry with a bad metadata line, and a field
// that a line of eleven hyphens continues. Saved with CRLF line ends.
const char *kFaults = "TITLE: Euro \xE2\x82\xAC post\n"
                      "Title: x\n"
                      "STATUS: publish\n"
                      "CATEGORY: News\n"
                      "DATE: 12/31/2003 11:59:59 PM\n"
                      "\n"
                      "-----\n"
                      "BODY:\n"
                      "Before\n"
                      "------\n"
                      "EXTENDED BODY:\n"
                      "never read\n"
                      "-----\n"
                      "--------\n"
                      "TITLE: Ten\n"
                      "STATUS: Draft\n"
                      "CONVERT BREAKS: markdown_with_smartypants\n"
                      "PRIMARY CATEGORY: Misc\n"
                      "DATE: 2002-01-31\n"
                      "-----\n"
                      "BODY:\n"
                      "----------\n"
                      "kept\n"
                      "-----\n"
                      "EXTENDED BODY:\n"
                      "\n"
                      "-----\n"
                      "--------\n"
                      "TITLE: Broken\n"
                      "title: lower\n"
                      "-----\n"
                      "BODY:\n"
                      "lost\n"
                      "-----\n"
                      "--------\n"
                      "TITLE: Nine\n"
                      "CONVERT BREAKS: 0\n"
                      "CATEGORY: News\n"
                      "CATEGORY: Tech\n"
                      "-----\n"
                      "BODY:\n"
                      "Summary part\n"
                      "-----\n"
                      "EXTENDED BODY:\n"
                      "a\n"
                      "-----------\n"
                      "b\n"
                      "-----\n"
                      "--------\n";

// Takes the bytes by value because replace() changes them in place. The input must have bare line
// feeds: text that already has CRLF would come out as CR CR LF.
QByteArray withCRLF(QByteArray bytes)
{
    return bytes.replace("\n", "\r\n");
}

class MovableTypeImport : public BlogFixture {
protected:

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.file(name);
        qmtest::writeFile(path, bytes);
        return path;
    }
};

}  // namespace

TEST_F(MovableTypeImport, SampleReadsIntoTwoPosts)
{
    QMBlogPlugin blog;
    // Latin-1 is enough here because the sample is pure ASCII. Decoding is tested separately,
    // through the path-based reader.
    const auto importer = QMBlogMovableTypeImporter::withExportedTextString(QString::fromLatin1(kSample), &blog);
    ASSERT_TRUE(importer);
    const QList<QMBlogEntryPtr> entries = importer->entries();
    ASSERT_EQ(entries.size(), 2);

    const QMBlogEntryStatePtr first = entries[0]->state();
    EXPECT_EQ(first->title, "First post");
    EXPECT_EQ(first->status, 1);
    // The post also has PRIMARY CATEGORY: News, but that name is left out once CATEGORY lines
    // exist. The fault file shows the other case, where the primary category stands alone.
    EXPECT_EQ(first->movableTypeCategoryNames, (QStringList{"Tech", "Travel"}));
    // With both fields filled, BODY becomes the summary and EXTENDED BODY the entry. With BODY
    // alone, as in the second post, the body becomes the entry and the summary stays null.
    EXPECT_EQ(text(first->entrySummary), "Intro text.");
    EXPECT_EQ(text(first->entry), "The rest.");
    // CONVERT BREAKS: __default__ leaves both texts without attributes, unlike a missing line,
    // which gives kRawHTML.
    EXPECT_EQ(attributesOf(first->entry), QVariantMap());
    EXPECT_EQ(attributesOf(first->entrySummary), QVariantMap());
    EXPECT_EQ(first->date, local(2002, 1, 31, 15, 31, 5));

    const QMBlogEntryStatePtr second = entries[1]->state();
    EXPECT_EQ(second->title, "Second");
    EXPECT_EQ(second->status, 0);
    // One file may mix both clock forms: 03:31:05 PM in the first post and 15:31:05 in the second
    // name the same moment.
    EXPECT_EQ(second->date, first->date);
    EXPECT_EQ(text(second->entry), "<p>Raw HTML body</p>");
    EXPECT_EQ(attributesOf(second->entry), kRawHTML);
    EXPECT_FALSE(second->entrySummary);
    // Without any category line the names are unset, not an empty list.
    EXPECT_FALSE(second->movableTypeCategoryNames);

    // The importer's list joins the names the posts kept, each once, in order of first appearance.
    // News is absent because the first post dropped it.
    EXPECT_EQ(importer->movableTypeCategories(), (QStringList{"Tech", "Travel"}));
    // Nothing is added, numbered or given a GUID before the import is finished.
    EXPECT_TRUE(blog.blogEntries().isEmpty());
    // ID 0 alone proves little, since the first post of a page is numbered 0 too. The missing GUID
    // is the clearer sign that nothing was assigned.
    EXPECT_EQ(first->ID, 0);
    EXPECT_FALSE(first->GUID);
}

TEST_F(MovableTypeImport, FaultFileReadsTheSameInEveryEncoding)
{
    // Line ends are converted before the other encodings are derived, so all three files hold the
    // same characters and must give the same result.
    const QByteArray utf8 = withCRLF(kFaults);
    // FF FE is the little-endian byte order mark. utf16() returns units in the host's order, so
    // mark and data agree on a little-endian machine.
    QByteArray utf16("\xFF\xFE");
    const QString decoded = QString::fromUtf8(utf8);
    // size() counts 16-bit units, hence the doubling. The explicit length also matters because
    // ASCII characters contain zero bytes in UTF-16, and without it the append would stop at the
    // first one.
    utf16.append(reinterpret_cast<const char *>(decoded.utf16()), decoded.size() * 2);
    // The euro sign takes three bytes in UTF-8 but the single byte 80 in Windows-1252. That byte
    // alone is not valid UTF-8, so this file can't be read correctly as UTF-8.
    const QByteArray windows1252 = QByteArray(utf8).replace("\xE2\x82\xAC", "\x80");

    // The first element spells out std::pair because the list's type is deduced from it; the bare
    // braces after it can't supply one.
    for (const auto &[name, bytes] : {std::pair{"UTF-8", utf8}, {"UTF-16", utf16}, {"Windows-1252", windows1252}}) {
        SCOPED_TRACE(name);
        QMBlogPlugin blog;
        // Created anew in each round and before the import, so the line count below covers this
        // encoding's import alone.
        platform::LogCapture log;
        const auto importer = QMBlogMovableTypeImporter::withExportedTextPath(write("faults.txt", bytes), &blog);
        ASSERT_TRUE(importer);
        const QList<QMBlogEntryPtr> entries = importer->entries();
        // The file holds four entries. Broken is dropped and reading goes on after it, so index 2
        // below is Nine.
        ASSERT_EQ(entries.size(), 3);

        // "Title: x" is the ignored key "T"; six hyphens end the body, and the
        // extended body after them is not found.
        const QMBlogEntryStatePtr euro = entries[0]->state();
        EXPECT_EQ(euro->title, QString::fromUtf8("Euro \xE2\x82\xAC post"));
        // The file says "publish" in lower case, so the status value is matched without regard to
        // case.
        EXPECT_EQ(euro->status, 1);
        EXPECT_EQ(euro->date, local(2003, 12, 31, 23, 59, 59));
        EXPECT_EQ(euro->movableTypeCategoryNames, QStringList{"News"});
        EXPECT_EQ(text(euro->entry), "Before");
        EXPECT_FALSE(euro->entrySummary);
        EXPECT_EQ(attributesOf(euro->entry), kRawHTML);

        // Ten hyphens open the body and keep it going; a blank extended body is missing.
        const QMBlogEntryStatePtr ten = entries[1]->state();
        EXPECT_EQ(ten->status, 0);
        // 2002-01-31 is not in month/day/year form with a time. Such a date leaves the post
        // undated but doesn't drop it.
        EXPECT_FALSE(ten->date);
        // No CATEGORY line here, so the primary category is used.
        EXPECT_EQ(ten->movableTypeCategoryNames, QStringList{"Misc"});
        // The file has CRLF line ends, yet the text holds a bare line feed: line ends are
        // normalized on reading.
        EXPECT_EQ(text(ten->entry), "----------\nkept");
        EXPECT_FALSE(ten->entrySummary);
        EXPECT_EQ(attributesOf(ten->entry).value(kQMTextViewMarkupDirectivesAttributeName),
                  (QVariantMap{{"name", "filter"}, {"style", "Markdown"}}));
        EXPECT_EQ(attributesOf(ten->entry).value(platform::kFontAttributeName).value<platform::Font>().pointSize, 10);

        // Eleven hyphens continue the field: the line feed and nine are consumed.
        const QMBlogEntryStatePtr nine = entries[2]->state();
        EXPECT_EQ(nine->title, "Nine");
        EXPECT_EQ(text(nine->entrySummary), "Summary part");
        // Eleven hyphens minus the nine consumed leave two. They join directly to "a" because the
        // line feed before them went as well, while the one after them stays.
        EXPECT_EQ(text(nine->entry), "a--\nb");
        EXPECT_EQ(attributesOf(nine->entry), QVariantMap());

        // News occurs in both the first and the last post but is listed once, at its first place.
        EXPECT_EQ(importer->movableTypeCategories(), (QStringList{"News", "Misc", "Tech"}));
        // The bad metadata line drops its entry with two log lines.
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains("Couldn't scan: NSScanner+MovableTypeExportedText (scanShortMovableTypeSeparator failed)"));
        // The second line gives the title and the unread remainder, starting at the line that
        // failed. A lower-case key is an error, whereas "Title: x" in the first entry passed.
        EXPECT_TRUE(lines[1].contains("Rest of string (Broken): title: lower\n-----\nBODY:\nlost")) << lines[1].toStdString();
    }
}

TEST_F(MovableTypeImport, MetadataValuesChooseStatusDateAndAttributes)
{
    const QVariantMap markdown = {{kQMTextViewMarkupDirectivesAttributeName, QVariantMap{{"name", "filter"}, {"style", "Markdown"}}}};
    const QVariantMap textile = {{kQMTextViewMarkupDirectivesAttributeName, QVariantMap{{"name", "filter"}, {"style", "Textile"}}}};
    // Each metadata string must end with a line feed, or be empty, because the template puts
    // "-----" right after it. The date rows cover midnight (12:00:00 AM is hour 0), noon (12:30:00
    // pm stays 12), a leap day, a day that doesn't exist, hour 13 with PM, and missing seconds.
    // The last three give no date.
    struct Case {
        const char *metadata;
        int status;
        std::optional<QDateTime> date;
        // An empty map differs from kRawHTML: the values "markdown" and "0" remove the raw HTML
        // mark without adding a directive.
        QVariantMap directive;  // the attributes other than the font
    } cases[] = {
        {"", 1, std::nullopt, kRawHTML},
        {"STATUS: PUBLISH\nCONVERT BREAKS: markdown_with_smartypants\n", 1, std::nullopt, markdown},
        {"STATUS: Draft\nCONVERT BREAKS: textile_1\n", 0, std::nullopt, textile},
        {"CONVERT BREAKS: markdown\nDATE: 1/5/2002 12:00:00 AM\n", 1, local(2002, 1, 5, 0, 0, 0), {}},
        {"CONVERT BREAKS: 0\nDATE: 01/05/2002 12:30:00 pm\n", 1, local(2002, 1, 5, 12, 30, 0), {}},
        {"DATE: 02/29/2004 23:00:00\n", 1, local(2004, 2, 29, 23, 0, 0), kRawHTML},
        {"DATE: 02/30/2004 23:00:00\n", 1, std::nullopt, kRawHTML},
        {"DATE: 01/31/2002 13:00:00 PM\n", 1, std::nullopt, kRawHTML},
        {"DATE: 01/31/2002 15:31\n", 1, std::nullopt, kRawHTML},
        {"STATUS: Draft\nSTATUS: Publish\n", 1, std::nullopt, kRawHTML},  // the last one counts
    };
    // One page can serve all cases, since reading a file adds nothing to it.
    QMBlogPlugin blog;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.metadata);
        // The entry has no closing "--------": the end of the text ends the last entry as well.
        const QString entry = QStringLiteral("TITLE: t\n%1-----\nBODY:\nx\n-----\n").arg(QString::fromLatin1(c.metadata));
        const auto importer = QMBlogMovableTypeImporter::withExportedTextString(entry, &blog);
        ASSERT_TRUE(importer);
        const QMBlogEntryStatePtr state = importer->entries().at(0)->state();
        EXPECT_EQ(state->status, c.status);
        EXPECT_EQ(state->date, c.date);
        QVariantMap attributes = attributesOf(state->entry);
        // Markdown text also carries a font, which the fault file test checks, so it is removed
        // before the comparison.
        attributes.remove(platform::kFontAttributeName);
        EXPECT_EQ(attributes, c.directive);
    }
    // A file without entries gives no importer.
    EXPECT_FALSE(QMBlogMovableTypeImporter::withExportedTextString("", &blog));
    EXPECT_FALSE(QMBlogMovableTypeImporter::withExportedTextString("\n--------\n", &blog));
}

TEST_F(MovableTypeImport, FileOverTheBoundIsRefusedUnread)
{
    const QString path = dir.file("huge.txt");
    {
        // The inner scope closes the file before the controller opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the bound is the smallest size that must be refused.
        ASSERT_TRUE(file.resize(QMBlogMovableTypeImporter::kMaximumFileBytes + 1));  // sparse
    }
    QMBlogPlugin blog;
    QMBlogImporterController controller(blog);
    // The answer has to be queued first, because the alert is shown during importFromPath().
    environment.alerts->addAnswer(0);
    controller.importFromPath(path);
    EXPECT_FALSE(controller.importer());
    const std::vector<platform::Alert> shown = environment.alerts->shown();
    ASSERT_EQ(shown.size(), 1u);
    // The message states the file's size: the bound of 1073741824 bytes (2 to the power 30) plus
    // one.
    EXPECT_TRUE(shown[0].message.contains("1073741825")) << shown[0].message.toStdString();
    EXPECT_TRUE(shown[0].message.contains("huge.txt"));
    // The panel still opens, empty, and finishing adds nothing.
    EXPECT_EQ(controller.windowTitle(), QMBlogPlugin::localized("ImportWindowTitleNoEntriesYet"));
    EXPECT_EQ(controller.mappingModel()->rowCount(), 0);
    controller.finishImport();
    EXPECT_TRUE(blog.blogEntries().isEmpty());
}

namespace {

// Travel occurs once as a plain category and once as a primary one, to test merging. The last post
// has a category of blanks, which must not become a name.
const char *kThreePosts = "TITLE: One\nCATEGORY: Tech\nCATEGORY: Travel\n-----\nBODY:\n1\n-----\n--------\n"
                          "TITLE: Two\nPRIMARY CATEGORY: Travel\n-----\nBODY:\n2\n-----\n--------\n"
                          "TITLE: Three\nCATEGORY: Food\nCATEGORY:  \n-----\nBODY:\n3\n-----\n--------\n";

// Stands in for the real settings presenter and counts the requests, so the test can check the
// button without opening any settings.
class Recorder : public QMBlogCategorySettingsPresenter {
public:
    void showBlogCategorySettings() override { ++calls; }
    int calls = 0;
};

// Searches all descendants for an exact match of the text and returns the first, or null. Callers
// assert the result before clicking.
QPushButton *buttonTitled(QWidget *window, const QString &title)
{
    for (QPushButton *button : window->findChildren<QPushButton *>())
        if (button->text() == title)
            return button;
    return nullptr;
}

}  // namespace

TEST_F(MovableTypeImport, FinishAddsThePostsWithMappedCategories)
{
    QMBlogPlugin blog;
    // An existing post shows that importing appends to the page, and that numbering continues from
    // 1.
    blog.addBlogEntriesWithNextIDs({QMBlogEntry::blogEntryWithBlogPlugin(&blog)});  // ID 0
    const QList<QMBlogCategoryPtr> categories = blog.categories();
    // The mapping below uses category indexes 0 to 2.
    ASSERT_GE(categories.size(), 3);
    QMBlogImporterController controller(blog);
    QPushButton importButton;
    controller.setImportButton(&importButton);
    auto recorder = std::make_shared<Recorder>();
    controller.setCategorySettingsPresenter(recorder);
    // Watching starts after the setup, so adding the existing post isn't counted.
    watch(blog);

    controller.importFromPath(write("three.txt", kThreePosts));
    ASSERT_TRUE(controller.importer());
    EXPECT_EQ(changes(), 1);  // the page counts as changed once the file is read
    EXPECT_FALSE(importButton.isEnabled());
    QDialog *panel = controller.importOptionsPanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), QMBlogPlugin::localized("ImportWindowTitleFormatString").arg(3));

    QMBlogCategoryMappingModel *model = controller.mappingModel();
    // Keeps checking the model's consistency during the edits below and aborts the test on a
    // violation.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model->names(), (QStringList{"Tech", "Travel", "Food"}));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole), QMBlogPlugin::localized("movableTypeCategory"));
    // In column 1 the edit role holds an index into the page's categories, not a category ID; the
    // display role gives that category's name.
    EXPECT_EQ(model->data(model->index(0, 1), Qt::EditRole), 0);  // every name starts at the first category
    EXPECT_EQ(model->data(model->index(0, 1), Qt::DisplayRole), categories[0]->categoryName());
    // Tech and Travel both to the second category; Food to the third.
    EXPECT_TRUE(model->setData(model->index(0, 1), 1, Qt::EditRole));
    EXPECT_TRUE(model->setData(model->index(1, 1), 1, Qt::EditRole));
    EXPECT_TRUE(model->setData(model->index(2, 1), 2, Qt::EditRole));
    // Valid indexes run from 0 to size - 1, so the size itself is the first one refused.
    EXPECT_FALSE(model->setData(model->index(2, 1), int(categories.size()), Qt::EditRole));
    // Column 0 holds the names from the file and can't be edited; the next check confirms that the
    // name is unchanged.
    EXPECT_FALSE(model->setData(model->index(2, 0), "renamed", Qt::EditRole));
    EXPECT_EQ(model->data(model->index(2, 0), Qt::DisplayRole), "Food");

    // The categories button goes through the interface once.
    QPushButton *categoriesButton = buttonTitled(panel, QMBlogPlugin::localized("ImportCategoriesButton"));
    ASSERT_TRUE(categoriesButton);
    categoriesButton->click();
    EXPECT_EQ(recorder->calls, 1);

    // Finish: one change adds the three posts, numbered in file order.
    QPushButton *finishButton = buttonTitled(panel, QMBlogPlugin::localized("ImportFinishButton"));
    ASSERT_TRUE(finishButton);
    finishButton->click();
    EXPECT_EQ(changes(), 2);
    const QList<QMBlogEntryPtr> posts = blog.blogEntries();
    ASSERT_EQ(posts.size(), 4);
    EXPECT_EQ(posts[1]->title(), "One");
    EXPECT_EQ(posts[1]->ID(), 1);
    EXPECT_EQ(posts[2]->ID(), 2);
    EXPECT_EQ(posts[3]->ID(), 3);
    // lastID() is the next free number: the posts now hold 0 to 3.
    EXPECT_EQ(blog.lastID(), 4);
    // Post One has both Tech and Travel, and both map to the same category, so its ID must appear
    // once, not twice.
    EXPECT_EQ(posts[1]->categoryIDs(), QList<qint32>{categories[1]->categoryID()});
    EXPECT_EQ(posts[2]->categoryIDs(), QList<qint32>{categories[1]->categoryID()});
    EXPECT_EQ(posts[3]->categoryIDs(), QList<qint32>{categories[2]->categoryID()});
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(importButton.isEnabled());
    EXPECT_FALSE(controller.importer());
}

TEST_F(MovableTypeImport, CancelAddsNothingButMarksThePageChanged)
{
    QMBlogPlugin blog;
    QMBlogImporterController controller(blog);
    watch(blog);
    controller.importFromPath(write("three.txt", kThreePosts));
    controller.cancelImport();
    EXPECT_TRUE(blog.blogEntries().isEmpty());
    // Cancelling uses up no numbers.
    EXPECT_EQ(blog.lastID(), 0);
    // The one change comes from reading the file; cancelling adds no second one.
    EXPECT_EQ(changes(), 1);
    EXPECT_TRUE(controller.isImportEnabled());

    // Closing the panel drops the import too.
    controller.importFromPath(write("three.txt", kThreePosts));
    EXPECT_FALSE(controller.isImportEnabled());
    // reject() is what QDialog calls when the user presses Escape or closes the window, so this
    // path must clean up just as cancelImport() does.
    controller.importOptionsPanel()->reject();
    EXPECT_TRUE(controller.isImportEnabled());
    EXPECT_FALSE(controller.importer());
    EXPECT_TRUE(blog.blogEntries().isEmpty());
}
