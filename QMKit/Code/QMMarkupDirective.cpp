/*
 * Reads the fields of a directive dictionary and builds the text that opens and closes its markup;
 * a missing key reads as an empty string or false.
 */
#include "QMMarkupDirective.h"

namespace QMMarkupDirective {

QString name(const QVariantMap &directive)
{
    return directive.value(kNameKey).toString();
}

QString tag(const QVariantMap &directive)
{
    return directive.value(kTagKey).toString();
}

bool cleartags(const QVariantMap &directive)
{
    return directive.value(kClearTagsKey).toBool();
}

QString openTag(const QVariantMap &directive)
{
    // Presence decides, not content: an empty "opentag" gives an empty string even when "tag" is
    // set.
    if (directive.contains(kOpenTagKey))
        return directive.value(kOpenTagKey).toString();
    if (directive.contains(kTagKey)) {
        QString open = QLatin1Char('<') + tag(directive) + QLatin1Char('>');
        if (directive.value(kPTagKey).toBool())
            open += QLatin1String("<p>");
        return open;
    }
    return QString();
}

QString closeTag(const QVariantMap &directive)
{
    if (directive.contains(kCloseTagKey))
        return directive.value(kCloseTagKey).toString();
    if (directive.contains(kTagKey)) {
        // Mirrors openTag, so the paragraph that was opened last is closed first.
        const QString close = QLatin1String("</") + tag(directive) + QLatin1Char('>');
        return directive.value(kPTagKey).toBool() ? QLatin1String("</p>") + close : close;
    }
    return QString();
}

}  // namespace QMMarkupDirective
