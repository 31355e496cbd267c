// The example site that the run command opens is a sound document with a page of
// every type.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"
#include "QMPluginPlaceholder.h"

#include <gtest/gtest.h>

namespace {

TEST(ExampleSite, OpensWithEveryPageTypeTwoLevelsDeep)
{
    // Declared before the document so that the lookup can answer "Plain" while the file is read,
    // and so that it is destroyed after the document.
    DocumentTestEnvironment environment;
    MyDocument document;
    auto ui = std::make_shared<ScriptedDocumentUserInterface>();
    document.setUserInterface(ui);
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), &error))
        << error.toString().toStdString();
    EXPECT_TRUE(document.skippedEntries().isEmpty());
    EXPECT_EQ(document.siteTitle(), "Harbour Lights");
    ASSERT_TRUE(document.theme());
    EXPECT_EQ(document.theme()->themeName(), "Plain");
    EXPECT_EQ(document.pages().size(), 7);
    // Seven pages at the top and twelve in all leave five below them, such as "lighthouse" under
    // "Walks".
    EXPECT_EQ(document.allPages().size(), 12);
    EXPECT_EQ(document.index()->title(), "Home");
    EXPECT_EQ(document.pageForUniqueID("lighthouse")->parent()->title(), "Walks");
    EXPECT_EQ(document.pageForUniqueID("cafes")->title(), QString::fromUtf8("Caf\u00e9 stops"));
    EXPECT_TRUE(document.model().useSiteLogo());
    EXPECT_FALSE(document.model().siteLogoData().isEmpty());
    // Without the page plug-ins installed, every page is kept as what it was stored as.
    const QMap<QString, QString> otherTypes{{"map", "QMiFramePlugin"},
                                            {"films", "QMReelshelfPlugin"},
                                            {"weather", "QMFarpagePlugin"},
                                            {"news", "QMBlogPlugin"},
                                            {"contact", "QMMailwellPlugin"}};
    for (const QMPagePtr &page : document.allPages()) {
        // Names the page in a failure message, since the checks below are the same for all twelve.
        SCOPED_TRACE(page->title().toStdString());
        EXPECT_EQ(page->attributes()->charset(), "utf-8");
        const auto placeholder = std::dynamic_pointer_cast<QMPluginPlaceholder>(page->plugin());
        ASSERT_TRUE(placeholder);
        // The five listed IDs are checked by class name alone. The other seven pages go on to the
        // check of their stored data.
        if (otherTypes.contains(page->uniqueID())) {
            EXPECT_EQ(placeholder->missingClassName(), otherTypes.value(page->uniqueID()));
            continue;
        }
        // Even without its plug-in, a styled text page must hand back the sandwich it was read
        // with, so the type seen here is the one stored on disk.
        const FHVavaruvoPtr data = page->plugin()->vavaruvo();
        ASSERT_TRUE(data);
        EXPECT_EQ(data->type(), "Quillmere Styled Text Page Data");
    }
}

}  // namespace
