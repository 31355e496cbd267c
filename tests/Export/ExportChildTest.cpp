// The export child program over the example site document: each mode exports,
// and a folder holding other work is refused with one line and left untouched.

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include "TestPaths.h"

namespace {

qmtest::ProcessResult runChild(const QString &name, const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QM_CHILD_DIR "/qm-child-") + name, arguments);
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(ExportChild, ExportsTheExampleSiteInEveryModeAndRefusesOtherWork)
{
    qmtest::TempDir dir;
    const QString document = dir.file("example.qmsw");
    ASSERT_EQ(runChild("make_example", {document}).exitCode, 0);
    const QString theme = QStringLiteral(QM_SOURCE_DIR "/Resources/Themes/Plain.qmtheme");
    for (const char *mode : {"export", "merge", "listed", "publish"}) {
        SCOPED_TRACE(mode);
        const QString target = dir.file(QStringLiteral("site-") + mode);
        const qmtest::ProcessResult result = runChild("export", {document, target, mode, theme});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(target + "/index.html"));
        EXPECT_TRUE(QFileInfo::exists(target + "/about/team/team.html"));
    }

    const QString busy = dir.file("busy");
    QDir().mkpath(busy);
    qmtest::writeFile(busy + "/thesis.tex", "work");
    const qmtest::ProcessResult refused = runChild("export", {document, busy, "export", theme});
    EXPECT_EQ(refused.exitCode, 1);
    const QList<QByteArray> lines = refused.err.trimmed().split('\n');
    EXPECT_TRUE(lines.last().startsWith("export failed: The folder")) << refused.err.toStdString();
    EXPECT_EQ(QDir(busy).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"thesis.tex"});
}

}  // namespace
