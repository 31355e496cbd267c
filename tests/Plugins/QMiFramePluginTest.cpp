// The iFrame page: its element for the settings, the percent clamp, its stored
// forms and its editor.

#include "PluginTestSupport.h"
#include "SimplePluginTestSupport.h"

#include "QMiFramePlugin.h"

#include "MyDocument.h"
#include "QMPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace {

using simpleplugins::Broadcasts;

// Drives an iFrame page plug-in through the routes by which its settings arrive: a direct model
// update, a sandwich dictionary, keyed archives and the editor. Each route ends in a comparison
// with the plug-in's model, its element or its broadcasts. The fixture registers the plug-in class
// before each test, and its temporary directory holds the documents and archives that the tests
// write. Expected models come from one helper, and archive bytes are turned back into a plug-in by
// another.
class IFrame : public ::testing::Test {
protected:
    void SetUp() override { QMiFramePlugin::registerBundleClass(); }
    PluginTestEnvironment environment;
    qmtest::TempDir dir;
};

// Nothing is clamped or parsed here, so an expected percent model must be given its final width: a
// stored 300 percent is expected as "100". Mode 0 is a plain width, 1 a percentage.
QMiFrameModel settings(const QString &url, const QString &width, const QString &height, bool border, qint64 mode)
{
    QMiFrameModel model;
    model.url = url;
    model.width = width;
    model.height = height;
    model.border = border;
    model.widthMode = mode;
    return model;
}

// The result can be null when the archive gives no plug-in of this type, so callers assert it
// before reading the model.
std::shared_ptr<QMiFramePlugin> decode(const QByteArray &archive)
{
    return platform::objectFromVariant<QMiFramePlugin>(
        platform::KeyedUnarchiver::unarchiveObjectWithData(archive, {"QMiFramePlugin"}));
}

TEST_F(IFrame, ClassAnswersNoSidebarAndNoFiles)
{
    QMiFramePlugin plugin;
    EXPECT_EQ(plugin.pluginClass().className(), "QMiFramePlugin");
    EXPECT_EQ(plugin.pluginClass().pluginAuthor(), "Fernhollow Software");
    EXPECT_EQ(plugin.sidebarHTML({}), std::nullopt);
    EXPECT_EQ(plugin.extraFilesNeededInExportFolder({}), std::nullopt);
    EXPECT_EQ(plugin.pluginClass().extraFilesNeededInExportFolder({}), std::nullopt);
    EXPECT_EQ(plugin.optionsAndConfigurationView(), nullptr);
    Broadcasts broadcasts(plugin);
    plugin.showSettings();
    EXPECT_EQ(broadcasts.take(), (QStringList{"settings"}));
}

TEST_F(IFrame, ElementForTheSettings)
{
    // In the third case the width text starts with 80 and goes on with a quote. Only the leading
    // number is kept, giving "80%", and "abc" has no number, giving 0.
    const struct {
        QMiFrameModel model;
        const char *element;
    } cases[] = {
        // Percent: a width above 100 becomes 100 at the update.
        {settings("http://example.org/", "250", "400", true, 1),
         "<iframe name=\"target\" src=\"http://example.org/\" width=\"100%\" height=\"400\" frameborder=\"1\" scrolling=\"auto\"></iframe>"},
        {settings("http://example.org/", "250", "400", false, 0),
         "<iframe name=\"target\" src=\"http://example.org/\" width=\"250\" height=\"400\" frameborder=\"0\" scrolling=\"auto\"></iframe>"},
        // Outside text is escaped for the attribute; sizes are written as numbers.
        {settings("http://e.org/?a=1&b=\"><script>", "80\" onload=\"x", "abc", false, 1),
         "<iframe name=\"target\" src=\"http://e.org/?a=1&amp;b=&quot;&gt;&lt;script&gt;\" width=\"80%\" height=\"0\" "
         "frameborder=\"0\" scrolling=\"auto\"></iframe>"},
    };
    // A new plug-in for each case keeps one case's settings out of the next. The observer must be
    // attached before the update, or the broadcast would be missed.
    for (const auto &c : cases) {
        QMiFramePlugin plugin;
        Broadcasts broadcasts(plugin);
        plugin.updateWithModel(c.model);
        // Comparing the whole list also proves that clamping 250 to 100 sends no second broadcast.
        EXPECT_EQ(broadcasts.take(), (QStringList{"changed"}));
        EXPECT_EQ(plugin.contentHTML({}).toString(), c.element);
    }
    QMiFramePlugin plugin;
    plugin.updateWithModel(settings("u", "250", "1", false, 1));
    EXPECT_EQ(plugin.model().width, "100");
    // The entries are all strings in a fixed order: address, width, height, border, unit. Old
    // archives store their settings in this same order.
    EXPECT_EQ(plugin.entries(), (QStringList{"u", "100", "1", "0", "Percent"}));
}

TEST_F(IFrame, StoredFormsRoundTrip)
{
    auto plugin = std::make_shared<QMiFramePlugin>();
    // A plain width of 640 must survive both stored forms, which would fail if the clamp to 100
    // ignored the unit.
    plugin->updateWithModel(settings("http://example.org/map", "640", "480", true, 0));
    EXPECT_EQ(plugin->vavaruvo()->vavaruvoFillingForVersion(0)->dictionary(),
              (QVariantMap{{"URL", "http://example.org/map"}, {"Width", "640"}, {"Height", "480"}, {"UseFrame", true},
                           {"WidthMode", qint64(0)}}));
    const auto reopened = saveAndReopen(plugin, dir.file("Site.qmsw"));
    ASSERT_TRUE(reopened);
    auto read = std::dynamic_pointer_cast<QMiFramePlugin>(reopened->pages().first()->plugin());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->model(), plugin->model());

    // The second stored form is a keyed archive of the plug-in alone, without a document around
    // it.
    platform::KeyedArchiver archiver;
    archiver.encodeObject(platform::variantFromObject(plugin), "root");
    const auto decoded = decode(archiver.encodedData());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->model(), plugin->model());
}

TEST_F(IFrame, SandwichReadingTakesAllFiveKeysOrNone)
{
    const QMiFrameModel defaults = QMiFramePlugin().model();
    // The width ends in the letter O, not a zero; typed as 640 it would no longer test the reading
    // of a leading number.
    const QVariantMap full{{"URL", "http://x.example/"}, {"Width", "64O"}, {"Height", "wide"}, {"UseFrame", true},
                           {"WidthMode", qint64(0)}};
    auto sandwich = FHVavaruvo::vavaruvoWithType("Quillmere iFrame Data");
    sandwich->setDictionary(full, 0);
    auto read = std::dynamic_pointer_cast<QMiFramePlugin>(QMiFramePlugin::createWithVavaruvo(sandwich));
    // Sizes are read as numbers: "64O" gives 64, "wide" 0.
    EXPECT_EQ(read->model(), settings("http://x.example/", "64", "0", true, 0));
    // Each pass drops one key from a fresh copy, so the other four are present. Taking over even
    // one of them that differs from the defaults would fail the comparison.
    for (const QString &key : full.keys()) {
        QVariantMap missing = full;
        missing.remove(key);
        sandwich->setDictionary(missing, 0);
        read = std::dynamic_pointer_cast<QMiFramePlugin>(QMiFramePlugin::createWithVavaruvo(sandwich));
        EXPECT_EQ(read->model(), defaults) << key.toStdString();
    }
}

TEST_F(IFrame, OldArchivesRead)
{
    // The single expression becomes the root's "$0" value, an array of five strings. Reading
    // clamps too: 300 with "Percent" gives 100, and "1" turns the border on.
    auto plugin = decode(simpleplugins::oldArchive(
        "QMiFramePlugin", {"QMAbstractPlugin"},
        {"O({'$class': CLS('NSMutableArray', ['NSArray']), 'NS.objects': [O('http://o.example/'), O('300'), O('200'), "
         "O('1'), O('Percent')]})"},
        dir));
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->model(), settings("http://o.example/", "100", "200", true, 1));
    // Older archives have no unit: the first is taken.
    plugin = decode(simpleplugins::oldArchive(
        "QMiFramePlugin", {},
        {"O({'$class': CLS('NSArray', []), 'NS.objects': [O('http://o.example/'), O('300'), O('200'), O('0')]})"}, dir));
    ASSERT_TRUE(plugin);
    // With no unit stored, mode 0 applies and 300 stays unclamped.
    EXPECT_EQ(plugin->model(), settings("http://o.example/", "300", "200", false, 0));
    // Fewer than four settings keep the defaults.
    plugin = decode(simpleplugins::oldArchive(
        "QMiFramePlugin", {}, {"O({'$class': CLS('NSArray', []), 'NS.objects': [O('http://o.example/')]})"}, dir));
    ASSERT_TRUE(plugin);
    // Even the address that is present is not taken over.
    EXPECT_EQ(plugin->model(), QMiFramePlugin().model());
}

TEST_F(IFrame, EditorShowsTheClampedWidth)
{
    QMiFramePlugin plugin;
    auto *editor = qobject_cast<QMiFrameEditor *>(plugin.userInteractionAndEditingView());
    ASSERT_TRUE(editor);
    // The plain unit is chosen first, so that the 250 typed below is not clamped.
    editor->widthUnitPopUp()->setCurrentIndex(0);
    editor->urlField()->setText("http://typed.example/");
    editor->widthField()->setText("250");
    // Setting text from code does not emit editingFinished, so the test emits it. The width
    // field's signal alone must bring the typed address into the model as well.
    emit editor->widthField()->editingFinished();
    EXPECT_EQ(plugin.model(), settings("http://typed.example/", "250", plugin.model().height, false, 0));
    // Changing the unit must clamp the 250 already entered and write 100 back into the field, so
    // that editor and model agree.
    editor->widthUnitPopUp()->setCurrentIndex(int(QMiFramePlugin::kPercentIndex));
    EXPECT_EQ(plugin.model().width, "100");
    EXPECT_EQ(editor->widthField()->text(), "100");
    editor->borderSwitch()->setChecked(true);
    EXPECT_TRUE(plugin.model().border);
}

}  // namespace
