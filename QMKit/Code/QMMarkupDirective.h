#pragma once
// A markup directive: the dictionary the editor puts on a run to wrap it in
// markup of the author's choice ("name", "tag", "opentag", "closetag", "ptag",
// "cleartags"), as one entry of the "markup" list.

#include "Platform/Export.h"
#include <QString>
#include <QVariantMap>

namespace QMMarkupDirective {

inline const QString kNameKey = QStringLiteral("name");
inline const QString kTagKey = QStringLiteral("tag");
inline const QString kOpenTagKey = QStringLiteral("opentag");
inline const QString kCloseTagKey = QStringLiteral("closetag");
inline const QString kPTagKey = QStringLiteral("ptag");
inline const QString kClearTagsKey = QStringLiteral("cleartags");

TESSARINE_EXPORT QString name(const QVariantMap &directive);
TESSARINE_EXPORT QString tag(const QVariantMap &directive);
TESSARINE_EXPORT bool cleartags(const QVariantMap &directive);

// "opentag" when present; else, with a "tag", "<tag>" followed by "<p>" when
// "ptag" is true; else the empty string.
TESSARINE_EXPORT QString openTag(const QVariantMap &directive);
// "closetag" when present; else, with a "tag", "</p>" when "ptag" is true
// followed by "</tag>"; else the empty string.
TESSARINE_EXPORT QString closeTag(const QVariantMap &directive);

}  // namespace QMMarkupDirective
