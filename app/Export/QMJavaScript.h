#pragma once
// The script that hides an e-mail link from address harvesters: the link carries
// href "#" and this script, written right after it, puts the real href together
// from three-character pieces when the page loads.
//
// Pieces are cut by code points (never inside a surrogate pair) and escaped for a
// double-quoted script string, so any address keeps the script intact; an ASCII
// address without `"`, `\`, `<` or `&` is written as it is. The script is ASCII, so the
// page's conversion to entities and to its charset leaves it as it is.

#include <QString>
#include <QStringList>

namespace QMJavaScript {

// One line: `<script type="text/javascript">var _qmObsfuscatedHref0 = "...";...
// document.getElementById('<id>').href = _qmObsfuscatedHref;</script>`.
// `elementName` goes into a single-quoted script string and is escaped for it.
QString obsfuscatedHrefElementRewriterScriptWithHref(const QString &href, const QString &elementName);

}  // namespace QMJavaScript

namespace QuoteEscapes {

// Consecutive pieces of `length` code points each, the last one shorter; an empty
// text, or a length of 0, gives no pieces.
QStringList componentsOfLength(const QString &text, qsizetype length);
// Every `"` as "&quot;", then every `'` as a backslash and `'`.
QString stringWithQuotesEscapedWithBlackslashes(const QString &text);
// The text as the inside of a script string literal of either quote: `\`, both
// quotes, `<` (so "</script>" cannot end the element), `&`, line terminators and
// everything outside printable ASCII escaped.
QString stringEscapedForJavaScriptString(const QString &text);

}  // namespace QuoteEscapes
