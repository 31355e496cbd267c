/*
 * Lists, names, caches and saves theme style files. A listing walks a folder with filesOf, passes
 * each path to styleDictionaryWithPropertyListAtPath, and keeps the styles that have a display
 * name and, for user styles, the wanted theme name. That reader checks the file's status against a
 * process-wide cache and parses only on a mismatch, remembering failures as well as results. The
 * cache and the parse counter are plain statics without a lock, so calls must stay on one thread.
 * Saving leaves the cache alone; the next listing notices the file's new time or size.
 */
#include "QMThemeStyles.h"

#include "QMLocale.h"
#include "QMThemeInstaller.h"
#include "QMThemeValues.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/PropertyList.h"

#include <QFile>
#include <QHash>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct CachedStyle {
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    // No real file has size -1, so an entry just created by cache()[path] never passes for a
    // current one.
    qint64 size = -1;
    // None records a file that gave no dictionary, so the failure is cached too.
    std::optional<QVariantMap> style;
};

QHash<QString, CachedStyle> &cache()
{
    static QHash<QString, CachedStyle> styles;
    return styles;
}

quint64 &parsedCount()
{
    static quint64 count = 0;
    return count;
}

QString safeFileNamePart(QString name)
{
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QChar(0))
            c = QLatin1Char('_');
    }
    return name;
}

// The regular files of `folder` in the order the file system lists them.
QStringList filesOf(const QString &folder)
{
    QStringList files;
    std::error_code error;
    // A missing or unreadable folder sets the error and gives an empty list; an error midway ends
    // the walk with the files found so far.
    for (fs::directory_iterator it(fs::path(QFile::encodeName(folder).toStdString()), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code typeError;
        // Only directories are dropped here, links to directories included; other non-regular
        // files are turned away later by the S_ISREG test.
        if (it->is_directory(typeError))
            continue;
        files.append(folder + QLatin1Char('/') + QFile::decodeName(it->path().filename().c_str()));
    }
    return files;
}

QList<QMThemeStyle> stylesIn(const QString &folder, const std::optional<QString> &themeName)
{
    QList<QMThemeStyle> styles;
    // Asked once per listing: it reads the user's defaults.
    const QString language = QMLocale::currentLanguageCode();
    for (const QString &path : filesOf(folder)) {
        const std::optional<QVariantMap> style = QMThemeStyles::styleDictionaryWithPropertyListAtPath(path);
        if (!style)
            continue;
        const std::optional<QString> name = QMThemeStyles::displayNameForStyleDictionary(*style, language);
        if (!name)
            continue;
        // Built-in listings pass no theme name, which switches this filter off. A user style
        // lacking the key does not match a named theme and is left out.
        if (themeName && style->value(kQMThemeVariationDictionaryThemeNameKey) != *themeName)
            continue;
        styles.append(QMThemeStyle{path, *style, *name});
    }
    return styles;
}

}  // namespace

QString QMThemeStyles::pathToThemeVariations() { return QMThemeInstaller::pathToThemeVariations(); }

QString QMThemeStyles::themeVariationFilenameForVariationName(const QString &styleName, const QString &themeName)
{
    // The arg call with several arguments substitutes in one pass, so a "%1" inside a theme name
    // stays literal. Theme "A/B" with style "Dark" gives "A_B - Dark.qmstyle".
    return QStringLiteral("%1 - %2.%3")
        .arg(safeFileNamePart(themeName), safeFileNamePart(styleName), themeVariationFilenameExtension());
}

QString QMThemeStyles::themeVariationFullPathFilenameForVariationName(const QString &styleName,
                                                                      const QString &themeName)
{
    return pathToThemeVariations() + QLatin1Char('/') + themeVariationFilenameForVariationName(styleName, themeName);
}

std::optional<QVariantMap> QMThemeStyles::styleDictionaryWithPropertyListAtPath(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // Forgetting the path means a file that later reappears there is parsed afresh, even with
        // the same time and size.
        cache().remove(path);
        return std::nullopt;
    }
    // The reference stays valid only while nothing is inserted into or removed from the cache, so
    // no nested style lookup may be added below.
    CachedStyle &entry = cache()[path];
    if (entry.size == info.st_size && entry.seconds == info.st_mtim.tv_sec && entry.nanoseconds == info.st_mtim.tv_nsec)
        return entry.style;
    // Stamped with no style before reading, so every early return below leaves a remembered
    // failure that is not retried until the time or size changes. Since the status was taken
    // before the read, a file modified in between differs at the next call and is parsed again.
    entry = CachedStyle{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size, std::nullopt};
    ++parsedCount();
    // A file of exactly the limit is still read.
    if (info.st_size > QMThemeValues::kMaxThemeFileBytes)
        return std::nullopt;
    const std::optional<QByteArray> bytes = platform::readFile(path);
    if (!bytes)
        return std::nullopt;
    QString errorText;
    const std::optional<QVariant> value = platform::plist::read(*bytes, nullptr, &errorText);
    if (!value) {
        platform::log(QStringLiteral("Couldn't read property list at %1: %2").arg(path, errorText));
        return std::nullopt;
    }
    // Any other root, such as an array, leaves the entry without a style and logs nothing.
    if (value->typeId() == QMetaType::QVariantMap)
        entry.style = value->toMap();
    return entry.style;
}

std::optional<QString> QMThemeStyles::displayNameForStyleDictionary(const QVariantMap &style)
{
    return displayNameForStyleDictionary(style, QMLocale::currentLanguageCode());
}

std::optional<QString> QMThemeStyles::displayNameForStyleDictionary(const QVariantMap &style,
                                                                   const QString &languageCode)
{
    return QMThemeValues::localized(style.value(kQMThemeVariationStyleDisplayNameKey),
                                    QMThemeValues::string(style.value(kQMThemeVariationStyleNameKey)), languageCode);
}

QList<QMThemeStyle> QMThemeStyles::builtInStyles(const QString &themeFolder)
{
    // An empty folder would otherwise yield "/Contents/Theme Styles", a path at the root of the
    // file system.
    if (themeFolder.isEmpty())
        return {};
    return stylesIn(themeFolder + QLatin1Char('/') + builtInStyleThemePathComponents(), std::nullopt);
}

QList<QMThemeStyle> QMThemeStyles::userStyles(const QString &themeName, const QString &folder)
{
    return stylesIn(folder, themeName);
}

QVariantMap QMThemeStyles::styleDictionary(const QString &themeName, const QStringList &selections,
                                           const QVariantMap &colours, const QString &styleName,
                                           const QString &languageCode)
{
    return QVariantMap{
        {kQMThemeVariationDictionaryThemeNameKey, themeName},
        {kQMThemeVariationDictionarySelectionsKey, QVariant(selections).toList()},
        {kQMThemeVariationDictionaryColoursKey, colours},
        {kQMThemeVariationStyleNameKey, styleName},
        {kQMThemeVariationStyleDisplayNameKey, QVariantMap{{languageCode, styleName}}},
    };
}

QMThemeStyles::SaveFailure QMThemeStyles::saveStyle(const QVariantMap &style, const QString &path, QString *errorText)
{
    QString why;
    const QByteArray bytes = platform::plist::write(style, platform::plist::Format::XML, false, &why);
    // Empty output counts as failure, and returning here leaves a file already at the path
    // untouched.
    if (bytes.isEmpty()) {
        if (errorText)
            *errorText = why;
        return SaveFailure::PropertyListCreation;
    }
    // Everything before the last "/": "/a/b/c.qmstyle" gives "/a/b". The mkdir result is ignored
    // because the folder usually exists already; if it could not be made, the write below fails
    // and reports it.
    const QString folder = path.section(QLatin1Char('/'), 0, -2);
    ::mkdir(QFile::encodeName(folder).constData(), 0777);
    // A result that tests true means the write failed.
    if (platform::writeFileAtomically(path, bytes))
        return SaveFailure::Writing;
    return SaveFailure::None;
}

quint64 QMThemeStyles::filesParsed() { return parsedCount(); }

// The parse counter keeps its value, so callers should compare differences, not totals.
void QMThemeStyles::clearCache() { cache().clear(); }
