#include "QMAbstractPlugin.h"

#include "FHHTML.h"

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/TempRoot.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

class FakeDocument : public QObject, public QM40Document {
    Q_OBJECT
    Q_INTERFACES(QM40Document)
public:
    QWidget *window() const override { return m_window; }
    QString UUIDString() const override { return QStringLiteral("5A1B0C2D-0000-4000-8000-00000000F00D"); }
    std::optional<QString> fileNameOrSaveToFileName() const override { return m_path; }

    QWidget *m_window = nullptr;
    std::optional<QString> m_path;
};

class FakePage : public QObject, public QM40Page {
    Q_OBJECT
    Q_INTERFACES(QM40Page)
public:
    explicit FakePage(QM40Document *document = nullptr) : m_document(document) {}
    QM40Document *document() const override { return m_document; }
    QString uniqueID() const override { return QStringLiteral("page1"); }

    QM40Document *m_document;
};

// A plug-in that relies on the base class for everything.
class MinimalPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<MinimalPlugin>::shared(); }
};

// A plug-in with a name, settings to copy and the optional class calls.
class SettingsPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    SettingsPlugin() = default;
    explicit SettingsPlugin(platform::KeyedUnarchiver &coder) : m_title(coder.decodeString(QStringLiteral("title"))) {}

    static bool initializeClass(const std::shared_ptr<const platform::Bundle> &) { return true; }
    static std::optional<QString> pluginName() { return QStringLiteral("Settings Test"); }
    static QUrl pluginHomepageURL() { return QUrl(QStringLiteral("https://example.org/plugin")); }
    static std::shared_ptr<SettingsPlugin> withDocument(QM40Document *document)
    {
        auto plugin = std::make_shared<SettingsPlugin>();
        plugin->m_madeFor = document;
        return plugin;
    }

    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<SettingsPlugin>::shared(); }
    std::optional<QVariantMap> populatePluginSettings() override
    {
        return QVariantMap{{QStringLiteral("title"), pluginSettingsValueForDisplay(QStringLiteral("Title"), m_title)}};
    }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override
    {
        QMAbstractPlugin::encodeWithCoder(coder);
        coder.encodeString(m_title, QStringLiteral("title"));
    }

    QString m_title = QStringLiteral("Untitled");
    qint64 m_width = 0;
    QM40Document *m_madeFor = nullptr;

protected:
    QHash<QString, PluginSettingSetter> pluginSettingSetters() override
    {
        return {
            {QStringLiteral("title"), [this](const QVariant &value) { m_title = value.toString(); }},
            {QStringLiteral("width"), [this](const QVariant &value) { m_width = value.toLongLong(); }},
            {QStringLiteral("explode"),
             [](const QVariant &) { throw platform::Exception(QStringLiteral("Test"), QStringLiteral("boom")); }},
        };
    }
};

// A second class answering the same plug-in name.
class SettingsPluginTwin : public QMAbstractPlugin {
    Q_OBJECT
public:
    static std::optional<QString> pluginName() { return QStringLiteral("Settings Test"); }
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<SettingsPluginTwin>::shared(); }
};

class OtherNamedPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    static std::optional<QString> pluginName() { return QStringLiteral("Other Test"); }
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<OtherNamedPlugin>::shared(); }
};

class FakeTheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList colourTagFiles READ colourTagFiles)
public:
    QStringList colourTagFiles() const { return m_files; }
    QStringList m_files{QStringLiteral("colours.css"), QStringLiteral("tags")};
};

QString hex(const void *pointer) { return QStringLiteral("0x") + QString::number(quintptr(pointer), 16); }

mode_t permissions(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct Received {
    std::vector<platform::Notification> notifications;
    std::vector<platform::ObserverToken> tokens;
    explicit Received(const QStringList &names)
    {
        for (const QString &name : names)
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, {}, [this](const platform::Notification &n) { notifications.push_back(n); }));
    }
};

QObject *objectOf(const QVariant &value) { return value.value<QObject *>(); }

}  // namespace

TEST(PluginContract, BaseClassAnswersEveryHostCallWithNothing)
{
    const QMPluginClass &cls = QMPluginClassOf<MinimalPlugin>::shared();
    EXPECT_EQ(cls.className(), QStringLiteral("MinimalPlugin"));
    EXPECT_EQ(cls.superclassNames(), QStringList{QStringLiteral("QMAbstractPlugin")});
    EXPECT_FALSE(cls.initializeClass(nullptr));
    EXPECT_FALSE(cls.pluginName());
    EXPECT_FALSE(cls.pluginAuthor());
    EXPECT_TRUE(cls.pluginIcon().isNull());
    EXPECT_FALSE(cls.pluginDescription());
    EXPECT_FALSE(cls.hasHTMLDescription());
    EXPECT_FALSE(cls.extraFilesNeededInExportFolder({}));
    EXPECT_FALSE(cls.createWithVavaruvo(nullptr));
    EXPECT_TRUE(cls.pluginHomepageURL().isEmpty());
    EXPECT_FALSE(cls.pluginType().isValid());

    const QMPluginPtr made = cls.create(nullptr);
    ASSERT_TRUE(std::dynamic_pointer_cast<MinimalPlugin>(made));
    QMPluginProtocol &plugin = *made;
    const QVariantMap params{{QStringLiteral("mode"), QStringLiteral("export")}};
    EXPECT_EQ(&plugin.pluginClass(), &cls);
    EXPECT_EQ(plugin.documentWindow(), nullptr);
    EXPECT_TRUE(plugin.uniqueID().isEmpty());
    EXPECT_EQ(plugin.userInteractionAndEditingView(), nullptr);
    EXPECT_EQ(plugin.optionsAndConfigurationView(), nullptr);
    EXPECT_FALSE(plugin.extraFilesNeededInExportFolder(params));
    EXPECT_FALSE(plugin.contentHTML(params).isValid());
    EXPECT_FALSE(plugin.sidebarHTML(params));
    EXPECT_FALSE(plugin.pageContentHeaders(params));
    EXPECT_FALSE(plugin.pageContentPrefix(params));
    EXPECT_FALSE(plugin.pluginSettings());
    EXPECT_FALSE(plugin.providesPluginSettings());
    EXPECT_FALSE(plugin.cancelExport());
    EXPECT_FALSE(plugin.normaliseImages());
    EXPECT_FALSE(plugin.renderForPage(QMExportParameters()));
    EXPECT_FALSE(plugin.vavaruvo());
    EXPECT_FALSE(plugin.archivingName());
    EXPECT_FALSE(plugin.archivingAuthor());
    EXPECT_TRUE(plugin.archivingHomepageURL().isEmpty());
    EXPECT_FALSE(plugin.archivingClassName());
    EXPECT_FALSE(plugin.archivingData());
    EXPECT_FALSE(plugin.shortName());
    EXPECT_FALSE(plugin.overrideFileExtension());
    EXPECT_FALSE(plugin.contentURL());
    EXPECT_FALSE(plugin.internalPageLinks());
    EXPECT_FALSE(plugin.internalPageLinkFileMapper(QStringLiteral("sub")));
    EXPECT_FALSE(plugin.internalPageLinkNameMapper(QStringLiteral("sub")));
    EXPECT_FALSE(plugin.populatePluginSettings());
    EXPECT_FALSE(plugin.objectForPathComponent(QStringLiteral("x")).isValid());
    EXPECT_FALSE(plugin.wantsAsyncExport());
    EXPECT_EQ(plugin.currentMediaAttributes(), nullptr);

    auto &base = static_cast<MinimalPlugin &>(plugin);
    EXPECT_EQ(base.document(), nullptr);
    EXPECT_FALSE(base.documentPath());
    EXPECT_TRUE(base.pluginDefaults().isEmpty());

    plugin.setUniqueID(QStringLiteral("page7"));
    EXPECT_EQ(plugin.uniqueID(), QStringLiteral("page7"));
    plugin.setValueForThemeSpecificOptionKey(QStringLiteral("wide"), QStringLiteral("layout"));
    EXPECT_EQ(plugin.valueForThemeSpecificOptionKey(QStringLiteral("layout")), QVariant(QStringLiteral("wide")));
    plugin.setValueForThemeSpecificOptionKey(QVariant(), QStringLiteral("layout"));
    EXPECT_FALSE(plugin.valueForThemeSpecificOptionKey(QStringLiteral("layout")).isValid());
}

TEST(PluginContract, ClassesAreFoundByNameMadeThroughTheirOptionalCallsAndArchived)
{
    QMPluginClassOf<SettingsPlugin>::registerClass();
    const QMPluginClass *cls = QMPluginClass::pluginClassNamed(QStringLiteral("SettingsPlugin"));
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(QMPluginClass::pluginClassNamed(QStringLiteral("NoSuchPlugin")), nullptr);
    EXPECT_TRUE(cls->initializeClass(nullptr));
    EXPECT_EQ(cls->pluginHomepageURL(), QUrl(QStringLiteral("https://example.org/plugin")));

    FakeDocument document;
    const auto plugin = std::dynamic_pointer_cast<SettingsPlugin>(cls->create(&document));
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->m_madeFor, &document);

    // A stored plug-in names its class and the base class, and decodes to a new instance.
    plugin->m_title = QStringLiteral("Kept");
    const QByteArray archive =
        platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(plugin));
    qmtest::TempDir dir;
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("plugin.archive")), archive));
    const qmtest::ProcessResult classes = qmtest::runPython(QStringLiteral(R"(
import plistlib, sys
archive = plistlib.load(open(sys.argv[1], 'rb'))
objects = archive['$objects']
root = objects[archive['$top']['root'].data]
print(','.join(objects[root['$class'].data]['$classes']))
)"),
                                                            {dir.file(QStringLiteral("plugin.archive"))});
    ASSERT_EQ(classes.exitCode, 0) << classes.err.constData();
    EXPECT_EQ(classes.out.trimmed(), QByteArray("SettingsPlugin,QMAbstractPlugin,NSObject"));

    const auto decoded = platform::objectFromVariant<SettingsPlugin>(
        platform::KeyedUnarchiver::unarchiveObjectWithData(archive, {QStringLiteral("SettingsPlugin")}));
    ASSERT_TRUE(decoded);
    EXPECT_NE(decoded.get(), plugin.get());
    EXPECT_EQ(decoded->m_title, QStringLiteral("Kept"));
    decoded->setValueForThemeSpecificOptionKey(1, QStringLiteral("columns"));
    EXPECT_EQ(decoded->valueForThemeSpecificOptionKey(QStringLiteral("columns")), QVariant(1));
}

TEST(PluginContract, BroadcastsPostThroughThePlatformNotificationCenter)
{
    Received received({kQMPluginChangedNotification, kQMPluginChangedInvertNotification,
                       kQMPluginExportStatusNotification, kQMMediaChangedNotification,
                       kQMPluginPageSettingsRequestNotification});
    QWidget window;
    FakeDocument document;
    document.m_window = &window;
    FakePage page(&document);
    const auto plugin = std::make_shared<MinimalPlugin>();
    SetQMPageForPlugin(&page, plugin);

    plugin->broadcastPluginChanged();
    plugin->broadcastPluginChangedInvert();
    plugin->broadcastPluginExportStatus(QStringLiteral("Writing pages"), 0.25f);
    plugin->broadcastPluginExportStatus(std::nullopt, 0.5f);
    plugin->broadcastMediaChanged();
    plugin->broadcastPluginSettingsRequest();
    QMRemovePageForPlugin(plugin.get());
    plugin->broadcastMediaChanged();

    const auto &n = received.notifications;
    ASSERT_EQ(n.size(), 7u);
    EXPECT_EQ(n[0].name, QStringLiteral("com.fernhollow.quillmere.plugin.changed"));
    EXPECT_EQ(objectOf(n[0].object), plugin.get());
    EXPECT_EQ(n[1].name, QStringLiteral("com.fernhollow.quillmere.plugin.changed.invert"));
    EXPECT_EQ(objectOf(n[1].object), plugin.get());

    EXPECT_EQ(n[2].name, QStringLiteral("com.fernhollow.quillmere.plugin.exportstatus"));
    const QVariantMap status = n[2].object.toMap();
    EXPECT_EQ(objectOf(status.value(QStringLiteral("plugin"))), plugin.get());
    EXPECT_EQ(status.value(QStringLiteral("message")), QVariant(QStringLiteral("Writing pages")));
    EXPECT_EQ(status.value(QStringLiteral("progress")).metaType().id(), QMetaType::Double);
    EXPECT_EQ(status.value(QStringLiteral("progress")).toDouble(), 0.25);
    const QVariantMap silent = n[3].object.toMap();
    EXPECT_FALSE(silent.contains(QStringLiteral("message")));
    EXPECT_EQ(silent.value(QStringLiteral("progress")).toDouble(), 0.5);

    EXPECT_EQ(n[4].name, QStringLiteral("com.fernhollow.quillmere.media.changed"));
    EXPECT_EQ(objectOf(n[4].object), &document);
    EXPECT_EQ(n[5].name, QStringLiteral("com.fernhollow.quillmere.plugin.pagesettingsrequest"));
    EXPECT_EQ(objectOf(n[5].object), plugin.get());
    EXPECT_FALSE(n[6].object.isValid());  // no page, no document

    // An observer filtering on the plug-in hears only it.
    const auto other = std::make_shared<MinimalPlugin>();
    int heard = 0;
    platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        kQMPluginChangedNotification, QVariant::fromValue<QObject *>(plugin.get()),
        [&](const platform::Notification &) { ++heard; });
    other->broadcastPluginChanged();
    plugin->broadcastPluginChanged();
    EXPECT_EQ(heard, 1);
}

TEST(PluginPageMap, RecordsPagesWeaklyAndPluginsStrongly)
{
    QWidget window;
    FakeDocument document;
    document.m_window = &window;
    document.m_path = QStringLiteral("/home/user/Site.qmsite");
    auto page = std::make_unique<FakePage>(&document);
    auto plugin = std::make_shared<MinimalPlugin>();
    const std::weak_ptr<MinimalPlugin> watch = plugin;

    // Unrecorded: no page, no document.
    EXPECT_EQ(QMPageForPlugin(plugin.get()), nullptr);
    EXPECT_EQ(QMDocumentForPlugin(plugin.get()), nullptr);

    // A none plug-in logs the soft check and records nothing.
    {
        platform::LogCapture capture;
        SetQMPageForPlugin(page.get(), nullptr);
        ASSERT_EQ(capture.lines().size(), 1);
        EXPECT_EQ(capture.lines().first(),
                  QStringLiteral("warning: FHVerifyExpression failed check for `plugin' in SetQMPageForPlugin "
                                 "(QMKit/Code/QMPluginProtocol:43), breaking into debugger if one is attached."));
    }
    EXPECT_EQ(QMPageForPlugin(nullptr), nullptr);

    SetQMPageForPlugin(page.get(), plugin);
    EXPECT_EQ(QMPageForPlugin(plugin.get()), page.get());
    EXPECT_EQ(QMDocumentForPlugin(plugin.get()), &document);
    EXPECT_EQ(plugin->document(), &document);
    EXPECT_EQ(plugin->documentWindow(), &window);
    EXPECT_EQ(plugin->documentPath(), std::optional<QString>(QStringLiteral("/home/user/Site.qmsite")));

    // A later page replaces the entry.
    FakePage second(nullptr);
    SetQMPageForPlugin(&second, plugin);
    EXPECT_EQ(QMPageForPlugin(plugin.get()), &second);
    EXPECT_EQ(QMDocumentForPlugin(plugin.get()), nullptr);
    SetQMPageForPlugin(page.get(), plugin);

    // The map keeps the plug-in alive, not the page.
    const QMPluginProtocol *key = plugin.get();
    plugin.reset();
    EXPECT_FALSE(watch.expired());
    page.reset();
    EXPECT_EQ(QMPageForPlugin(key), nullptr);
    EXPECT_EQ(QMDocumentForPlugin(key), nullptr);
    QMRemovePageForPlugin(key);
    EXPECT_TRUE(watch.expired());

    // A none page clears the entry.
    auto another = std::make_shared<MinimalPlugin>();
    FakePage third(&document);
    SetQMPageForPlugin(&third, another);
    SetQMPageForPlugin(nullptr, another);
    EXPECT_EQ(QMPageForPlugin(another.get()), nullptr);
}

TEST(PluginServices, TemporaryTreeLivesUnderThePrivateRoot)
{
    const std::optional<QString> product = QMAbstractPlugin::qmTempFilesDirectory();
    ASSERT_TRUE(product);
    const QString root = platform::TempRoot::shared().madePath();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(*product, root + QStringLiteral("/Quillmere"));
    const QString app = root + QStringLiteral("/Quillmere/") + QString::number(::getpid());
    EXPECT_EQ(QMAbstractPlugin::appTempFilesDirectory(), std::optional<QString>(app));

    QWidget window;
    FakeDocument document;
    document.m_window = &window;
    FakePage page(&document);
    const auto plugin = std::make_shared<MinimalPlugin>();
    plugin->setUniqueID(QStringLiteral("page12"));
    SetQMPageForPlugin(&page, plugin);

    const QString documentLevel = app + QStringLiteral("/document-") + hex(&window);
    const std::optional<QString> work = plugin->tempFilesDirectory(QStringLiteral("Work"));
    ASSERT_TRUE(work);
    EXPECT_EQ(*work, documentLevel + QStringLiteral("/page12/Work"));
    for (const QString &level : {documentLevel, documentLevel + QStringLiteral("/page12"), *work}) {
        EXPECT_TRUE(QFileInfo(level).isDir()) << level.toStdString();
        EXPECT_EQ(permissions(level), mode_t(0700)) << level.toStdString();
    }
    EXPECT_EQ(plugin->tempFilesDirectory(QStringLiteral("Cache/")),
              std::optional<QString>(documentLevel + QStringLiteral("/page12/Cache/")));
    EXPECT_EQ(QMAbstractPlugin::tempFilesDirectory(QStringLiteral("Preview"), QStringLiteral("doc-uuid")),
              std::optional<QString>(app + QStringLiteral("/doc-uuid/Preview")));
    QMRemovePageForPlugin(plugin.get());
    EXPECT_EQ(plugin->tempFilesDirectory(QStringLiteral("Work")),
              std::optional<QString>(app + QStringLiteral("/document-0x0/page12/Work")));

    // Names from stored documents never leave the tree.
    for (const QString &uniqueID : {QStringLiteral("../../escape"), QStringLiteral(".."), QString()}) {
        platform::LogCapture capture;
        EXPECT_FALSE(QMAbstractPlugin::tempFilesDirectory(QStringLiteral("Work"), uniqueID)) << uniqueID.toStdString();
        EXPECT_TRUE(capture.contains(QStringLiteral("not a single path component")));
    }
    EXPECT_FALSE(QMAbstractPlugin::tempFilesDirectory(QStringLiteral("a/b"), QStringLiteral("page12")));

    // Something else in the way of a level is an error, not a path.
    ASSERT_TRUE(qmtest::writeFile(app + QStringLiteral("/blocked"), "file"));
    platform::LogCapture capture;
    EXPECT_FALSE(QMAbstractPlugin::tempFilesDirectory(QStringLiteral("Work"), QStringLiteral("blocked")));
    EXPECT_TRUE(capture.contains(
        QStringLiteral("-[QMAbstractPlugin _createFolder]: Failed to create directory ") + app + QStringLiteral("/blocked")));
}

TEST(PluginServices, DirectoryContentsListsFullPaths)
{
    qmtest::TempDir dir;
    EXPECT_TRUE(QMAbstractPlugin::directoryContents(dir.file(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(QMAbstractPlugin::directoryContents(dir.path()).isEmpty());
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("a.html")), "a"));
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral(".hidden")), "h"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("images")));
    QStringList listed = QMAbstractPlugin::directoryContents(dir.path());
    listed.sort();
    EXPECT_EQ(listed, (QStringList{dir.file(QStringLiteral(".hidden")), dir.file(QStringLiteral("a.html")),
                                   dir.file(QStringLiteral("images"))}));
}

TEST(PluginServices, DefaultsLiveUnderPluginsByPluginName)
{
    SettingsPlugin plugin;
    OtherNamedPlugin other;
    MinimalPlugin nameless;
    EXPECT_TRUE(plugin.pluginDefaults().isEmpty());

    plugin.setPluginDefaults(QVariantMap{{QStringLiteral("DefaultShowExifFlag"), true}});
    other.setPluginDefaults(QVariantMap{{QStringLiteral("Colour"), QStringLiteral("red")}});
    nameless.setPluginDefaults(QVariantMap{{QStringLiteral("Lost"), 1}});
    EXPECT_EQ(plugin.pluginDefaults(), (QVariantMap{{QStringLiteral("DefaultShowExifFlag"), true}}));
    EXPECT_TRUE(nameless.pluginDefaults().isEmpty());

    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const QVariantMap plugins =
        defaults.persistentDomain(platform::UserDefaults::applicationDomainName())->value(QStringLiteral("Plugins")).toMap();
    EXPECT_EQ(plugins.keys(), (QStringList{QStringLiteral("Other Test"), QStringLiteral("Settings Test")}));
    EXPECT_TRUE(QFileInfo::exists(defaults.applicationDomainPath()));

    plugin.setPluginDefaults(std::nullopt);
    EXPECT_TRUE(plugin.pluginDefaults().isEmpty());
    EXPECT_EQ(other.pluginDefaults(), (QVariantMap{{QStringLiteral("Colour"), QStringLiteral("red")}}));
    other.setPluginDefaults(std::nullopt);
}

TEST(PluginServices, DefaultsCanBeReadAndWrittenFromTheirChangeSignal)
{
    // A plug-in that follows the defaults reads (or writes) its own from the
    // change signal, which arrives while the new defaults are being stored.
    SettingsPlugin plugin;
    OtherNamedPlugin other;
    QVariantMap seen;
    QObject context;
    QObject::connect(&platform::UserDefaults::standard(), &platform::UserDefaults::changed, &context,
                     [&](const QString &key) {
                         if (key != QStringLiteral("Plugins"))
                             return;
                         seen = plugin.pluginDefaults();
                         if (other.pluginDefaults().isEmpty())
                             other.setPluginDefaults(QVariantMap{{QStringLiteral("Follows"), true}});
                     });
    plugin.setPluginDefaults(QVariantMap{{QStringLiteral("Width"), 3}});
    EXPECT_EQ(seen, (QVariantMap{{QStringLiteral("Width"), 3}}));
    EXPECT_EQ(plugin.pluginDefaults(), (QVariantMap{{QStringLiteral("Width"), 3}}));
    EXPECT_EQ(other.pluginDefaults(), (QVariantMap{{QStringLiteral("Follows"), true}}));
    QObject::disconnect(&platform::UserDefaults::standard(), nullptr, &context, nullptr);
    plugin.setPluginDefaults(std::nullopt);
    other.setPluginDefaults(std::nullopt);
}

TEST(PluginServices, SharedStorageIsOnePerPluginName)
{
    SettingsPlugin plugin;
    SettingsPluginTwin twin;
    OtherNamedPlugin other;
    EXPECT_EQ(plugin.sharedPluginStorage(), twin.sharedPluginStorage());
    EXPECT_NE(plugin.sharedPluginStorage(), other.sharedPluginStorage());

    // Many threads asking at once still share one storage, and its lock guards it.
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<QMSharedStorage>> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            MinimalPlugin local;
            seen[i] = local.sharedPluginStorage();
            for (int n = 0; n < 1000; ++n) {
                std::lock_guard lock(*seen[i]);
                QVariantMap &storage = seen[i]->storage();
                storage.insert(QStringLiteral("count"), storage.value(QStringLiteral("count")).toInt() + 1);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const auto &storage : seen)
        EXPECT_EQ(storage, seen.front());
    EXPECT_EQ(seen.front()->storage().value(QStringLiteral("count")).toInt(), 8000);
}

TEST(PluginServices, SettingsCopyOnlyEnabledValuesThroughThePluginsSetters)
{
    SettingsPlugin source;
    source.setUniqueID(QStringLiteral("page1"));
    source.m_title = QStringLiteral("Holidays");
    const std::optional<QVariantMap> settings = source.pluginSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->value(QStringLiteral("uniqueID")), QVariant(QStringLiteral("page1")));
    EXPECT_EQ(settings->value(QStringLiteral("name")), QVariant(QStringLiteral("Settings Test")));
    EXPECT_EQ(settings->value(QStringLiteral("settings")).toMap().value(QStringLiteral("title")).toMap(),
              (QVariantMap{{QStringLiteral("value"), QStringLiteral("Holidays")},
                           {QStringLiteral("display"), QStringLiteral("Title")},
                           {QStringLiteral("enabled"), true}}));

    SettingsPlugin target;
    target.setUniqueID(QStringLiteral("page2"));
    SettingsPluginTwin twin;
    OtherNamedPlugin other;
    EXPECT_FALSE(source.acceptsPluginSettings(*settings));  // made by this very page
    EXPECT_TRUE(target.acceptsPluginSettings(*settings));
    EXPECT_TRUE(twin.acceptsPluginSettings(*settings));
    EXPECT_FALSE(other.acceptsPluginSettings(*settings));

    const auto entry = [](const QVariant &value, bool enabled) {
        QVariantMap e{{QStringLiteral("display"), QStringLiteral("x")}, {QStringLiteral("enabled"), enabled}};
        if (value.isValid())
            e.insert(QStringLiteral("value"), value);
        return e;
    };
    // Applied in key order: "explode" and "secret" fail before "title" and "width".
    const QVariantMap applied{
        {QStringLiteral("name"), QStringLiteral("Settings Test")},
        {QStringLiteral("settings"),
         QVariantMap{{QStringLiteral("explode"), entry(1, true)},
                     {QStringLiteral("objectName"), entry(QStringLiteral("hijacked"), true)},
                     {QStringLiteral("secret"), entry(2, true)},
                     {QStringLiteral("title"), entry(QStringLiteral("Copied"), true)},
                     {QStringLiteral("width"), entry(640, false)}}}};
    platform::LogCapture capture;
    target.setPluginSettings(applied);
    EXPECT_EQ(target.m_title, QStringLiteral("Copied"));
    EXPECT_EQ(target.m_width, 0);
    EXPECT_TRUE(target.objectName().isEmpty());
    EXPECT_TRUE(capture.contains(QStringLiteral("Error applying plugin settings: boom")));
    EXPECT_TRUE(capture.contains(QStringLiteral("Error applying plugin settings: SettingsPlugin has no setting for the key 'secret'")));
    EXPECT_TRUE(capture.contains(QStringLiteral("'objectName'")));

    // An enabled entry without a value leaves the key alone.
    target.setPluginSettings(QVariantMap{
        {QStringLiteral("settings"), QVariantMap{{QStringLiteral("title"), entry(QVariant(), true)}}}});
    EXPECT_EQ(target.m_title, QStringLiteral("Copied"));
}

TEST(PluginServices, ThemeFilePaths)
{
    struct Case {
        const char *name;
        QVariantMap params;
        qint64 correction;
        QString expected;
        QString file = QStringLiteral("styles.css");
    };
    const QString abs = QStringLiteral("commonpathsabsolute");
    const QString rel = QStringLiteral("commonpathsrelative");
    const QString base = QStringLiteral("themecommonpath");
    const std::vector<Case> cases{
        {"absolute, base ends with a slash", {{abs, true}, {base, QStringLiteral("/qm_common/themes/Sky/")}}, 2,
         QStringLiteral("/qm_common/themes/Sky/styles.css")},
        {"absolute, base without a slash", {{abs, true}, {base, QStringLiteral("http://example.com/t")}}, 1,
         QStringLiteral("http://example.com/t/styles.css")},
        {"absolute wins over relative", {{abs, true}, {rel, true}, {base, QStringLiteral("/t")}}, 3,
         QStringLiteral("/t/styles.css")},
        {"relative", {{abs, false}, {rel, true}, {base, QStringLiteral("qm_common/themes/Sky")}}, 2,
         QStringLiteral("../../qm_common/themes/Sky/styles.css")},
        {"relative, base with a slash", {{rel, true}, {base, QStringLiteral("qm_common/")}}, 1,
         QStringLiteral("../qm_common/styles.css")},
        {"relative without a base", {{rel, true}}, 0, QStringLiteral("styles.css")},
        {"neither flag", {{base, QStringLiteral("ignored")}}, 2, QStringLiteral("../../styles.css")},
        {"negative correction adds nothing", {}, -1, QStringLiteral("styles.css")},
        {"a sub-folder of the theme", {{rel, true}, {base, QStringLiteral("t")}}, 1,
         QStringLiteral("../t/css/main.css"), QStringLiteral("css/main.css")},
        // Names that would leave the theme give nothing.
        {"parent folder", {{rel, true}, {base, QStringLiteral("t")}}, 1, QString(), QStringLiteral("../../secret.css")},
        {"parent inside", {{abs, true}, {base, QStringLiteral("/t")}}, 0, QString(), QStringLiteral("css/../../x.css")},
        {"absolute name", {{abs, true}, {base, QStringLiteral("/t/")}}, 0, QString(), QStringLiteral("/etc/passwd")},
        {"absolute name, neither flag", {}, 2, QString(), QStringLiteral("/etc/passwd")},
        {"dot", {{rel, true}}, 0, QString(), QStringLiteral("./styles.css")},
        {"empty part", {{rel, true}}, 0, QString(), QStringLiteral("css//main.css")},
        {"empty name", {{rel, true}}, 0, QString(), QString()},
    };
    for (const Case &c : cases) {
        platform::LogCapture capture;
        EXPECT_EQ(QMAbstractPlugin::pathToThemeFile(c.file, c.params, c.correction), c.expected) << c.name;
        EXPECT_EQ(capture.contains(QStringLiteral("refusing the theme file name")), c.expected.isEmpty()) << c.name;
    }
}

TEST(PluginServices, PageTemplateGetsTheStyleBlock)
{
    FakeTheme theme;
    QVariantMap params{
        {QStringLiteral("commonpathsrelative"), true},
        {QStringLiteral("themecommonpath"), QStringLiteral("t")},
        {QStringLiteral("theme"), QVariant::fromValue<QObject *>(&theme)},
        {QStringLiteral("stylename"), QStringLiteral("Blue Sky")},
        {QStringLiteral("variations"),
         QVariantList{QVariantMap{{QStringLiteral("Type"), QStringLiteral("Stylesheet")},
                                  {QStringLiteral("Files"), QStringList{QStringLiteral("wide.css")}}},
                      QVariantMap{{QStringLiteral("Type"), QStringLiteral("Javascript")},
                                  {QStringLiteral("Files"), QStringList{QStringLiteral("menu.js")}}},
                      QVariantMap{{QStringLiteral("Type"), QStringLiteral("Image")},
                                  {QStringLiteral("Files"), QStringList{QStringLiteral("bg.png")}}}}},
        {QStringLiteral("customcss"), QStringLiteral("p{}")},
        {QStringLiteral("customjavascript"), QStringLiteral("go();")},
        {QStringLiteral("customheader"), QStringLiteral("<meta name=\"x\" />")},
    };
    const QString block = QStringLiteral(
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"../t/styles.css\" />"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"../t/colours-blue-sky.css\" />"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"../t/tags-blue-sky\" />"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"../t/wide.css\" />"
        "<script type=\"text/javascript\" src=\"../t/menu.js\"></script>"
        "<style type=\"text/css\" media=\"all\">p{}</style>"
        "<script type=\"text/javascript\" src=\"../t/javascript.js\"></script>"
        "<script type=\"text/javascript\" language=\"JavaScript\">go();</script>"
        "<meta name=\"x\" />");
    QString page = QStringLiteral("<head>%plugin_page_style_sheets%</head><!--%PLUGIN_Page_Style_Sheets%-->");
    QString &answered = QMAbstractPlugin::updatePageTemplate(page, params, 1);
    EXPECT_EQ(&answered, &page);
    EXPECT_EQ(page, QStringLiteral("<head>") + block + QStringLiteral("</head><!--") + block + QStringLiteral("-->"));

    // A page that follows the site style uses the colour sheets as they are; empty
    // customisations add nothing.
    params.insert(QStringLiteral("stylevariationmode"), 1);
    params.insert(QStringLiteral("customcss"), QString());
    params.remove(QStringLiteral("variations"));
    params.remove(QStringLiteral("customjavascript"));
    params.remove(QStringLiteral("customheader"));
    QString site = QStringLiteral("%plugin_page_style_sheets%");
    QMAbstractPlugin::updatePageTemplate(site, params, 0);
    EXPECT_EQ(site, QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"t/styles.css\" />"
                                   "<link rel=\"stylesheet\" type=\"text/css\" href=\"t/colours.css\" />"
                                   "<link rel=\"stylesheet\" type=\"text/css\" href=\"t/tags\" />"
                                   "<script type=\"text/javascript\" src=\"t/javascript.js\"></script>"));

    QString untouched = QStringLiteral("<head></head>");
    QMAbstractPlugin::updatePageTemplate(untouched, params, 0);
    EXPECT_EQ(untouched, QStringLiteral("<head></head>"));

    // Names from the theme that leave it give no element, the others are escaped
    // for the attribute; an empty style name still gives the page's copy of a
    // colour sheet its "-" (the exporter writes it so).
    FakeTheme outside;
    outside.m_files = {QStringLiteral("../../../home/user/.ssh/id.css"), QStringLiteral("css/a\"b&c.css")};
    const QVariantMap hostile{
        {QStringLiteral("commonpathsrelative"), true},
        {QStringLiteral("themecommonpath"), QStringLiteral("t")},
        {QStringLiteral("theme"), QVariant::fromValue<QObject *>(&outside)},
        {QStringLiteral("stylename"), QString()},
        {QStringLiteral("variations"),
         QVariantList{QVariantMap{{QStringLiteral("Type"), QStringLiteral("Javascript")},
                                  {QStringLiteral("Files"),
                                   QStringList{QStringLiteral("/etc/passwd"), QStringLiteral("menu.js")}}}}},
    };
    QString guarded = QStringLiteral("%plugin_page_style_sheets%");
    platform::LogCapture capture;
    QMAbstractPlugin::updatePageTemplate(guarded, hostile, 0);
    EXPECT_EQ(guarded, QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"t/styles.css\" />"
                                      "<link rel=\"stylesheet\" type=\"text/css\" href=\"t/css/a&quot;b&amp;c-.css\" />"
                                      "<script type=\"text/javascript\" src=\"t/menu.js\"></script>"
                                      "<script type=\"text/javascript\" src=\"t/javascript.js\"></script>"));
    EXPECT_TRUE(capture.contains(QStringLiteral("refusing the theme file name '../../../home/user/.ssh/id-.css'")));
    EXPECT_TRUE(capture.contains(QStringLiteral("refusing the theme file name '/etc/passwd'")));
}

TEST(PluginServices, ExporterTakesTheFolderNamesOfTheParameters)
{
    const FHHTML exporter = QMAbstractPlugin::exporterWithParams(
        {{QStringLiteral("filesfoldername"), QStringLiteral("Home_files")},
         {QStringLiteral("assetsfoldername"), QStringLiteral("media")},
         {QStringLiteral("imagesfoldername"), QStringLiteral("pictures")}});
    EXPECT_EQ(exporter.filesFolderName(), QStringLiteral("Home_files"));
    EXPECT_EQ(exporter.assetsFolderName(), QStringLiteral("media"));
    EXPECT_EQ(exporter.imagesFolderName(), QStringLiteral("pictures"));

    const FHHTML plain = QMAbstractPlugin::exporterWithParams({});
    EXPECT_EQ(plain.filesFolderName(), FHHTML().filesFolderName());
    EXPECT_EQ(plain.assetsFolderName(), FHHTML().assetsFolderName());
    EXPECT_EQ(plain.imagesFolderName(), FHHTML().imagesFolderName());
}

TEST(PluginServices, ContentPackages)
{
    using P = QMAbstractPlugin;
    const QByteArray data("GIF89a");
    const QString html = QStringLiteral("<p>Hi</p>");
    const QString name = QStringLiteral("entry.html");
    struct Case {
        const char *label;
        QVariantMap made;
        QVariantMap expected;
    };
    const std::vector<Case> cases{
        {"HTML through the theme", P::contentOnlySubpageWithHTML(html, name),
         {{QStringLiteral("name"), name}, {QStringLiteral("substitutions"), QVariantMap{{QStringLiteral("content"), html}}}}},
        {"entire HTML", P::contentOnlySubpageWithEntireHTML(html, name),
         {{QStringLiteral("name"), name}, {QStringLiteral("entirehtml"), html}}},
        {"data", P::contentOnlySubpageWithData(data, name),
         {{QStringLiteral("name"), name}, {QStringLiteral("contentdata"), data}}},
        {"data with a destination", P::customSubpageWithData(data, name, QStringLiteral("/feeds")),
         {{QStringLiteral("name"), name}, {QStringLiteral("contentdata"), data}, {QStringLiteral("destination"), QStringLiteral("/feeds")}}},
        {"no name", P::contentOnlySubpageWithEntireHTML(html, std::nullopt), {{QStringLiteral("entirehtml"), html}}},
        {"no data keeps the destination", P::customSubpageWithData(std::nullopt, std::nullopt, QStringLiteral("d")),
         {{QStringLiteral("destination"), QStringLiteral("d")}}},
        {"nothing at all (HTML)", P::contentOnlySubpageWithHTML(std::nullopt, std::nullopt), {}},
        {"nothing at all (entire)", P::contentOnlySubpageWithEntireHTML(std::nullopt, std::nullopt), {}},
        {"nothing at all (data)", P::customSubpageWithData(std::nullopt, std::nullopt, std::nullopt), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.made, c.expected) << c.label;
}

#include "QMAbstractPluginTest.moc"
