// Registers 500 generated themes in a user folder (a third of them in sub-folders,
// each with a page template, style sheets and a style variation) and prints the
// launch-scan time, the first build of the theme list, a rescan with the
// Theme.plist cache warm, and the cost of 100,000 look-ups by name.

#include "QMTheme.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"

#include "PeakMemory.h"

#include "Platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Writes theme packages into a temporary home and times the installer and the theme manager over
// them. The steps depend on their order: the first scan runs cold, the list is then built from it,
// and the second scan repeats the work on unchanged files before the look-ups start. The process
// returns 1 if the list or the look-ups miss a theme, as the figures per item would then be wrong.
constexpr int kThemes = 500;
constexpr int kLookups = 100000;

void report(const char *step, qint64 ns, int count, const char *unit)
{
    // A count of zero prints 0 ns per unit and avoids the division.
    std::printf("%-34s %10.3f ms  %10.0f ns per %s  peak %ld KiB\n", step, double(ns) / 1e6,
                count ? double(ns) / count : 0.0, unit, peakMemoryKiB());
    std::fflush(stdout);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The number is padded to three digits, so 7 gives "Generated Theme 007". The plist and the
// look-ups both take their names from here and so cannot drift apart.
QString themeName(int i) { return QStringLiteral("Generated Theme %1").arg(i, 3, 10, QLatin1Char('0')); }

void writeTheme(const QString &user, int i)
{
    // Theme 9 goes to group2/Generated9.qmtheme (9 % 7 = 2), while theme 10 lies directly in the
    // user folder.
    const QString folder = (i % 3 == 0 ? user + QStringLiteral("/group%1").arg(i % 7) : user)
                           + QStringLiteral("/Generated%1.qmtheme/Contents").arg(i);
    const QVariantMap member{{"Name", "Wide"}, {"Type", "Stylesheet"}, {"Files", QVariantList{"wide.css"}}};
    const QVariantMap plist{
        {"QMThemeName", themeName(i)},
        {"QMThemeDisplayName", QVariantMap{{"en", themeName(i)}, {"de", themeName(i) + " (de)"}}},
        {"QMThemeAuthor", "Benchmark"},
        {"QMVersion", "1.0"},
        {"QMThemeImage", "preview.png"},
        {"QMTemplateHTML", "index.html"},
        {"QMCopyFiles", QVariantList{"styles.css", "wide.css", "images"}},
        {"QMThemeCapabilities", QVariantMap{{"QMSupportsPathTo", true}}},
        {"QMTextToolbar", QVariantMap{{"QMToolbarList", "<ul>%items%</ul>"},
                                      {"QMToolbarItemNormal", "<li><a href=\"%url%\">%title%</a>%subitems%</li>"},
                                      {"QMToolbarItemCurrent", "<li class=\"current\">%title%%subitems%</li>"}}},
        {"QMStyleVariations",
         QVariantMap{{"QMStyleGroups",
                      QVariantList{QVariantMap{{"GroupName", "Layout"}, {"GroupSelectionLimit", 1},
                                               {"GroupMembers", QVariantList{member}}}}}}}};
    writeFile(folder + "/Theme.plist", platform::plist::write(plist, platform::plist::Format::XML));
    writeFile(folder + "/index.html", "<html><body>%content%</body></html>");
    writeFile(folder + "/styles.css", "body { margin: 0; }");
    writeFile(folder + "/wide.css", "#page { max-width: none; }");
    // Filler bytes, not a real picture; the file gives the "images" folder named in QMCopyFiles
    // something to hold.
    writeFile(folder + "/images/dot.png", QByteArray(64, 'x'));
}

qint64 scan(const QString &user, const QString &empty)
{
    // Clears the manager before the timer starts, so each scan registers into an empty manager and
    // the clearing is not counted.
    QMThemeManager::reset();
    QElapsedTimer timer;
    timer.start();
    QMThemeInstaller::installAllObjects({empty, empty, user, true});
    return timer.nsecsElapsed();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // Set before the first scan, so that Qt's configuration and data paths lie in the temporary
    // home and not in the user's own folders.
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    const QString user = home.path() + "/user";
    const QString empty = home.path() + "/empty";
    // Created so that the other two folders handed to the installer exist but add no themes.
    QDir().mkpath(empty);
    for (int i = 0; i < kThemes; ++i)
        writeTheme(user, i);
    std::printf("%d themes in %s\n", kThemes, qPrintable(user));

    report("launch scan (cold cache)", scan(user, empty), kThemes, "theme");
    QElapsedTimer timer;
    timer.start();
    // The first request after a scan, so it includes building the list.
    const qsizetype listed = QMThemeManager::themes().size();
    report("first theme list", timer.nsecsElapsed(), int(listed), "theme");
    if (listed != kThemes) {
        std::fprintf(stderr, "listed %lld of %d themes\n", qlonglong(listed), kThemes);
        return 1;
    }
    report("launch scan (warm cache)", scan(user, empty), kThemes, "theme");
    // The second scan has reset the manager; asking for the list here keeps rebuilding it out of
    // the look-up time.
    QMThemeManager::themes();

    QStringList names;
    // 7919 shares no factor with 500, so the names come in a scattered order with each theme once:
    // 0, 419, 338, 257 and so on. Building them beforehand keeps string formatting out of the
    // timing.
    for (int i = 0; i < kThemes; ++i)
        names.append(themeName((i * 7919) % kThemes));
    timer.restart();
    int found = 0;
    // Goes round the 500 names 200 times and counts the themes found.
    for (int i = 0; i < kLookups; ++i)
        found += QMThemeManager::themeForName(names.at(i % kThemes)) != nullptr;
    report("themeForName", timer.nsecsElapsed(), kLookups, "look-up");
    if (found != kLookups) {
        std::fprintf(stderr, "found %d of %d\n", found, kLookups);
        return 1;
    }
    return 0;
}
