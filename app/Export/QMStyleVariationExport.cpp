/*
 * Collects what a page's style variation groups add to its export and writes their colours into
 * theme text. The colour map is built first, from the groups' colour members and the page's own
 * choices, and that map then drives the replacement, which edits the text in place. Both colour
 * steps raise an exception on a bad tag and name the theme in the reason. A null group list gives
 * empty results.
 */
#include "QMStyleVariationExport.h"

#include "QMExportStrings.h"

#include "FHHTMLColor.h"

#include "Platform/Error.h"

namespace QMStyleVariationExport {

namespace {

// Colour tags must begin with this. Keys are therefore at least seven characters long, and
// substituteColourTags still has a prefix to search for after dropping the last one.
const QString kColourPrefix = QStringLiteral("%colour");

// Puts a placeholder text where the name is empty, so that the error messages can still point at a
// member.
QString memberName(const QMStyleVariationMember &member)
{
    return member.name.isEmpty() ? QMExportStrings::localized("ColourTagHasNoName") : member.name;
}

}  // namespace

QVariantList styleVariationFiles(const QMStyleVariations *groups, const QSet<QString> &enabledPaths)
{
    QVariantList entries;
    if (!groups)
        return entries;
    for (const QMStyleVariationGroup &group : groups->groups()) {
        for (const auto &member : group.members) {
            if (enabledPaths.contains(member->path))
                entries.append(QVariantMap{{QStringLiteral("Type"), member->type},
                                           {QStringLiteral("Files"), member->files}});
        }
    }
    return entries;
}

QVariantMap styleVariationColours(const QMStyleVariations *groups, const QVariantMap &pageColours,
                                  const QString &themeName)
{
    QVariantMap colours;
    if (!groups)
        return colours;
    for (const QMStyleVariationGroup &group : groups->groups()) {
        for (const auto &member : group.members) {
            if (member->type.compare(QLatin1String("Colour"), Qt::CaseInsensitive) != 0)
                continue;
            // The tag is optional, so this check has to come before it is dereferenced below.
            if (!member->tag)
                throw platform::Exception(
                    QStringLiteral("Colour style has no tag"),
                    QMExportStrings::localized("ColourStyleHasNoTagFormat").arg(themeName, memberName(*member)));
            const QString &tag = *member->tag;
            if (!tag.startsWith(kColourPrefix))
                throw platform::Exception(QStringLiteral("Colour tag has an incorrect prefix"),
                                          QMExportStrings::localized("ColourTagHasNonColourPrefixFormat")
                                              .arg(themeName, memberName(*member), tag));
            // An invalid value means the page has no colour for this tag. Without a default
            // either, the tag is stored with an empty string, so it is still searched for in the
            // text.
            const QVariant own = pageColours.value(tag);
            colours.insert(tag, own.isValid() ? own : QVariant(member->defaultColour.value_or(QString())));
        }
    }
    return colours;
}

void substituteColourTags(const QVariantMap &colours, QString &text, const QString &themeName)
{
    for (auto it = colours.constBegin(); it != colours.constEnd(); ++it) {
        // Dropping the closing percent sign lets one search find the plain tag as well as one with
        // arithmetic before that sign: "%colourA%" is sought as "%colourA".
        const QString prefix = it.key().chopped(1);
        if (prefix.isEmpty())
            continue;
        // Earlier occurrences are gone once replaced, so each search goes on from the last.
        for (qsizetype from = 0;;) {
            const qsizetype start = text.indexOf(prefix, from);
            if (start < 0)
                break;
            const qsizetype end = text.indexOf(QLatin1Char('%'), start + 1);
            if (end < 0)
                throw platform::Exception(QStringLiteral("Colour tag has an incorrect prefix"),
                                          QMExportStrings::localized("HTMLHasNoMatchingPercentFormat").arg(themeName, prefix));
            // Both percent signs belong to the tag: with start 10 and end 18, nine characters are
            // taken, as in "%colourA%".
            const QString tagText = text.mid(start, end + 1 - start);
            const std::optional<QColor> colour = HTMLColor::colorWithColorTagString(tagText, colours);
            if (!colour)
                throw platform::Exception(QStringLiteral("Export Error"),
                                          QStringLiteral("The colour tag %1 of the theme %2 cannot be evaluated")
                                              .arg(tagText, themeName));
            const QString html = HTMLColor::htmlColorString(*colour);
            text.replace(start, tagText.size(), html);
            from = start + html.size();
        }
    }
}

}  // namespace QMStyleVariationExport
