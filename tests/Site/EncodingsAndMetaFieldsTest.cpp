// The page character sets (their table, and page text in each through iconv
// with numeric references for what a set lacks, checked against Python's
// codecs), meta fields and page styles.

#include "SiteTestSupport.h"

#include "QMMetaField.h"
#include "QMPageEncodings.h"
#include "QMPageStyles.h"

#include "Platform/KeyedArchive.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace sitetest;

// Covers look-ups in both directions, with the fallback to ISO Latin 1 for whatever the table does
// not hold.
TEST(PageEncodings, TableLookUps)
{
    // The table knows ten character sets but offers three by name. Big 5 and ISO-2022-KR are not
    // among the three, yet the cases below still find them.
    EXPECT_EQ(QMPageEncodings::_encodingMap().size(), 10);
    EXPECT_EQ(QMPageEncodings::availableEncodingDisplayStrings(),
              (QStringList{QStringLiteral("Western (ISO Latin 1)"), QStringLiteral("Unicode (UTF-8)"),
                           QStringLiteral("Japanese (Shift JIS)")}));
    // One row per look-up: the charset asked for, the charset that should be used for it, and the
    // display name that belongs to that result.
    struct Case {
        const char *charset;
        const char *supported;
        const char *display;
    };
    // Keys match exactly, including case: "utf-8" is found, while "UTF-8" falls back to iso-8859-1
    // like an unknown or empty name.
    const Case cases[] = {
        {"utf-8", "utf-8", "Unicode (UTF-8)"},      {"UTF-8", "iso-8859-1", "Western (ISO Latin 1)"},
        {"windows-1252", "iso-8859-1", "Western (ISO Latin 1)"}, {"", "iso-8859-1", "Western (ISO Latin 1)"},
        {"big5", "big5", "Traditional Chinese (Big 5)"},         {"koi8-r", "iso-8859-1", "Western (ISO Latin 1)"},
        {"iso-2022-kr", "iso-2022-kr", "Korean (ISO-2022-KR)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QMPageEncodings::supportedCharset(QString::fromLatin1(c.charset)), QString::fromLatin1(c.supported));
        EXPECT_EQ(QMPageEncodings::displayStringForCharset(QString::fromLatin1(c.charset)), QString::fromLatin1(c.display));
    }
    EXPECT_EQ(QMPageEncodings::charsetForDisplayString(QStringLiteral("Korean (ISO-2022-KR)")), QStringLiteral("iso-2022-kr"));
    // The display name must match in full. "Unicode" is just the beginning of "Unicode (UTF-8)",
    // so it falls back as well.
    EXPECT_EQ(QMPageEncodings::charsetForDisplayString(QStringLiteral("Unicode")), QStringLiteral("iso-8859-1"));
}

// Python decodes what we wrote in each charset; it must read the text back with a
// reference for each character the charset lacks. Where glibc's table lacks a
// character Python's has (Big 5 extensions), a reference is as good.
TEST(PageEncodings, PageTextInEveryCharsetReadsBackInPython)
{
    // Mixes several scripts so that each charset lacks some of them. The last character lies
    // outside the 16-bit range: QString holds it as two units, but it must come out as the single
    // reference &#128512; and not as one for each half.
    const QString text = QStringLiteral("A & \u00E9 \u00DF \u03A9 \u0416 \u0639 \u4E2D \u30A2 \uD55C \U0001F600 end");
    QStringList arguments;
    for (const auto &[charset, display] : QMPageEncodings::_encodingMap()) {
        const std::optional<QByteArray> encoded = QMPageEncodings::dataForCharset(text, charset);
        ASSERT_TRUE(encoded) << charset.toStdString();
        // Charset and data alternate, which is how the script pairs them up again. The bytes
        // travel as hex because raw output in these charsets would not survive as command-line
        // text.
        arguments << charset << QString::fromLatin1(encoded->toHex());
    }
    // The script builds a pattern for each character. One that the charset cannot carry there and
    // back must appear as a reference, such as &#937; for the Greek letter in iso-8859-1. For the
    // others, either the character or its reference will do.
    const qmtest::ProcessResult python = qmtest::runPython(QStringLiteral(R"(
import re, sys
text = sys.stdin.buffer.read().decode('utf-8')
args = sys.argv[1:]
def pattern(c, charset):
    reference = re.escape('&#%d;' % ord(c))
    if c.encode(charset, 'ignore').decode(charset) != c:
        return reference
    return '(?:%s|%s)' % (re.escape(c), reference)
for charset, data in zip(args[0::2], args[1::2]):
    got = bytes.fromhex(data).decode(charset)
    expected = ''.join(pattern(c, charset) for c in text)
    print(charset, 'ok' if re.fullmatch(expected, got) else 'got %r' % got)
)"), arguments, text.toUtf8());
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();
    // Trimmed first, since the line break after the last result would otherwise give an empty
    // extra line, which does not end in " ok".
    for (const QByteArray &line : python.out.trimmed().split('\n'))
        EXPECT_TRUE(line.endsWith(" ok")) << line.toStdString();
    // A charset outside the table is written as ISO Latin 1.
    EXPECT_EQ(QMPageEncodings::dataForCharset(QStringLiteral("\u00E9\u20AC"), QStringLiteral("UTF-8")),
              QByteArray("\xE9&#8364;"));
}

// Follows a field through its dictionary, markup and archive forms, then checks when a change to
// it is announced.
TEST(MetaField, FormsAndOwner)
{
    // With a name alone, the property list returns that one key and adds no defaults. The markup
    // still needs a complete tag, so it falls back to the name attribute and an empty content.
    const QMMetaFieldPtr named = QMMetaField::metaFieldWithDictionary({{QStringLiteral("Name"), QStringLiteral("keywords")}});
    EXPECT_EQ(named->propertyList(), (QVariantMap{{QStringLiteral("Name"), QStringLiteral("keywords")}}));
    EXPECT_EQ(named->content(), QString(QLatin1String("")));
    EXPECT_EQ(named->text(), QStringLiteral("<meta name=\"keywords\" content=\"\" />\n\t\t"));

    // The archived form keeps type and language as stored.
    const QVariantMap full{{QStringLiteral("Type"), QStringLiteral("http-equiv")},
                           {QStringLiteral("Name"), QStringLiteral("refresh")},
                           {QStringLiteral("Content"), QStringLiteral("5")},
                           {QStringLiteral("Language"), QStringLiteral("de")}};
    // Registration comes before the field is archived, and the unarchiver is told which class name
    // to expect.
    QMMetaField::registerArchiving();
    const QByteArray archive = platform::KeyedArchiver::archivedDataWithRootObject(
        platform::variantFromObject(QMMetaField::metaFieldWithDictionary(full)));
    const auto decoded = platform::objectFromVariant<QMMetaField>(
        platform::KeyedUnarchiver::unarchiveObjectWithData(archive, {QStringLiteral("QMMetaField")}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->propertyList(), full);
    // A field fresh from an archive has no owner, which is why the name change below is recorded
    // nowhere.
    EXPECT_EQ(decoded->attributes(), nullptr);

    // Changes reach the page only once its attributes claimed the field.
    QMDocument document;
    QMPagePtr page = makePage(&document, QStringLiteral("p"));
    NotificationRecorder recorder({kQMPageAttributeDidChangeNotification});
    decoded->setName(QStringLiteral("other"));
    EXPECT_TRUE(recorder.records().empty());
    page->attributes()->setHeaders({decoded});
    // Drops whatever setHeaders() itself announced, so that the counts below belong to the field's
    // own changes.
    recorder.clear();
    const QString name = decoded->name();
    decoded->setName(name);
    EXPECT_TRUE(recorder.records().empty());
    // Equal text in a newly built string is announced, unlike the field's own string handed back
    // above. Together with setChanged() that makes two records.
    decoded->setName(QString::fromLatin1("oth") + QLatin1String("er"));
    decoded->setChanged(true);
    ASSERT_EQ(recorder.records().size(), 2u);
    // The notification names the page's whole list of meta fields as the attribute that changed,
    // not the single field.
    EXPECT_EQ(recorder.records()[0].object.toMap().value(QStringLiteral("attribute")), QStringLiteral("MetaFields"));
}

// Checks the values of untouched styles, then which setters announce a change and what the
// notification carries as its object.
TEST(PageStyles, NotificationsAndDefaults)
{
    QMPagePtr page = QMPage::withPlugin(makePlugin(QStringLiteral("p")), nullptr);
    QMPageStyles &styles = *page->styles();
    EXPECT_FALSE(styles.useBackgroundImage() || styles.useBackgroundColour() || styles.useCustomSiteTitle()
                 || styles.useCustomSlogan() || styles.useCustomCopyright() || styles.repeatbackGroundImageX()
                 || styles.repeatbackGroundImageY());
    EXPECT_EQ(styles.customCSS(), QString(QLatin1String("")));
    // The comparison above would accept a null string as well. This check is the one that shows
    // nothing has been stored yet.
    EXPECT_TRUE(styles._customCSS().isNull());
    EXPECT_TRUE(styles.backgroundImage().isNull());
    EXPECT_FALSE(styles.backgroundColour().isValid());

    NotificationRecorder recorder({kQMPageStyleDidChangeNotification});
    // None of these four calls may post. The first repeats the value already held, while the other
    // three do change something, but the background setters make no announcement.
    styles.setUseCustomSlogan(false);
    styles.set_backgroundColour(Qt::red);
    styles.setUseBackgroundColour(true);
    styles.setRepeatbackGroundImageX(true);
    EXPECT_TRUE(recorder.records().empty());
    // Three calls give three records: setting the same CSS text a second time is announced again.
    styles.setUseCustomSlogan(true);
    styles.setCustomCSS(QStringLiteral("p{}"));
    styles.setCustomCSS(QStringLiteral("p{}"));
    ASSERT_EQ(recorder.records().size(), 3u);
    EXPECT_EQ(recorder.records()[0].object.value<QObject *>(), page.get());

    recorder.clear();
    // Styles without a page still post. The notification then carries an invalid object, so a
    // receiver has to be ready for one that names no page.
    QMPageStyles loose;
    loose.setCustomHeader(QStringLiteral("<meta>"));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_FALSE(recorder.records()[0].object.isValid());
}
