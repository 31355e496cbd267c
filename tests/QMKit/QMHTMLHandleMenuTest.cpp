/*
 * Exercises the menu of applications that can show an HTML page, together with the workspace calls
 * that name and start them. The fixture installs a fake browser and a fake image viewer, both
 * backed by a script that records its arguments, so a test can see exactly what a started
 * application received. The menu and the list of user-added applications last for the whole
 * process, so tests that change the list or its stored copy put things back.
 */
#include "QMHTMLHandleMenu.h"

#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"
#include "TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

// The stored key under which the menu code keeps the user-added applications. Tests write and read
// it directly to check both directions.
const QString kOtherHandlersKey = QStringLiteral("OtherHTMLHandlers");

// Two fake applications in the private data folder's desktop database: a
// browser for text/html and an image viewer. Both run one script that writes
// its argument count and arguments, one a line, to "arguments" beside it.
class HTMLHandlers : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture. XDG_DATA_HOME has to point to a private
    // folder by then, because the desktop entries are written beneath it.
    static void SetUpTestSuite()
    {
        // Held by a plain pointer so that it lives across all tests of the suite;
        // TearDownTestSuite deletes it.
        s_temp = new qmtest::TempDir();
        const QString script = s_temp->file(QStringLiteral("record-arguments"));
        // The script collects its output in "arguments.tmp" and renames it at the end, so a reader
        // waiting for "arguments" to appear never sees half of it. Started with the single
        // argument /x/p.html it writes two lines, "1" and "/x/p.html".
        ASSERT_TRUE(qmtest::writeFile(script, "#!/bin/sh\n"
                                              "out=\"$(dirname \"$0\")/arguments\"\n"
                                              "printf '%s\\n' \"$#\" > \"$out.tmp\"\n"
                                              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                              "mv \"$out.tmp\" \"$out\"\n"));
        // Without the execute permission the script could not be started directly, which the tests
        // do besides going through the desktop entries.
        ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(applications));
        s_browser = applications + QStringLiteral("/qm-test-browser.desktop");
        // The %f in the Exec line is the desktop entry placeholder for one file path, so the
        // script should count one argument.
        ASSERT_TRUE(qmtest::writeFile(s_browser, "[Desktop Entry]\nType=Application\nName=QM Test Browser\n"
                                                 "MimeType=text/html;\nExec=" + QFile::encodeName(script) + " %f\n"));
        // Runs the same script but declares only image/png, so it must stay out of the list of
        // HTML viewers.
        ASSERT_TRUE(qmtest::writeFile(applications + QStringLiteral("/qm-test-viewer.desktop"),
                                      "[Desktop Entry]\nType=Application\nName=QM Test Viewer\n"
                                      "MimeType=image/png;\nExec=" + QFile::encodeName(script) + " %f\n"));
        // The desktop database's index, as update-desktop-database writes it.
        ASSERT_TRUE(qmtest::writeFile(applications + QStringLiteral("/mimeinfo.cache"),
                                      "[MIME Cache]\ntext/html=qm-test-browser.desktop;\n"
                                      "image/png=qm-test-viewer.desktop;\n"));
        s_script = script;
    }

    static void TearDownTestSuite()
    {
        delete s_temp;
        s_temp = nullptr;
    }

    // The arguments the script was started with, once it has written them.
    static QStringList recordedArguments()
    {
        const QString out = s_temp->file(QStringLiteral("arguments"));
        // The application runs as a separate process, so its output appears some time after the
        // launch call has returned.
        qmtest::waitUntil([&] { return QFileInfo::exists(out); });
        QStringList lines = QString::fromUtf8(qmtest::readFile(out)).split(QLatin1Char('\n'));
        // Removed after reading, so that the next call waits for the next launch instead of
        // finding this result again.
        QFile::remove(out);
        // The text ends with a line feed, so "1\n/x/p.html\n" splits into three parts with an
        // empty last one, which is dropped.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    static inline qmtest::TempDir *s_temp = nullptr;
    static inline QString s_browser;
    static inline QString s_script;
};

QVariantMap dataOf(const QAction *item)
{
    return item->data().toMap();
}

}  // namespace

TEST_F(HTMLHandlers, InstalledViewersComeFromTheDesktopDatabase)
{
    const QList<QUrl> handlers = QMHTMLHandleMenu::installedHTMLHandlers();
    // The machine may have browsers of its own, so the test looks for the fake one in the list and
    // does not expect an exact list.
    EXPECT_TRUE(handlers.contains(QUrl::fromLocalFile(s_browser)));
    for (const QUrl &handler : handlers) {
        EXPECT_TRUE(handler.isLocalFile());
        EXPECT_FALSE(handler.toLocalFile().endsWith(QLatin1String("qm-test-viewer.desktop")));
    }
    EXPECT_EQ(platform::Workspace::displayName(QUrl::fromLocalFile(s_browser)), QStringLiteral("QM Test Browser"));
    // A plain executable is shown by its file name, whereas a desktop entry is shown by its Name
    // line. A path that does not exist gives an empty name.
    EXPECT_EQ(platform::Workspace::displayName(QUrl::fromLocalFile(s_script)), QStringLiteral("record-arguments"));
    EXPECT_EQ(platform::Workspace::displayName(QUrl::fromLocalFile(s_temp->file(QStringLiteral("none")))), QString());
}

// The one process-wide menu: built on the first request, later requests only
// change the page in every item.
TEST_F(HTMLHandlers, MenuIsBuiltOnceAndTakesEachRequestsPage)
{
    // Stored before the menu is first requested, because the user-added items are made when it is
    // built. The second path does not exist and must yield no item. The test also relies on being
    // the first in the process to ask for the menu, as later requests keep the first callbacks.
    platform::UserDefaults::standard().setObject(QVariantList{s_script, s_temp->file(QStringLiteral("missing-app"))},
                                                 kOtherHandlersKey);
    QObject target;
    QList<QAction *> previewed;
    QList<QAction *> othered;
    const auto preview = [&](QAction *item) { previewed.append(item); };
    const auto other = [&](QAction *item) { othered.append(item); };

    QMenu *menu = QMHTMLHandleMenu::htmlHandlersMenu(QStringLiteral("page A"), &target, preview, other);
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> items = menu->actions();
    const QList<QUrl> installed = QMHTMLHandleMenu::installedHTMLHandlers();
    // viewers, separator, the one existing user-added application, separator, "Other...".
    ASSERT_EQ(items.size(), installed.size() + 4);
    for (qsizetype i = 0; i < installed.size(); ++i) {
        EXPECT_EQ(dataOf(items[i]).value(QStringLiteral("handler")).toUrl(), installed[i]);
        EXPECT_EQ(items[i]->text(), platform::Workspace::displayName(installed[i]));
    }
    // The fixed items follow the viewers. With one viewer n is 1: item 1 is a separator, 2 the
    // script, 3 a separator and 4 "Other...", five in all.
    const qsizetype n = installed.size();
    EXPECT_TRUE(items[n]->isSeparator());
    EXPECT_EQ(items[n + 1]->text(), QStringLiteral("record-arguments"));
    EXPECT_EQ(dataOf(items[n + 1]).value(QStringLiteral("handler")).toUrl(), QUrl::fromLocalFile(s_script));
    EXPECT_TRUE(items[n + 2]->isSeparator());
    EXPECT_EQ(items[n + 3]->text(), QStringLiteral("Other..."));
    EXPECT_TRUE(items[n + 3]->shortcut().isEmpty());
    // "Other..." stands for no particular application, so its data has the page but no "handler"
    // key.
    EXPECT_EQ(dataOf(items[n + 3]), (QVariantMap{{QStringLiteral("page"), QStringLiteral("page A")}}));

    // The null target and empty callbacks are ignored, because the menu already exists. The same
    // pointer comes back and only the page changes.
    EXPECT_EQ(QMHTMLHandleMenu::htmlHandlersMenu(QStringLiteral("page B"), nullptr, {}, {}), menu);
    EXPECT_EQ(menu->actions(), items);
    for (QAction *item : items) {
        if (!item->isSeparator()) {
            EXPECT_EQ(dataOf(item).value(QStringLiteral("page")), QVariant(QStringLiteral("page B")))
                << item->text().toStdString();
        }
    }
    // Changing the page must leave the rest of the item's data alone.
    EXPECT_EQ(dataOf(items[n + 1]).value(QStringLiteral("handler")).toUrl(), QUrl::fromLocalFile(s_script));

    // The first request's actions stay, and get the triggered item.
    items[n + 1]->trigger();
    items[n + 3]->trigger();
    // Each callback ran once, with its own item: the application's went to the first, "Other..."
    // to the second.
    EXPECT_EQ(previewed, QList<QAction *>{items[n + 1]});
    EXPECT_EQ(othered, QList<QAction *>{items[n + 3]});
    // Removes the stored list, so that later tests do not load it.
    platform::UserDefaults::standard().removeObjectForKey(kOtherHandlersKey);
}

TEST_F(HTMLHandlers, OneApplicationsItem)
{
    QMenu menu;
    // An invalid page leaves the "page" key out of the data altogether, as the last check shows.
    QMHTMLHandleMenu::addHandlerMenuItem(&menu, QUrl::fromLocalFile(s_browser), nullptr, QVariant(), {});
    // The file does not exist, so no item is added and the menu keeps a count of one.
    QMHTMLHandleMenu::addHandlerMenuItem(&menu, QUrl::fromLocalFile(s_temp->file(QStringLiteral("gone.desktop"))),
                                         nullptr, QStringLiteral("page"), {});
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("QM Test Browser"));
    EXPECT_EQ(dataOf(menu.actions()[0]), (QVariantMap{{QStringLiteral("handler"), QUrl::fromLocalFile(s_browser)}}));
}

TEST_F(HTMLHandlers, UserAddedListIsLoadedAndSaved)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    // The list is shared by the process, so its present value is kept and put back on the last
    // line.
    const std::optional<QStringList> saved = QMHTMLHandleMenu::othersArray();

    QMHTMLHandleMenu::setOthersArray(QStringList{QStringLiteral("/opt/a.desktop"), QStringLiteral("/usr/bin/b")});
    QMHTMLHandleMenu::saveOthersArray();
    EXPECT_EQ(defaults.arrayForKey(kOtherHandlersKey),
              (QVariantList{QStringLiteral("/opt/a.desktop"), QStringLiteral("/usr/bin/b")}));

    // Changes only the list in memory. Loading must then replace it with the two stored paths.
    QMHTMLHandleMenu::setOthersArray(QStringList{QStringLiteral("/changed")});
    QMHTMLHandleMenu::loadOthersArray();
    EXPECT_EQ(QMHTMLHandleMenu::othersArray(), (QStringList{QStringLiteral("/opt/a.desktop"), QStringLiteral("/usr/bin/b")}));

    // No list at all differs from an empty one: saving it removes the key.
    QMHTMLHandleMenu::setOthersArray(std::nullopt);
    QMHTMLHandleMenu::saveOthersArray();
    EXPECT_FALSE(defaults.objectForKey(kOtherHandlersKey).isValid());
    // Without a stored list, loading keeps the list as it is.
    QMHTMLHandleMenu::setOthersArray(QStringList{QStringLiteral("/kept")});
    QMHTMLHandleMenu::loadOthersArray();
    EXPECT_EQ(QMHTMLHandleMenu::othersArray(), QStringList{QStringLiteral("/kept")});
    QMHTMLHandleMenu::setOthersArray(saved);
}

// The page's file reaches the application as one argument, exactly as named:
// nothing is read by a shell.
TEST_F(HTMLHandlers, ChosenApplicationGetsTheFileAsOneArgument)
{
    // The name has quotes, blanks, a command substitution, backquotes and a wildcard, each of
    // which a shell would interpret or split at.
    const QString page = s_temp->file(QStringLiteral("it's a \"page\"; $(touch pwned) & `id` *.html"));
    ASSERT_TRUE(qmtest::writeFile(page, "<html></html>"));
    // Covers both ways to start an application: through a desktop entry's Exec line and by running
    // an executable directly.
    for (const QString &application : {s_browser, s_script}) {
        SCOPED_TRACE(application.toStdString());
        const platform::MaybeError error = platform::Workspace::openFile(page, QUrl::fromLocalFile(application));
        ASSERT_FALSE(error.has_value()) << error->toString().toStdString();
        // The leading "1" is the script's argument count, so a name split at its blanks would fail
        // even if the pieces looked right.
        EXPECT_EQ(recordedArguments(), (QStringList{QStringLiteral("1"), page}));
    }
    EXPECT_FALSE(QFileInfo::exists(s_temp->file(QStringLiteral("pwned"))));

    const platform::MaybeError missing =
        platform::Workspace::openFile(page, QUrl::fromLocalFile(s_temp->file(QStringLiteral("no-such-app"))));
    // A failed launch is reported through the returned error, whose text names the application;
    // success returns no error.
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->description.contains(QStringLiteral("no-such-app")));
}
