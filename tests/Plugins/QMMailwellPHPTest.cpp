// The contact form's PHP: the form page and mailer.php of a form with every field
// type pass php -l, author values land in PHP literals as text, and under php -S
// (with sendmail_path pointing at a script that keeps each mail) posts are checked,
// mailed and sent back as a visitor would meet them.

#include "MailFormServer.h"
#include "TestSupport.h"

#include "QMMailwellPHP.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

const QString kDestination = QStringLiteral("owner@example.com");
// Inside a double-quoted PHP literal this would be replaced by the value of a variable. It has to
// come out of the page and the mail letter for letter.
const QString kHostile1 = QStringLiteral("{$x}");
// Without escaping, the first quote would end a double-quoted PHP literal, the call would run, and
// the last quote would open a new literal. The tests look for the text itself and for the absence
// of what the command prints.
const QString kHostile2 = QStringLiteral("\"; system('id'); \"");

// Members not set here keep their defaults, and a field without choices gets an empty list.
QMMailwellField makeField(const QString &label, qint64 type, bool required, const QList<QMMailwellChoice> &choices = {})
{
    QMMailwellField field;
    field.label = label;
    field.type = type;
    field.required = required;
    field.choices = choices;
    return field;
}

// A form with every field type: 0 name, 1 address, 2 subject, 3 message, 4 a
// check box, 5 a pop-up and 6 radio buttons whose choices hold PHP's special
// characters, 7 an attachment.
QMMailwellForm everyFieldForm()
{
    // The indices of the name, address and subject fields are not set. The defaults point to
    // fields 0, 1 and 2, which is why those three have to stay first.
    QMMailwellForm form;
    form.sendTo = kDestination;
    form.headerText = platform::AttributedString(QStringLiteral("Write to us, it's free"));
    form.footerText = platform::AttributedString(QStringLiteral("Footer \\ text"));
    form.sentMessageText = platform::AttributedString(QStringLiteral("Thanks, it's sent"));
    form.submitTitle = QStringLiteral("Send \"now\"");
    form.resetTitle = QStringLiteral("Clear");
    form.requiredSymbol = QStringLiteral("*");
    form.requiredMessage = QStringLiteral("Fields with * are required ") + kHostile2;
    // One special character or group per choice: apostrophe, double quote, dollar sign with
    // braces, backslash. None has a value, so the name itself is submitted and must survive both
    // PHP and HTML quoting.
    const QList<QMMailwellChoice> choices{{QStringLiteral("it's"), {}},
                                          {QStringLiteral("say \"hi\""), {}},
                                          {QStringLiteral("$5 {$x}"), {}},
                                          {QStringLiteral("back\\slash"), {}}};
    // Here two values differ from their names, so a page that submitted the name would be noticed;
    // "Maybe" covers the fallback to the name.
    const QList<QMMailwellChoice> radios{{QStringLiteral("Yes"), QStringLiteral("y'es")},
                                         {QStringLiteral("No"), QStringLiteral("n\\o $x")},
                                         {QStringLiteral("Maybe"), {}}};
    // A field's place is the number in its input name: the pop-up at place 5 is posted as
    // form_element5, the attachment as form_element7. Moving a field means changing validPost()
    // and the upload name in post() too.
    form.fields = {makeField(QStringLiteral("Your Name:"), QMMailwellTextField, true),
                   makeField(QStringLiteral("Your E-mail:"), QMMailwellTextField, true),
                   makeField(QStringLiteral("Subject:"), QMMailwellTextField, true),
                   makeField(QStringLiteral("Message ") + kHostile1, QMMailwellTextArea, true),
                   makeField(QStringLiteral("Call me ") + kHostile2, QMMailwellCheckBox, false),
                   makeField(QStringLiteral("Choose:"), QMMailwellPopupMenu, false, choices),
                   makeField(QStringLiteral("Pick \"one\":"), QMMailwellRadioButtons, false, radios),
                   makeField(QStringLiteral("File:"), QMMailwellAttachment, false)};
    return form;
}

QMMailwellExportTexts textsFor(const QMMailwellForm &form)
{
    QMMailwellExportTexts texts;
    texts.charset = QStringLiteral("utf-8");
    texts.pageFileName = QStringLiteral("contact.php");
    texts.headerHTML = QStringLiteral("<p>") + form.headerText.string() + QStringLiteral("</p>");
    texts.footerHTML = QStringLiteral("<p>") + form.footerText.string() + QStringLiteral("</p>");
    // The added {$x} is not in the form's own text, so finding it on the page shows that the
    // message HTML is also written into PHP as plain text.
    texts.sentMessageHTML = QStringLiteral("<p>") + form.sentMessageText.string() + QStringLiteral(" ") + kHostile1
        + QStringLiteral("</p>");
    texts.fillOutRequiredFields = QStringLiteral("Please fill out all required fields.");
    return texts;
}

// php -l's verdict: empty when the file parses, else what php said.
QString phpLint(const QString &path)
{
    // Sends PHP's messages to standard error; both streams are joined in the result, so the reason
    // shows in the failed expectation wherever php printed it.
    QProcess php;
    php.start(QStringLiteral("php"), {QStringLiteral("-d"), QStringLiteral("display_errors=stderr"), QStringLiteral("-l"), path});
    // Waits up to 60 seconds. The call also returns false when php could not be started, so a
    // machine without php ends up here as well.
    if (!php.waitForFinished(60'000))
        return QStringLiteral("php -l did not finish");
    // The exit code means something only after a normal exit, so a crash is not taken for a pass.
    if (php.exitStatus() == QProcess::NormalExit && php.exitCode() == 0)
        return {};
    return QString::fromUtf8(php.readAllStandardOutput() + php.readAllStandardError());
}

// The site as exported: the page beside its files folder with the mailer.
void writeSite(const QString &root, const QMMailwellForm &form, const QMMailwellExportTexts &texts)
{
    // The ASSERT macros need a function that returns void, and a failing one leaves this function
    // but not the test that called it. mkpath() also creates the root folder when it does not
    // exist yet.
    QDir(root).mkpath(QStringLiteral("files"));
    // The session has to start before the page sends any output, so this line comes before the
    // form's markup. PHP drops the line break right after the closing tag.
    ASSERT_TRUE(qmtest::writeFile(root + QStringLiteral("/contact.php"),
                                  (QStringLiteral("<?php session_start(); ?>\n") + QMMailwellPHP::formPage(form, texts)).toUtf8()));
    ASSERT_TRUE(qmtest::writeFile(root + QStringLiteral("/files/mailer.php"), QMMailwellPHP::mailerScript(form, texts).toUtf8()));
}

}  // namespace

TEST(QMMailwellPHP, EveryFieldTypePassesPHPLint)
{
    qmtest::TempDir dir;
    // Each charset gets a site folder of its own. The mailer is checked byte by byte as well as
    // parsed, since php -l would also accept raw bytes of 0x80 and up inside a literal.
    for (const QString &charset : {QStringLiteral("utf-8"), QStringLiteral("shift_jis"), QStringLiteral("iso-8859-1")}) {
        QMMailwellForm form = everyFieldForm();
        // In Shift JIS the first character is 0x95 0x5C, and a raw 0x5C would act as a backslash
        // in a PHP literal. ISO-8859-1 has no byte for the character at all, so the same choice
        // also tests text the charset cannot hold.
        form.fields[5].choices.append({QStringLiteral("表示'"), {}});  // a trail byte 0x5C in Shift JIS
        form.fields[0].label = QStringLiteral("Név:");
        QMMailwellExportTexts texts = textsFor(form);
        texts.charset = charset;
        writeSite(dir.file(charset), form, texts);
        const QString page = dir.file(charset) + QStringLiteral("/contact.php");
        const QString mailer = dir.file(charset) + QStringLiteral("/files/mailer.php");
        EXPECT_EQ(phpLint(page), QString()) << charset.toStdString();
        EXPECT_EQ(phpLint(mailer), QString()) << charset.toStdString();
        // Author values enter the mailer as ASCII, whatever the charset.
        for (const char byte : qmtest::readFile(mailer))
            ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << charset.toStdString();
    }

    // Without required or attachment fields, and with field indices that name no field.
    QMMailwellForm plain;
    // The name index "7" points past the single field, and the mailer must still parse.
    plain.sendTo = kDestination;
    plain.useElementForName = QStringLiteral("7");
    plain.fields = {makeField(QStringLiteral("Only:"), QMMailwellTextField, false)};
    writeSite(dir.file(QStringLiteral("plain")), plain, textsFor(plain));
    EXPECT_EQ(phpLint(dir.file(QStringLiteral("plain/files/mailer.php"))), QString());
    const QString mailer = QString::fromUtf8(qmtest::readFile(dir.file(QStringLiteral("plain/files/mailer.php"))));
    // With nothing required there is no early exit to write, and with no attachment no reason to
    // look at uploads, so neither piece of code may appear.
    EXPECT_FALSE(mailer.contains(QStringLiteral("exit();")));
    EXPECT_FALSE(mailer.contains(QStringLiteral("$_FILES")));
    // PHP swallows one line break after the closing tag. Anything more would be sent as output of
    // the mailer, whose reply is expected to have an empty body.
    EXPECT_TRUE(mailer.endsWith(QStringLiteral("}\n?>\n")));
}

// Looks at the generated source without running it, so the expected texts still contain PHP code
// beside the markup.
TEST(QMMailwellPHP, FormPageMarkup)
{
    QMMailwellForm form;
    form.requiredSymbol = QStringLiteral("é*");
    form.submitTitle = QStringLiteral("Go <now>");
    form.fields = {makeField(QStringLiteral("Agree"), QMMailwellCheckBox, true),
                   makeField(QStringLiteral("Say \"it\""), QMMailwellTextField, false),
                   makeField(QStringLiteral("Menu"), QMMailwellPopupMenu, false, {{QStringLiteral("it's"), {}}}),
                   makeField(QStringLiteral("Radio"), QMMailwellRadioButtons, false, {{QStringLiteral("Plain"), {}}})};
    QMMailwellExportTexts texts;
    texts.charset = QStringLiteral("iso-8859-2");
    texts.filesFolderName = QStringLiteral("contact_files");
    // Made while the folder is still "contact_files". The folder name is changed further down for
    // one check, but the later checks go on using this page.
    const QString page = QMMailwellPHP::formPage(form, texts);

    // A required check box carries the marker (with entities), an optional field nothing.
    EXPECT_TRUE(page.contains(QStringLiteral("<label>Agree</label> &eacute;*<input ")));
    // The quotes in the label become entities, and no marker stands between the label and the line
    // break as the field is optional.
    EXPECT_TRUE(page.contains(QStringLiteral("<label>Say &quot;it&quot;</label> <br />")));
    // A choice with an apostrophe: entities in the markup, the submitted text in PHP.
    EXPECT_TRUE(page.contains(QStringLiteral("== \"it's\") { echo \"selected\"; } ?> value=\"it&apos;s\">it&apos;s</option>")));
    // A radio choice without a value submits its name.
    EXPECT_TRUE(page.contains(QStringLiteral("value=\"Plain\" /><label>Plain</label>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<form action=\"./contact_files/mailer.php\" method=\"post\"")));
    // A files folder named after a page file holding "?", "#" or a space stays one path segment.
    texts.filesFolderName = QStringLiteral("k?#1 &_files");
    // Two steps of escaping meet here. Percent encoding turns "?", "#" and the space into %3F, %23
    // and %20, as the first two would otherwise start a query or a fragment; then "&", which a
    // path may hold, becomes &amp; for the attribute.
    EXPECT_TRUE(QMMailwellPHP::formPage(form, texts)
                    .contains(QStringLiteral("<form action=\"./k%3F%231%20&amp;_files/mailer.php\" method=\"post\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("value=\"Go &lt;now&gt;\"")));
    // The page's charset is iso-8859-2, yet the generated call names ISO-8859-1. Both keep ASCII
    // in the same single bytes, so the characters to be escaped are found alike.
    EXPECT_TRUE(page.contains(QStringLiteral("ENT_QUOTES | ENT_SUBSTITUTE, 'ISO-8859-1'")));
    // An empty footer: nothing follows the session's end.
    EXPECT_TRUE(page.endsWith(QStringLiteral("\n<?php session_destroy(); ?>\n")));
}

TEST(QMMailwellPHP, LiteralEscapes)
{
    // doubleQuoted is the PHP source expected between the quotes, not the text it stands for.
    struct Case {
        QString text;
        QString charset;
        QString doubleQuoted;
    };
    // The expected values are C++ literals themselves, so "\\xe9" is four characters of PHP
    // source. "é" gives two escapes in UTF-8 (c3 a9) and one in ISO-8859-1 (e9). In Shift JIS the
    // last byte of 0x95 0x5C is a backslash, so it comes out doubled.
    const Case cases[] = {
        {QStringLiteral("plain text"), QStringLiteral("utf-8"), QStringLiteral("plain text")},
        {QStringLiteral("{$x} \"q\" \\"), QStringLiteral("utf-8"), QStringLiteral("{\\$x} \\\"q\\\" \\\\")},
        {QStringLiteral("é"), QStringLiteral("utf-8"), QStringLiteral("\\xc3\\xa9")},
        {QStringLiteral("é"), QStringLiteral("iso-8859-1"), QStringLiteral("\\xe9")},
        {QStringLiteral("表"), QStringLiteral("shift_jis"), QStringLiteral("\\x95\\\\")},
        {QStringLiteral("tab\t"), QStringLiteral("utf-8"), QStringLiteral("tab\\x09")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QMMailwellPHP::doubleQuotedLiteralText(c.text, c.charset), c.doubleQuoted) << c.text.toStdString();
    // Inside single quotes PHP treats just the backslash and the apostrophe as special, so those
    // two get a backslash. "é" is U+00E9, decimal 233, and becomes a numeric entity, which needs
    // no charset.
    EXPECT_EQ(QMMailwellPHP::singleQuotedHTMLText(QStringLiteral("it's \\ é")), QStringLiteral("it\\'s \\\\ &#233;"));
    // A name that passes is returned in the spelling given; the next line shows one that is
    // replaced.
    EXPECT_EQ(QMMailwellPHP::htmlspecialcharsCharset(QStringLiteral("Shift_JIS")), QStringLiteral("Shift_JIS"));
    EXPECT_EQ(QMMailwellPHP::htmlspecialcharsCharset(QStringLiteral("iso-8859-7")), QStringLiteral("ISO-8859-1"));
}

// --- Under php -S --------------------------------------------------------------------------

namespace {

using mailtest::parseMail;
using mailtest::Reply;

// The form exported into a site folder of its own (made before the server starts
// on it), served by php -S.
struct SiteFolder {
    qmtest::TempDir site;
};

// Bases are constructed in the order written here. SiteFolder must stay first, because its path is
// used to build the argument of the server base; the other way round an unconstructed member would
// be read. Destruction runs backwards, so the server base goes before the folder.
class MailFormServer : private SiteFolder, public mailtest::MailFormServer {
public:
    explicit MailFormServer(const QMMailwellForm &form)
        : mailtest::MailFormServer(exported(site.path(), form), QStringLiteral("/contact.php"), QStringLiteral("/files/mailer.php"))
    {
    }
    // Hides the base's post() to fix the upload's input name. form_element7 is the attachment of
    // everyFieldForm(), so a form with its attachment elsewhere cannot use this shortcut.
    Reply post(const QList<std::pair<QString, QString>> &fields, const QString &uploadPath = {})
    {
        return mailtest::MailFormServer::post(fields, QStringLiteral("form_element7"), uploadPath);
    }

private:
    // Static because it runs while the base classes are still being built. It returns the root so
    // that the site is written as part of evaluating the base's argument, before the server
    // starts.
    static QString exported(const QString &root, const QMMailwellForm &form)
    {
        writeSite(root, form, textsFor(form));
        return root;
    }
};

// List positions and element numbers part ways after the message: an unticked check box sends
// nothing, so form_element4 is missing. Position 4 is therefore the pop-up (form_element5) and
// position 5 the radio buttons (form_element6). Tests that change an entry by position rely on
// this order.
QList<std::pair<QString, QString>> validPost()
{
    return {{QStringLiteral("form_element0"), QStringLiteral("Ann Visitor")},
            {QStringLiteral("form_element1"), QStringLiteral("ann@example.org")},
            {QStringLiteral("form_element2"), QStringLiteral("Hello there")},
            {QStringLiteral("form_element3"), QStringLiteral("Line one\nLine two")},
            {QStringLiteral("form_element5"), QStringLiteral("it's")},
            {QStringLiteral("form_element6"), QStringLiteral("Maybe")}};
}

}  // namespace

TEST(QMMailwellPHPServers, ValidPostSendsOneMail)
{
    // Writes the site and starts the server; isReady() is asserted before the first request, with
    // the log as the reason when it fails.
    MailFormServer server(everyFieldForm());
    ASSERT_TRUE(server.isReady()) << server.log().toStdString();

    const Reply reply = server.post(validPost());
    // The mailer answers by sending the browser back to the form page. The empty body also shows
    // that PHP printed no warning.
    EXPECT_EQ(reply.status, 302) << reply.body.toStdString();
    EXPECT_TRUE(reply.location.endsWith(QStringLiteral("/contact.php"))) << reply.location.toStdString();
    EXPECT_EQ(reply.body, QString());

    const QList<QByteArray> mails = server.mails();
    ASSERT_EQ(mails.size(), 1) << server.log().toStdString();
    const mailtest::Mail mail = parseMail(mails.first());
    EXPECT_EQ(mail.header(QStringLiteral("To")), kDestination);
    EXPECT_EQ(mail.header(QStringLiteral("Subject")), QStringLiteral("Hello there"));
    EXPECT_EQ(mail.header(QStringLiteral("From")), QStringLiteral("\"Ann Visitor\" <ann@example.org>"));
    EXPECT_EQ(mail.header(QStringLiteral("Content-Type")), QStringLiteral("text/plain; charset=\"utf-8\""));
    EXPECT_EQ(mail.header(QStringLiteral("Content-Transfer-Encoding")), QStringLiteral("8bit"));
    // The author's labels arrive as text, PHP's special characters and all.
    EXPECT_TRUE(mail.body.contains(QStringLiteral("\nMessage {$x} Line one\nLine two\n"))) << mail.body.toStdString();
    // The check box was not ticked, so its label is followed by a space and an empty value. The
    // label's call stands there as text.
    EXPECT_TRUE(mail.body.contains(QStringLiteral("\nCall me \"; system('id'); \" \n"))) << mail.body.toStdString();
    EXPECT_TRUE(mail.body.contains(QStringLiteral("\nChoose: it's\n")));
    EXPECT_TRUE(mail.body.contains(QStringLiteral("\nPick \"one\": Maybe\n")));
    // Output of the id command would begin this way, so its absence shows that the label was not
    // run.
    EXPECT_FALSE(mail.body.contains(QStringLiteral("uid=")));

    // The page shows the sent message in place of the header, once.
    const Reply page = server.page();
    // The reply is kept for several checks because showing the page uses the message up: the next
    // page() already has the normal header again.
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains(QStringLiteral("<p>Thanks, it's sent {$x}</p>"))) << page.body.toStdString();
    EXPECT_FALSE(page.body.contains(QStringLiteral("Warning")));
    EXPECT_TRUE(server.page().body.contains(QStringLiteral("<p>Write to us, it's free</p>")));

    // Mode 1: the destination sends, replies go to a valid visitor only.
    QMMailwellForm form = everyFieldForm();
    // In this mode the visitor's address moves from From to Reply-To.
    form.fromAddressChoice = 1;
    MailFormServer second(form);
    ASSERT_TRUE(second.isReady());
    second.post(validPost());
    QList<std::pair<QString, QString>> invalid = validPost();
    // Position 1 is the address. It is filled in but not valid, so the mail is still sent and just
    // lacks the reply address, which is why two mails are expected.
    invalid[1].second = QStringLiteral("not an address");
    second.post(invalid);
    const QList<QByteArray> secondMails = second.mails();
    ASSERT_EQ(secondMails.size(), 2);
    EXPECT_EQ(parseMail(secondMails.at(0)).header(QStringLiteral("From")), kDestination);
    EXPECT_EQ(parseMail(secondMails.at(0)).header(QStringLiteral("Reply-To")), QStringLiteral("\"Ann Visitor\" <ann@example.org>"));
    EXPECT_EQ(parseMail(secondMails.at(1)).header(QStringLiteral("Reply-To")), QString());
}

// Posts twice with line breaks in the name and the subject. The first post has a broken address
// too, the second a valid one, so both ways of choosing the sender are covered.
TEST(QMMailwellPHPServers, LineBreaksNeverStartHeaderLines)
{
    MailFormServer server(everyFieldForm());
    ASSERT_TRUE(server.isReady()) << server.log().toStdString();
    QList<std::pair<QString, QString>> fields = validPost();
    // The three entries use different breaks: CR LF in the name, a bare LF in the address, and in
    // the subject a doubled CR LF, which would end the headers and start the body.
    fields[0].second = QStringLiteral("Eve\r\nBcc: name@victim.example");
    fields[1].second = QStringLiteral("eve@example.org\nCc: address@victim.example");
    fields[2].second = QStringLiteral("Hi\r\nBcc: subject@victim.example\r\n\r\nInjected body");
    EXPECT_EQ(server.post(fields).status, 302);
    fields[1].second = QStringLiteral("eve@example.org");
    EXPECT_EQ(server.post(fields).status, 302);

    const QList<QByteArray> mails = server.mails();
    ASSERT_EQ(mails.size(), 2) << server.log().toStdString();
    for (const QByteArray &bytes : mails) {
        const mailtest::Mail mail = parseMail(bytes);
        for (const QString &line : mail.headerLines) {
            // The typed words may remain as part of the subject or the sender's display name. What
            // must not happen is that they get a header line of their own.
            EXPECT_FALSE(line.contains(QStringLiteral("victim"), Qt::CaseInsensitive) && !line.startsWith(QStringLiteral("Subject:"))
                         && !line.startsWith(QStringLiteral("From:")))
                << line.toStdString();
            EXPECT_FALSE(line.startsWith(QStringLiteral("Bcc"), Qt::CaseInsensitive) || line.startsWith(QStringLiteral("Cc"), Qt::CaseInsensitive))
                << line.toStdString();
        }
        // CR and LF are taken out without a space in their place, so "Hi" and "Bcc:" run together,
        // as do "example" and "Injected".
        EXPECT_EQ(mail.header(QStringLiteral("Subject")), QStringLiteral("HiBcc: subject@victim.exampleInjected body"));
    }
    // An address that is no address never becomes the sender.
    EXPECT_EQ(parseMail(mails.at(0)).header(QStringLiteral("From")), kDestination);
    // With a valid address the visitor is the sender again. The name, cleaned in the same way,
    // stays inside the quotes of the display name.
    EXPECT_EQ(parseMail(mails.at(1)).header(QStringLiteral("From")),
              QStringLiteral("\"EveBcc: name@victim.example\" <eve@example.org>"));
}

// The visitor's name is only ever the display name of the one sender mailbox, as a
// mail program reads the header (Python's email package; its older parser, as the
// newer one of Debian's Python puts spaces between encoded words).
TEST(QMMailwellPHPServers, NameIsOneDisplayNameOrNone)
{
    // Six times 13 characters, less the last space, is 77 characters or 95 bytes in UTF-8. An
    // encoded word may be at most 75 characters long, so this name has to be split over several.
    const QString longName = QString::fromUtf8("Zo\u00eb \u00c5ngstr\u00f6m ").repeated(6).trimmed();
    // displayName is what a mail reader should show after decoding. It equals the typed name
    // except for blanks, where the mailbox has no display name.
    const struct {
        QString name;
        QString displayName;
    } cases[] = {
        {QStringLiteral("Support, \"Bank\" <security@bank.test>, x"), QStringLiteral("Support, \"Bank\" <security@bank.test>, x")},
        {QStringLiteral("say \"hi\" (c) ;:@"), QStringLiteral("say \"hi\" (c) ;:@")},
        {QString::fromUtf8("Zo\u00eb \u00c5ngstr\u00f6m, \"Bank\""), QString::fromUtf8("Zo\u00eb \u00c5ngstr\u00f6m, \"Bank\"")},
        {longName, longName},
        {QStringLiteral("   "), QString()},
        {QString(), QString()},
    };
    // The visitor's mailbox is in From for mode 0 and in Reply-To for mode 1, so the same names
    // are run through both headers.
    for (const qint64 mode : {0, 1}) {
        QMMailwellForm form = everyFieldForm();
        // The last case has no name at all. Were the field required, the form would come back and
        // no mail would be sent for it.
        form.fields[0].required = false;
        form.fromAddressChoice = mode;
        MailFormServer server(form);
        ASSERT_TRUE(server.isReady()) << server.log().toStdString();
        for (const auto &c : cases) {
            QList<std::pair<QString, QString>> fields = validPost();
            fields[0].second = c.name;
            EXPECT_EQ(server.post(fields).status, 302);
        }
        const QList<QByteArray> mails = server.mails();
        // One mail per case, six in all. The loop below pairs mail and case by index, so a missing
        // mail has to stop the test here.
        ASSERT_EQ(mails.size(), qsizetype(std::size(cases))) << server.log().toStdString();
        for (qsizetype i = 0; i < mails.size(); ++i) {
            SCOPED_TRACE(cases[i].name.toStdString());
            const char *header = mode == 0 ? "From" : "Reply-To";
            // The script reads the mail from standard input, splits the named header into
            // mailboxes, decodes their names and prints name and address pairs as JSON. A missing
            // header gives an empty list, which the size check below catches.
            const qmtest::ProcessResult read = qmtest::runPython(
                "import email, email.header, email.utils, json, sys\n"
                "message = email.message_from_bytes(sys.stdin.buffer.read())\n"
                "pairs = email.utils.getaddresses(message.get_all(sys.argv[1], []))\n"
                "print(json.dumps([[str(email.header.make_header(email.header.decode_header(n))), a] for n, a in pairs]))\n",
                {QString::fromLatin1(header)}, mails.at(i));
            ASSERT_EQ(read.exitCode, 0) << read.err.toStdString() << mails.at(i).toStdString();
            const QJsonArray addresses = QJsonDocument::fromJson(read.out).array();
            ASSERT_EQ(addresses.size(), 1) << mails.at(i).toStdString();
            EXPECT_EQ(addresses.at(0).toArray().at(0).toString(), cases[i].displayName) << mails.at(i).toStdString();
            EXPECT_EQ(addresses.at(0).toArray().at(1).toString(), QStringLiteral("ann@example.org"));
            // Every header line stays within the limit of a mail line.
            for (const QByteArray &line : mails.at(i).split('\n'))
                EXPECT_LE(line.size(), 998);
        }
    }
}

TEST(QMMailwellPHPServers, EmptyRequiredFieldKeepsEntries)
{
    MailFormServer server(everyFieldForm());
    ASSERT_TRUE(server.isReady()) << server.log().toStdString();
    // Every choice, with PHP's special characters, is chosen again when the form comes back.
    const QStringList choices{QStringLiteral("it's"), QStringLiteral("say \"hi\""), QStringLiteral("$5 {$x}"),
                              QStringLiteral("back\\slash")};
    // The submitted values, not the names shown: "Maybe" has no value of its own and stands for
    // itself.
    const QStringList radioValues{QStringLiteral("y'es"), QStringLiteral("n\\o $x"), QStringLiteral("Maybe")};
    // Four choices meet three radio values, so the index wraps round: the last round, i = 3, uses
    // radio value 3 % 3 = 0, "y'es" again.
    for (qsizetype i = 0; i < choices.size(); ++i) {
        QList<std::pair<QString, QString>> fields = validPost();
        fields[2].second = QString();  // the subject is required
        // Holds an ampersand, double quotes and angle brackets, all of which must come back as
        // entities in the input's value attribute.
        fields[0].second = QStringLiteral("Ann & \"Bob\" <b>");
        fields[4].second = choices.at(i);
        fields[5].second = radioValues.at(i % radioValues.size());
        // validPost() leaves the check box out, so it is added here to see it ticked again.
        fields.append({QStringLiteral("form_element4"), QStringLiteral("yes")});
        const Reply reply = server.post(fields);
        EXPECT_EQ(reply.status, 302) << reply.body.toStdString();

        const Reply page = server.page();
        EXPECT_TRUE(page.body.contains(QStringLiteral("Please fill out all required fields.<br />"))) << page.body.toStdString();
        // The required message contains the call as text, and the page must show it rather than
        // run it.
        EXPECT_TRUE(page.body.contains(QStringLiteral("system('id')")));
        EXPECT_TRUE(page.body.contains(QStringLiteral("value=\"Ann &amp; &quot;Bob&quot; &lt;b&gt;\"")));
        // PHP drops the line break that follows its closing tag.
        EXPECT_TRUE(page.body.contains(QStringLiteral(">\nLine one\nLine two</textarea>"))) << page.body.toStdString();
        EXPECT_TRUE(page.body.contains(QStringLiteral("<input checked=\"checked\" type=\"checkbox\"")));
        // Collects all the selected options, so that a second one is noticed as well as a missing
        // one. The pattern can stop at the next double quote because quotes inside a value are
        // written as entities.
        const QList<QRegularExpressionMatch> selected = [&] {
            QList<QRegularExpressionMatch> found;
            auto it = QRegularExpression(QStringLiteral("<option selected value=\"([^\"]*)\">")).globalMatch(page.body);
            while (it.hasNext())
                found.append(it.next());
            return found;
        }();
        ASSERT_EQ(selected.size(), 1) << choices.at(i).toStdString();
        // Works on a copy, as replace() changes the string in place. "it's" becomes "it&apos;s",
        // while the dollar sign and the backslash need no entity and stay as they are.
        const QString expectedAttribute = QString(choices.at(i))
                                              .replace(QLatin1Char('\''), QStringLiteral("&apos;"))
                                              .replace(QLatin1Char('"'), QStringLiteral("&quot;"));
        EXPECT_EQ(selected.first().captured(1), expectedAttribute);
        // Counted first, as the next check alone would still pass if several buttons were checked.
        EXPECT_EQ(page.body.count(QStringLiteral("<input checked=\"checked\" type=\"radio\"")), 1);
        const QString radioAttribute = QString(radioValues.at(i % radioValues.size())).replace(QLatin1Char('\''), QStringLiteral("&apos;"));
        EXPECT_TRUE(page.body.contains(QStringLiteral("<input checked=\"checked\" type=\"radio\" name=\"form_element6\" value=\"%1\"")
                                           .arg(radioAttribute)))
            << page.body.toStdString();
    }
    // Checked after the loop, so it covers all four posts.
    EXPECT_TRUE(server.mails().isEmpty());
}

TEST(QMMailwellPHPServers, RequiredAttachmentAndUpload)
{
    QMMailwellForm form = everyFieldForm();
    form.fields[7].required = true;
    MailFormServer server(form);
    ASSERT_TRUE(server.isReady()) << server.log().toStdString();

    // Without the file the form comes back; "0" counts as an entry.
    QList<std::pair<QString, QString>> fields = validPost();
    // PHP's empty() takes the string "0" for empty, so a required check built on it would refuse
    // this message. The mail sent further down shows that it was accepted.
    fields[3].second = QStringLiteral("0");
    // The mailer redirects whether it has sent a mail or not, so the status cannot tell the two
    // apart; the list of mails does.
    EXPECT_EQ(server.post(fields).status, 302);
    EXPECT_TRUE(server.mails().isEmpty());

    qmtest::TempDir dir;
    const QString upload = dir.file(QStringLiteral("notes.txt"));
    qmtest::writeFile(upload, QByteArray("attached text\n"));
    // The same entries as before, now with the file, so the missing attachment alone accounts for
    // the first refusal.
    EXPECT_EQ(server.post(fields, upload).status, 302);
    const QList<QByteArray> mails = server.mails();
    ASSERT_EQ(mails.size(), 1) << server.log().toStdString();
    const mailtest::Mail mail = parseMail(mails.first());
    // Just the fixed beginning of the boundary is compared; what follows it is left open.
    EXPECT_TRUE(mail.header(QStringLiteral("Content-Type")).startsWith(QStringLiteral("multipart/mixed; boundary=\"==Multipart_Boundary_x")))
        << mail.header(QStringLiteral("Content-Type")).toStdString();
    EXPECT_EQ(mail.header(QStringLiteral("MIME-Version")), QStringLiteral("1.0"));
    EXPECT_TRUE(mail.body.contains(QStringLiteral("Content-Type: text/plain; charset=\"utf-8\"\nContent-Transfer-Encoding: 8bit")));
    // The file name stands on a folded line, which is why the expected text has a space after the
    // line break.
    EXPECT_TRUE(mail.body.contains(QStringLiteral("Content-Type: text/plain;\n name=\"notes.txt\"\nContent-Transfer-Encoding: base64")));
    // The file's 14 bytes make 20 characters of Base64, short enough to stand on one line, so the
    // encoded text can be searched for in one piece.
    EXPECT_TRUE(mail.body.contains(QString::fromLatin1(QByteArray("attached text\n").toBase64())));
    EXPECT_TRUE(mail.body.contains(QStringLiteral("\nMessage {$x} 0\n")));
}
