// Damaged and hostile site documents, each opened and saved by the child program
// under limits of memory and CPU time that only guard against runaway work: each
// either opens (what could not be read is left out and kept where it can be) or
// fails with one line naming what failed.

#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Takes the package path and a case name, which must match a branch: an unknown name writes
// nothing and still exits with 0. "deep-nesting" chains 100 pages and puts "Last" below them.
// "huge-count" lists 2,100,000 names in one index without creating their folders. In
// "cyclic-archive" object 1 names itself as its own plug-in and title. In "cyclic-folders" the
// link sits in Pages/1-A, so "../.." leads back to the package root.
const char *kFixtures = R"PY(
import os, plistlib, sys
root, case = sys.argv[1], sys.argv[2]

def sandwich(path, type_, dictionary=None, files=None, subs=None):
    os.makedirs(path, exist_ok=True)
    index = {"Type": type_, "VavaruvoFillings": [{
        "Subsandwiches": sorted(subs or [], key=str.lower),
        "Files": sorted((files or {}).keys(), key=str.lower), "Dictionary": dictionary or {}}]}
    for name, data in (files or {}).items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
    with open(os.path.join(path, "Contents.plist"), "wb") as f:
        plistlib.dump(index, f)

def page(path, title, files=None, subs=None):
    sandwich(path, "Page", {"PageTitle": title, "ID": title, "PluginClassName": "QMGonePlugin"},
             files=files, subs=["PageAttributes"] + (subs or []))
    sandwich(path + "/PageAttributes", "Page Attributes", {})

def keyed(objects):
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                           "$top": {"root": plistlib.UID(1)}, "$objects": objects}, fmt=plistlib.FMT_BINARY)

def document(pages):
    sandwich(root, "Quillmere Document", {"SiteAttributes": {"TitleText": "Hostile"}}, subs=["Pages"])
    sandwich(root + "/Pages", "Pages", subs=pages)

if case == "truncated-index":
    document(["1-A"]); page(root + "/Pages/1-A", "A")
    with open(root + "/Contents.plist", "r+b") as f:
        f.truncate(40)
elif case == "deep-nesting":
    document(["1-A"])
    path = root + "/Pages/1-A"
    for depth in range(100):
        page(path, "P%d" % depth, subs=["ChildPages"])
        sandwich(path + "/ChildPages", "Pages", subs=["1-C"])
        path = path + "/ChildPages/1-C"
    page(path, "Last")
elif case == "huge-count":
    document(["n%d" % i for i in range(2100000)])
elif case == "class-not-allowed":
    document(["1-A"])
    page(root + "/Pages/1-A", "A", files={"Data.archive": keyed(
        ["$null", {"$class": plistlib.UID(2), "launchPath": plistlib.UID(3)},
         {"$classname": "NSTask", "$classes": ["NSTask", "NSObject"]}, "/bin/sh"])})
elif case == "cyclic-archive":
    document(["1-A"])
    page(root + "/Pages/1-A", "A", files={"Data.archive": keyed(
        ["$null", {"$class": plistlib.UID(2), "plugin": plistlib.UID(1), "title": plistlib.UID(1)},
         {"$classname": "QMPage", "$classes": ["QMPage", "NSObject"]}])})
elif case == "cyclic-folders":
    document(["1-A"])
    page(root + "/Pages/1-A", "A", subs=["ChildPages"])
    os.symlink("../..", root + "/Pages/1-A/ChildPages")
elif case == "not-a-document":
    sandwich(root, "Something Else")
)PY";

struct Case {
    // Selects the branch in the Python script and also forms the test's name.
    const char *name;
    bool opens;              // else the child fails with one line
    // Not looked at when `opens` is true, so those cases leave it empty.
    const char *errorText;   // part of that line
};

class HostileDocuments : public ::testing::TestWithParam<Case> {};

TEST_P(HostileDocuments, OpenInBoundsOrFailClearly)
{
    const Case c = GetParam();
    qmtest::TempDir dir;
    // Two cases expect this file name in the error line, so renaming it means changing their
    // errorText too.
    const QString source = dir.file("Hostile.qmsw");
    const auto made = qmtest::runPython(kFixtures, {source, QString::fromLatin1(c.name)});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    QProcess child;
    // The modifier runs in the child between fork and exec, so the limits bind the child and not
    // the test runner.
    child.setChildProcessModifier([] {
        // 2 << 30 is 2,147,483,648 bytes, or 2 GiB, of address space. The cast comes first because
        // that value does not fit a 32-bit int.
        const rlimit memory{rlim_t(2) << 30, rlim_t(2) << 30};
        // Counted in seconds of CPU time. Going past it ends the child by a signal, which the exit
        // status check below reports.
        const rlimit cpu{60, 60};
        setrlimit(RLIMIT_AS, &memory);
        setrlimit(RLIMIT_CPU, &cpu);
    });
    child.start(qmtest::childProgram(QStringLiteral("document_resave")), {source, dir.file("Saved.qmsw")});
    // Three minutes of wall-clock time. A child that blocks uses no CPU time, so the CPU limit
    // alone would not end the wait.
    ASSERT_TRUE(child.waitForFinished(180000));
    // Checked before the exit code, which means something only after a normal exit.
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << "the child crashed";
    const QByteArray error = child.readAllStandardError();
    if (c.opens) {
        EXPECT_EQ(child.exitCode(), 0) << error.toStdString();
        // In these two cases the archive cannot be decoded, yet the saved copy must hold the very
        // same bytes.
        if (QByteArray(c.name) == "class-not-allowed" || QByteArray(c.name) == "cyclic-archive") {
            EXPECT_EQ(qmtest::readFile(dir.file("Saved.qmsw/Pages/1-A/Data.archive")),
                      qmtest::readFile(source + "/Pages/1-A/Data.archive"));
        }
    } else {
        EXPECT_EQ(child.exitCode(), 1);
        // Earlier lines on standard error are allowed; the last one has to carry the message.
        // Without trimming, a final newline would make the last piece empty.
        const QByteArray last = error.trimmed().split('\n').last();
        EXPECT_TRUE(last.startsWith("open failed: ")) << error.toStdString();
        EXPECT_TRUE(last.contains(c.errorText)) << last.toStdString();
        // A failed open must stop the program before it saves, so no target folder may appear.
        EXPECT_FALSE(QDir(dir.file("Saved.qmsw")).exists());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileDocuments,
                         ::testing::Values(Case{"truncated-index", false, "Hostile.qmsw"},
                                           Case{"deep-nesting", true, ""},
                                           Case{"huge-count", false, "Hostile.qmsw"},
                                           Case{"class-not-allowed", true, ""},
                                           Case{"cyclic-archive", true, ""},
                                           Case{"cyclic-folders", true, ""},
                                           Case{"not-a-document", false, "no site document"}),
                         [](const auto &info) {
                             // Test names may hold just letters, digits and underscores, so
                             // "deep-nesting" becomes "deepnesting". Names must stay distinct once
                             // the hyphens are gone.
                             QString name = QString::fromLatin1(info.param.name);
                             return name.remove(QLatin1Char('-')).toStdString();
                         });

}  // namespace
