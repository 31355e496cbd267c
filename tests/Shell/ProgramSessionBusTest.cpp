// The program itself in real processes, each test on its own session bus: one
// instance per user, paths handed over, the temporary roots it purges, and what
// event handlers throw.

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QRegularExpression>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name the first instance takes on the session bus. Its temporary roots begin with the same
// text.
const QString kName = QStringLiteral("com.fernhollow.quillmere");

// Runs the program with its home, settings, data, cache and temporary files all below one folder,
// so a test can plant files before a launch and look at what the launch left behind.
class ProgramSessionBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *sub : {"home", "config", "data", "cache", "tmp", "runtime"})
            ASSERT_TRUE(QDir().mkpath(dir.file(QString::fromLatin1(sub))));
        // Starts from the inherited environment because the session bus address is in it: the test
        // and the programs it starts have to meet on the same bus.
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), dir.file(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.file(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.file(QStringLiteral("cache")));
        // The program makes and purges its temporary roots here, so this is where tests put roots
        // of their own.
        environment.insert(QStringLiteral("TMPDIR"), dir.file(QStringLiteral("tmp")));
        // As a desktop session sets it (private); without a usable one Qt makes one
        // below its temporary folder, which is "/" when TMPDIR names no folder.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("runtime"))).constData(), 0700), 0);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.file(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QUILLMERE_IGNORE_USER_PLUGINS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-sandbox"));
        // The rule names the category "quillmere.debug" and then the message type "debug".
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quillmere.debug.debug=true"));
    }

    // Ends what a test left running, such as a first instance that was never told to quit. This
    // comes before the members are destroyed, so no process is still at work when `dir` goes. For
    // one that has already ended, killing and waiting do nothing.
    void TearDown() override
    {
        for (QProcess *process : running) {
            process->kill();
            process->waitForFinished(10000);
            delete process;
        }
    }

    // The process belongs to `running`, so callers must not delete it. The environment is a
    // parameter so that a test can change a copy for one launch only.
    QProcess *start(const QStringList &arguments, const QProcessEnvironment &env)
    {
        auto *process = new QProcess;
        process->setProcessEnvironment(env);
        process->start(qmtest::binaryPath(QStringLiteral("bin/quillmere")), arguments);
        // Added before the wait, so that a process that fails to start is deleted too.
        running.append(process);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Runs to its end; its status and what it wrote.
    qmtest::ProcessResult run(const QStringList &arguments, const QProcessEnvironment &env)
    {
        QProcess *process = start(arguments, env);
        // QProcess gathers both output channels while it waits, so a talkative program does not
        // block on a full pipe. After a timeout the test goes on with a failure and TearDown kills
        // the process.
        EXPECT_TRUE(process->waitForFinished(90000));
        return {process->exitCode(), process->readAllStandardOutput(), process->readAllStandardError()};
    }

    QStringList entries(const QString &folder) const
    {
        // Hidden and System bring in dot files, sockets and broken links, which a plain listing
        // leaves out.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    qmtest::TempDir dir;
    QProcessEnvironment environment;
    QList<QProcess *> running;
};

}  // namespace

TEST_F(ProgramSessionBus, ASecondLaunchHandsItsPathsToTheFirstAndExits)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    QProcess *first = start({}, environment);
    // The second launch must not start earlier: until the name is taken, it could become the first
    // instance itself.
    ASSERT_TRUE(qmtest::waitUntil([&] { return bus.interface()->isServiceRegistered(kName).value(); }, std::chrono::seconds(60)));

    const QString site = dir.file(QStringLiteral("Example.qmsw"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), site}), 0);
    const QString style = dir.file(QStringLiteral("A.qmstyle"));
    ASSERT_TRUE(qmtest::writeFile(style, "<style/>"));

    // The second launch makes no temporary root of its own, nor an application
    // object: a platform that cannot load would end it.
    QProcessEnvironment second = environment;
    second.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    second.insert(QStringLiteral("TMPDIR"), dir.file(QStringLiteral("second-tmp")));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("second-tmp"))));
    // One path is relative and the other absolute. The child inherits this folder, which was set
    // after the first instance started, so "Example.qmsw" can be found only if it is resolved
    // before the first gets it.
    QDir::setCurrent(dir.path());
    const qmtest::ProcessResult handed = run({QStringLiteral("Example.qmsw"), style}, second);
    EXPECT_EQ(handed.exitCode, 0) << handed.err.toStdString();
    for (const QString &entry : entries(dir.file(QStringLiteral("second-tmp"))))
        EXPECT_FALSE(entry.startsWith(QStringLiteral("com.fernhollow.quillmere"))) << entry.toStdString();

    // The first installs the style and opens the site (its window records it as the last document).
    const QString installed = dir.file(QStringLiteral("data/Quillmere/Theme Styles/A.qmstyle"));
    // The second launch may exit before the first has acted on the paths, so the results are
    // waited for.
    EXPECT_TRUE(qmtest::waitUntil([&] { return QFileInfo(installed).isFile(); }, std::chrono::seconds(60)));
    const QString defaults = dir.file(QStringLiteral("config/Quillmere/com.fernhollow.quillmere.plist"));
    EXPECT_TRUE(qmtest::waitUntil(
        [&] {
            // Opened anew at each try, so a settings file that does not exist yet or is replaced
            // meanwhile is only a "not yet".
            QFile file(defaults);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(QFile::encodeName(site));
        },
        std::chrono::seconds(60)));

    // Without paths the first only comes to the front.
    const qmtest::ProcessResult raised = run({}, second);
    EXPECT_EQ(raised.exitCode, 0) << raised.err.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    // Ended before its output is read, so that all it wrote is there. The line looked for holds
    // the full path of the site, although the second launch was given the relative one.
    first->kill();
    first->waitForFinished();
    EXPECT_TRUE(first->readAllStandardError().contains("Paths handed over: " + QFile::encodeName(site)));
}

TEST_F(ProgramSessionBus, WithoutABusEachLaunchRunsAlone)
{
    QProcessEnvironment alone = environment;
    // A well-formed address of a socket that does not exist, so connecting fails instead of
    // falling back to the session's bus.
    alone.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.file(QStringLiteral("no-bus")));
    QProcess *first = start({}, alone);
    const qmtest::ProcessResult second = run({QStringLiteral("--quit-after-launch")}, alone);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    // A window of its own shows that the second launch did not hand over to the first, which is
    // still running and is left to TearDown.
    EXPECT_TRUE(second.err.contains("Window \"Untitled\" visible yes")) << second.err.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(ProgramSessionBus, StartingWithTheUntitledBehaviourShowsOneEmptyUneditedWindow)
{
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("config/Quillmere"))));
    // Written before the launch, which reads it as it starts.
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("config/Quillmere/com.fernhollow.quillmere.plist")),
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>AppStartBehaviourTag</key><integer>1</integer></dict></plist>\n"));
    const qmtest::ProcessResult launched = run({QStringLiteral("--quit-after-launch")}, environment);
    EXPECT_EQ(launched.exitCode, 0) << launched.err.toStdString();
    // One window: the Linux rule adds no second.
    EXPECT_EQ(launched.err.count("Window \""), 1) << launched.err.toStdString();
    EXPECT_TRUE(launched.err.contains("Window \"Untitled\" visible yes, pages [], selected \"\", editor none, edited no"))
        << launched.err.toStdString();
}

// Three roots lie ready: one nobody holds, one locked by a living process, and a link to a folder
// elsewhere. The first and the link must go, and the locked one and the link's target must stay.
TEST_F(ProgramSessionBus, StartUpPurgesOnlyTheRootsOfEndedInstances)
{
    const QString tmp = dir.file(QStringLiteral("tmp"));
    const QString dead = tmp + QStringLiteral("/com.fernhollow.quillmere-999991");
    const QString live = tmp + QStringLiteral("/com.fernhollow.quillmere-999992-AbCdEf");
    const QString link = tmp + QStringLiteral("/com.fernhollow.quillmere-999993");
    const QString target = dir.file(QStringLiteral("target"));
    // The dead root has folders inside it, so removing it takes more than a plain rmdir.
    for (const QString &folder : {dead + QStringLiteral("/Quillmere/999991"), live, target})
        ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &folder : {dead, live})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    // Shows whether the purge followed the link: the link itself has to go, but this file behind
    // it must survive.
    ASSERT_TRUE(qmtest::writeFile(target + QStringLiteral("/kept"), "x"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    // A running instance: its root is locked for as long as it runs.
    QProcess holder;
    // flock takes the lock on the folder itself and holds it while sleep runs. The 600 seconds
    // outlast the 90 that a launch is given.
    holder.start(QStringLiteral("flock"), {live, QStringLiteral("sleep"), QStringLiteral("600")});
    ASSERT_TRUE(holder.waitForStarted());
    // A started process need not have the lock yet. With -n, flock gives up at once with a
    // non-zero status when another holds the lock, so the wait ends as soon as that happens.
    ASSERT_TRUE(qmtest::waitUntil([&] {
        return QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), live, QStringLiteral("true")}) != 0;
    }));

    const qmtest::ProcessResult launched = run({QStringLiteral("--quit-after-launch")}, environment);
    // Only now, after the launch has ended, since the lock must be held throughout its purge.
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(launched.exitCode, 0) << launched.err.toStdString();
    EXPECT_FALSE(qmtest::exists(dead));
    EXPECT_FALSE(qmtest::exists(link));
    EXPECT_TRUE(QFileInfo(live).isDir());
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/kept")).isFile());
}

TEST_F(ProgramSessionBus, WithThePurgeOffADeadRootStays)
{
    // The test above sees a root of this name removed, so here it is the setting below that keeps
    // it.
    const QString dead = dir.file(QStringLiteral("tmp/com.fernhollow.quillmere-999991"));
    ASSERT_TRUE(QDir().mkpath(dead));
    ASSERT_EQ(::chmod(QFile::encodeName(dead).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("config/Quillmere"))));
    ASSERT_TRUE(qmtest::writeFile(dir.file(QStringLiteral("config/Quillmere/com.fernhollow.quillmere.plist")),
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>PurgeTemporaryFilesOnStartAndQuit</key><false/></dict></plist>\n"));
    const qmtest::ProcessResult launched = run({QStringLiteral("--quit-after-launch")}, environment);
    EXPECT_EQ(launched.exitCode, 0) << launched.err.toStdString();
    EXPECT_TRUE(QFileInfo(dead).isDir());
}

TEST_F(ProgramSessionBus, WithoutAUsableTemporaryFolderNothingIsWrittenToTheSharedFolderOrTheTop)
{
    // A temporary folder below a file: no root can be made in it.
    const QString file = dir.file(QStringLiteral("a-file"));
    ASSERT_TRUE(qmtest::writeFile(file, "x"));
    QProcessEnvironment unusable = environment;
    // No folder can be made below a plain file, whoever runs the test; a folder without write
    // permission would not stop root.
    unusable.insert(QStringLiteral("TMPDIR"), file + QStringLiteral("/tmp"));
    // Both folders are listed before the launch, so only entries that appear during it are looked
    // at.
    const QStringList top = entries(QStringLiteral("/"));
    const QStringList shared = entries(QStringLiteral("/tmp"));
    const QString site = dir.file(QStringLiteral("Example.qmsw"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), qmtest::sourcePath(QStringLiteral("examples/Example.qmsw")), site}), 0);

    // Started by hand instead of through run(), because the process id is needed and QProcess
    // reports 0 once the process has ended.
    QProcess *launch = start({QStringLiteral("--quit-after-launch"), site}, unusable);
    const QString pid = QString::number(launch->processId());
    ASSERT_TRUE(launch->waitForFinished(90000));
    EXPECT_EQ(launch->exitCode(), 0) << launch->readAllStandardError().toStdString();
    // Other programs share these folders: only what names this process, or our files, counts.
    // Tests running alongside make their temporary folders as "Quillmere-XXXXXX" (Qt's
    // default for this application name), a form the program itself never uses.
    static const QRegularExpression otherTests(QStringLiteral("^Quillmere-[A-Za-z0-9]{6}$"));
    for (const QString &folder : {QStringLiteral("/"), QStringLiteral("/tmp")}) {
        const QStringList before = folder == QLatin1String("/") ? top : shared;
        for (const QString &entry : entries(folder))
            if (!before.contains(entry) && !otherTests.match(entry).hasMatch()) {
                // The process id counts anywhere in a name, the other marks only at its start.
                EXPECT_FALSE(entry.contains(pid) || entry.startsWith(QStringLiteral("Quillmere")) || entry.startsWith(QStringLiteral("XXXXXX"))
                             || entry.startsWith(QStringLiteral("QM")))
                    << (folder + QLatin1Char('/') + entry).toStdString();
            }
    }
}

// The throwing handlers run in a child program, so an exception that got out would end the child
// and not the tests. "went on" on its standard output shows that it lived past them, and the two
// messages must be on standard error.
TEST_F(ProgramSessionBus, WhatEventHandlersThrowIsLoggedAndTheProgramGoesOn)
{
    const qmtest::ProcessResult result = qmtest::runChild(QStringLiteral("app_events"));
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("went on"));
    EXPECT_TRUE(result.err.contains("thrown in a slot")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("thrown in a timer")) << result.err.toStdString();
}
