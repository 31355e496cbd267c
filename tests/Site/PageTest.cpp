// A page: titles and their notifications, its theme and variations, external
// pages, export results with their change signals, and its archived form.

#include "SiteTestSupport.h"

#include "QMPageStyles.h"

#include "Platform/KeyedArchive.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace sitetest;

namespace {

// Both names are written out as text instead of taken from the program's constants, so a change to
// either string fails here.
const QString kExternal = QStringLiteral("com.fernhollow.quillmere.page.externalattribute.changed");
const QString kAttribute = QStringLiteral("com.fernhollow.quillmere.page.attribute.changed");

// Style variations are compared as sets, so neither the order nor a repeated path matters.
QSet<QString> set(std::initializer_list<const char *> paths)
{
    QSet<QString> result;
    for (const char *path : paths)
        result.insert(QString::fromLatin1(path));
    return result;
}

}  // namespace

TEST(Page, NewPageStartsEmptyAndRecordsItselfForItsPlugin)
{
    QMDocument document;
    // Declared outside the inner block so that it outlives the page. Only then can the lookup
    // after the block show that the page's record for its plugin went away with the page.
    auto plugin = makePlugin(QStringLiteral("page7"));
    {
        QMPagePtr page = QMPage::withPlugin(plugin, &document);
        // isNull() and not isEmpty(): a new page has no title at all, and the next test counts
        // going from none to the empty string as a change.
        EXPECT_TRUE(page->title().isNull());
        EXPECT_TRUE(page->buttonName().isNull());
        EXPECT_TRUE(page->themeName().isNull());
        // The children list and the manifest exist but are empty. That differs from an archived
        // page, which comes back without a children list, and without a manifest if the archive
        // has none.
        EXPECT_TRUE(page->hasChildrenList());
        EXPECT_EQ(page->countChildren(), 0);
        EXPECT_EQ(page->manifest(), QVariantMap());
        EXPECT_EQ(page->mostRecentlySelectedStyleName(), QStringLiteral("Theme Default"));
        EXPECT_EQ(page->type(), QStringLiteral("Test Page"));
        EXPECT_EQ(page->savedIndex(), -1);
        EXPECT_EQ(QMPageForPlugin(plugin.get()), page.get());
        EXPECT_EQ(QMDocumentForPlugin(plugin.get()), &document);
        // The styles point back to their page; the same link is checked again after decoding an
        // archive.
        EXPECT_EQ(page->styles()->_page(), page.get());
        // What other layers read by key.
        EXPECT_EQ(page->property("attributes").value<QObject *>(), page->attributes());
        EXPECT_EQ(page->property("document").value<QObject *>(), &document);
        EXPECT_EQ(page->property("plugin").value<QMPluginPtr>(), plugin);
    }
    EXPECT_EQ(QMPageForPlugin(plugin.get()), nullptr);
    // Without a plugin there is no page: the factory answers null, so callers have to check.
    EXPECT_EQ(QMPage::withPlugin(nullptr, &document), nullptr);
}

TEST(Page, TitlesAndThemeNamesAnnounceTheirChanges)
{
    QMDocument document;
    QMPagePtr page = QMPage::withPlugin(makePlugin(QStringLiteral("p")), &document);
    NotificationRecorder recorder({kExternal, kAttribute});
    const QStringList documentAndPage{QStringLiteral("document"), QStringLiteral("page")};

    // The steps run in order on one page, and each starts from the value the one before it left,
    // so a row cannot be moved or removed alone.
    struct Step {
        const char *what;
        std::function<void()> change;
        const QString *expectedName;  // none: nothing posted
    };
    const QString hello = QStringLiteral("Hello");
    // Equal in text to hello but built at run time, so it does not share its data. This tells a
    // setter that compares text from one that compares identity.
    const QString sameText = QString::fromLatin1("Hel") + QLatin1String("lo");
    // The title is compared by text, so an equal string held elsewhere posts nothing. The browser
    // title counts as unchanged only when it is the very same string, so sameText posts although
    // it reads the same. Title and theme name turn null into the empty string, which is a change
    // the first time and none the second.
    const Step steps[] = {
        {"title none becomes the empty string", [&] { page->setTitle(QString()); }, &kExternal},
        {"the empty string again", [&] { page->setTitle(QString(QLatin1String(""))); }, nullptr},
        {"a title", [&] { page->setTitle(hello); }, &kExternal},
        {"an equal title held elsewhere", [&] { page->setTitle(sameText); }, nullptr},
        {"a browser title", [&] { page->setButtonName(hello); }, &kExternal},
        {"the very same browser title", [&] { page->setButtonName(hello); }, nullptr},
        {"an equal browser title held elsewhere", [&] { page->setButtonName(sameText); }, &kExternal},
        {"no browser title", [&] { page->setButtonName(QString()); }, &kExternal},
        {"theme name none becomes the empty string", [&] { page->setThemeName(QString()); }, &kAttribute},
        {"the empty theme name again", [&] { page->setThemeName(QString(QLatin1String(""))); }, nullptr},
    };
    for (const Step &step : steps) {
        recorder.clear();
        step.change();
        if (!step.expectedName) {
            EXPECT_TRUE(recorder.records().empty()) << step.what;
            continue;
        }
        ASSERT_EQ(recorder.records().size(), 1u) << step.what;
        EXPECT_EQ(recorder.records()[0].name, *step.expectedName) << step.what;
        EXPECT_EQ(NotificationRecorder::keys(recorder.records()[0]), documentAndPage) << step.what;
    }
    EXPECT_EQ(page->title(), hello);
    // The browser title keeps the null it was given, where the title and the theme name would hold
    // an empty string.
    EXPECT_TRUE(page->buttonName().isNull());
    EXPECT_EQ(page->themeName(), QString(QLatin1String("")));
    EXPECT_TRUE(page->pageUsesDefaultSiteTheme());

    // A page outside a document posts an empty object.
    QMPagePtr loose = QMPage::withPlugin(makePlugin(QStringLiteral("q")), nullptr);
    recorder.clear();
    loose->setTitle(QStringLiteral("Loose"));
    ASSERT_EQ(recorder.records().size(), 1u);
    // Observers cannot count on the document and page keys: the notification is still posted, but
    // its object has neither.
    EXPECT_TRUE(recorder.records()[0].object.toMap().isEmpty());
}

TEST(Page, ThemeNameChangesTellTheDerivedKeys)
{
    QMPagePtr page = QMPage::withPlugin(makePlugin(QStringLiteral("p")), nullptr);
    QStringList told;
    // Collects the keys in the order they are announced, so the comparisons below check the order
    // too.
    QObject::connect(page.get(), &QMPage::keyDidChange, [&](const QString &key) { told.append(key); });
    page->setThemeName(QStringLiteral("Other"));
    // The theme and its title are derived from the name, so observers of those keys have to be
    // told along with it.
    EXPECT_EQ(told, (QStringList{QStringLiteral("themeName"), QStringLiteral("theme"), QStringLiteral("theme.themeTitle")}));

    told.clear();
    // The variants with a trailing underscore store their value without telling anyone. Several
    // results can be stored this way and then announced together by the plain call below, which
    // names all five keys, the HTML ones included.
    page->appendErrorsAndWarnings_({QVariantMap{{QStringLiteral("line"), 1}}});
    page->setUntidiedHTML_(QStringLiteral("<p>"));
    EXPECT_TRUE(told.isEmpty());
    page->appendErrorsAndWarnings({QVariantMap{{QStringLiteral("line"), 2}}});
    EXPECT_EQ(told, (QStringList{QStringLiteral("errorsAndWarnings"), QStringLiteral("tidiedHTML"),
                                 QStringLiteral("untidiedHTML"), QStringLiteral("untidiedAttributedHTML"),
                                 QStringLiteral("tidiedAttributedHTML")}));
    // The row added silently and the one that was announced are both kept, so appending never
    // replaces.
    EXPECT_EQ(page->errorsAndWarnings()->size(), 2);
    // The attributed text is available although the HTML was stored silently. No tidied HTML was
    // ever set, so its counterpart has no value.
    EXPECT_EQ(page->untidiedAttributedHTML()->string(), QStringLiteral("<p>"));
    EXPECT_FALSE(page->tidiedAttributedHTML().has_value());
    // Resetting removes the list altogether and does not leave an empty one.
    page->resetErrorsAndWarnings();
    EXPECT_FALSE(page->errorsAndWarnings().has_value());
}

TEST(Page, ThemeAndVariations)
{
    // Name and title differ on purpose: a page refers to its theme by name, while the variation
    // dictionaries below are keyed by title.
    auto own = std::make_shared<TestTheme>(QStringLiteral("Own"), QStringLiteral("Own Title"), set({"Colour.Red"}));
    auto site = std::make_shared<TestTheme>(QStringLiteral("Site"), QStringLiteral("Site Title"), set({"Layout.Wide"}));
    InstalledThemes installed({own, site});
    QMDocument document;
    document.setTheme(site);
    QMPagePtr page = makePage(&document, QStringLiteral("p"));
    document.addPage(page, nullptr);

    EXPECT_EQ(page->theme(), site);
    page->setThemeName(QStringLiteral("Own"));
    EXPECT_EQ(page->theme(), own);
    // A theme that is not installed falls back to the site's theme, but the page does not count as
    // using the default, because its stored name is not empty.
    page->setThemeName(QStringLiteral("Not Installed"));
    EXPECT_EQ(page->theme(), site);
    EXPECT_FALSE(page->pageUsesDefaultSiteTheme());
    page->setThemeName(QString());

    // Mode 0: the page's own, filled in once with the theme's defaults.
    bool fromSite = true;
    EXPECT_EQ(page->currentVariationsFlags(&fromSite), set({"Layout.Wide"}));
    // fromSite was true before the call, so false shows that the call wrote it.
    EXPECT_FALSE(fromSite);
    EXPECT_TRUE(page->attributes()->styleVariations()->contains(QStringLiteral("Site Title")));
    // An entry that already exists is not overwritten by the theme's defaults: the next read gives
    // Layout.Narrow, not Layout.Wide.
    page->attributes()->setStyleVariations({{QStringLiteral("Site Title"), QVariant::fromValue(set({"Layout.Narrow"}))}});
    EXPECT_EQ(page->currentVariationsFlags(), set({"Layout.Narrow"}));
    EXPECT_EQ(page->currentColourVariations(), QVariantMap());
    // Reading the colours has a side effect as well: an entry is stored under the theme's title
    // even though the result is empty.
    EXPECT_TRUE(page->attributes()->colourVariations()->contains(QStringLiteral("Site Title")));

    // Mode 1: the document's defaults.
    page->attributes()->setStyleVariationsMode(1);
    document.defaultPageAttributes()->setStyleVariations(
        {{QStringLiteral("Site Title"), QVariant::fromValue(set({"Layout.Site"}))}});
    EXPECT_EQ(page->currentVariationsFlags(&fromSite), set({"Layout.Site"}));
    EXPECT_TRUE(fromSite);
    // In this mode the page's setter writes through to the document, so the colour set here also
    // comes back from the document's own getter.
    page->attributes()->setColourVariations({{QStringLiteral("Site Title"), QVariantMap{{QStringLiteral("bg"), QStringLiteral("#102030")}}}});
    EXPECT_EQ(page->currentColourVariations().value(QStringLiteral("bg")), QStringLiteral("#102030"));
    EXPECT_EQ(document.defaultSiteColourVariations().value(QStringLiteral("bg")), QStringLiteral("#102030"));
    EXPECT_EQ(document.defaultSiteVariationsFlags(), set({"Layout.Site"}));

    // Any other mode reaches the caller.
    page->attributes()->setStyleVariationsMode(2);
    // Caught by hand and not with EXPECT_THROW, because the name and the reason are checked too.
    // FAIL() covers the case where nothing is thrown.
    try {
        page->currentVariationsFlags();
        FAIL();
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("Invalid Style Variations"));
        EXPECT_EQ(e.reason(), QStringLiteral("The page \"p\" does not have a valid style variation mode"));
    }
    // The setter throws too, since an unknown mode does not say whether the page or the document
    // should hold the colours.
    EXPECT_THROW(page->attributes()->setColourVariations({}), platform::Exception);
}

TEST(Page, ExternalPages)
{
    QMPagePtr page = QMPage::withPlugin(makePlugin(QStringLiteral("p")), nullptr);
    EXPECT_FALSE(page->isExternalPage());
    EXPECT_FALSE(page->externalPageTarget().has_value());
    // The plugin's content decides: a url makes the page external, and an empty target reads as
    // self. Below, a target without a url is still reported but does not make the page external.
    pluginOf(*page)->content = QVariantMap{{QStringLiteral("url"), QStringLiteral("https://example.org/")},
                                           {QStringLiteral("target"), QString()}};
    EXPECT_TRUE(page->isExternalPage());
    EXPECT_EQ(page->externalPageURL(), QStringLiteral("https://example.org/"));
    EXPECT_EQ(page->externalPageTarget(), QStringLiteral("self"));
    pluginOf(*page)->content = QVariantMap{{QStringLiteral("target"), QStringLiteral("_blank")}};
    EXPECT_FALSE(page->isExternalPage());
    EXPECT_EQ(page->externalPageTarget(), QStringLiteral("_blank"));
}

// The archived page written by our archiver and read back, and a page archive
// written independently by plistlib with only some style keys.
TEST(Page, ArchivedForm)
{
    // The plugin class must be registered so that decoding can create it from the class name in
    // the archive. The list below spells that name with its namespace, exactly as both archives
    // do.
    QMPluginClassOf<TestPagePlugin>::registerClass();
    const QStringList allowed{QStringLiteral("QMPage"), QStringLiteral("QMPageStyles"), QStringLiteral("sitetest::TestPagePlugin"),
                              QStringLiteral("NSColor"), QStringLiteral("NSImage")};
    QMPagePtr page = QMPage::withPlugin(makePlugin(QStringLiteral("page3")), nullptr);
    pluginOf(*page)->note = QStringLiteral("kept");
    page->setTitle(QStringLiteral("Über"));
    page->setButtonName(QStringLiteral("Nav"));
    page->setThemeName(QStringLiteral("Own"));
    // The row mixes a 64-bit number and raw bytes, so both kinds make the trip through the
    // archive.
    page->setManifest(QVariantMap{{QStringLiteral("a.html"), QVariantList{qint64(3), QByteArray("md5")}}});
    page->setMostRecentlySelectedStyleName(QStringLiteral("Blue"));
    page->styles()->setCustomCSS(QStringLiteral("body{}"));
    page->styles()->setUseCustomSlogan(true);
    page->styles()->setUseBackgroundColour(true);
    page->styles()->set_backgroundColour(QColor(10, 20, 30));

    const QByteArray archive =
        platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(page));
    const auto decoded = platform::objectFromVariant<QMPage>(platform::KeyedUnarchiver::unarchiveObjectWithData(archive, allowed));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->title(), QStringLiteral("Über"));
    EXPECT_EQ(decoded->uniqueID(), QStringLiteral("page3"));
    EXPECT_EQ(pluginOf(*decoded)->note, QStringLiteral("kept"));
    EXPECT_EQ(decoded->buttonName(), QStringLiteral("Nav"));
    EXPECT_EQ(decoded->themeName(), QStringLiteral("Own"));
    EXPECT_EQ(decoded->manifest(), page->manifest());
    EXPECT_EQ(decoded->mostRecentlySelectedStyleName(), QStringLiteral("Blue"));
    EXPECT_EQ(decoded->styles()->customCSS(), QStringLiteral("body{}"));
    EXPECT_TRUE(decoded->styles()->useCustomSlogan());
    EXPECT_TRUE(decoded->styles()->useBackgroundColour());
    // Compared as 8-bit RGB because QColor's own equality also looks at the colour model and
    // 16-bit components.
    EXPECT_EQ(decoded->styles()->backgroundColour().rgb(), QColor(10, 20, 30).rgb());
    EXPECT_EQ(decoded->styles()->_page(), decoded.get());
    // A decoded page has neither a children list nor a document, although its links to its plugin
    // and styles are in place.
    EXPECT_FALSE(decoded->hasChildrenList());
    EXPECT_FALSE(decoded->allChildren().has_value());
    EXPECT_EQ(decoded->siteDocument(), nullptr);
    EXPECT_EQ(QMPageForPlugin(decoded->plugin().get()), decoded.get());

    // Each UID is an index into objects: the root is 1, the page, whose title is 3 and whose
    // styles are 7. The plugin's note also points at 3, so one string serves two owners. An entry
    // inserted in the middle would shift the numbers after it.
    const qmtest::ProcessResult made = qmtest::runPython(QStringLiteral(R"(
import plistlib, sys
U = plistlib.UID
objects = ['$null',
  {'$class': U(2), 'title': U(3), 'plugin': U(4), 'uniqueID': U(6), 'styles': U(7)},
  {'$classname': 'QMPage', '$classes': ['QMPage', 'NSObject']},
  'From Python',
  {'$class': U(5), 'note': U(3)},
  {'$classname': 'sitetest::TestPagePlugin', '$classes': ['sitetest::TestPagePlugin', 'QMAbstractPlugin', 'NSObject']},
  'page9',
  {'$class': U(8), 'useCustomSiteTitle': True, 'customSlogan': U(9)},
  {'$classname': 'QMPageStyles', '$classes': ['QMPageStyles', 'NSObject']},
  'Motto']
archive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': U(1)}, '$objects': objects}
sys.stdout.buffer.write(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))
)"));
    // Stops here with Python's own error output, since decoding an incomplete archive would only
    // hide the cause.
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const auto fromPython =
        platform::objectFromVariant<QMPage>(platform::KeyedUnarchiver::unarchiveObjectWithData(made.out, allowed));
    ASSERT_TRUE(fromPython);
    EXPECT_EQ(fromPython->title(), QStringLiteral("From Python"));
    EXPECT_EQ(fromPython->uniqueID(), QStringLiteral("page9"));
    EXPECT_FALSE(fromPython->manifest().has_value());
    const QMPageStylesPtr styles = fromPython->styles();
    EXPECT_TRUE(styles->useCustomSiteTitle());
    EXPECT_EQ(styles->customSlogan(), QStringLiteral("Motto"));
    // The slogan text is in the archive but its flag is not, and the flag stays false: it is not
    // inferred from the text. The other missing keys read as false, empty, a null image and an
    // invalid colour.
    EXPECT_FALSE(styles->useCustomSlogan());
    EXPECT_FALSE(styles->useBackgroundImage());
    EXPECT_EQ(styles->customCSS(), QString(QLatin1String("")));
    EXPECT_TRUE(styles->backgroundImage().isNull());
    EXPECT_FALSE(styles->backgroundColour().isValid());
}
