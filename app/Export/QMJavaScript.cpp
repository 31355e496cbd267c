/*
 * Builds an inline script that sets a link's href from short string literals. The href is cut
 * first and each piece escaped afterwards, so no escape sequence is split between two literals.
 */
#include "QMJavaScript.h"

#include "QMStringUtilities.h"

namespace QuoteEscapes {

QStringList componentsOfLength(const QString &text, qsizetype length)
{
    QStringList pieces;
    if (length <= 0)
        return pieces;
    qsizetype start = 0;
    qsizetype counted = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Steps over the low half, so a pair counts once; a lone surrogate counts as one by
        // itself.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        if (++counted == length) {
            pieces.append(text.mid(start, i + 1 - start));
            start = i + 1;
            counted = 0;
        }
    }
    // With length 3, "abcdefg" gives "abc", "def" and this rest "g"; "abcdef" leaves nothing, so
    // no empty piece is added.
    if (start < text.size())
        pieces.append(text.mid(start));
    return pieces;
}

QString stringWithQuotesEscapedWithBlackslashes(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return out;
}

QString stringEscapedForJavaScriptString(const QString &text)
{
    // A bare "&" would start a reference where the page is read as XML.
    return QMStringUtilities::stringEscapedForJavaScriptString(text).replace(QLatin1Char('&'), QLatin1String("\\x26"));
}

}  // namespace QuoteEscapes

namespace QMJavaScript {

QString obsfuscatedHrefElementRewriterScriptWithHref(const QString &href, const QString &elementName)
{
    static const QString prefix = QStringLiteral("_qmObsfuscatedHref");
    const QStringList pieces = QuoteEscapes::componentsOfLength(href, 3);
    QString declarations;
    QStringList names;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString name = prefix + QString::number(i);
        // Both arguments go into one arg() call, which fills the markers in a single pass: a "%20"
        // in the href is not taken for a marker.
        declarations += QStringLiteral("var %1 = \"%2\";").arg(name, QuoteEscapes::stringEscapedForJavaScriptString(pieces[i]));
        names.append(name);
    }
    // An empty href has no pieces, so `""` keeps the declaration valid script.
    declarations += QStringLiteral("var %1 = %2;").arg(prefix, names.isEmpty() ? QStringLiteral("\"\"") : names.join(QLatin1Char('+')));
    return QStringLiteral("<script type=\"text/javascript\">%1 document.getElementById('%2').href = %3;</script>")
        .arg(declarations, QuoteEscapes::stringEscapedForJavaScriptString(elementName), prefix);
}

}  // namespace QMJavaScript
