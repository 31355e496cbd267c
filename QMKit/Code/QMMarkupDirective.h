#pragma once
// A markup directive: the dictionary the editor puts on a run to wrap it in
// markup of the author's choice ("name", "tag", "opentag", "closetag", "ptag",
// "cleartags"), as one entry of the "markup" list.

#include <QString>
#include <QVariantMap>

namespace QMMarkupDirective {

inline const QString kNameKey = QStringLiteral("name");
inline const QString kTagKey = QStringLiteral("tag");
inline const QString kOpenTagKey = QStringLiteral("opentag");
inline const QString kCloseTagKey = QStringLiteral("closetag");
inline const QString kPTagKey = QStringLiteral("ptag");
inline const QString kClearTagsKey = QStringLiteral("cleartags");

QString name(const QVariantMap &directive);
QString tag(const QVariantMap &directive);
bool cleartags(const QVariantMap &directive);

// "opentag" when present; else, with a "tag", "<tag>" followed by "<p>" when
// "ptag" is true; else the empty string.
QString openTag(const QVariantMap &directive);
// "closetag" when present; else, with a "tag", "</p>" when "ptag" is true
// followed by "</tag>"; else the empty string.
QString closeTag(const QVariantMap &directive);

}  // namespace QMMarkupDirective
