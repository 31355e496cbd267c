#pragma once
// Style variations of a theme: ordered groups of optional style sheets, scripts and
// colours that a page or the whole site switches on.
//
// `Theme.plist` declares them as {"QMStyleGroups": [group...]}; a group is a
// dictionary with "GroupName", "GroupDisplayName", "GroupSelectionLimit" (1: exactly
// one member on, radio buttons; else check boxes) and "GroupMembers"; a member has
// "Name", "DisplayName", "Enabled", "Type", "Files", "Tag" and "DefaultColour".
// A member's path is "<GroupName>.<Name>"; pages store sets of paths.
//
// The groups are built once per setup of a theme and never change afterwards, so
// the exporter may read them from any thread. Members are objects: a member is
// known by identity (variationPathForMember), and an equal copy is another member.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

struct QMStyleVariationMember {
    QVariantMap dictionary;  // as the theme wrote it (after the repair below)
    QString name;
    QString displayName;  // for the current language, else the name
    bool enabled = false;
    QString type;        // "Stylesheet", "Javascript", "Colour"
    QStringList files;   // relative to Contents; names refused by the file-name gate are left out
    std::optional<QString> tag;
    std::optional<QString> defaultColour;  // "DefaultColour", else "DefaultColor"
    QString path;        // "<GroupName>.<Name>"
};

struct QMStyleVariationGroup {
    QVariantMap dictionary;
    QString name;
    QString displayName;
    qint64 selectionLimit = 0;
    bool isRadio() const { return selectionLimit == 1; }
    std::vector<std::shared_ptr<const QMStyleVariationMember>> members;
};

class QMStyleVariations {
public:
    // Repairs the default selection in place, as every reader of the theme's property
    // list sees it: a radio group with no member on gets its first member on; every
    // group whose limit is not 1 gets its first member on (also when the theme marks
    // it off); groups without members stay as they are. Does nothing when
    // `styleVariations` is no dictionary with "QMStyleGroups".
    static void repairDefaultSelection(QVariant &styleVariations);

    // The groups of a repaired "QMStyleVariations" value; none when it is no
    // dictionary or has no "QMStyleGroups" array. File names are checked against
    // `themeFolder`.
    static std::shared_ptr<const QMStyleVariations> fromPropertyList(const QVariant &styleVariations,
                                                                     const QString &themeFolder,
                                                                     const QString &languageCode);

    const std::vector<QMStyleVariationGroup> &groups() const { return m_groups; }
    // The theme's default selection: the path of every enabled member.
    QSet<QString> enabledPaths() const;
    // The path of the member that is `member` itself; none for any other object.
    std::optional<QString> pathForMember(const QMStyleVariationMember *member) const;

private:
    std::vector<QMStyleVariationGroup> m_groups;
};

using QMStyleVariationsPtr = std::shared_ptr<const QMStyleVariations>;
