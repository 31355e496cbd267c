/*
 * Builds theme property lists in memory, writes them with their files as packages on disk, and
 * prepares altered copies of plug-in bundles. The maps from minimalTheme() or completeTheme() can
 * be changed by a test before writeTheme() stores them, and rewritePlist() replaces the stored
 * list later. Two guard classes change state outside the test, the preferred language and a
 * folder's writability, and undo it in their destructors. Failures are reported through gtest from
 * inside the helpers, so callers get no error value to check.
 */
#include "ThemeFixtures.h"

#include "Platform/Files.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include "BuildPaths.h"

namespace themetest {

QVariantMap textToolbar()
{
    return {{"QMToolbarList", "<ul>%items%</ul>"},
            {"QMToolbarItemNormal", "<li><a href=\"%url%\">%title%</a>%subitems%</li>"},
            {"QMToolbarItemCurrent", "<li class=\"current\"><a href=\"%url%\">%title%</a>%subitems%</li>"}};
}

// An invalid version, the default, leaves QMVersion out altogether instead of storing an empty
// value.
QVariantMap minimalTheme(const QString &name, const QVariant &version)
{
    QVariantMap plist{{"QMThemeName", name}, {"QMTemplateHTML", "index.html"}, {"QMTextToolbar", textToolbar()}};
    if (version.isValid())
        plist.insert("QMVersion", version);
    return plist;
}

QVariantMap completeTheme(const QString &name)
{
    // "Layout" has a selection limit of 1 and both members switched off, a state the inspector
    // test expects to see repaired to the first member. "Extras" has no limit, and its "Top" has
    // no Enabled key.
    const QVariantList groups{
        QVariantMap{{"GroupName", "Layout"},
                    {"GroupDisplayName", QVariantMap{{"en", "Layout"}, {"de", "Aufteilung"}}},
                    {"GroupSelectionLimit", 1},
                    {"GroupMembers",
                     QVariantList{QVariantMap{{"Name", "Right"}, {"Type", "Stylesheet"},
                                              {"Files", QVariantList{"css/right.css"}}, {"Enabled", false}},
                                  QVariantMap{{"Name", "Left"}, {"Type", "Stylesheet"},
                                              {"Files", QVariantList{"css/left.css"}}, {"Enabled", false}}}}},
        QVariantMap{{"GroupName", "Extras"},
                    {"GroupMembers",
                     QVariantList{QVariantMap{{"Name", "Top"},
                                              {"DisplayName", QVariantMap{{"en", "Back to top"}, {"de", "Nach oben"}}},
                                              {"Type", "Javascript"},
                                              {"Files", QVariantList{"js/top.js"}}}}}},
        QVariantMap{{"GroupName", "Colours"},
                    {"GroupMembers", QVariantList{QVariantMap{{"Name", "Accent"}, {"Type", "Colour"},
                                                              {"Tag", "%colour1%"}, {"DefaultColour", "#336699"}}}}}};
    QVariantMap toolbar = textToolbar();
    toolbar.insert("QMBreadCrumb", "<p>%items%</p>");
    toolbar.insert("QMBreadCrumbItem", "<a href=\"%url%\">%title%</a>%separator%");
    toolbar.insert("QMBreadCrumbSeparator", " / ");
    // Texts derived from the name keep themes apart: "Source" gives the titles "Source Title" and
    // "Source Titel" and the short name "source".
    return {{"QMThemeName", name},
            {"QMThemeDisplayName", QVariantMap{{"en", name + " Title"}, {"de", name + " Titel"}}},
            {"QMThemeAuthor", "Fernhollow Software"},
            {"QMThemeShortName", name.toLower()},
            {"QMVersion", "1.0"},
            {"QMThemeKeywords", QVariantList{"one", "two"}},
            {"QMThemeImage", "preview.png"},
            {"QMThemeImageLarge", "preview-large.png"},
            {"QMTemplateHTML", "index.html"},
            {"QMTemplateJS", "script.js"},
            {"QMExportFiles", QVariantList{"extra.html"}},
            {"QMColourTagCSSFiles", QVariantList{"colours.css"}},
            {"QMCopyFiles", QVariantList{"styles.css", "colours.css", "css", "js"}},
            {"QMThemeCapabilities", QVariantMap{{"QMSupportsPathTo", true}}},
            {"QMTextToolbar", toolbar},
            {"QMThemeVariations",
             QVariantList{QVariantMap{{"Name", "Variation 1"},
                                      {"QMTextToolbar", QVariantMap{{"QMToolbarList", "<ol>%items%</ol>"}}}}}},
            {"QMStyleVariations", QVariantMap{{"QMStyleGroups", groups}}}};
}

// Keys are paths relative to Contents and must match the names used in completeTheme(). The saved
// style picks "Layout.Left" and "#112233", neither of which is the theme's starting state (first
// member "Right", colour "#336699"), so applying it makes a visible difference.
QMap<QString, QByteArray> completeThemeFiles()
{
    return {{"index.html", "<html><body>%content%</body></html>"},
            {"extra.html", "<p>%title%</p>"},
            {"script.js", "var theme = 1;"},
            {"styles.css", "body { margin: 0; }"},
            {"colours.css", "a { color: %colour1%; } b { color: %colour1 * 0.5%; }"},
            {"css/right.css", "#side { float: right; }"},
            {"css/left.css", "#side { float: left; }"},
            {"js/top.js", "var top = 1;"},
            {"Theme Styles/Dark.qmstyle",
             platform::plist::write(QVariantMap{{"Theme Name", "Complete"},
                                                {"Selections", QVariantList{"Layout.Left"}},
                                                {"Colours", QVariantMap{{"%colour1%", "#112233"}}},
                                                {"Style Name", "Dark"}},
                                    platform::plist::Format::XML)}};
}

QString writeTheme(const QString &folder, const QString &package, const QVariantMap &plist,
                   const QMap<QString, QByteArray> &files)
{
    const QString path = folder + '/' + package;
    EXPECT_TRUE(QDir().mkpath(path + "/Contents"));
    // An empty map writes no Theme.plist, which gives a package without one.
    if (!plist.isEmpty()) {
        // writeFile() answers something that tests true on failure, hence EXPECT_FALSE.
        EXPECT_FALSE(platform::plist::writeFile(path + "/Contents/Theme.plist", plist, platform::plist::Format::XML));
    }
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString file = path + "/Contents/" + it.key();
        // Makes the folder of a nested key first: "css/left.css" needs Contents/css, since opening
        // a QFile for writing creates no folders.
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(it.value());
    }
    return path;
}

// The ASSERT macros return from the function they stand in, so after a failure the caller goes on
// with its next line.
void rewritePlist(const QString &package, const QVariantMap &plist)
{
    const QString file = package + "/Contents/Theme.plist";
    // Taken before the write, because the new date is counted from the old one.
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
    ASSERT_FALSE(platform::plist::writeFile(file, plist, platform::plist::Format::XML));
    // Sets access and modification time to the old modification time plus one, say 1000 to 1001.
    // Without this, a rewrite within the same second could leave the whole-second date unchanged
    // and the change would go unnoticed by code that compares dates.
    const struct utimbuf later{before.st_mtime + 1, before.st_mtime + 1};
    ASSERT_EQ(::utime(QFile::encodeName(file).constData(), &later), 0);
}

QString copyTestBundle(const QString &built, const QString &folder, const QString &name)
{
    // `built` names both the bundle and its library, so the copy needs three changes to carry
    // another name: the folder, lib<built>.so and CFBundleName.
    const QString source = qmtest::testBundlePath(built + QStringLiteral(".qmplugin"));
    const QString bundle = folder + '/' + name + ".qmplugin";
    QDir().mkpath(folder);
    EXPECT_FALSE(platform::copyItem(source, bundle)) << source.toStdString();
    EXPECT_TRUE(QFile::rename(bundle + "/Contents/Linux/lib" + built + ".so", bundle + "/Contents/Linux/lib" + name + ".so"));
    editInfoPlist(bundle, {{"CFBundleName", name}});
    return bundle;
}

void editInfoPlist(const QString &bundle, const QVariantMap &set, const QStringList &remove)
{
    const QString file = bundle + "/Contents/Info.plist";
    // A missing or unreadable Info.plist counts as empty, so the result then holds just the keys
    // in `set`.
    QVariantMap info = platform::plist::readFile(file).value_or(QVariant()).toMap();
    for (auto it = set.begin(); it != set.end(); ++it)
        info.insert(it.key(), it.value());
    // Removal comes after insertion: a key given in both `set` and `remove` ends up removed.
    for (const QString &key : remove)
        info.remove(key);
    EXPECT_FALSE(platform::plist::writeFile(file, info, platform::plist::Format::XML));
}

// Puts the language into the global defaults domain as a list of one code.
Language::Language(const QString &code)
{
    platform::UserDefaults::standard().setPersistentDomain({{"AppleLanguages", QVariantList{code}}},
                                                           platform::UserDefaults::globalDomainName());
}

// Removes the whole global domain and restores no earlier contents, so these objects must not be
// nested: the end of the inner one would also end the outer one's language.
Language::~Language() { platform::UserDefaults::standard().removePersistentDomain(platform::UserDefaults::globalDomainName()); }

UnwritableFolder::UnwritableFolder(const QString &folder) : m_path(QFile::encodeName(folder))
{
    // For an ordinary user, taking away the write bits is enough; 0555 still lets the folder be
    // listed and entered.
    if (::geteuid() != 0) {
        m_ok = ::chmod(m_path.constData(), 0555) == 0;
        return;
    }
    // Root ignores permission bits, so the inode's immutable flag is used. The ioctl needs an open
    // descriptor, which is kept for the destructor to clear the flag with.
    m_fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // The flags are read first so that setting one bit keeps the others. On a file system without
    // such flags the call fails and ok() stays false.
    if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        m_ok = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
}

// Takes the same branch as the constructor, so the effective user must not change in between. The
// mode becomes 0755 whatever it was before.
UnwritableFolder::~UnwritableFolder()
{
    if (::geteuid() != 0) {
        ::chmod(m_path.constData(), 0755);
    } else if (m_fd >= 0) {
        int flags = 0;
        // Read afresh, so that only the immutable bit is cleared and other flags are left as they
        // are now.
        if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(m_fd);
    }
}

}  // namespace themetest
