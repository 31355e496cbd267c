// The contact form's stored forms: its sandwich through a saved and reopened site
// document, the positional archive of page copies, and old archives made by our
// own tooling (Python's plistlib for keyed archives).

#include "MailwellPrinters.h"
#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMMailwellPlugin.h"
#include "QMPage.h"

#include "Platform/KeyedArchive.h"
#include "Platform/TypedStream.h"

#include <gtest/gtest.h>

namespace {

// The tests that archive the plug-in or save a site call this first, because reading them back
// looks the class up by name. The flag lives as long as the process, so a second call does nothing
// and the tests can run alone or in any order.
void registerMailwell()
{
    static std::once_flag once;
    std::call_once(once, [] { QMMailwellPlugin::registerBundleClass(); });
}

// Both unarchivers get this list, the keyed one through unarchive() and the typedstream one
// directly. It names the plug-in and the classes of attributed strings; the arrays and
// dictionaries that the Python scripts write are read without being named here.
QStringList archiveClasses()
{
    return QStringList{QStringLiteral("QMMailwellPlugin")} + platform::AttributedString::archiveClasses();
}

// Goes from bytes to a variant and from there to a typed pointer. The callers check the pointer
// with ASSERT_TRUE before calling form(), so a failed read ends the test instead of crashing it.
std::shared_ptr<QMMailwellPlugin> unarchive(const QByteArray &bytes)
{
    const QVariant root = platform::KeyedUnarchiver::unarchiveObjectWithData(bytes, archiveClasses());
    return platform::objectFromVariant<QMMailwellPlugin>(root);
}

// A form unlike a new one in every stored value.
QMMailwellForm changedForm()
{
    // errorMessage is left alone here because the two round trips treat it differently: the
    // sandwich does not store it, the positional archive does. Each test sets the value it
    // expects.
    QMMailwellForm form;
    form.sendTo = QStringLiteral("team@example.net");
    // The header carries an attribute and the footer none, so both kinds of attributed string pass
    // through the stored forms.
    form.headerText = platform::AttributedString(QStringLiteral("Header"), {{QStringLiteral("NSUnderline"), qint64(1)}});
    form.footerText = platform::AttributedString(QStringLiteral("Footer"));
    form.sentMessageText = platform::AttributedString(QStringLiteral("Sent, thanks"));
    form.submitTitle = QStringLiteral("Go");
    form.resetTitle = QStringLiteral("Again");
    form.requiredSymbol = QStringLiteral("(!)");
    form.requiredMessage = QStringLiteral("Fill these");
    // These are indices into the fields list below, kept as text: "2" is Name, "0" is Mail and "1"
    // is Topic. The three differ, so a value stored under another one's key makes the comparison
    // fail.
    form.useElementForName = QStringLiteral("2");
    form.useElementForEmail = QStringLiteral("0");
    form.useElementForSubject = QStringLiteral("1");
    form.fromAddressChoice = 1;
    QMMailwellField address{QStringLiteral("Mail"), QMMailwellTextField, true, {}, {}};
    QMMailwellField topic{QStringLiteral("Topic"), QMMailwellPopupMenu, false, {}, {{QStringLiteral("A"), {}}, {QStringLiteral("B"), {}}}};
    QMMailwellField name{QStringLiteral("Name"), QMMailwellTextField, false, {}, {}};
    // Small has a value of its own and Large has none, so both kinds of choice are stored. A
    // choice with an empty value submits its name.
    QMMailwellField radio{QStringLiteral("Size"), QMMailwellRadioButtons, true, {},
                          {{QStringLiteral("Small"), QStringLiteral("s")}, {QStringLiteral("Large"), {}}}};
    QMMailwellField file{QStringLiteral("File"), QMMailwellAttachment, false, {}, {}};
    // The order counts: the indices above point into it, and the sandwich test looks for the radio
    // buttons at place 3.
    form.fields = {address, topic, name, radio, file};
    return form;
}

}  // namespace

// Compares whole forms with ==, so a value lost on the way shows up without a check of its own, as
// changedForm() differs from a new form in the stored values.
TEST(QMMailwellForm, SandwichRoundTripsThroughTheDocument)
{
    registerMailwell();
    PluginTestEnvironment environment;
    qmtest::TempDir dir;
    auto plugin = std::make_shared<QMMailwellPlugin>();
    QMMailwellForm form = changedForm();
    // The reopened plug-in comes back with a new page's error message, so the expected form has to
    // hold the same one. It is read before setForm() replaces the plug-in's form.
    form.errorMessage = plugin->form().errorMessage;  // not in the sandwich
    plugin->setForm(form);

    const std::unique_ptr<MyDocument> reopened = saveAndReopen(plugin, dir.file(QStringLiteral("Site.qmsw")));
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->allPages().size(), 1);
    // The cast gives null when the page came back with a plug-in of another class, which the next
    // line reports before anything is read from it.
    const auto read = std::dynamic_pointer_cast<QMMailwellPlugin>(reopened->allPages().first()->plugin());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->form(), form);
    EXPECT_EQ(read->form().fields.at(3).choices.at(0).submittedValue(), QStringLiteral("s"));
}

// Calls the reading method on a bare form, without a document or a registered class, so that keys
// can be left out one by one.
TEST(QMMailwellForm, SandwichFillingWithoutAddedKeys)
{
    // A page stored before choice values and sender fields were kept, and one without "Fields".
    QMMailwellForm form;
    // The choice is a bare string here. It becomes a choice named "One" with an empty value, and
    // submittedValue() then falls back to the name.
    form.readVavaruvoFilling({{QStringLiteral("DestinationEmailAddress"), QStringLiteral("old@example.com")},
                              {QStringLiteral("FromAddressMode"), qint64(1)},
                              {QStringLiteral("Fields"),
                               QVariantList{QVariantMap{{QStringLiteral("Label"), QStringLiteral("Pick")},
                                                        {QStringLiteral("Type"), qint64(4)},
                                                        {QStringLiteral("Required"), true},
                                                        {QStringLiteral("Choices"), QVariantList{QStringLiteral("One")}}}}}},
                             {});
    EXPECT_EQ(form.sendTo, QStringLiteral("old@example.com"));
    EXPECT_EQ(form.fromAddressChoice, 1);
    // The filling names no sender field, so the index is "1" afterwards, even though this form has
    // a single field: reading does not check the index against the list.
    EXPECT_EQ(form.useElementForEmail, QStringLiteral("1"));
    ASSERT_EQ(form.fields.size(), 1);
    EXPECT_EQ(form.fields.first().choices, (QList<QMMailwellChoice>{{QStringLiteral("One"), {}}}));
    EXPECT_EQ(form.fields.first().choices.first().submittedValue(), QStringLiteral("One"));
    EXPECT_TRUE(form.fields.first().required);

    QMMailwellForm empty;
    // Starting with five fields shows that a filling without "Fields" empties the list instead of
    // leaving the earlier fields in place.
    empty.fields = changedForm().fields;
    empty.readVavaruvoFilling({{QStringLiteral("SubmitButtonText"), QStringLiteral("Send")}}, {});
    EXPECT_TRUE(empty.fields.isEmpty());
    EXPECT_EQ(empty.submitTitle, QStringLiteral("Send"));
}

TEST(QMMailwellForm, PositionalArchiveRoundTrips)
{
    registerMailwell();
    auto plugin = std::make_shared<QMMailwellPlugin>();
    QMMailwellForm form = changedForm();
    // Unlike the sandwich, this archive keeps the error message, so a text that differs from a new
    // page's must come back too.
    form.errorMessage = QStringLiteral("Oops");
    plugin->setForm(form);
    const QByteArray bytes = platform::KeyedArchiver::archivedDataWithRootObject(platform::variantFromObject(plugin));
    const auto read = unarchive(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->form(), form);
}

// Reads three old forms in turn: a keyed archive with all values, the same values as a
// typedstream, and a short keyed archive. The form read from the first is the expected result for
// the second.
TEST(QMMailwellForm, OldArchivesRead)
{
    registerMailwell();
    // Keyed archives whose plug-in holds its values in order ("$0", "$1", ...),
    // as old documents and page copies keep them.
    const QString script = QStringLiteral(R"PY(
import plistlib, sys
objects = ["$null"]
def add(value):
    objects.append(value)
    return plistlib.UID(len(objects) - 1)
classes = {}
def cls(name, chain):
    if name not in classes:
        classes[name] = add({"$classname": name, "$classes": [name] + chain})
    return classes[name]
def obj(value):
    if value is None:
        return plistlib.UID(0)
    if isinstance(value, str):
        return add(value)
    if isinstance(value, list):
        return add({"$class": cls("NSMutableArray", ["NSArray", "NSObject"]), "NS.objects": [obj(v) for v in value]})
    if isinstance(value, dict):
        keys = list(value)
        return add({"$class": cls("NSMutableDictionary", ["NSDictionary", "NSObject"]),
                    "NS.keys": [obj(k) for k in keys], "NS.objects": [obj(value[k]) for k in keys]})
    if isinstance(value, int):
        return add(value)
    if isinstance(value, tuple) and value[0] == "as":
        return add({"$class": cls("NSAttributedString", ["NSObject"]), "NSString": obj(value[1])})
    raise ValueError(value)
def archive(values):
    plugin = {"$class": cls("QMMailwellPlugin", ["QMAbstractPlugin", "NSObject"])}
    index = add(plugin)
    for i, v in enumerate(values):
        plugin["$%d" % i] = obj(v)
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": index},
                           "$objects": objects}, fmt=plistlib.FMT_BINARY)
fields = [{"formLabel": "Who", "formType": 0, "formRequired": 1, "formDescription": ""},
          {"formLabel": "Colour", "formType": 4, "formRequired": 0,
           "formOptions": [{"optionsName": "Red", "optionsValue": "r"}, {"optionsName": "Blue"}]}]
full = ["me@example.com", "sent plain", "header plain", "", "", "", "", "Submit it", "Reset it", "#", "Required!",
        "Error!", fields, "0", "0", "0", ("as", "Header styled"), ("as", "Footer styled"), ("as", "Sent styled")]
oldest = ["me@example.com", "sent plain", "header plain", "Name", "Mail", "Subject"]
sys.stdout.buffer.write(archive(full) if sys.argv[1] == "full" else archive(oldest))
)PY");

    // The script writes a binary property list to standard output, which is taken as raw bytes.
    // "full" stores nineteen values, "$0" to "$18", and their place alone tells what they are:
    // "Submit it" is at "$7", the field list at "$12".
    const qmtest::ProcessResult full = qmtest::runPython(script, {QStringLiteral("full")});
    // Checked before the bytes are used, so that a Python error is shown as such and not as a
    // failed read.
    ASSERT_EQ(full.exitCode, 0) << full.err.toStdString();
    const auto plugin = unarchive(full.out);
    ASSERT_TRUE(plugin);
    const QMMailwellForm form = plugin->form();
    EXPECT_EQ(form.sendTo, QStringLiteral("me@example.com"));
    EXPECT_EQ(form.submitTitle, QStringLiteral("Submit it"));
    EXPECT_EQ(form.resetTitle, QStringLiteral("Reset it"));
    EXPECT_EQ(form.requiredSymbol, QStringLiteral("#"));
    EXPECT_EQ(form.requiredMessage, QStringLiteral("Required!"));
    EXPECT_EQ(form.errorMessage, QStringLiteral("Error!"));
    EXPECT_EQ(form.useElementForName, QStringLiteral("0"));
    EXPECT_EQ(form.useElementForSubject, QStringLiteral("0"));
    // The archive holds some texts twice: "header plain" at "$2" and "Header styled" at "$16",
    // "sent plain" at "$1" and "Sent styled" at "$18". Where both exist the styled one wins.
    EXPECT_EQ(form.headerText.string(), QStringLiteral("Header styled"));
    EXPECT_EQ(form.footerText.string(), QStringLiteral("Footer styled"));
    EXPECT_EQ(form.sentMessageText.string(), QStringLiteral("Sent styled"));
    ASSERT_EQ(form.fields.size(), 2);
    EXPECT_EQ(form.fields.at(0), (QMMailwellField{QStringLiteral("Who"), QMMailwellTextField, true, {}, {}}));
    // "Blue" was written without "optionsValue" and gets an empty value, while "Red" keeps its
    // "r".
    EXPECT_EQ(form.fields.at(1).choices,
              (QList<QMMailwellChoice>{{QStringLiteral("Red"), QStringLiteral("r")}, {QStringLiteral("Blue"), {}}}));

    // The same page in an old single-file document: a typedstream, one object per value.
    const qmtest::ProcessResult typed = qmtest::runPython(QStringLiteral(R"PY(
import sys
sys.path.insert(0, sys.argv[1])
from typedstream import *
fields = [{"formLabel": "Who", "formType": 0, "formRequired": 1, "formDescription": ""},
          {"formLabel": "Colour", "formType": 4, "formRequired": 0,
           "formOptions": [{"optionsName": "Red", "optionsValue": "r"}, {"optionsName": "Blue"}]}]
values = ["me@example.com", "sent plain", "header plain", "", "", "", "", "Submit it", "Reset it", "#", "Required!",
          "Error!", fields, "0", "0", "0", AttributedString("Header styled", [(13, {})]),
          AttributedString("Footer styled", [(13, {})]), AttributedString("Sent styled", [(11, {})])]
plugin = Obj([("QMMailwellPlugin", 0), ("QMAbstractPlugin", 0), ("NSObject", 0)], [("@", [v]) for v in values])
sys.stdout.buffer.write(Writer().archive(plugin))
)PY"),
                                                          {qmtest::sourcePath(QStringLiteral("tests/support"))});
    // The script imports the typedstream writer from the tests/support folder given as its
    // argument. The numbers beside the attributed strings match their lengths: 13 characters for
    // "Header styled", 11 for "Sent styled".
    ASSERT_EQ(typed.exitCode, 0) << typed.err.toStdString();
    const auto typedPlugin = platform::objectFromVariant<QMMailwellPlugin>(
        platform::TypedStream::unarchiveObjectWithData(typed.out, archiveClasses()));
    ASSERT_TRUE(typedPlugin);
    // The values are the same as in the keyed archive, so one comparison covers them all. When a
    // value is changed in one script it must be changed in the other.
    EXPECT_EQ(typedPlugin->form(), form);

    // The oldest kind: the labels of fixed required fields, here only three of them.
    const qmtest::ProcessResult oldest = qmtest::runPython(script, {QStringLiteral("oldest")});
    // This archive ends at "$5". Its labels stand at "$3" to "$5", places that hold empty strings
    // in the full archive.
    ASSERT_EQ(oldest.exitCode, 0) << oldest.err.toStdString();
    const auto old = unarchive(oldest.out);
    ASSERT_TRUE(old);
    const QMMailwellForm oldForm = old->form();
    // With no "$16" or "$18" to take over, the plain texts at "$2" and "$1" become the header and
    // the sent message.
    EXPECT_EQ(oldForm.headerText.string(), QStringLiteral("header plain"));
    EXPECT_EQ(oldForm.sentMessageText.string(), QStringLiteral("sent plain"));
    ASSERT_EQ(oldForm.fields.size(), 3);
    // The archive gives nothing but labels for these fields, so type and required flag come from
    // the reader.
    for (const QMMailwellField &field : oldForm.fields) {
        EXPECT_EQ(field.type, QMMailwellTextField);
        EXPECT_TRUE(field.required);
    }
    EXPECT_EQ(oldForm.fields.at(1).label, QStringLiteral("Mail"));
    // What the archive does not hold keeps a new page's value.
    EXPECT_EQ(oldForm.submitTitle, QMMailwellPlugin().form().submitTitle);
}
