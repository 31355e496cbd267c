/*
 * Supplies the default behaviour of a plug-in: neutral answers for the calls a subclass may
 * override, and working helpers for settings, notifications, temporary folders, saved defaults,
 * theme paths and content packages. Settings travel as a dictionary that one instance builds and
 * another first tests for acceptance, then applies key by key through setters given by the
 * subclass. Temporary folders are built one checked level at a time below a private root, and a
 * failing level ends the attempt. Per-object state sits behind the object's own lock, while saved
 * defaults and shared storage are keyed by plug-in name and have process-wide locks. During
 * export, theme file names become page-relative or absolute paths and then the elements that
 * replace a placeholder in the page template.
 */
#include "QMAbstractPlugin.h"

#include "FHHTML.h"
#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/NotificationCenter.h"
#include "Platform/TempRoot.h"
#include "Platform/UserDefaults.h"
#include "QMStringUtilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPluginsDefaultsKey = QStringLiteral("Plugins");

// Notifications carry a plain QObject pointer in a QVariant, so const is cast away here. The
// variant does not own the object; a receiver that keeps it must watch the object's lifetime
// itself.
QVariant asObject(const QObject *object)
{
    return QVariant::fromValue(const_cast<QObject *>(object));
}

// The lock of the map from plug-in name to storage; both live as long as the process.
std::recursive_mutex &sharedStorageLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Hold sharedStorageLock() for as long as the map, or a reference into it, is in use: an insertion
// by another thread can move the entries.
QHash<QString, std::shared_ptr<QMSharedStorage>> &sharedStorageMap()
{
    static QHash<QString, std::shared_ptr<QMSharedStorage>> map;
    return map;
}

// Read-modify-write of the "Plugins" dictionary, one writer at a time. Recursive:
// storing the domain emits the defaults' change signal on this thread, and a
// plug-in may set its defaults from there.
std::recursive_mutex &pluginDefaultsLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The address of a window as the folder name shows it.
QString pointerText(const void *pointer)
{
    // A null window is a valid input and gives "0x0", so plug-ins without a window still get a
    // document level in their folder path.
    return QStringLiteral("0x") + QString::number(quintptr(pointer), 16);
}

// A unique ID or folder name becomes one level of the tree only as one component.
bool isSafeLevel(const QString &name)
{
    QString component = name;
    // Trailing slashes are dropped for the test alone: "photos/" is judged as "photos", while the
    // caller goes on using the name as it was given.
    while (component.endsWith(QLatin1Char('/')))
        component.chop(1);
    if (platform::isSingleComponent(component))
        return true;
    platform::warning(QStringLiteral("-[QMAbstractPlugin tempFilesDirectory]: refusing the folder name '%1', "
                                     "which is not a single path component")
                          .arg(name));
    return false;
}

// Each level is checked and created before the next, because _createFolder makes one folder and
// needs its parent to exist. On a failure the levels already made stay on disk.
std::optional<QString> makeLevels(QString path, const QStringList &levels)
{
    for (const QString &level : levels) {
        if (!isSafeLevel(level))
            return std::nullopt;
        // The two-argument form of arg() fills both places in one pass. Chained calls would also
        // replace a "%2" that happened to occur in the path itself.
        path = QStringLiteral("%1/%2").arg(path, level);
        if (!QMAbstractPlugin::_createFolder(path))
            return std::nullopt;
    }
    return path;
}

// "/" between two parts unless one already sits there.
QString appendPathComponent(QString base, QString file)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    while (file.startsWith(QLatin1Char('/')))
        file.remove(0, 1);
    if (base.isEmpty())
        return file;
    if (file.isEmpty())
        return base;
    return base + QLatin1Char('/') + file;
}

// A theme file name (the theme's own, its colour-tag sheets, a variation's files)
// is used only as a relative path inside the theme.
bool isThemeFileName(const QString &file) { return platform::isRelativePathInside(file); }

// The suffix goes before the last dot of the last component: "css/colours.css" with "-dark" has
// its slash at 3 and its dot at 11, giving "css/colours-dark.css". In "a.b/colours" the dot
// belongs to the folder, so the suffix goes at the end, and ".css" becomes ".css-dark".
QString insertBeforeExtension(const QString &fileName, const QString &suffix)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)  // no extension (or a name that starts with its only dot)
        return fileName + suffix;
    return fileName.left(dot) + suffix + fileName.mid(dot);
}

}  // namespace

QMAbstractPlugin::QMAbstractPlugin() = default;

QMAbstractPlugin::~QMAbstractPlugin()
{
    // Its views are widgets: a plug-in of the main thread goes on the main thread.
    // Checked in debug builds (the ThreadSanitizer build among them).
    const QCoreApplication *app = QCoreApplication::instance();
    // The check passes when no application object exists, and for a plug-in that lives on a thread
    // other than the application's.
    Q_ASSERT_X(!app || thread() != app->thread() || QThread::currentThread() == thread(), "~QMAbstractPlugin",
               "a plug-in of the main thread is destroyed on another thread");
}

// --- Class calls -----------------------------------------------------------------

bool QMAbstractPlugin::initializeClass(const std::shared_ptr<const platform::Bundle> &) { return false; }
std::optional<QString> QMAbstractPlugin::pluginName() { return std::nullopt; }
std::optional<QString> QMAbstractPlugin::pluginAuthor() { return std::nullopt; }
QImage QMAbstractPlugin::pluginIcon() { return QImage(); }
std::optional<QString> QMAbstractPlugin::pluginDescription() { return std::nullopt; }
bool QMAbstractPlugin::hasHTMLDescription() { return false; }
std::optional<QVariantList> QMAbstractPlugin::classExtraFilesNeededInExportFolder(const QVariantMap &)
{
    return std::nullopt;
}

// --- Required calls --------------------------------------------------------------

QWidget *QMAbstractPlugin::documentWindow() const
{
    QM40Document *doc = document();
    return doc ? doc->window() : nullptr;
}

// Nothing is stored: documentWindow() asks the document each time, so the window cannot go stale
// here.
void QMAbstractPlugin::setDocumentWindow(QWidget *) {}

QString QMAbstractPlugin::uniqueID() const
{
    std::lock_guard lock(m_lock);
    return m_uniqueID;
}

// Takes the lock because pageForExport() reads the ID from export workers. uniqueID() hands out a
// copy, so callers need no lock of their own.
void QMAbstractPlugin::setUniqueID(const QString &uniqueID)
{
    std::lock_guard lock(m_lock);
    m_uniqueID = uniqueID;
}

QWidget *QMAbstractPlugin::userInteractionAndEditingView() { return nullptr; }
QWidget *QMAbstractPlugin::optionsAndConfigurationView() { return nullptr; }

QVariant QMAbstractPlugin::valueForThemeSpecificOptionKey(const QString &key) const
{
    std::lock_guard lock(m_lock);
    return m_themeSpecificOptions.value(key);
}

// An invalid QVariant removes the key, and reading a missing key gives an invalid QVariant again,
// so storing back what was read restores the same state. A null value of a known type is still
// valid and is stored.
void QMAbstractPlugin::setValueForThemeSpecificOptionKey(const QVariant &value, const QString &key)
{
    std::lock_guard lock(m_lock);
    if (value.isValid())
        m_themeSpecificOptions.insert(key, value);
    else
        m_themeSpecificOptions.remove(key);
}

std::optional<QVariantList> QMAbstractPlugin::extraFilesNeededInExportFolder(const QVariantMap &)
{
    return std::nullopt;
}
QVariant QMAbstractPlugin::contentHTML(const QVariantMap &) { return QVariant(); }
std::optional<QString> QMAbstractPlugin::sidebarHTML(const QVariantMap &) { return std::nullopt; }
std::optional<QString> QMAbstractPlugin::pageContentHeaders(const QVariantMap &) { return std::nullopt; }

// Wraps the subclass's entries with the maker's ID and name. acceptsPluginSettings() reads those
// two, and setPluginSettings() reads just "settings". None from populatePluginSettings() means
// there is nothing to offer, whereas an empty map still yields a dictionary.
std::optional<QVariantMap> QMAbstractPlugin::pluginSettings()
{
    const std::optional<QVariantMap> populated = populatePluginSettings();
    if (!populated)
        return std::nullopt;
    QVariantMap settings;
    settings.insert(QStringLiteral("uniqueID"), uniqueID());
    if (const std::optional<QString> name = ownPluginName())
        settings.insert(QStringLiteral("name"), *name);
    settings.insert(QStringLiteral("settings"), *populated);
    return settings;
}

// Entries have the shape made by pluginSettingsValueForDisplay(). Those that are not enabled or
// carry no value are skipped, leaving the current setting alone. The rest are applied in key
// order, so a setter must not count on one with a later key having run.
void QMAbstractPlugin::setPluginSettings(const QVariantMap &settings)
{
    const QVariantMap entries = settings.value(QStringLiteral("settings")).toMap();
    const QHash<QString, PluginSettingSetter> setters = pluginSettingSetters();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QVariantMap entry = it->toMap();
        const QVariant value = entry.value(QStringLiteral("value"));
        if (!QMExportParams::boolValue(entry, QStringLiteral("enabled")) || !value.isValid())
            continue;
        // The try block is inside the loop so that one unknown key or refused value is logged and
        // the remaining settings still apply. Exceptions of other types leave the method and end
        // the loop.
        try {
            const auto setter = setters.constFind(it.key());
            // A key registered with an empty function is treated like an unknown key, since
            // calling an empty std::function would throw a different exception that is not caught
            // here.
            if (setter == setters.constEnd() || !*setter)
                throw platform::Exception(QStringLiteral("UnknownKeyException"),
                                          QStringLiteral("%1 has no setting for the key '%2'")
                                              .arg(pluginClass().className(), it.key()));
            (*setter)(value);
        } catch (const platform::Exception &exception) {
            platform::log(QStringLiteral("Error applying plugin settings: %1").arg(exception.reason()));
        }
    }
}

// Settings made by this same instance are refused, so a plug-in does not take back its own.
// Otherwise both sides must have a name and the names must match; two missing names do not count
// as a match. A dictionary without an ID is judged by name alone.
bool QMAbstractPlugin::acceptsPluginSettings(const QVariantMap &settings) const
{
    const std::optional<QString> madeBy = QMExportParams::stringValue(settings, QStringLiteral("uniqueID"));
    if (madeBy && *madeBy == uniqueID())
        return false;
    const std::optional<QString> theirName = QMExportParams::stringValue(settings, QStringLiteral("name"));
    const std::optional<QString> ourName = ownPluginName();
    return theirName && ourName && *theirName == *ourName;
}

bool QMAbstractPlugin::providesPluginSettings() const { return false; }

QString QMAbstractPlugin::archiveClassName() const { return pluginClass().className(); }

void QMAbstractPlugin::encodeWithCoder(platform::KeyedArchiver &) const {}

// With this empty table, each enabled entry with a value ends as a logged unknown key, so a
// subclass that accepts settings has to supply its setters.
QHash<QString, QMAbstractPlugin::PluginSettingSetter> QMAbstractPlugin::pluginSettingSetters() { return {}; }

// Goes through pluginClass() because pluginName() of this class answers none. The result keys the
// saved defaults and shared storage, so a changed name no longer finds data kept under the old
// one.
std::optional<QString> QMAbstractPlugin::ownPluginName() const { return pluginClass().pluginName(); }

// --- Document and notifications ----------------------------------------------------

QM40Document *QMAbstractPlugin::document() const { return QMDocumentForPlugin(this); }

std::optional<QString> QMAbstractPlugin::documentPath() const
{
    QM40Document *doc = document();
    if (!doc)
        return std::nullopt;
    return doc->fileNameOrSaveToFileName();
}

// The main thread gets the live page. A worker's lookup uses the plug-in's own ID, so it finds the
// snapshot only if page and plug-in share that ID; without a document or a match the live page is
// returned.
const QM40Page *QMAbstractPlugin::pageForExport() const
{
    QM40Page *live = QMPageForPlugin(this);
    if (!live || platform::MainThread::isCurrent())
        return live;
    // A document answers a worker from its export snapshot.
    QM40Document *doc = live->document();
    const QM40Page *snapshot = doc ? doc->pageFromUniqueID(uniqueID()) : nullptr;
    return snapshot ? snapshot : live;
}

void QMAbstractPlugin::broadcastPluginChanged()
{
    platform::NotificationCenter::defaultCenter().post(kQMPluginChangedNotification, asObject(this));
}

void QMAbstractPlugin::broadcastPluginChangedInvert()
{
    platform::NotificationCenter::defaultCenter().post(kQMPluginChangedInvertNotification, asObject(this));
}

// Unlike the other broadcasts, this one sends a dictionary with the plug-in under "plugin".
// "message" is left out when there is none, so receivers can tell that from an empty message.
void QMAbstractPlugin::broadcastPluginExportStatus(const std::optional<QString> &message, float progress)
{
    QVariantMap status;
    status.insert(QStringLiteral("plugin"), asObject(this));
    if (message)
        status.insert(QStringLiteral("message"), *message);
    status.insert(QStringLiteral("progress"), double(progress));
    platform::NotificationCenter::defaultCenter().post(kQMPluginExportStatusNotification, status);
}

void QMAbstractPlugin::broadcastMediaChanged()
{
    // QM40Document is not a QObject, so a dynamic_cast crosses over to the QObject side of the
    // host's class. With no document the cast gives null and the notification carries an invalid
    // object.
    QObject *documentObject = dynamic_cast<QObject *>(document());
    platform::NotificationCenter::defaultCenter().post(kQMMediaChangedNotification,
                                                       documentObject ? asObject(documentObject) : QVariant());
}

void QMAbstractPlugin::broadcastPluginSettingsRequest()
{
    platform::NotificationCenter::defaultCenter().post(kQMPluginPageSettingsRequestNotification, asObject(this));
}

// --- Files ---------------------------------------------------------------------------

QStringList QMAbstractPlugin::directoryContents(const QString &path)
{
    // Lists one level, including hidden entries and broken links, in no promised order. A folder
    // that is missing or unreadable gives an empty list, the same as an empty folder.
    const QDir dir(path);
    QStringList paths;
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names)
        paths.append(QStringLiteral("%1/%2").arg(path, name));
    return paths;
}

// Makes one level, open to its owner alone, and also succeeds when the folder already exists. It
// uses lstat so that a symbolic link at the path is judged as a link and refused, even if it
// points to a folder.
bool QMAbstractPlugin::_createFolder(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st;
    if (::lstat(encoded.constData(), &st) != 0) {
        // EEXIST means something appeared at the path after the first lstat, such as the same
        // folder made by another thread. The second lstat then decides whether it really is a
        // folder.
        if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST) {
            if (::lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                return true;
        }
    } else if (S_ISDIR(st.st_mode)) {
        return true;
    }
    platform::log(QStringLiteral("-[QMAbstractPlugin _createFolder]: Failed to create directory %1").arg(path));
    return false;
}

std::optional<QString> QMAbstractPlugin::qmTempFilesDirectory()
{
    platform::TempRoot &root = platform::TempRoot::shared();
    root.path();
    // errno has to be read right after path(), before another call can overwrite it. It serves
    // only the log message; the empty madePath() is what decides failure.
    const int error = errno;
    const QString base = root.madePath();
    if (base.isEmpty()) {
        // Never fall back on the shared system folder.
        platform::log(QStringLiteral("FSFindFolder returned %1").arg(error ? error : EACCES));
        return std::nullopt;
    }
    return makeLevels(base, {QStringLiteral("Quillmere")});
}

// The process ID level keeps two running copies of the program out of each other's folders:
// process 4321 works in "Quillmere/4321" below the root.
std::optional<QString> QMAbstractPlugin::appTempFilesDirectory()
{
    const std::optional<QString> product = qmTempFilesDirectory();
    if (!product)
        return std::nullopt;
    return makeLevels(*product, {QString::number(qint64(::getpid()))});
}

std::optional<QString> QMAbstractPlugin::tempFilesDirectory(const QString &name, const QMPluginProtocol &plugin)
{
    const std::optional<QString> app = appTempFilesDirectory();
    if (!app)
        return std::nullopt;
    // Gives, below the process folder, "document-0x7f10/<unique ID>/<name>" for a window at
    // address 0x7f10. The path therefore changes when the plug-in's window does, so ask again
    // instead of keeping it across such a change.
    const QString documentLevel = QStringLiteral("document-") + pointerText(plugin.documentWindow());
    return makeLevels(*app, {documentLevel, plugin.uniqueID(), name});
}

// Has no document level, so callers passing the same ID and name share one folder even when they
// belong to different documents.
std::optional<QString> QMAbstractPlugin::tempFilesDirectory(const QString &name, const QString &uniqueID)
{
    const std::optional<QString> app = appTempFilesDirectory();
    if (!app)
        return std::nullopt;
    return makeLevels(*app, {uniqueID, name});
}

std::optional<QString> QMAbstractPlugin::tempFilesDirectory(const QString &name) const
{
    return tempFilesDirectory(name, static_cast<const QMPluginProtocol &>(*this));
}

// --- Settings, defaults, storage -----------------------------------------------------

QVariantMap QMAbstractPlugin::pluginSettingsValueForDisplay(const QString &display, const QVariant &value)
{
    // Without a valid value the entry still has its display text and is marked enabled, but
    // setPluginSettings() will pass over it.
    QVariantMap entry;
    if (value.isValid())
        entry.insert(QStringLiteral("value"), value);
    entry.insert(QStringLiteral("display"), display);
    entry.insert(QStringLiteral("enabled"), true);
    return entry;
}

QVariantMap QMAbstractPlugin::pluginDefaults() const
{
    const std::optional<QString> name = ownPluginName();
    if (!name || name->isEmpty())
        return {};
    // One read of the domain sees a whole write; no lock needed.
    const std::optional<QVariantMap> domain =
        platform::UserDefaults::standard().persistentDomain(platform::UserDefaults::applicationDomainName());
    if (!domain)
        return {};
    // A missing "Plugins" dictionary or plug-in entry turns into an empty map at that step, so
    // callers cannot tell "nothing saved" from "saved empty".
    return domain->value(kPluginsDefaultsKey).toMap().value(*name).toMap();
}

void QMAbstractPlugin::setPluginDefaults(const std::optional<QVariantMap> &defaults)
{
    const std::optional<QString> name = ownPluginName();
    if (!name || name->isEmpty())
        return;
    platform::UserDefaults &userDefaults = platform::UserDefaults::standard();
    const QString domainName = platform::UserDefaults::applicationDomainName();
    // The lock is held from reading the domain to storing it. Otherwise two plug-ins could read
    // the same old dictionary and the later store would drop the earlier one's change.
    std::lock_guard lock(pluginDefaultsLock());
    std::optional<QVariantMap> domain = userDefaults.persistentDomain(domainName);
    // The whole domain is handed back below, so one that could not be read ends the call: a map
    // started from nothing would lack the application's other keys.
    if (!domain)
        return;
    QVariantMap plugins = domain->value(kPluginsDefaultsKey).toMap();
    // None removes this plug-in's entry, while an empty map is stored as an entry. The entries of
    // other plug-ins are kept either way.
    if (defaults)
        plugins.insert(*name, *defaults);
    else
        plugins.remove(*name);
    domain->insert(kPluginsDefaultsKey, plugins);
    // synchronize() runs only after the domain was accepted, and a failure of either step is
    // logged, not reported to the caller.
    if (!userDefaults.setPersistentDomain(*domain, domainName) || !userDefaults.synchronize())
        platform::log(QStringLiteral("Failed to save plugin defaults for %1").arg(*name));
}

std::shared_ptr<QMSharedStorage> QMAbstractPlugin::sharedPluginStorage() const
{
    // Instances with the same name share one storage. A plug-in without a name falls back on its
    // class name, with a prefix that sets it apart from an ordinary plug-in name.
    const QString key = ownPluginName().value_or(QStringLiteral("class:") + pluginClass().className());
    std::lock_guard lock(sharedStorageLock());
    // The lookup inserts an empty pointer for a new key, which is then filled under the same lock,
    // so two threads cannot create two storages for one name. The lock covers the map, not what
    // callers later do with the storage.
    std::shared_ptr<QMSharedStorage> &storage = sharedStorageMap()[key];
    if (!storage)
        storage = std::make_shared<QMSharedStorage>();
    return storage;
}

// --- Page template and theme paths ---------------------------------------------------

FHHTML QMAbstractPlugin::exporterWithParams(const QVariantMap &params)
{
    FHHTML exporter;
    exporter.setFilesFolderName(QMExportParams::exportFilesFolderName(params).value_or(QString()));
    exporter.setAssetsFolderName(QMExportParams::exportAssetsFolderName(params).value_or(QString()));
    exporter.setImagesFolderName(QMExportParams::exportImagesFolderName(params).value_or(QString()));
    return exporter;
}

// With correction 2 and the file "styles.css", a relative base "common" gives
// "../../common/styles.css", and with neither path flag set the result is "../../styles.css". An
// absolute base "/common" gives "/common/styles.css" and ignores the correction. A refused name
// gives an empty string, which updatePageTemplate() turns into no element.
QString QMAbstractPlugin::pathToThemeFile(const QString &file, const QVariantMap &params, qint64 correction)
{
    if (!isThemeFileName(file)) {
        platform::warning(QStringLiteral("-[QMAbstractPlugin pathToThemeFile]: refusing the theme file name '%1', "
                                         "which is not a relative path inside the theme")
                              .arg(file));
        return QString();
    }
    const QString base = QMExportParams::exportPathToCommonThemeFiles(params).value_or(QString());
    if (QMExportParams::exportCommonPathsAreAbsolute(params)) {
        if (base.endsWith(QLatin1Char('/')))
            return base + file;
        return base + QLatin1Char('/') + file;
    }
    QString path = QMExportParams::exportCommonPathsAreRelatve(params) ? appendPathComponent(base, file) : file;
    // One "../" is added for each folder the page lies below the level the paths are written for;
    // zero or a negative correction adds none.
    for (qint64 i = 0; i < correction; ++i)
        path.prepend(QStringLiteral("../"));
    return path;
}

QString &QMAbstractPlugin::updatePageTemplate(QString &pageTemplate, const QVariantMap &params, qint64 depth)
{
    using namespace QMExportParameterKeys;
    // File names come from the theme: a refused one gives no element, and the
    // others are escaped for the attribute they land in.
    const auto element = [&](const QString &format, const QString &file) {
        const QString path = pathToThemeFile(file, params, depth);
        if (path.isEmpty())
            return QString();
        return format.arg(QMStringUtilities::stringEscapedForHTMLAttribute(path));
    };
    const auto link = [&](const QString &file) {
        return element(QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\" />"), file);
    };
    const auto script = [&](const QString &file) {
        return element(QStringLiteral("<script type=\"text/javascript\" src=\"%1\"></script>"), file);
    };

    // The order of the block matters: at equal specificity a later style rule wins, so colour
    // sheets, variations and custom CSS can each override what comes before them.
    QString block = link(QStringLiteral("styles.css"));

    QStringList colourTagFiles;
    const QVariant theme = params.value(kTheme);
    // The theme is read through its QObject property, so its class need not be known here. A value
    // of another type, or a null pointer, leaves the list empty and adds no colour sheets.
    if (theme.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
        if (const QObject *themeObject = theme.value<QObject *>())
            colourTagFiles = themeObject->property("colourTagFiles").toStringList();
    }
    const QVariant styleMode = params.value(kStyleVariationMode);
    // A missing mode counts as zero. In that case "colours.css" with a style name escaped to
    // "dark" is linked as "colours-dark.css"; with a nonzero mode it is linked as "colours.css".
    const bool styleModeZero = !styleMode.isValid() || !QMExportParams::boolValue(params, kStyleVariationMode);
    const QString styleName = QMExportParams::stringValue(params, kStyleName).value_or(QString());
    for (const QString &file : std::as_const(colourTagFiles)) {
        // The exporter names the page's copy of the sheet the same way, also for
        // an empty style name ("colours-.css").
        if (styleModeZero)
            block += link(insertBeforeExtension(
                file, QLatin1Char('-') + QMStringUtilities::stringEscapedForLowercaseFilename(styleName)));
        else
            block += link(file);
    }

    const QVariantList variations = params.value(kVariations).toList();
    for (const QVariant &variation : variations) {
        const QVariantMap entry = variation.toMap();
        const QString type = entry.value(QStringLiteral("Type")).toString();
        const QStringList files = entry.value(QStringLiteral("Files")).toStringList();
        for (const QString &file : files) {
            // Types are compared exactly, and files of any other type add nothing. Sheets and
            // scripts keep the order in which the variations list them.
            if (type == QStringLiteral("Stylesheet"))
                block += link(file);
            else if (type == QStringLiteral("Javascript"))
                block += script(file);
        }
    }

    const QString customCSS = QMExportParams::stringValue(params, kCustomCSS).value_or(QString());
    if (!customCSS.isEmpty())
        block += QStringLiteral("<style type=\"text/css\" media=\"all\">%1</style>").arg(customCSS);
    // Linked ahead of the custom script because plain script elements run in document order, so
    // the custom code can use what this file defines.
    block += script(QStringLiteral("javascript.js"));
    const QString customJavaScript = QMExportParams::stringValue(params, kCustomJavaScript).value_or(QString());
    if (!customJavaScript.isEmpty())
        block += QStringLiteral("<script type=\"text/javascript\" language=\"JavaScript\">%1</script>")
                     .arg(customJavaScript);
    const QString customHeader = QMExportParams::stringValue(params, kCustomHeader).value_or(QString());
    if (!customHeader.isEmpty())
        block += customHeader;

    // Replaces each occurrence of the placeholder in whatever letter case, directly in the
    // caller's string. A template without it stays unchanged, and a placeholder inside the
    // inserted block is not expanded again.
    pageTemplate.replace(QStringLiteral("%plugin_page_style_sheets%"), block, Qt::CaseInsensitive);
    return pageTemplate;
}

// --- Content packages ----------------------------------------------------------------

QVariantMap QMAbstractPlugin::contentOnlySubpageWithHTML(const std::optional<QString> &html,
                                                         const std::optional<QString> &name)
{
    QVariantMap package;
    if (name)
        package.insert(QMContentPackageKeys::kName, *name);
    // The HTML sits one level down, as the content entry of the substitutions map. None leaves the
    // key out, whereas an empty string is still stored.
    if (html)
        package.insert(QMContentPackageKeys::kSubstitutions, QVariantMap{{QMContentPackageKeys::kContent, *html}});
    return package;
}

QVariantMap QMAbstractPlugin::contentOnlySubpageWithEntireHTML(const std::optional<QString> &html,
                                                               const std::optional<QString> &name)
{
    QVariantMap package;
    if (name)
        package.insert(QMContentPackageKeys::kName, *name);
    // A complete page goes under its own key instead of among the substitutions, which is how a
    // reader of the package tells it from a content fragment.
    if (html)
        package.insert(QMContentPackageKeys::kEntireHTML, *html);
    return package;
}

QVariantMap QMAbstractPlugin::contentOnlySubpageWithData(const std::optional<QByteArray> &data,
                                                         const std::optional<QString> &name)
{
    QVariantMap package;
    if (name)
        package.insert(QMContentPackageKeys::kName, *name);
    if (data)
        package.insert(QMContentPackageKeys::kContentData, *data);
    return package;
}

QVariantMap QMAbstractPlugin::customSubpageWithData(const std::optional<QByteArray> &data,
                                                    const std::optional<QString> &name,
                                                    const std::optional<QString> &destination)
{
    // Differs from a content-only data package just by the destination key; without a destination
    // the two are identical.
    QVariantMap package = contentOnlySubpageWithData(data, name);
    if (destination)
        package.insert(QMContentPackageKeys::kDestination, *destination);
    return package;
}
