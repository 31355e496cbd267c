// The offsite page: what its class answers, its broadcasts, the link or redirect
// it gives the host, its stored forms and its editor.

#include "PluginTestSupport.h"
#include "SimplePluginTestSupport.h"

#include "QMFarpagePlugin.h"

#include "MyDocument.h"
#include "QMPage.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

using simpleplugins::Broadcasts;

// Each test gets a new environment and temporary folder, and the plugin class is registered before
// its body runs, so that plugins can be made from a sandwich type or read back from a file. The
// tests drive the plugin through its setters or its editor widgets, then compare the model, the
// broadcasts, the link or redirect markup and the stored forms.
class Farpage : public ::testing::Test {
protected:
    void SetUp() override { QMFarpagePlugin::registerBundleClass(); }
    // As a member it is constructed before SetUp() runs, so the environment is in place when the
    // class is registered.
    PluginTestEnvironment environment;
    qmtest::TempDir dir;
};

// Reads a plugin back from a keyed archive. The unarchiver is given the class names it may meet:
// those the plugin lists, plus the plugin's own, as it is the root object.
std::shared_ptr<QMFarpagePlugin> decode(const QByteArray &archive)
{
    QStringList classes = QMFarpagePlugin::archiveClasses();
    classes.append("QMFarpagePlugin");
    return platform::objectFromVariant<QMFarpagePlugin>(platform::KeyedUnarchiver::unarchiveObjectWithData(archive, classes));
}

TEST_F(Farpage, ClassAnswers)
{
    QMFarpagePlugin plugin;
    EXPECT_EQ(plugin.pluginClass().className(), "QMFarpagePlugin");
    EXPECT_EQ(plugin.pluginClass().pluginAuthor(), "Fernhollow Software");
    EXPECT_EQ(plugin.pluginClass().extraFilesNeededInExportFolder({}), QVariantList());
    EXPECT_EQ(plugin.extraFilesNeededInExportFolder({}), QVariantList());
    EXPECT_EQ(plugin.sidebarHTML({}), std::nullopt);
    EXPECT_EQ(plugin.normaliseImages(), 0u);
    EXPECT_FALSE(plugin.pluginClass().hasHTMLDescription());
    // The sandwich type makes this class; another type does not.
    const QVariant made = FHVavaruvo::createWithVavaruvo(FHVavaruvo::vavaruvoWithType("Quillmere Offsite Page Data"));
    // The variant must hold a plugin before the next line dereferences it; for the type without
    // "Data" at its end, the variant is not even valid.
    ASSERT_TRUE(made.value<QMPluginPtr>());
    EXPECT_EQ(made.value<QMPluginPtr>()->pluginClass().className(), "QMFarpagePlugin");
    EXPECT_FALSE(FHVavaruvo::createWithVavaruvo(FHVavaruvo::vavaruvoWithType("Quillmere Offsite Page")).isValid());
}

// Each take() is expected to hold only what was sent since the one before, so the steps depend on
// their order. The redirect flag decides whether a new address counts as an "invert" or just as a
// "changed".
TEST_F(Farpage, RedirectAndAddressChangesBroadcastAsTheMenusChange)
{
    QMFarpagePlugin plugin;
    Broadcasts broadcasts(plugin);
    plugin.setAlwaysCreateRedirectPage(true);
    EXPECT_EQ(broadcasts.take(), (QStringList{"invert", "changed"}));
    // Setting the value it already has must send nothing.
    plugin.setAlwaysCreateRedirectPage(true);
    EXPECT_TRUE(broadcasts.take().isEmpty());
    // While the redirect is on, contentURL() gives no link, so a new address alters only the
    // page's body and no "invert" is sent.
    plugin.urlTextDidChange("http://example.org/a");
    EXPECT_EQ(broadcasts.take(), (QStringList{"changed"}));
    plugin.setAlwaysCreateRedirectPage(false);
    EXPECT_EQ(broadcasts.take(), (QStringList{"invert", "changed"}));
    // With the redirect off, the address is the link itself, so the same kind of edit now sends
    // "invert" too.
    plugin.urlTextDidChange("http://example.org/b");
    EXPECT_EQ(broadcasts.take(), (QStringList{"invert", "changed"}));
    plugin.setOpensInNewWindow(true);
    EXPECT_TRUE(broadcasts.take().isEmpty());
    plugin.showOptions();
    EXPECT_EQ(broadcasts.take(), (QStringList{"settings"}));
}

TEST_F(Farpage, LinkOrRedirectBody)
{
    QMFarpagePlugin plugin;
    plugin.urlTextDidChange("http://example.org/x?a=1&b=\"2\"<");
    // The link keeps the address as typed, with no escaping; only the redirect body further down
    // escapes it.
    EXPECT_EQ(plugin.contentURL(), (QVariantMap{{"url", "http://example.org/x?a=1&b=\"2\"<"}, {"target", "self"}}));
    plugin.setOpensInNewWindow(true);
    EXPECT_EQ(plugin.contentURL()->value("target"), "external");
    plugin.setAlwaysCreateRedirectPage(true);
    EXPECT_EQ(plugin.contentURL(), std::nullopt);
    // The address is escaped for the attribute it lands in.
    EXPECT_EQ(plugin.contentHTML({}).toString(),
              "<meta http-equiv=\"refresh\" content=\"0;url=http://example.org/x?a=1&amp;b=&quot;2&quot;&lt;\" />");
    // An empty address still yields a complete tag, with nothing after "url=".
    plugin.urlTextDidChange("");
    EXPECT_EQ(plugin.contentHTML({}).toString(), "<meta http-equiv=\"refresh\" content=\"0;url=\" />");
}

// Three stored forms are checked against one model with both switches on: the sandwich filling, a
// saved and reopened document, and a keyed archive. Turning the new-window switch on makes its
// loss visible: the filling has no key for it and the reopened page reads false, while the keyed
// archive brings it back as true. The ü shows that text outside ASCII survives.
TEST_F(Farpage, StoredFormsRoundTrip)
{
    auto plugin = std::make_shared<QMFarpagePlugin>();
    plugin->urlTextDidChange("http://example.org/ü");
    plugin->setOpensInNewWindow(true);
    plugin->setAlwaysCreateRedirectPage(true);
    const FHVavaruvoPtr sandwich = plugin->vavaruvo();
    ASSERT_TRUE(sandwich);
    EXPECT_EQ(sandwich->type(), "Quillmere Offsite Page Data");
    EXPECT_EQ(sandwich->vavaruvoFillingForVersion(0)->dictionary(),
              (QVariantMap{{"URL", "http://example.org/ü"}, {"UseRedirectPage", true}}));

    const auto reopened = saveAndReopen(plugin, dir.file("Site.qmsw"));
    ASSERT_TRUE(reopened);
    auto read = std::dynamic_pointer_cast<QMFarpagePlugin>(reopened->pages().first()->plugin());
    // The cast gives null if the first page came back with another kind of plugin.
    ASSERT_TRUE(read);
    // The new-window switch is not stored.
    EXPECT_EQ(read->model(), (QMFarpageModel{"http://example.org/ü", false, true}));

    // The old positional form: what our coder writes reads back whole.
    platform::KeyedArchiver archiver;
    archiver.encodeObject(platform::variantFromObject(plugin), "root");
    const auto decoded = decode(archiver.encodedData());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->model(), plugin->model());
}

TEST_F(Farpage, OldArchivesRead)
{
    // Address, the archived switch control, the flag.
    const QByteArray withSwitch = simpleplugins::oldArchive(
        "QMFarpagePlugin", {"QMAbstractPlugin"},
        {"O('http://old.example.org/')",
         "O({'$class': CLS('NSButton', ['NSControl', 'NSView', 'NSResponder']), "
         "'NSCell': O({'$class': CLS('NSButtonCell', ['NSActionCell', 'NSCell']), 'NSState': 1})})",
         "True"},
        dir);
    auto plugin = decode(withSwitch);
    ASSERT_TRUE(plugin);
    // The model lists address, new window, redirect: the control's NSState of 1 becomes the first
    // true and the archived flag the second.
    EXPECT_EQ(plugin->model(), (QMFarpageModel{"http://old.example.org/", true, true}));

    // A number for the switch, and no flag.
    plugin = decode(simpleplugins::oldArchive("QMFarpagePlugin", {}, {"O('http://a.example/')", "O(0)"}, dir));
    ASSERT_TRUE(plugin);
    // The 0 reads as false, and the flag that is absent from the archive falls back to false.
    EXPECT_EQ(plugin->model(), (QMFarpageModel{"http://a.example/", false, false}));
}

TEST_F(Farpage, EditorChangesTheModel)
{
    QMFarpagePlugin plugin;
    Broadcasts broadcasts(plugin);
    auto *editor = qobject_cast<QMFarpageEditor *>(plugin.userInteractionAndEditingView());
    ASSERT_TRUE(editor);
    editor->urlField()->setText("http://typed.example/");
    // QLineEdit sends textEdited only for a user's typing, not for setText(), so the test emits it
    // by hand to reach the plugin.
    emit editor->urlField()->textEdited(editor->urlField()->text());
    EXPECT_EQ(plugin.url(), "http://typed.example/");
    // The redirect is off in a new plugin, so typing an address sends both broadcasts.
    EXPECT_EQ(broadcasts.take(), (QStringList{"invert", "changed"}));
    // Unlike setText(), setChecked() sends its own toggled signal, so no manual emit is needed
    // here.
    editor->newWindowSwitch()->setChecked(true);
    EXPECT_TRUE(plugin.opensInNewWindow());

    auto *options = qobject_cast<QMFarpageOptions *>(plugin.optionsAndConfigurationView());
    ASSERT_TRUE(options);
    options->redirectSwitch()->setChecked(true);
    EXPECT_TRUE(plugin.alwaysCreateRedirectPage());
    // A model change shows in the views.
    plugin.setAlwaysCreateRedirectPage(false);
    EXPECT_FALSE(options->redirectSwitch()->isChecked());
}

}  // namespace
