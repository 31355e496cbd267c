/*
 * Loads a theme bundle's property list and turns it into one finished record that readers share. A
 * process-wide cache keeps the parsed list for each folder. setupTheme() builds a new record from
 * it, preferring many values of the chosen variation entry to the top-level ones, and swaps the
 * record in under the mutex, so a reader holding the old one keeps consistent values. Path
 * questions go by the theme's name through QMThemeManager, and element lookups fall back on the
 * record's folder.
 */
#include "QMTheme.h"

#include "QMLocale.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"
#include "QMThemeValues.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QFileInfo>
#include <QHash>
#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace QMThemeValues;

namespace {

const QString kThemeExtension = QStringLiteral("qmtheme");
const QString kThemePlist = QStringLiteral("Contents/Theme.plist");
const QString kTextToolbar = QStringLiteral("QMTextToolbar");
const QString kStyleVariations = QStringLiteral("QMStyleVariations");

// One flag for the whole process: each setupTheme() overwrites it, so canResize() answers for the
// theme set up last, not for a particular object.
std::atomic<bool> s_canResize{true};

// --- The Theme.plist cache ---------------------------------------------------------

struct CacheEntry {
    std::optional<qint64> modified;  // nanoseconds; none: the file was missing, so never equal
    // Null with a date set means that the file was there but gave no dictionary; this is
    // remembered too, and the file is not parsed again until its date changes.
    std::shared_ptr<const QVariantMap> propertyList;
};

struct Cache {
    std::mutex mutex;
    QHash<QString, CacheEntry> entries;
};

Cache &cache()
{
    // Not destroyed at exit, so code that still runs during static destruction finds a usable
    // cache and mutex.
    static Cache *shared = new Cache;  // lives as long as the process
    return *shared;
}

// Reads through the descriptor the caller has already dated, so content and date belong to the
// same file; the caller closes it. Null when reading fails, when the bytes are no property list or
// when the top level is no dictionary.
std::shared_ptr<const QVariantMap> parseThemePlist(int fd, const QString &file)
{
    platform::MaybeError error;
    const std::optional<QByteArray> bytes = platform::readOpenFile(fd, file, &error, kMaxThemeFileBytes);
    if (!bytes)
        return nullptr;
    const std::optional<QVariant> value = platform::plist::read(*bytes);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return nullptr;
    QVariantMap properties = value->toMap();
    // Repaired once here, so every reader of this snapshot sees the same default selection.
    if (properties.contains(kStyleVariations)) {
        // The map gives out a copy, so the repaired value must be put back under its key.
        QVariant styles = properties.value(kStyleVariations);
        QMStyleVariations::repairDefaultSelection(styles);
        properties.insert(kStyleVariations, styles);
    }
    return std::make_shared<const QVariantMap>(std::move(properties));
}

// --- Setup helpers ---------------------------------------------------------------------

// The value at a dotted key path inside `dictionary`; invalid when a step is missing.
QVariant valueAtKeyPath(const QVariantMap &dictionary, const QString &keyPath)
{
    QVariant value = dictionary;
    // "QMTextToolbar.QMToolbarList" first finds the toolbar dictionary and then the text in it. A
    // key that contains a dot itself cannot be reached this way.
    for (const QString &key : keyPath.split(QLatin1Char('.'))) {
        if (value.typeId() != QMetaType::QVariantMap)
            return {};
        value = value.toMap().value(key);
        if (!value.isValid())
            return {};
    }
    return value;
}

// None only for a value that is no list. Missing parts count as 0, so a list with just 128 gives
// red 0.5 and no green or blue; entries after the third are ignored.
std::optional<QColor> legacyColour(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList parts = value.toList();
    // The scale is 1/256: 255 gives 0.99609375.
    auto component = [&](int i) { return i < parts.size() ? qBound(0.0, real(parts.at(i)) / 256.0, 1.0) : 0.0; };
    return QColor::fromRgbF(float(component(0)), float(component(1)), float(component(2)), 1.0f);
}

QFont legacyFont(const QVariant &family, const QVariant &size)
{
    QFont font;
    if (const std::optional<QString> name = string(family))
        font.setFamily(*name);
    // Sizes outside 1 to 999 leave the default size in place, and the range test comes before the
    // narrowing to int.
    const qint64 points = integer(size);
    if (points > 0 && points < 1000)
        font.setPointSize(int(points));
    return font;
}

}  // namespace

// Opens the file at each call but parses it only when its date has changed. Callers share the
// snapshot; a later edit makes a new one and leaves theirs as it was.
std::shared_ptr<const QVariantMap> CachedThemeDataAtPath(const QString &folder)
{
    Cache &c = cache();
    // Held through opening, reading and parsing, so two threads asking for one folder parse it
    // once, and a thread asking for another folder waits as well. It also protects the reference
    // taken below, which an insertion into the hash by another thread could invalidate.
    std::lock_guard lock(c.mutex);
    // Adds an empty entry for a new folder. Its unset date differs from a real one, so the first
    // call parses.
    CacheEntry &entry = c.entries[folder];
    platform::MaybeError error;
    const int fd = platform::openFileInside(folder, kThemePlist, &error);
    if (fd < 0) {
        // Missing: dated "now", so it is looked for again at the next call.
        if (error && error->code == ELOOP)
            platform::warning(QStringLiteral("the theme at %1 has a symbolic link on the way to its Theme.plist, "
                                             "which is not followed")
                                  .arg(folder));
        // With the date cleared, a file that comes back is parsed even if it has its old date. The
        // dropped snapshot lives on with callers that hold it.
        entry = CacheEntry{};
        return nullptr;
    }
    // Asks the open descriptor and not the path, so a file swapped in meanwhile cannot lend its
    // date to the old content.
    struct stat info;
    std::optional<qint64> modified;
    if (::fstat(fd, &info) == 0)
        modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // Two unset dates would compare equal, so a failed fstat is tested first and leads to a fresh
    // parse. Dates are in nanoseconds, 2 s and 5 ns being 2000000005, so two saves within one
    // second can still differ.
    if (!modified || entry.modified != modified) {
        entry.modified = modified;
        entry.propertyList = parseThemePlist(fd, folder + QLatin1Char('/') + kThemePlist);
    }
    ::close(fd);
    return entry.propertyList;
}

// --- Pictures ---------------------------------------------------------------------------

QImage QMThemeImage::load() const
{
    // Nothing is kept between calls: each one reads and decodes the file. A null image stands for
    // a missing name, an unreadable file and undecodable bytes alike.
    if (!name)
        return QImage();
    const std::optional<QByteArray> bytes = readThemeFile(themeFolder, *name);
    return bytes ? QImage::fromData(*bytes) : QImage();
}

std::optional<QString> QMThemeImage::fullPath() const
{
    if (!name)
        return std::nullopt;
    // Only joins text and does not look whether the file exists.
    return themeFolder + QStringLiteral("/Contents/") + *name;
}

// --- Class operations ------------------------------------------------------------------

namespace {

// Without a QMTextToolbar every navigation template answers "".
QMThemeRecordPtr emptyRecord()
{
    auto r = std::make_shared<QMThemeRecord>();
    // These are set to empty texts and not left unset, so a theme object answers before its setup
    // as one without a toolbar does afterwards.
    for (std::optional<QString> *text : {&r->toolbarList, &r->toolbarItemNormal, &r->toolbarItemCurrent,
                                         &r->toolbarItemCurrentAncestor, &r->toolbarBreadCrumb,
                                         &r->toolbarBreadCrumbItem, &r->toolbarBreadCrumbSeparator})
        *text = QString();
    return r;
}

}  // namespace

// Starts with a record in place, so record() has something to return before the first setup.
QMTheme::QMTheme(QObject *parent) : QObject(parent), m_record(emptyRecord()) {}

// The delegated constructor installs the empty record first. A path with another extension is
// ignored without a message and leaves that record in use.
QMTheme::QMTheme(const QString &path, QObject *parent) : QMTheme(parent)
{
    if (hasThemeExtension(path))
        setupTheme(path);
}

bool QMTheme::hasThemeExtension(const QString &path)
{
    // suffix() is the text after the last dot; lowering its case lets "Name.QMTHEME" pass.
    return QFileInfo(path).suffix().toLower() == kThemeExtension;
}

std::shared_ptr<const QVariantMap> QMTheme::themePropertiesAtPath(const QString &path)
{
    if (!hasThemeExtension(path))
        return nullptr;
    return CachedThemeDataAtPath(path);
}

std::optional<QString> QMTheme::themeNameAtPath(const QString &path)
{
    const auto properties = themePropertiesAtPath(path);
    if (!properties)
        return std::nullopt;
    return string(properties->value(QStringLiteral("QMThemeName")));
}

bool QMTheme::themeAtPathIsTextBased(const QString &path)
{
    const auto properties = themePropertiesAtPath(path);
    if (!properties)
        return false;
    const QVariant toolbar = properties->value(kTextToolbar);
    if (toolbar.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap templates = toolbar.toMap();
    // Only the presence of the three keys counts, so an empty template is accepted as well.
    for (const char *key : {"QMToolbarList", "QMToolbarItemNormal", "QMToolbarItemCurrent"}) {
        if (!templates.value(QLatin1String(key)).isValid())
            return false;
    }
    return true;
}

std::optional<QString> QMTheme::pathWithThemeName(const QString &name) { return QMThemeManager::pathForTheme(name); }

bool QMTheme::canResize() { return s_canResize.load(); }

// --- Setup ------------------------------------------------------------------------------

void QMTheme::setupTheme(const QString &folder)
{
    // The new record is filled without the lock while readers still get the old one. If the list
    // cannot be loaded, a record is built all the same, from an empty dictionary.
    auto r = std::make_shared<QMThemeRecord>();
    r->folder = folder;
    r->properties = CachedThemeDataAtPath(folder);
    const QVariantMap p = r->properties ? *r->properties : QVariantMap();
    const QString language = QMLocale::currentLanguageCode();
    auto file = [&](const char *key) { return fileName(p.value(QLatin1String(key)), folder, QLatin1String(key)); };
    auto files = [&](const char *key) { return fileNames(p.value(QLatin1String(key)), folder, QLatin1String(key)); };
    auto image = [&](const char *key) { return QMThemeImage{folder, file(key), QSizeF()}; };
    // Keeps an absent key apart from an unusable name: the first gives no picture at all, the
    // second a picture without a name, which loads as a null image.
    auto optionalImage = [&](const char *key) -> std::optional<QMThemeImage> {
        if (!p.contains(QLatin1String(key)))
            return std::nullopt;
        return image(key);
    };

    // Identity and pictures.
    r->themeName = string(p.value(QStringLiteral("QMThemeName")));
    r->themeTitle = localized(p.value(QStringLiteral("QMThemeDisplayName")), r->themeName, language);
    r->themeAuthor = string(p.value(QStringLiteral("QMThemeAuthor")));
    r->shortName = string(p.value(QStringLiteral("QMThemeShortName")));
    r->keywords = strings(p.value(QStringLiteral("QMThemeKeywords")));
    r->technology = string(p.value(QStringLiteral("QMThemeTechnology")));
    r->preview = QMThemeImage{folder, file("QMThemeImage"), QSizeF(115, 125)};
    r->largePreview = optionalImage("QMThemeImageLarge");

    // The theme variation: the first entry named "Variation 1".
    r->variations = p.value(QStringLiteral("QMThemeVariations")).toList();
    for (const QVariant &entry : std::as_const(r->variations)) {
        if (entry.toMap().value(QStringLiteral("Name")) == QStringLiteral("Variation 1")) {
            r->currentVariation = entry.toMap();
            break;
        }
    }
    // Without such an entry this map is empty, each lookup in it is invalid, and the top-level
    // values apply.
    const QVariantMap variation = r->currentVariation.value_or(QVariantMap());
    auto inVariation = [&](const QString &keyPath) { return valueAtKeyPath(variation, keyPath); };
    auto variationFile = [&](const QString &key) { return fileName(inVariation(key), folder, QStringLiteral("Variation 1 ") + key); };
    auto variationFiles = [&](const QString &key) { return fileNames(inVariation(key), folder, QStringLiteral("Variation 1 ") + key); };

    // Templates and files.
    const QString htmlKey = QStringLiteral("QMTemplateHTML");
    // The variation wins as soon as its key is present. If its file name is then refused, html
    // stays unset and the top-level template is not tried.
    r->html = inVariation(htmlKey).isValid() ? variationFile(htmlKey) : file("QMTemplateHTML");
    const QString jsKey = QStringLiteral("QMTemplateJS");
    if (inVariation(jsKey).isValid()) {
        r->javascript = variationFile(jsKey);  // the variation's file name itself
    } else if (const std::optional<QString> script = file("QMTemplateJS")) {
        // Only the top-level key has its file read here; when that fails, javascript stays unset.
        if (const std::optional<QByteArray> text = readThemeFile(folder, *script))
            r->javascript = QString::fromUtf8(*text);
    }
    const QString exportKey = QStringLiteral("QMExportFiles");
    r->exportFiles = inVariation(exportKey).isValid() ? variationFiles(exportKey) : files("QMExportFiles");
    std::optional<QStringList> colourTags = files("QMColourTagCSSFiles");
    // The second spelling is used only when the first key is absent; a first key with an unusable
    // value still hides it.
    if (!p.contains(QStringLiteral("QMColourTagCSSFiles")))
        colourTags = files("QMColorTagCSSFiles");
    const QString copyKey = QStringLiteral("QMCopyFiles");
    if (inVariation(copyKey).isValid()) {
        r->copyFiles = variationFiles(copyKey);  // not reduced by the colour-tag files
    } else if (std::optional<QStringList> copies = files("QMCopyFiles")) {
        // A file named under both keys stays with the colour-tag list alone: copying a.css and
        // b.css with b.css tagged leaves a.css. The top-level tags are used, even when the
        // variation has its own.
        for (const QString &tagged : colourTags.value_or(QStringList()))
            copies->removeAll(tagged);
        r->copyFiles = copies;
    }
    const QString colourKey = QStringLiteral("QMColourTagCSSFiles");
    const QString colorKey = QStringLiteral("QMColorTagCSSFiles");
    if (inVariation(colourKey).isValid())
        r->colourTagFiles = variationFiles(colourKey);
    else if (inVariation(colorKey).isValid())
        r->colourTagFiles = variationFiles(colorKey);
    else
        r->colourTagFiles = colourTags;
    const QVariant textX = inVariation(QStringLiteral("QMTextX"));
    // -1 means that neither the variation nor the top level has the key, so it can be told from a
    // stored 0.
    r->textX = textX.isValid() ? integer(textX)
               : p.contains(QStringLiteral("QMTextX")) ? integer(p.value(QStringLiteral("QMTextX")))
                                                       : -1;

    // Navigation templates.
    const QVariant toolbarValue = p.value(kTextToolbar);
    r->hasTextToolbar = toolbarValue.typeId() == QMetaType::QVariantMap;
    const QVariantMap toolbar = toolbarValue.toMap();
    // Asks the variation under key, for example "QMTextToolbar.QMBreadCrumb", and then the
    // top-level toolbar under stored. The flag matters only when there is no toolbar dictionary:
    // navigation templates then become empty texts, legacy ones stay unset.
    auto toolbarText = [&](const QString &key, const QString &stored, bool emptyWithoutToolbar) -> std::optional<QString> {
        const QVariant overridden = inVariation(kTextToolbar + QLatin1Char('.') + key);
        if (overridden.isValid())
            return string(overridden);
        if (!r->hasTextToolbar)
            return emptyWithoutToolbar ? std::optional<QString>(QString()) : std::nullopt;
        return string(toolbar.value(stored));
    };
    auto templateText = [&](const char *key) { return toolbarText(QLatin1String(key), QLatin1String(key), true); };
    r->toolbarList = templateText("QMToolbarList");
    r->toolbarItemNormal = templateText("QMToolbarItemNormal");
    r->toolbarItemCurrent = templateText("QMToolbarItemCurrent");
    r->toolbarItemCurrentAncestor = templateText("QMToolbarItemCurrentAncestor");
    r->toolbarBreadCrumb = templateText("QMBreadCrumb");
    r->toolbarBreadCrumbItem = templateText("QMBreadCrumbItem");
    r->toolbarBreadCrumbSeparator = templateText("QMBreadCrumbSeparator");
    const QString fullKey = QStringLiteral("QMAlwaysDisplayFullNavigation");
    const QVariant full = inVariation(kTextToolbar + QLatin1Char('.') + fullKey);
    // Presence decides, not the value, so a false in the variation beats a true in the toolbar.
    r->toolbarAlwaysDisplayFullNavigation = boolean(full.isValid() ? full : toolbar.value(fullKey));
    const QString levelsKey = QStringLiteral("QMSupportedLevels");
    const QVariant levels = inVariation(kTextToolbar + QLatin1Char('.') + levelsKey);
    r->toolbarSupportedLevels = integer(levels.isValid() ? levels : toolbar.value(levelsKey));
    // Legacy texts; three are read under other names than their properties have.
    auto legacy = [&](const char *property, const char *stored) {
        return toolbarText(QLatin1String(property), QLatin1String(stored), false);
    };
    r->toolbarCode = legacy("QMToolbarCode", "QMToolbarCode");
    r->toolbarPreview = legacy("QMToolbarPreview", "QMToolbarPreview");
    r->toolSeparator = legacy("QMToolSeparator", "QMToolSeparator");
    // The same text is "QMSubToolbarCode" in a variation and "QMToolbarSubCode" in the top-level
    // toolbar; the next two differ likewise.
    r->subToolbarCode = legacy("QMSubToolbarCode", "QMToolbarSubCode");
    r->subToolbarPreview = legacy("QMSubToolbarPreview", "QMToolbarSubPreview");
    r->subToolSeparator = legacy("QMSubToolSeparator", "QMToolSubSeparator");

    // Capabilities and style variations.
    const QVariantMap capabilities = p.value(QStringLiteral("QMThemeCapabilities")).toMap();
    // Capabilities and style groups come from the top level alone; the variation entry is not
    // asked for them.
    r->supportsToolbarRelTag = boolean(capabilities.value(QStringLiteral("QMSupportsToolbarRelTag")));
    r->supportsPathTo = boolean(capabilities.value(QStringLiteral("QMSupportsPathTo")));
    r->supportsContentOnlySubPages = boolean(capabilities.value(QStringLiteral("QMSupportsContentOnlySubPages")));
    // Relies on the repair made when the list was parsed. The members are new objects after each
    // setup, so pointers from an earlier one no longer match.
    r->styleVariations = QMStyleVariations::fromPropertyList(p.value(kStyleVariations), folder, language);

    // Legacy image buttons.
    r->leftNorm = image("QMButtonLeft");
    r->middleNorm = image("QMButtonMiddle");
    r->rightNorm = image("QMButtonRight");
    // The normal pictures above exist in any case, perhaps without a name, while a rollover
    // picture stays unset when its key is missing.
    r->leftOver = optionalImage("QMButtonLeftOver");
    r->middleOver = optionalImage("QMButtonMiddleOver");
    r->rightOver = optionalImage("QMButtonRightOver");
    r->fontNorm = legacyFont(p.value(QStringLiteral("QMNormalFont")), p.value(QStringLiteral("QMNormalSize")));
    r->fontOver = legacyFont(p.value(QStringLiteral("QMOverFont")), p.value(QStringLiteral("QMOverSize")));
    r->colorNorm = legacyColour(p.value(QStringLiteral("QMNormalColor")));
    r->colorOver = legacyColour(p.value(QStringLiteral("QMOverColor")));
    // Stored unconverted, so a missing position remains an invalid value and does not turn into 0.
    r->yDefault = p.value(QStringLiteral("QMVerticalPosition"));
    // Kept beside the width because 129 alone would not show whether the theme set it or the
    // default did.
    r->hasButtonWidth = p.contains(QStringLiteral("QMButtonWidth"));
    r->buttonWidth = r->hasButtonWidth ? real(p.value(QStringLiteral("QMButtonWidth"))) : 129;
    const QString resizable = QStringLiteral("QMButtonResizable");
    s_canResize.store(p.contains(resizable) ? boolean(p.value(resizable)) : true);

    // The lock covers just the swap of the pointer. Whoever took the old record keeps it alive
    // through a shared pointer.
    std::lock_guard lock(m_mutex);
    m_record = std::move(r);
}

void QMTheme::setupTheme()
{
    // Prefers the folder the manager now gives for the theme's name, so a theme that has moved can
    // be found again; the last folder serves when there is none.
    setupTheme(path().value_or(record()->folder));
}

QMThemeRecordPtr QMTheme::record() const
{
    // Copies the pointer under the lock. Code that needs several matching fields should keep one
    // copy, since a second call may return a newer record.
    std::lock_guard lock(m_mutex);
    return m_record;
}

QString QMTheme::description() const
{
    // Both texts go into one arg() call, so a "%1" inside a title is not replaced in a second
    // pass.
    return QStringLiteral("<QMTheme: %1 (%2)>")
        .arg(QStringLiteral("0x") + QString::number(quintptr(this), 16), themeTitle().value_or(QStringLiteral("(null)")));
}

// --- Identity and place ---------------------------------------------------------------

std::optional<QString> QMTheme::path() const
{
    // The folder is looked up by name each time, so it can differ from the one the record was
    // built from.
    const std::optional<QString> name = themeName();
    if (!name)
        return std::nullopt;
    return QMThemeManager::pathForTheme(*name);
}

QString QMTheme::version() const
{
    const std::optional<QString> folder = path();
    if (!folder)
        return QString();
    return QMThemeManager::versionForPath(*folder).value_or(QString());
}

bool QMTheme::applicationSupportTheme() const
{
    const std::optional<QString> folder = path();
    // The added slash demands a whole folder name: "/a/Themes/x" matches "/a/Themes", but
    // "/a/Themes Old/x" does not.
    return folder && folder->startsWith(QMThemeInstaller::applicationSupportFolder() + QLatin1Char('/'));
}

std::optional<QString> QMTheme::folderForElement(const QString &name) const
{
    const QString folder = path().value_or(record()->folder);
    // Both element lookups below pass through here, so a refused name is not joined to a path. The
    // folder is empty when the theme was never set up.
    if (folder.isEmpty() || !acceptFileName(name, folder, QStringLiteral("a file lookup")))
        return std::nullopt;
    return folder;
}

std::optional<QString> QMTheme::themeElementNameToFullPath(const QString &name) const
{
    const std::optional<QString> folder = folderForElement(name);
    if (!folder)
        return std::nullopt;
    return *folder + QStringLiteral("/Contents/") + name;
}

std::optional<QByteArray> QMTheme::readElement(const QString &name) const
{
    const std::optional<QString> folder = folderForElement(name);
    if (!folder)
        return std::nullopt;
    // Uses the folder the name was checked against; asking path() again could give another one
    // after a change.
    return readThemeFile(*folder, name);
}

std::optional<QString> QMTheme::templateForPageClass(const QString &pageClass) const
{
    (void)pageClass;
    return std::nullopt;
}

// --- Variations ------------------------------------------------------------------------

QVariant QMTheme::currentVariationObjectForKey(const QString &keyPath) const
{
    const std::optional<QVariantMap> variation = currentVariationDictionary();
    // An invalid value stands both for no variation and for a key path with a missing step.
    return variation ? valueAtKeyPath(*variation, keyPath) : QVariant();
}

QStringList QMTheme::variations() const
{
    QStringList names;
    for (const QVariant &entry : record()->variations) {
        // Entries without a usable name are left out, so positions in this list need not match
        // those in the record.
        if (const std::optional<QString> name = string(entry.toMap().value(QStringLiteral("Name"))))
            names.append(*name);
    }
    return names;
}

QString QMTheme::currentVariation() const
{
    std::lock_guard lock(m_mutex);
    return m_currentVariationName;
}

void QMTheme::setCurrentVariation(const QString &name)
{
    std::lock_guard lock(m_mutex);
    // Only remembers the name; the current record keeps the values it was built with.
    m_currentVariationName = name;
}

std::optional<QSet<QString>> QMTheme::styleVariationEnabledPaths() const
{
    const QMStyleVariationsPtr groups = styleVariationGroups();
    // None means that the theme declares no style groups, whereas an empty set means groups with
    // no member on.
    if (!groups)
        return std::nullopt;
    return groups->enabledPaths();
}

std::optional<QString> QMTheme::variationPathForMember(const QMStyleVariationMember *member) const
{
    const QMStyleVariationsPtr groups = styleVariationGroups();
    return groups ? groups->pathForMember(member) : std::nullopt;
}

// --- Small answers ---------------------------------------------------------------------

std::optional<QString> QMTheme::technology() const
{
    const std::optional<QString> stored = record()->technology;
    // An unset value compares unequal to any text, so a theme without the key ends at none, just
    // like one with another code.
    if (stored == QStringLiteral("FL"))
        return QStringLiteral("flash");
    if (stored == QStringLiteral("QT"))
        return QStringLiteral("quicktime");
    return std::nullopt;
}

QString QMTheme::icon() const
{
    // Asks for the legacy toolbar code and not for the three templates that
    // themeAtPathIsTextBased() checks, so the two need not agree.
    return QMToolbarCode() ? QStringLiteral("texttheme") : QStringLiteral("imagetheme");
}
