// The style selector opened over 200 saved user styles, the first time (every file
// parsed) and the second time (nothing changed: no file parsed again), and the theme
// inspector refreshed over a theme of 50 style groups. Prints only.

#include "QMTheme.h"
#include "QMThemeDocumentBinding.h"
#include "QMThemeInspectorController.h"
#include "QMThemeStyles.h"
#include "QMThemeVariationController.h"

#include "PeakMemory.h"

#include "Platform/PropertyList.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

namespace {

// Builds one theme package and a set of user style files in a temporary folder, then times the
// style selector and the theme inspector over them. Both controllers work through Binding, which
// keeps the chosen flags, colours and style name in memory, so no document is opened. The data
// folder must be redirected before the style files are written, and the binding must have its
// theme before the controllers are made. Each timed step goes through report(), which adds the
// peak memory so far.
constexpr int kUserStyles = 200;
constexpr int kGroups = 50;
constexpr int kRefreshes = 20;

// The caller passes the files parsed during this one step, not the running total.
void report(const char *step, qint64 ns, quint64 parsed)
{
    std::printf("%-40s %10.3f ms  files parsed %4llu  peak %ld KiB\n", step, double(ns) / 1e6,
                static_cast<unsigned long long>(parsed), peakMemoryKiB());
    std::fflush(stdout);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // section(0, -2) drops the last path component, so "a/b/c.css" creates "a/b".
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    // A short write counts as a failure too. Ending the process here means that no figure is
    // printed for an incomplete set of files.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A theme with kGroups groups of four members: radio, check-box and colour groups in turn.
QString writeTheme(const QString &folder)
{
    QVariantList groups;
    for (int g = 0; g < kGroups; ++g) {
        QVariantList members;
        for (int m = 0; m < 4; ++m) {
            QVariantMap member{{"Name", QStringLiteral("Member %1").arg(m)}, {"Type", "Stylesheet"}};
            // Groups 2, 5, 8 and so on hold colours. insert() replaces the "Stylesheet" type set
            // above, and the tag number g * 4 + m is unique across the theme: group 2 has
            // %colour8% to %colour11%.
            if (g % 3 == 2) {
                member.insert("Type", "Colour");
                member.insert("Tag", QStringLiteral("%colour%1%").arg(g * 4 + m));
                member.insert("DefaultColour", "#336699");
            }
            members.append(member);
        }
        groups.append(QVariantMap{{"GroupName", QStringLiteral("Group %1").arg(g)},
                                  {"GroupSelectionLimit", g % 3 == 0 ? 1 : 0},
                                  {"GroupMembers", members}});
    }
    const QVariantMap plist{
        {"QMThemeName", "Bench"},
        {"QMTemplateHTML", "index.html"},
        {"QMTextToolbar", QVariantMap{{"QMToolbarList", "<ul>%items%</ul>"}, {"QMToolbarItemNormal", "<li>%title%</li>"},
                                      {"QMToolbarItemCurrent", "<li>%title%</li>"}}},
        {"QMStyleVariations", QVariantMap{{"QMStyleGroups", groups}}}};
    const QString theme = folder + QStringLiteral("/Bench.qmtheme");
    writeFile(theme + "/Contents/Theme.plist", platform::plist::write(plist, platform::plist::Format::XML));
    writeFile(theme + "/Contents/index.html", "<html><body>%content%</body></html>");
    // Four built-in styles; main() prints this count as a literal 4. A selection is written as
    // group name, dot, member name, so the names must match those generated above.
    for (int i = 0; i < 4; ++i)
        writeFile(theme + QStringLiteral("/Contents/Theme Styles/Built-in %1.qmstyle").arg(i),
                  platform::plist::write(QVariantMap{{"Theme Name", "Bench"}, {"Style Name", QStringLiteral("Built-in %1").arg(i)},
                                                     {"Selections", QVariantList{"Group 0.Member 1"}}},
                                         platform::plist::Format::XML));
    return theme;
}

class Binding : public QMThemeDocumentBinding {
public:
    // Borrowed, and dereferenced by variationsFlags(), so it has to be set before the controllers
    // use the binding.
    QMTheme *theme = nullptr;
    std::map<qint64, QSet<QString>> flags;
    std::map<qint64, QVariantMap> colours;
    QString styleName;
    QObject document;
    QMTheme *currentTheme() const override { return theme; }
    qint64 styleVariationsMode() const override { return 0; }
    void setStyleVariationsMode(qint64) override {}
    std::optional<QSet<QString>> variationsFlags(qint64 mode) override
    {
        // The first request for a mode starts from the theme's own enabled paths, or from an empty
        // set if it has none. The test is for the key, so an empty set stored later is kept and
        // not replaced by the defaults.
        if (!flags.count(mode))
            flags[mode] = theme->styleVariationEnabledPaths().value_or(QSet<QString>());
        return flags[mode];
    }
    void setVariationsFlags(qint64 mode, const QSet<QString> &f) override { flags[mode] = f; }
    // A mode without an entry gets an empty map, never nullopt.
    std::optional<QVariantMap> colourVariations(qint64 mode) override { return colours[mode]; }
    void setColourVariations(qint64 mode, const QVariantMap &c) override { colours[mode] = c; }
    QString mostRecentlySelectedStyleName() const override { return styleName; }
    void setMostRecentlySelectedStyleName(const QString &name) override { styleName = name; }
    // The address of the member identifies this document and stays the same for the binding's
    // life. The cast is needed because the method is const while the variant holds a plain QObject
    // pointer.
    QVariant noticeObject() const override { return QVariant::fromValue(const_cast<QObject *>(&document)); }
    QWidget *sheetParent() const override { return nullptr; }
    bool busy() const override { return false; }
    QColorDialog *orderFrontColorPanel(QWidget *) override { return nullptr; }
    void toggleThemesDrawer() override {}
};

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QMTheme theme(writeTheme(home.path()));
    // With 200 files, 50 name "Other" (3, 7, up to 199) and 150 name "Bench". The colour they set,
    // %colour8%, belongs to Member 0 of Group 2, since 2 * 4 + 0 = 8.
    for (int i = 0; i < kUserStyles; ++i) {
        // Every fourth style names another theme and is not listed.
        const QVariantMap style{{"Theme Name", i % 4 == 3 ? "Other" : "Bench"},
                                {"Style Name", QStringLiteral("Style %1").arg(i)},
                                {"Display Name", QVariantMap{{"en", QStringLiteral("Style %1").arg(i)}}},
                                {"Selections", QVariantList{"Group 0.Member 2", "Group 1.Member 0"}},
                                {"Colours", QVariantMap{{"%colour8%", "#112233"}}}};
        // The path is asked for under "Bench" even for the styles that name "Other", so the two
        // kinds differ in their contents and not in the theme name given for the path.
        writeFile(QMThemeStyles::themeVariationFullPathFilenameForVariationName(QStringLiteral("Style %1").arg(i),
                                                                                 QStringLiteral("Bench")),
                  platform::plist::write(style, platform::plist::Format::XML));
    }

    Binding binding;
    binding.theme = &theme;
    QMThemeInspectorController inspector(binding);
    QMThemeVariationController styles(binding, &inspector);

    std::printf("%d user style files, %d built-in; theme of %d groups\n", kUserStyles, 4, kGroups);
    // Both passes use the same controller and leave the files alone, so the second shows what is
    // kept from the first.
    for (const char *step : {"style selector, first opening", "style selector, second opening"}) {
        const quint64 before = QMThemeStyles::filesParsed();
        QElapsedTimer timer;
        timer.start();
        styles.themeStylesSelectorMenuNeedsUpdate();
        // Both arguments are evaluated before report() runs, so printing is not part of the time.
        report(step, timer.nsecsElapsed(), QMThemeStyles::filesParsed() - before);
    }
    std::printf("menu items: %lld\n", static_cast<long long>(styles.selectorMenu()->actions().size()));

    // One refresh outside the timer keeps the cost of the first fill out of the mean.
    inspector.refresh();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRefreshes; ++i)
        inspector.refresh();
    report("inspector refresh (mean of 20)", timer.nsecsElapsed() / kRefreshes, 0);
    // With the outline shown, every row is asked for its values as it is laid out.
    inspector.panel()->show();
    // Lets the first showing and layout finish before the timer restarts.
    app.processEvents();
    timer.restart();
    for (int i = 0; i < kRefreshes; ++i) {
        inspector.refresh();
        // Handles the layout and paint events posted by each refresh within its own turn; without
        // this they could be merged or fall outside the measured time.
        app.processEvents();
    }
    report("inspector refresh shown (mean of 20)", timer.nsecsElapsed() / kRefreshes, 0);
    return 0;
}
