#pragma once
// HTML colour strings ("#" and six hexadecimal digits) and the colour tags of theme
// style variations.

#include "Platform/Export.h"
#include <QColor>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace HTMLColor {

// "#RRGGBB" in either case (each pair may also be one digit; text after the third
// pair is ignored). Each component is its number / 255, alpha 1. None for any other
// text.
TESSARINE_EXPORT std::optional<QColor> colorWithHTMLColorString(const QString &string);

// "#RRGGBB" in upper case: each RGB component times 255, truncated toward zero
// (0.5 gives 7F). Alpha is dropped. Empty for an invalid colour.
TESSARINE_EXPORT QString htmlColorString(const QColor &color);

// Evaluates a colour tag against a map from tags ("%name%") to HTML colour strings:
//   "%name%"                 the map's colour for the tag;
//   "%name <op> <operand>%"  op "+", "-" or "*" applied per channel to the map's
//                            colour and clamped to 0..1, where the operand is an HTML
//                            colour, a number for all three channels, and/or up to
//                            three channel settings "r(0.2) g(0.1) b(0)" (a later one
//                            for the same channel wins).
// None for a malformed tag, an operator without operand, and a name that the map lacks
// or whose value is no HTML colour.
TESSARINE_EXPORT std::optional<QColor> colorWithColorTagString(const QString &tag, const QVariantMap &colorTagMap);

}  // namespace HTMLColor
