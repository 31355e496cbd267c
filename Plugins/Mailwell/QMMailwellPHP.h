#pragma once
// The PHP a contact form exports: the form page, which shows the visitor's
// entries kept in the session, and "mailer.php", which checks and mails a post and
// sends the visitor back to the page.
//
// Both run on people's servers with visitors' input, on PHP 8. Author values
// enter PHP literals escaped for the literal, and only as ASCII: HTML as numeric
// character references, mail text and submitted values as "\x" byte escapes of
// the page charset, so the script is the same in every charset and a multi-byte
// character can never end a literal. A visitor's entry never starts a mail header
// line, and the visitor's address reaches a header only when it is valid.

#include "QMMailwellForm.h"

#include <QString>

// What one export of the page gives the two generators.
struct QMMailwellExportTexts {
    // The page charset ("utf-8", "iso-8859-1", ...).
    QString charset = QStringLiteral("utf-8");
    // Where the page's files (and so mailer.php) go, beside the page.
    QString filesFolderName = QStringLiteral("files");
    // The exported page's file name; the mailer sends the visitor back to it.
    QString pageFileName;
    // The three styled texts as HTML, their pictures in the files folder.
    QString headerHTML;
    QString footerHTML;
    QString sentMessageHTML;
    // The first line of the message for empty required fields.
    QString fillOutRequiredFields;
};

namespace QMMailwellPHP {

QString formPage(const QMMailwellForm &form, const QMMailwellExportTexts &texts);
QString mailerScript(const QMMailwellForm &form, const QMMailwellExportTexts &texts);

// The inside of a double-quoted PHP literal holding the text's bytes in `charset`
// (UTF-8 when iconv lacks it): a backslash before "\", `"` and "$", bytes outside
// printable ASCII as "\xNN".
QString doubleQuotedLiteralText(const QString &text, const QString &charset);
// The inside of a single-quoted PHP literal holding the HTML, every non-ASCII
// character as a numeric character reference.
QString singleQuotedHTMLText(const QString &html);
// The character set htmlspecialchars() is told for a page charset.
QString htmlspecialcharsCharset(const QString &pageCharset);

}  // namespace QMMailwellPHP
