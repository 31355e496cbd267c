// The example site that the run command opens is a sound document.

#include "DocumentTestSupport.h"
#include "TestSupport.h"

#include "MyDocument.h"
#include "QMPluginPlaceholder.h"

#include <gtest/gtest.h>
#include "TestPaths.h"

namespace {

TEST(ExampleSite, OpensWithItsPagesTwoLevelsDeep)
{
    DocumentTestEnvironment environment;
    MyDocument document;
    auto ui = std::make_shared<ScriptedDocumentUserInterface>();
    document.setUserInterface(ui);
    platform::Error error;
    ASSERT_TRUE(document.readFromPath(QStringLiteral(QM_SOURCE_DIR "/examples/Example.qmsw"), &error))
        << error.toString().toStdString();
    EXPECT_TRUE(document.skippedEntries().isEmpty());
    EXPECT_EQ(document.siteTitle(), "Harbour Lights");
    ASSERT_TRUE(document.theme());
    EXPECT_EQ(document.theme()->themeName(), "Plain");
    EXPECT_EQ(document.pages().size(), 4);
    EXPECT_EQ(document.allPages().size(), 7);
    EXPECT_EQ(document.index()->title(), "Home");
    EXPECT_EQ(document.pageForUniqueID("lighthouse")->parent()->title(), "Walks");
    for (const QMPagePtr &page : document.allPages()) {
        const FHVavaruvoPtr data = page->plugin()->vavaruvo();
        ASSERT_TRUE(data) << page->title().toStdString();
        EXPECT_EQ(data->type(), "Quillmere Styled Text Page Data");
    }
}

}  // namespace
