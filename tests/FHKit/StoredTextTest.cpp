// Text that XML lists cannot carry, in the property lists the kit stores: a
// sandwich's "Contents.plist" and frozen arrays and dictionaries.
#include "FHFrozenValues.h"
#include "FHThawFactory.h"
#include "FHVavaruvo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// U+000B is what a pasted line break often is; U+0000 only binary lists carry.
const QString kPasted = QStringLiteral("Line\vbreak");
const QString kWithNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");

// Has Python load the list and compare it with "expected", a Python literal pasted into the
// script. plistlib detects the format itself. A mismatch raises an assertion, which shows up here
// as a non-zero exit code with the loaded value in the error output.
void expectPythonReads(const QString &path, const char *expected)
{
    const qmtest::ProcessResult r = qmtest::runPython(
        QStringLiteral("import plistlib, sys\n"
                       "v = plistlib.load(open(sys.argv[1], 'rb'))\n"
                       "assert v == %1, v\n")
            .arg(QLatin1String(expected)),
        {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

}  // namespace

TEST(StoredText, SandwichIndexHoldingTextXmlCannotCarryIsSavedAndReadBackUnchanged)
{
    qmtest::TempDir dir;
    // The vertical tab occurs both in a value and in a key, since either would make the XML form
    // invalid.
    const QVariantMap dictionary{{QStringLiteral("Title"), kPasted}, {kPasted, kWithNul}};
    const FHVavaruvoPtr page = FHVavaruvo::vavaruvoWithType(QStringLiteral("com.fernhollow.test.page"));
    ASSERT_TRUE(page->setDictionary(dictionary, 0));
    const QString package = dir.file(QStringLiteral("Page"));
    platform::Error error;
    ASSERT_TRUE(page->freezeToPath(package, true, &error)) << error.description.toStdString();
    // Freezing over the package that now exists must succeed as well.
    ASSERT_TRUE(page->freezeToPath(package, true, &error)) << error.description.toStdString();  // and again

    const QString index = package + QStringLiteral("/Contents.plist");
    // "bplist00" opens a binary property list. XML 1.0 has no way to write U+000B or U+0000, not
    // even as a character reference.
    EXPECT_TRUE(qmtest::readFile(index).startsWith("bplist00"));
    expectPythonReads(index, R"({'Type': 'com.fernhollow.test.page', 'VavaruvoFillings': [{'Dictionary': )"
                             R"({'Title': 'Line\x0bbreak', 'Line\x0bbreak': 'a\x00b'}, 'Files': [], 'Subsandwiches': []}]})");
    const FHVavaruvoPtr read = FHVavaruvo::thawFromPath(package, &error);
    ASSERT_TRUE(read) << error.description.toStdString();
    EXPECT_EQ(read->vavaruvoFillingForVersion(0)->dictionary(), dictionary);
}

TEST(StoredText, FrozenListsHoldingTextXmlCannotCarryThawUnchanged)
{
    qmtest::TempDir dir;
    // The U+0000 sits one level down, so the search for such text has to go into nested
    // containers.
    const QVariantList list{kPasted, QVariantMap{{QStringLiteral("k"), kWithNul}}};
    const QString path = dir.file(QStringLiteral("list.plist"));
    platform::Error error;
    ASSERT_TRUE(FHFreezingValues::freezeToPath(QVariant(list), path, false, &error)) << error.description.toStdString();
    expectPythonReads(path, R"(['Line\x0bbreak', {'k': 'a\x00b'}])");
    EXPECT_EQ(FHThawFactory::thawFromPath(path), QVariant(list));

    // Lists XML can carry stay XML.
    const QVariantMap plain{{QStringLiteral("k"), QStringLiteral("tab\there")}};
    // A tab is a control character that XML does allow, so it must not force the binary form. The
    // path is reused, so this also replaces the binary list written before.
    ASSERT_TRUE(FHFreezingValues::freezeToPath(QVariant(plain), path, false, &error)) << error.description.toStdString();
    EXPECT_TRUE(qmtest::readFile(path).startsWith("<?xml"));
}
