// Replays the hostile inputs kept in tests/fixtures/hostile/ through the program's
// readers, each in a child process (qm-child-read-hostile) that runs under limits
// of address space and CPU time. Every input must be refused with a clear error:
// exit status 1 and an "error:" line, never success, a crash or runaway work.
//
// An entry "<reader>-<case>[.<ext>]" (file or folder) is read as it is; a script
// "make-<reader>-<case>.py" is run first to write the input to the path it is
// given. See tests/fixtures/hostile/README.md.

#include "FHVavaruvo.h"
#include "QMStyledText.h"

#include "Platform/AttributedString.h"
#include "Platform/PropertyList.h"
#include "TestSupport.h"

#include <QDir>
#include <cctype>
#include <vector>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QString kFixtures = qmtest::sourcePath(QStringLiteral("tests/fixtures/hostile"));
const QString kChild = qmtest::childProgram(QStringLiteral("read-hostile"));

// The readers of the child, with the extension a generated input gets.
const std::pair<QString, QString> kReaders[] = {
    {QStringLiteral("plist"), QStringLiteral(".plist")}, {QStringLiteral("archive"), QStringLiteral(".archive")},
    {QStringLiteral("styledtext"), QStringLiteral(".as")}, {QStringLiteral("container"), QString()},
    {QStringLiteral("xhtml"), QStringLiteral(".as")}, {QStringLiteral("typedstream"), QStringLiteral(".typedstream")},
    {QStringLiteral("olddocument"), QString()},
};

std::optional<QString> extensionForReader(const QString &reader)
{
    for (const auto &[name, extension] : kReaders)
        if (name == reader)
            return extension;
    return std::nullopt;
}

struct ChildRun {
    bool finished = false;  // false: still running at the deadline, then killed
    bool crashed = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Wall-clock bound: the child's own CPU limit is 60 s, but a hang uses none.
ChildRun readInChild(const QString &reader, const QString &path, const QString &scratch)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), scratch);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(scratch + QStringLiteral("/stderr"));
    child.start(kChild, {reader, path});
    ChildRun run;
    run.finished = child.waitForFinished(120'000);
    if (!run.finished) {
        child.kill();
        child.waitForFinished();
    }
    run.crashed = child.exitStatus() != QProcess::NormalExit;
    run.exitCode = child.exitCode();
    run.out = child.readAllStandardOutput();
    run.err = qmtest::readFile(scratch + QStringLiteral("/stderr")).right(4000);
    return run;
}

std::string describe(const ChildRun &run)
{
    QByteArray text;
    if (!run.finished)
        text = "still running after 120 s; ";
    else if (run.crashed)
        text = "crashed (signal); ";
    else
        text = "exit status " + QByteArray::number(run.exitCode) + "; ";
    return (text + "stdout: " + run.out + "\nstderr (end): " + run.err).toStdString();
}

struct HostileCase {
    QString name;    // the fixture's entry name
    QString reader;
    QString script;  // a make-*.py script, or empty
    QString path;    // the input, for a kept one
};

// Every entry of the fixture folder, each a test of its own so that the slow ones
// run beside the rest. A name with no known reader is kept, to fail as such.
std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;
    const QFileInfoList entries =
        QDir(kFixtures).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // Notes, and modules the scripts share.
        if (name.startsWith(QLatin1String("README")) || name.startsWith(QLatin1Char('.')) ||
            name.startsWith(QLatin1Char('_')))
            continue;
        HostileCase c{name, QString(), QString(), entry.filePath()};
        QString rest = name;
        if (name.startsWith(QLatin1String("make-")) && name.endsWith(QLatin1String(".py"))) {
            c.script = entry.filePath();
            c.path.clear();
            rest = name.mid(5);
        }
        if (!rest.section(QLatin1Char('-'), 1).isEmpty())
            c.reader = rest.section(QLatin1Char('-'), 0, 0);
        cases.push_back(c);
    }
    return cases;
}

std::string caseName(const testing::TestParamInfo<HostileCase> &info)
{
    std::string name = info.param.name.toStdString();
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// Writes a generated input; empty when the script failed (reported).
QString makeInput(const HostileCase &c, const QString &folder)
{
    const QString base = QFileInfo(c.name).completeBaseName().mid(5);  // without "make-" and ".py"
    const QString output = folder + QLatin1Char('/') + base + *extensionForReader(c.reader);
    QProcess script;
    script.setStandardOutputFile(QProcess::nullDevice());
    script.start(qmtest::pythonProgram(), {c.script, output});
    const bool finished = script.waitForFinished(300'000);
    const QByteArray err = script.readAllStandardError();
    if (!finished || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0 ||
        !QFileInfo::exists(output)) {
        ADD_FAILURE() << c.name.toStdString() << " did not write its input: " << err.toStdString();
        return QString();
    }
    return output;
}

}  // namespace

class HostileInputs : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInputs, IsRefusedWithAClearError)
{
    const HostileCase &c = GetParam();
    ASSERT_TRUE(extensionForReader(c.reader))
        << "fixture " << c.name.toStdString() << " is not named <reader>-<case> with a known reader";
    qmtest::TempDir scratch;
    const QString input = c.script.isEmpty() ? c.path : makeInput(c, scratch.path());
    if (input.isEmpty())
        return;
    const ChildRun run = readInChild(c.reader, input, scratch.path());
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    EXPECT_TRUE(run.finished && !run.crashed && run.exitCode == 1 && lines.size() == 1 &&
                lines.first().startsWith("error: ") && lines.first().size() > 7)
        << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Fixture, HostileInputs, testing::ValuesIn(hostileCases()), caseName);

TEST(HostileInputsFolder, HasFixtures)
{
    EXPECT_GE(hostileCases().size(), 1u) << "no fixtures in " << kFixtures.toStdString();
}

// The child must accept what the program writes, or every refusal above would
// prove nothing.
TEST(HostileInputsChild, AcceptsWhatTheProgramWrites)
{
    qmtest::TempDir temp;
    const platform::AttributedString text(QStringLiteral("Sound text"));

    const QString list = temp.file(QStringLiteral("list.plist"));
    ASSERT_FALSE(platform::plist::writeFile(list, QVariantMap{{QStringLiteral("Key"), qint64(1)}},
                                            platform::plist::Format::Binary));
    const QString archive = temp.file(QStringLiteral("text.archive"));
    ASSERT_TRUE(qmtest::writeFile(archive, text.archive()));
    const QString styled = temp.file(QStringLiteral("text.as"));
    platform::Error error;
    ASSERT_TRUE(QMStyledText::styledTextWithAttributedString(text)->freezeToPath(styled, true, &error))
        << error.description.toStdString();
    const QString container = temp.file(QStringLiteral("Site"));
    const FHVavaruvoPtr sandwich = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.fernhollow.test.site"));
    sandwich->setDictionary({{QStringLiteral("Title"), QStringLiteral("Home")}}, 0);
    ASSERT_TRUE(sandwich->freezeToPath(container, true, &error)) << error.description.toStdString();

    const std::pair<QString, QString> inputs[] = {
        {QStringLiteral("plist"), list},           {QStringLiteral("archive"), archive},
        {QStringLiteral("styledtext"), styled},    {QStringLiteral("container"), container},
        {QStringLiteral("xhtml"), styled},
    };
    for (const auto &[reader, path] : inputs) {
        qmtest::TempDir scratch;
        const ChildRun run = readInChild(reader, path, scratch.path());
        EXPECT_TRUE(run.finished && !run.crashed && run.exitCode == 0 && run.out.isEmpty())
            << reader.toStdString() << ": " << describe(run);
    }
}
