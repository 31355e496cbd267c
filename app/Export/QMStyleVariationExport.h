#pragma once
// What a page's style variations add to its export: the extra style sheets and
// scripts of the members the page has enabled, the page's colour for every colour
// tag of the theme, and the theme text with its colour tags replaced.

#include "QMStyleVariations.h"

#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace QMStyleVariationExport {

// {"Type", "Files"} of every enabled member, in group and member order.
QVariantList styleVariationFiles(const QMStyleVariations *groups, const QSet<QString> &enabledPaths);

// Tag -> "#RRGGBB" for every colour member, enabled or not: the page's colour for
// the tag, else the member's default. Raises "Colour style has no tag" or
// "Colour tag has an incorrect prefix" for a member that lacks or misnames its tag.
QVariantMap styleVariationColours(const QMStyleVariations *groups, const QVariantMap &pageColours,
                                  const QString &themeName);

// Replaces every form of every tag of `colours` (plain, or with arithmetic) in
// `text` by its colour. Raises "Colour tag has an incorrect prefix" for a tag
// without its closing "%", and "Export Error" for a tag that does not evaluate.
void substituteColourTags(const QVariantMap &colours, QString &text, const QString &themeName);

}  // namespace QMStyleVariationExport
