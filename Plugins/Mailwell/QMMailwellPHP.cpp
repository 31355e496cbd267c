/*
 * Turns a contact form into two pieces of PHP text: the form page's fragment and the mailer script
 * it posts to. The two work as a pair through the visitor's session, where the mailer puts the
 * entries and a result message before redirecting back, and where the page reads them to refill
 * its controls and show the message. Both number the entries by field position, as form_element0
 * and upwards, so they must be generated from the same field list. The helpers at the top and the
 * public quoting functions fit the author's texts into PHP literals, HTML and URLs.
 */
#include "QMMailwellPHP.h"

#include "Platform/Log.h"
#include "QMStringUtilities.h"

#include <QUrl>
#include <algorithm>

namespace {

using QMStringUtilities::stringEscapedForHTMLAttribute;

// Puts the index in place of each "%i", however often it occurs, so one template can name the same
// entry several times. With index 2, "form_element%i" becomes "form_element2".
QString field(const char *format, qsizetype index)
{
    return QString::fromLatin1(format).replace(QStringLiteral("%i"), QString::number(index));
}

// The label and choice escaping of the form page: the author's markup stays.
QString labelText(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return escaped;
}

// The result is pure ASCII and so reads the same in any ASCII-based page charset. Going through
// UCS-4 joins surrogate pairs: U+00E9 gives "&#233;" and U+1F600 gives the single reference
// "&#128512;".
QString nonASCIIAsReferences(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const char32_t codePoint : text.toUcs4()) {
        if (codePoint < 0x80)
            result.append(QChar(char16_t(codePoint)));
        else
            result.append(QStringLiteral("&#%1;").arg(quint32(codePoint)));
    }
    return result;
}

// Page charsets are names like "utf-8" or "iso-8859-1"; anything else is not
// written into a script.
QString safeCharset(const QString &charset)
{
    for (const QChar c : charset) {
        // The test for ASCII is needed because isLetterOrNumber also accepts letters of other
        // scripts. One unfit character rejects the whole name.
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('-') && c != QLatin1Char('_')
            && c != QLatin1Char('.') && c != QLatin1Char(':'))
            return QStringLiteral("utf-8");
    }
    return charset.isEmpty() ? QStringLiteral("utf-8") : charset;
}

// "$form_element<i>" for a field index text that names a field, else an empty literal.
QString entryVariable(const QString &indexText, qsizetype count)
{
    bool ok = false;
    const qlonglong index = indexText.trimmed().toLongLong(&ok);
    // A failed conversion returns 0, so without the flag a blank index would name the first field.
    // With three fields, "2" gives "$form_element2" and "3" gives the empty literal, which keeps
    // the PHP around it valid.
    if (!ok || index < 0 || index >= count)
        return QStringLiteral("''");
    return QStringLiteral("$form_element%1").arg(index);
}

bool isIndex(const QString &indexText, qsizetype index)
{
    bool ok = false;
    // The comparison runs first so that the flag is set by the time it is read. Text that is not a
    // number converts to 0 and would otherwise match field 0.
    return indexText.trimmed().toLongLong(&ok) == index && ok;
}

// A file or folder name as one URL path segment.
QString pathSegment(const QString &name)
{
    // A slash is encoded, which keeps the name to one segment, while the listed marks stay
    // readable. "contact us.php" becomes "contact%20us.php".
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "!$&'()*+,;=:@~"));
}

// The redirect target: the page file name as a URL path segment.
QString locationOfPage(const QMMailwellExportTexts &texts)
{
    // Percent-encoding leaves ASCII only, so the charset argument has no effect here. The quoting
    // is still needed because "$" stays unencoded in the segment and would start a variable inside
    // the PHP string.
    return QMMailwellPHP::doubleQuotedLiteralText(pathSegment(texts.pageFileName), QStringLiteral("us-ascii"));
}


// A PCRE pattern matching one whole character of text in the charset (a charset
// whose characters cannot be told apart here matches the whole text).
QString characterPattern(const QString &charset)
{
    const QString name = charset.toLower();
    // The "u" modifier makes PHP refuse text that is not valid UTF-8; the mailer then leaves the
    // name out of the header.
    if (name == QLatin1String("utf-8"))
        return QStringLiteral("/./su");
    // The two-byte alternative stands first, since the single-byte one would also match a lead
    // byte and split the character.
    if (name == QLatin1String("shift_jis"))
        return QStringLiteral(R"(/[\x81-\x9F\xE0-\xFC][\x40-\xFC]|[\x00-\xFF]/s)");
    if (name == QLatin1String("big5"))
        return QStringLiteral(R"(/[\x81-\xFE][\x40-\xFE]|[\x00-\xFF]/s)");
    // The meaning of a byte depends on escape sequences before it, so the text is kept in one
    // piece.
    if (name == QLatin1String("iso-2022-kr"))
        return QStringLiteral(R"(/[\x00-\xFF]+/s)");
    return QStringLiteral(R"(/[\x00-\xFF]/s)");
}

// The most bytes of text one encoded word "=?<charset>?B?...?=" holds within 75 characters.
int encodedWordBytes(const QString &charset)
{
    // The marks around charset and text take 7 characters, and base64 turns 3 bytes into 4
    // characters. For "utf-8": 75 - 5 - 7 = 63, which holds 15 whole groups, or 45 bytes. A very
    // long charset name still gets one group of 3 bytes.
    return std::max<int>(1, int(75 - charset.size() - 7) / 4) * 3;
}

}  // namespace

namespace QMMailwellPHP {

// Builds the inside of a PHP double-quoted string, without the quotes. Text outside ASCII is first
// converted to the page charset, or to UTF-8 if that yields nothing, and its bytes are written as
// escapes, so the script itself stays ASCII.
QString doubleQuotedLiteralText(const QString &text, const QString &charset)
{
    QByteArray bytes;
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        bytes = text.toLatin1();
    } else {
        // Stateful charsets start every conversion with their designator, so plain
        // ASCII (above) never goes through iconv.
        const QByteArray name = safeCharset(charset).toLatin1();
        bytes = QMStringUtilities::dataUsingHTMLEscapesWithCharset(text, name.constData()).value_or(text.toUtf8());
    }
    QString result;
    result.reserve(bytes.size());
    for (const char byte : bytes) {
        // Plain char may be signed; without the cast a byte from 0x80 up would turn negative and
        // print as a long hex number.
        const auto c = static_cast<unsigned char>(byte);
        // These three have a meaning inside PHP double quotes. "Cost $5" becomes "Cost \$5", so
        // PHP does not look for a variable.
        if (c == '\\' || c == '"' || c == '$') {
            result.append(QLatin1Char('\\'));
            result.append(QLatin1Char(char(c)));
        } else if (c >= 0x20 && c < 0x7F) {
            result.append(QLatin1Char(char(c)));
        } else {
            // Two digits are needed because PHP reads up to two after "\x": a newline written as
            // "\xa" before the letter "b" would be read as the byte 0xAB.
            result.append(QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')));
        }
    }
    return result;
}

QString singleQuotedHTMLText(const QString &html)
{
    // Non-ASCII characters become references first, so the text is already ASCII when it is quoted
    // for PHP.
    return QMStringUtilities::stringEscapedForInclusionInSingleQuotedPHPString(nonASCIIAsReferences(html));
}

QString htmlspecialcharsCharset(const QString &pageCharset)
{
    const QString lower = pageCharset.toLower();
    if (lower == QLatin1String("utf-8"))
        return QStringLiteral("UTF-8");
    if (lower == QLatin1String("big5"))
        return QStringLiteral("BIG5");
    if (lower == QLatin1String("shift_jis"))
        return QStringLiteral("Shift_JIS");
    // Other charsets are named as a single-byte one. The characters that htmlspecialchars replaces
    // are ASCII, so a page in iso-8859-2 is served by this name as well.
    return QStringLiteral("ISO-8859-1");
}

// Builds the fragment from top to bottom: session defaults, message or header text, the controls
// in field order, the buttons and the footer. It reads $_SESSION without opening the session, so
// the page that holds it must have started one beforehand.
QString formPage(const QMMailwellForm &form, const QMMailwellExportTexts &texts)
{
    const qsizetype count = form.fields.size();
    const QString entryCharset = htmlspecialcharsCharset(texts.charset);
    // Quotes are escaped because the entry may sit inside an attribute. ENT_SUBSTITUTE keeps the
    // rest of an entry that has a malformed byte; without it PHP would return an empty string.
    const auto sessionEntry = [&](qsizetype i) {
        return QStringLiteral("<?php echo htmlspecialchars($_SESSION['form_element%1'], ENT_QUOTES | ENT_SUBSTITUTE, '%2'); ?>")
            .arg(i)
            .arg(entryCharset);
    };
    // Choices are compared in PHP with what the browser posted, byte for byte, so they are written
    // in the page charset. On a utf-8 page "é" becomes "\xc3\xa9".
    const auto literal = [&](const QString &text) { return doubleQuotedLiteralText(text, texts.charset); };

    QString page;
    // On a first visit the session has none of these keys, and the defaults keep the reads below
    // from touching undefined entries.
    page += QStringLiteral("<?php\nif(!array_key_exists('formMessage', $_SESSION))\n$_SESSION['formMessage'] = \"\";\n");
    for (qsizetype i = 0; i < count; ++i)
        page += field("if(!array_key_exists('form_element%i', $_SESSION))\n$_SESSION['form_element%i'] = \"\";\n", i);
    page += QStringLiteral("?>");

    page += QStringLiteral("<div class=\"message-text\">\n");
    // The header text shows until the mailer has left a message, which then takes its place.
    page += QStringLiteral("<?php\nif (!$_SESSION['formMessage']) { \necho '%1';\n} else {\n echo $_SESSION['formMessage'];\n }\n ?>\n")
                .arg(singleQuotedHTMLText(texts.headerHTML));
    page += QStringLiteral("</div>");
    page += QStringLiteral("<br />\n\n");

    // The mailer lies in the page's files folder, which is why its redirects begin with "../". The
    // multipart encoding is what lets file fields send their contents.
    page += QStringLiteral("\n<form action=\"./%1/mailer.php\" method=\"post\" enctype=\"multipart/form-data\">\n")
                .arg(stringEscapedForHTMLAttribute(pathSegment(texts.filesFolderName)));

    const QString marker = QMStringUtilities::convertToEntities(form.requiredSymbol);
    for (qsizetype i = 0; i < count; ++i) {
        const QMMailwellField &entry = form.fields.at(i);
        const QString label = labelText(entry.label);
        const QString required = entry.required ? marker : QString();
        const QString labelLine = QStringLiteral("<label>%1</label> %2<br />").arg(label, required);
        switch (entry.type) {
        case QMMailwellTextField:
            page += labelLine;
            page += QStringLiteral("<input class=\"form-input-field\" type=\"text\" value=\"%1\" name=\"form_element%2\" size=\"40\" />")
                        .arg(sessionEntry(i), QString::number(i));
            page += QStringLiteral("<br />");
            break;
        case QMMailwellTextArea:
            page += labelLine;
            // Neither newline becomes part of the entry: browsers drop the one right after the
            // opening tag, and PHP swallows the one right after its closing mark.
            page += QStringLiteral("<textarea class=\"form-input-field\" name=\"form_element%1\" rows=\"8\" cols=\"38\">\n%2\n</textarea>")
                        .arg(i)
                        .arg(sessionEntry(i));
            page += QStringLiteral("<br />");
            break;
        // An unticked box posts nothing and the mailer stores an empty string for it, so comparing
        // with "yes" restores both states.
        case QMMailwellCheckBox:
            page += QStringLiteral("<label>%1</label> %2").arg(label, required);
            page += field("<input <?php if ($_SESSION['form_element%i'] == \"yes\") { echo 'checked=\"checked\"'; } ?> "
                          "type=\"checkbox\" name=\"form_element%i\" value=\"yes\"/><br />",
                          i);
            break;
        case QMMailwellPopupMenu:
            page += labelLine;
            page += field("<select name=\"form_element%i\">", i);
            // The texts go into one arg call together. Chained calls would search the text already
            // inserted, and a choice named "%1 off" would take up the next argument.
            for (const QMMailwellChoice &choice : entry.choices) {
                // The browser submits the decoded name, which the session then holds.
                page += QStringLiteral("<option <?php if ($_SESSION['form_element%1'] == \"%2\") { echo \"selected\"; } ?> "
                                       "value=\"%3\">%4</option>")
                            .arg(QString::number(i), literal(choice.name), stringEscapedForHTMLAttribute(choice.name),
                                 labelText(choice.name));
            }
            page += QStringLiteral("</select><br />");
            break;
        case QMMailwellRadioButtons:
            page += labelLine;
            for (const QMMailwellChoice &choice : entry.choices) {
                const QString value = choice.submittedValue();
                // The buttons share one name, which makes them a group. The stored entry is
                // compared with the submitted value while the label shows the name, so a choice
                // "Red" with value "r" is restored by "r".
                page += QStringLiteral("<input <?php if ($_SESSION['form_element%1'] == \"%2\") { echo 'checked=\"checked\"'; } ?> "
                                       "type=\"radio\" name=\"form_element%1\" value=\"%3\" /><label>%4</label><br />\n")
                            .arg(QString::number(i), literal(value), stringEscapedForHTMLAttribute(value),
                                 labelText(choice.name));
            }
            break;
        // No earlier entry is offered, since a browser does not let a page preset a file field.
        case QMMailwellAttachment:
            page += labelLine;
            page += field("<input type=\"file\" name=\"form_element%i\" /><br />", i);
            break;
        // An unknown type code draws no control but keeps its number, so the fields after it still
        // match the mailer.
        default:
            break;
        }
        page += QStringLiteral("<br />");
    }

    page += QStringLiteral("<input class=\"form-input-button\" type=\"reset\" name=\"resetButton\" value=\"%1\" />\n")
                .arg(stringEscapedForHTMLAttribute(form.resetTitle));
    page += QStringLiteral("<input class=\"form-input-button\" type=\"submit\" name=\"submitButton\" value=\"%1\" />\n\n")
                .arg(stringEscapedForHTMLAttribute(form.submitTitle));
    page += QStringLiteral("</form>\n");
    // Runs after the controls are filled, so the message and the old entries are shown once and a
    // later visit starts blank.
    page += QStringLiteral("\n<?php session_destroy(); ?>\n");

    // The plain text decides, so the markup of an otherwise empty footer does not produce a block.
    if (!form.footerText.string().isEmpty())
        page += QStringLiteral("<?php\necho '%1';\n?>\n").arg(singleQuotedHTMLText(texts.footerHTML));
    return page;
}

// Builds the script in the order it runs: store the entries, copy them to variables, check the
// required ones, take the upload, compose sender, subject, body and headers, send, then redirect.
// Later steps use PHP variables set by earlier ones, so the blocks cannot be reordered freely.
QString mailerScript(const QMMailwellForm &form, const QMMailwellExportTexts &texts)
{
    const qsizetype count = form.fields.size();
    // The charset name goes unquoted into patterns and mail headers below, so the restricted form
    // is used throughout the script.
    const QString charset = safeCharset(texts.charset);
    const QString location = locationOfPage(texts);
    const QString name = entryVariable(form.useElementForName, count);
    const QString email = entryVariable(form.useElementForEmail, count);
    const QString subject = entryVariable(form.useElementForSubject, count);
    bool hasAttachment = false;
    QStringList required;
    for (qsizetype i = 0; i < count; ++i) {
        const QMMailwellField &entry = form.fields.at(i);
        hasAttachment = hasAttachment || entry.type == QMMailwellAttachment;
        if (!entry.required)
            continue;
        // Uploads never reach the session; "0" is an entry like any other.
        if (entry.type == QMMailwellAttachment)
            required.append(field("!(isset($_FILES['form_element%i']) && $_FILES['form_element%i']['error'] === UPLOAD_ERR_OK)", i));
        else
            required.append(field("$_SESSION['form_element%i'] === ''", i));
    }

    QString script;
    script += QStringLiteral("<?php\nsession_start();\n");
    script += QStringLiteral("$tmp_name = '';\n");
    // Only strings are kept: a missing entry (an unchecked box) is empty, and an
    // entry posted as an array is dropped.
    for (qsizetype i = 0; i < count; ++i)
        script += field("$_SESSION['form_element%i'] = (isset($_POST['form_element%i']) && is_string($_POST['form_element%i'])) "
                        "? $_POST['form_element%i'] : '';\n",
                        i);
    for (qsizetype i = 0; i < count; ++i) {
        // Name, address and subject end up in mail headers, where a line break would end the
        // header, so these entries lose their CR and LF. Other entries, such as a text area, keep
        // their lines for the body.
        if (isIndex(form.useElementForName, i) || isIndex(form.useElementForEmail, i) || isIndex(form.useElementForSubject, i)) {
            script += field("$form_element%i = preg_replace(\"/\\r/\", \"\", $_SESSION['form_element%i']);\n", i);
            // Works on the result of the first replacement, not on the session entry, or the CR
            // characters would come back.
            script += field("$form_element%i = preg_replace(\"/\\n/\", \"\", $form_element%i);\n", i);
        } else {
            script += field("$form_element%i = $_SESSION['form_element%i'];\n", i);
        }
    }

    // Opens an if/else around the rest of the script. Its last brace is written near the end under
    // this same condition, and the two must stay paired.
    if (!required.isEmpty()) {
        script += QStringLiteral("if(") + required.join(QStringLiteral(" || ")) + QStringLiteral(") {\n");
        const QString message = nonASCIIAsReferences(texts.fillOutRequiredFields) + QStringLiteral("<br />")
            + nonASCIIAsReferences(QMStringUtilities::convertToEntities(form.requiredMessage));
        script += QStringLiteral("$_SESSION['formMessage'] = \"\t\t%1\\n\";\n").arg(doubleQuotedLiteralText(message, charset));
        // Leaving here keeps the entries in the session, so the form comes back with what the
        // visitor typed.
        script += QStringLiteral("Header(\"Location:../%1\");\nexit();\n").arg(location);
        script += QStringLiteral("} else {\n");
    }

    // Defaults for a request that carries no file part, as the part headers below read the type
    // and name.
    if (hasAttachment)
        script += QStringLiteral("$type = '';\n$name = '';\n$size = 0;\n");
    for (qsizetype i = 0; i < count; ++i) {
        if (form.fields.at(i).type != QMMailwellAttachment)
            continue;
        script += QStringLiteral("\n$mime_boundary=\"==Multipart_Boundary_x\".md5(mt_rand()).\"x\";\n\n");
        // Requiring a string passes over a field posted as an array of files.
        script += field("if (isset($_FILES['form_element%i']['tmp_name']) && is_string($_FILES['form_element%i']['tmp_name'])) {\n", i);
        script += field("$tmp_name = $_FILES['form_element%i']['tmp_name'];\n", i);
        script += field("$type = $_FILES['form_element%i']['type'];\n", i);
        script += field("$name = $_FILES['form_element%i']['name'];\n", i);
        script += field("$size = $_FILES['form_element%i']['size'];\n", i);
        script += QStringLiteral("}\n\n");
    }
    if (hasAttachment) {
        // Both go into the attachment's part headers: one line each, and the name
        // inside its quotes.
        script += QStringLiteral("$type = str_replace(array(\"\\r\", \"\\n\"), '', $type);\n");
        script += QStringLiteral("$name = str_replace(array(\"\\r\", \"\\n\", '\"', '\\\\'), '', $name);\n\n");
    }

    // In the script $email is the destination, while the C++ variable email names the visitor's
    // address entry. A destination that is not an address becomes null, which the isset test
    // before sending turns into the error message.
    script += QStringLiteral("$email=\"%1\";\n\n").arg(doubleQuotedLiteralText(form.sendTo, charset));
    script += QStringLiteral("if (!filter_var($email, FILTER_VALIDATE_EMAIL)) {\n");
    script += QStringLiteral("$email = null;\n");
    script += QStringLiteral("}\n\n");

    // The name is only ever the display name of the one mailbox: a quoted string,
    // or encoded words (whole characters of the page charset, folded as a header
    // is) when it is not printable ASCII; left out when blank or not text of the
    // charset. Core PHP only: servers may lack iconv and mbstring.
    script += QStringLiteral(R"($from_name = trim(stripslashes(%1));
$from_address = stripslashes(%2);
$from = $from_address;
if ($from_name === '') {
} elseif (!preg_match('/[^\x20-\x7E]/', $from_name)) {
$from = '"'.addcslashes($from_name, '"\\').'" <'.$from_address.'>';
} elseif (preg_match_all('%3', $from_name, $characters) && implode('', $characters[0]) === $from_name) {
$words = array('');
foreach ($characters[0] as $character) {
if ($words[count($words) - 1] !== '' && strlen($words[count($words) - 1]) + strlen($character) > %4) {
$words[] = '';
}
$words[count($words) - 1] .= $character;
}
$from = '';
foreach ($words as $word) {
$from .= ($from === '' ? '' : "\n ").'=?%5?B?'.base64_encode($word).'?=';
}
$from .= ' <'.$from_address.'>';
}
)")
                  .arg(name, email, characterPattern(charset), QString::number(encodedWordBytes(charset)), charset);
    // Without a usable subject index this assigns the empty literal.
    script += QStringLiteral("$subject= %1;").arg(subject);
    QString message;
    // The label's own "$" is escaped but the variable's is not, so PHP fills in the entry. Label
    // "City" at index 1 gives "\nCity $form_element1\n", where the backslash also ends the
    // variable name.
    for (qsizetype i = 0; i < count; ++i)
        message += QStringLiteral("\\n%1 $form_element%2\\n").arg(doubleQuotedLiteralText(form.fields.at(i).label, charset), QString::number(i));
    script += QStringLiteral("$message = \"%1\";\n").arg(message);
    // A subject within printable ASCII goes out as typed; otherwise it is wrapped as one base64
    // word that names the page charset.
    script += QStringLiteral("if (preg_match('/[^\\x20-\\x7E]/', $subject)) {\n$subject = '=?%1?B?'.base64_encode($subject).'?=';\n}\n")
                  .arg(charset);

    // The visitor's address reaches a header only when it is one.
    const QString visitorIsValid = QStringLiteral("filter_var(stripslashes(%1), FILTER_VALIDATE_EMAIL)").arg(email);
    qint64 mode = form.fromAddressChoice;
    // Readers of the form accept any number as the mode, so this is where it is narrowed: 7 is
    // logged and treated as 0.
    if (mode != 0 && mode != 1) {
        platform::log(QStringLiteral("_fromAddressChoice is %1?").arg(mode));
        mode = 0;
    }
    if (mode == 0) {
        // With no valid visitor address, or no address field chosen, the destination becomes the
        // sender, so the mail still has a From line. This also starts $headers, which later lines
        // append to.
        script += QStringLiteral("if (%1) {\n$headers=\"From: $from\\n\";\n} else {\n$headers=\"From: $email\\n\";\n}\n").arg(visitorIsValid);
    } else {
        script += QStringLiteral("$headers=\"From: $email\\n\";");
        // Without a valid address the reply line is simply left out.
        script += QStringLiteral("if (%1) {\n$headers .= \"Reply-To: $from\\n\";\n}\n").arg(visitorIsValid);
    }

    // The file name starts as an empty string, for which file_exists is false, so a form without
    // an upload takes the plain-text branch at the end.
    script += QStringLiteral("if (file_exists($tmp_name)){\n");
    script += QStringLiteral("$data = '';\n");
    script += QStringLiteral("if(is_uploaded_file($tmp_name)){\n");
    script += QStringLiteral("$file = fopen($tmp_name,'rb');\n");
    script += QStringLiteral("$data = fread($file,filesize($tmp_name));\n");
    script += QStringLiteral("fclose($file);\n");
    // Base64 lets binary data travel as text, and chunk_split breaks it into short lines for mail.
    script += QStringLiteral("$data = chunk_split(base64_encode($data));\n");
    script += QStringLiteral("\n}\n\n");
    script += QStringLiteral("$headers .= \"MIME-Version: 1.0\\n\" .\n\"Content-Type: multipart/mixed;\\n\";\n");
    script += QStringLiteral("$headers .= \" boundary=\\\"{$mime_boundary}\\\"\";\n\n");
    // PHP evaluates the right side first, so the $message inside it is still the typed text, which
    // becomes the first part of the new body.
    script += QStringLiteral("$message = \"This is a multi-part message in MIME format.\\n\\n\" .\n");
    script += QStringLiteral("\"--{$mime_boundary}\\n\" .\n");
    script += QStringLiteral("\"Content-Type: text/plain; charset=\\\"%1\\\"\\n\" .\n").arg(charset);
    script += QStringLiteral("\"Content-Transfer-Encoding: 8bit\\n\\n\" .\n");
    script += QStringLiteral("$message . \"\\n\\n\"; \n\n");
    script += QStringLiteral("$message .= \"--{$mime_boundary}\\n\" .\n");
    script += QStringLiteral("\"Content-Type: {$type};\\n\" .\n");
    // The leading space makes this a continuation of the Content-Type line above it.
    script += QStringLiteral("\" name=\\\"{$name}\\\"\\n\" .\n");
    script += QStringLiteral("\"Content-Transfer-Encoding: base64\\n\\n\" .\n");
    script += QStringLiteral("$data . \"\\n\\n\" .\n");
    // The two dashes after the boundary mark the end of the last part.
    script += QStringLiteral("\"--{$mime_boundary}--\\n\"; \n");
    script += QStringLiteral("} else {\n");
    script += QStringLiteral("$headers .= \"MIME-Version: 1.0\\nContent-Type: text/plain; charset=\\\"%1\\\"\\nContent-Transfer-Encoding: 8bit\\n\";\n")
                  .arg(charset);
    script += QStringLiteral("}\n\n");

    // The body and headers are already built from copies, so the session entries can go. They are
    // removed before the result is known, and the form comes back empty after a failed send too.
    for (qsizetype i = 0; i < count; ++i)
        script += field("unset($_SESSION['form_element%i']);\n", i);

    // The @ keeps a warning from mail out of the output, which would otherwise get in the way of
    // the redirect header below.
    script += QStringLiteral("if (isset($email) && @mail($email, $subject, $message, $headers)) {");
    script += QStringLiteral("$_SESSION[\"formMessage\"] = \"\t\t\".'%1'.\"\n\";\n").arg(singleQuotedHTMLText(texts.sentMessageHTML));
    script += QStringLiteral("header(\"Location: ../%1\");\n").arg(location);
    script += QStringLiteral("} else {\n");
    script += QStringLiteral("$_SESSION[\"formMessage\"] = \"I'm sorry, there seems to have been an error trying to send your email. "
                             "Please try again.\";\n");
    script += QStringLiteral("header(\"Location: ../%1\");\n").arg(location);
    // Closes the else branch of the required-field check; without required fields there is no such
    // branch and the brace would be one too many.
    if (!required.isEmpty())
        script += QStringLiteral("}\n");
    script += QStringLiteral("}\n?>\n");
    return script;
}

}  // namespace QMMailwellPHP
