/*
 * Finds bundled and user items for the registry and puts new ones into the user folder. At launch
 * the folders are walked and their paths go to QMThemeManager, which decides what is kept. An
 * install builds a full copy under a hidden name beside the destination and then renames it, so
 * the final name never shows a partial copy. That rename refuses to replace anything, so the
 * plug-in path first moves an installed copy away.
 */
#include "QMThemeInstaller.h"

#include "QMAlert.h"
#include "QMThemeManager.h"

#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// lstat looks at the entry itself, so a link whose target is gone still counts as taken; following
// it would report the name as free.
bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Renames without replacing anything that appeared at `to` meanwhile.
bool renameNew(const QString &from, const QString &to)
{
    // The check and the rename are one step in the kernel, with no gap in which a new file could
    // be replaced. Across file systems the call fails, so copies are made in the destination's own
    // folder.
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       RENAME_NOREPLACE)
        == 0;
}

// A complete copy of `source` in a new hidden sibling of `destination` (never
// registered by the scan, which ignores names with a leading "."); none when the
// copy failed, and then nothing of it is left.
std::optional<QString> copyBeside(const QString &source, const QString &destination,
                                  platform::SymbolicLinks links = platform::SymbolicLinks::Copy)
{
    const QFileInfo target(destination);
    // For a destination of /u/Blue.qmtheme the pattern is /u/.Blue.qmtheme.install-XXXXXX.
    const QString pattern = target.path() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".install-XXXXXX");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temporary = platform::fillPathTemplate(pattern);
        const platform::MaybeError error = platform::copyItem(source, temporary, links);
        if (!error)
            return temporary;
        // EEXIST means the name was taken after it was chosen, so another is tried, up to 100
        // times. Any other error ends the attempt at once.
        if (error->code != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// Copies `source` to `destination`, which must not exist, through a hidden sibling.
bool installNew(const QString &source, const QString &destination,
                platform::SymbolicLinks links = platform::SymbolicLinks::Copy)
{
    const std::optional<QString> copy = copyBeside(source, destination, links);
    if (!copy)
        return false;
    if (renameNew(*copy, destination))
        return true;
    platform::removeItem(*copy);
    return false;
}

QString lastComponent(const QString &path)
{
    // QFileInfo gives an empty file name for a path ending in a slash: "/a/Blue.qmtheme/" must be
    // cut to "/a/Blue.qmtheme" to yield "Blue.qmtheme". A lone "/" is kept and yields an empty
    // name.
    QString cleaned = path;
    while (cleaned.size() > 1 && cleaned.endsWith(QLatin1Char('/')))
        cleaned.chop(1);
    return QFileInfo(cleaned).fileName();
}

}  // namespace

QMThemeInstaller::SearchPaths QMThemeInstaller::SearchPaths::standard()
{
    return SearchPaths{builtInThemesFolder(), builtInPluginsFolder(), applicationSupportFolder(),
                       !qEnvironmentVariableIsSet("QUILLMERE_IGNORE_USER_PLUGINS")};
}

void QMThemeInstaller::installAllObjects() { installAllObjects(SearchPaths::standard()); }

void QMThemeInstaller::installAllObjects(const SearchPaths &paths)
{
    QDir().mkpath(paths.userFolder);
    scanDirectoryAndRegister(paths.builtInThemes, true);
    scanDirectoryAndRegister(paths.builtInPlugins, false);
    if (paths.scanUserFolder)
        scanDirectoryAndRegister(paths.userFolder, true);
    // Must come last, since it activates the plug-ins that won their key. Activating earlier could
    // load a bundle that a newer version in a later folder replaces.
    QMThemeManager::registrationComplete();
}

void QMThemeInstaller::scanDirectoryAndRegister(const QString &folder, bool external)
{
    const fs::path root(QFile::encodeName(folder).toStdString());
    std::error_code error;
    if (!external) {
        // A missing or unreadable folder sets the error and the loop never starts. An error
        // partway ends it, and what was registered before stays.
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            QMThemeManager::registerObjectAtPath(folder + QLatin1Char('/') + QFile::decodeName(it->path().filename().c_str()), false);
        return;
    }
    // Linked folders are not followed; unreadable ones yield nothing.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path &entry = it->path();
        const std::string extension = entry.extension().string();
        // Packages are folders too, and the walk would go on into their contents. This comes
        // before the hidden-name test so that a hidden package is not entered either.
        if (extension == ".qmtheme" || extension == ".qmplugin")
            it.disable_recursion_pending();
        const QString name = QFile::decodeName(entry.filename().c_str());
        // Hidden entries are not offered, but hidden folders are still walked.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        // The path is rebuilt from the caller's folder and the part below it: with folder /u, the
        // entry /u/Set/Blue.qmtheme gives Set/Blue.qmtheme and is registered as
        // /u/Set/Blue.qmtheme.
        const std::string relative = entry.lexically_relative(root).string();
        QMThemeManager::registerObjectAtPath(folder + QLatin1Char('/') + QFile::decodeName(relative.c_str()), true);
    }
}

QString QMThemeInstaller::applicationSupportFolder()
{
    static const QString folder = [] {
        const QString path =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quillmere");
        QDir().mkpath(path);
        return path;
    }();
    return folder;
}

QString QMThemeInstaller::pathToThemeVariations() { return applicationSupportFolder() + QStringLiteral("/Theme Styles"); }

QString QMThemeInstaller::pathToSnippets() { return applicationSupportFolder() + QStringLiteral("/Snippets"); }

QString QMThemeInstaller::builtInThemesFolder()
{
    return platform::Bundle::main().resourcePath() + QStringLiteral("/Themes");
}

QString QMThemeInstaller::builtInPluginsFolder()
{
    // cleanPath works on the text alone: /opt/q/bin/../lib/quillmere/PlugIns becomes
    // /opt/q/lib/quillmere/PlugIns, with no link resolved.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/quillmere/PlugIns"));
}

bool QMThemeInstaller::installTheme(const QString &path)
{
    const QString destination = applicationSupportFolder() + QLatin1Char('/') + lastComponent(path);
    if (exists(destination))
        return false;
    // A theme's links would put whatever they point at into every site that uses
    // it: they are left out (each logged). The package opened may itself be a link.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The destination keeps the name that was opened, even when the contents come from a link's
    // target. A path that does not resolve has an empty canonical path and is used as given.
    return installNew(canonical.isEmpty() ? path : canonical, destination, platform::SymbolicLinks::Skip);
}

bool QMThemeInstaller::installPlugin(const QString &path)
{
    const QString name = lastComponent(path);
    const QString destination = pathToUserPlugins() + QLatin1Char('/') + name;
    // Opening the installed bundle itself.
    const QString canonicalSource = QFileInfo(path).canonicalFilePath();
    // Both canonical paths are empty when neither exists, so without the first test two missing
    // paths would count as the same bundle.
    if (!canonicalSource.isEmpty() && canonicalSource == QFileInfo(destination).canonicalFilePath())
        return true;

    const std::optional<QString> installed = QMThemeManager::getObjectVersion(destination);
    const std::optional<QString> offered = QMThemeManager::getObjectVersion(path);
    if (installed && offered && !installed->isEmpty() && !offered->isEmpty()) {
        QString question;
        if (QMThemeManager::versionGreaterThan(*installed, *offered))
            question = QStringLiteral("A more up to date version of the plugin '%1' is already installed. "
                                      "Do you want to overwrite it ?");
        else if (QMThemeManager::versionGreaterThan(*offered, *installed))
            question = QStringLiteral("A older version of the plugin '%1' is already installed. "
                                      "Do you want to overwrite it ?");
        else if (*installed == *offered)
            question = QStringLiteral("The plugin '%1' is already installed. Do you want to continue ?");
        if (!question.isEmpty()
            && QMAlert::runInfoAlertOKCancel(QStringLiteral("Install Plugin"), question.arg(name)) != QMAlert::kDefaultReturn)
            return false;
    }

    // The new copy is finished before the old one is touched, so a full disk or an unreadable
    // source leaves the installed plug-in in place.
    const std::optional<QString> copy = copyBeside(path, destination);
    if (!copy)
        return false;
    QString trashed;
    if (exists(destination)) {
        // renameNew cannot replace, so the old bundle has to leave first. "trashed" receives its
        // place in the Trash, which the roll-back below needs.
        if (!QFile::moveToTrash(destination, &trashed)) {
            platform::removeItem(*copy);
            return false;
        }
    }
    if (renameNew(*copy, destination))
        return true;
    // Put the old copy back rather than leave no plug-in.
    if (!trashed.isEmpty() && !renameNew(trashed, destination))
        platform::warning(QStringLiteral("could not put the plug-in %1 back from %2").arg(destination, trashed));
    platform::removeItem(*copy);
    return false;
}

// The result belongs to the caller, who must either pass it to renameIntoPlace or delete it.
std::optional<QString> QMThemeInstaller::copyIntoHiddenSibling(const QString &source, const QString &destination)
{
    return copyBeside(source, destination);
}

bool QMThemeInstaller::renameIntoPlace(const QString &from, const QString &to) { return renameNew(from, to); }

bool QMThemeInstaller::installStyle(const QString &path)
{
    const QString folder = pathToThemeVariations();
    QDir().mkpath(folder);
    const QString destination = folder + QLatin1Char('/') + lastComponent(path);
    if (exists(destination))
        return false;
    return installNew(path, destination);
}

bool QMThemeInstaller::installSnippet(const QString &path)
{
    const QString folder = pathToSnippets();
    const QString destination = folder + QLatin1Char('/') + lastComponent(path);
    // The name test comes before the folder is made, so a snippet already there needs no write.
    // Only the name is compared, not the contents.
    if (exists(destination))
        return true;
    if (!QDir().mkpath(folder))
        return false;
    return installNew(path, destination);
}
