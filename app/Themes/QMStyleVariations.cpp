/*
 * Turns the style-variation part of a theme's property list into groups and members that stay
 * fixed. repairDefaultSelection() has to run on the raw value first, because fromPropertyList()
 * takes the enabled marks as it finds them. Two lookups then walk the finished groups: one gathers
 * the paths of enabled members, the other finds a member by its address. Groups and members that
 * are no dictionaries are passed over, so one bad entry does not cost the rest.
 */
#include "QMStyleVariations.h"

#include "QMThemeValues.h"

#include <QVariantList>

namespace {

const QString kGroups = QStringLiteral("QMStyleGroups");
const QString kGroupName = QStringLiteral("GroupName");
const QString kGroupMembers = QStringLiteral("GroupMembers");
const QString kGroupLimit = QStringLiteral("GroupSelectionLimit");
const QString kEnabled = QStringLiteral("Enabled");

}  // namespace

void QMStyleVariations::repairDefaultSelection(QVariant &styleVariations)
{
    if (styleVariations.typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap variations = styleVariations.toMap();
    if (variations.value(kGroups).typeId() != QMetaType::QVariantList)
        return;
    QVariantList groups = variations.value(kGroups).toList();
    for (QVariant &groupValue : groups) {
        if (groupValue.typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap group = groupValue.toMap();
        QVariantList members = group.value(kGroupMembers).toList();
        // first() needs a list that is not empty. toList() also gives an empty one when the key is
        // missing.
        if (members.isEmpty())
            continue;
        bool found = false;
        // With a limit of 1, members marked off, on stay as they are. With a limit of 0 the search
        // is skipped, found stays false, and the same two members end as on, on.
        if (QMThemeValues::integer(group.value(kGroupLimit)) == 1) {
            for (const QVariant &member : members) {
                if (QMThemeValues::boolean(member.toMap().value(kEnabled))) {
                    found = true;
                    break;
                }
            }
        }
        // A first member that is no dictionary cannot carry the mark, so the group is left alone;
        // no later member is tried instead.
        if (found || members.first().typeId() != QMetaType::QVariantMap)
            continue;
        // QVariant hands out maps and lists as copies. The change must therefore be written back
        // at each level, into members, group, groups and variations, or it would be lost.
        QVariantMap first = members.first().toMap();
        first.insert(kEnabled, true);
        members.first() = first;
        group.insert(kGroupMembers, members);
        groupValue = group;
    }
    variations.insert(kGroups, groups);
    styleVariations = variations;
}

std::shared_ptr<const QMStyleVariations> QMStyleVariations::fromPropertyList(const QVariant &styleVariations,
                                                                            const QString &themeFolder,
                                                                            const QString &languageCode)
{
    using namespace QMThemeValues;
    if (styleVariations.typeId() != QMetaType::QVariantMap)
        return nullptr;
    const QVariant groupsValue = styleVariations.toMap().value(kGroups);
    if (groupsValue.typeId() != QMetaType::QVariantList)
        return nullptr;
    // From here on the result is not null, even when no group turns out usable; null is kept for a
    // missing or mistyped declaration.
    auto result = std::make_shared<QMStyleVariations>();
    for (const QVariant &groupValue : groupsValue.toList()) {
        if (groupValue.typeId() != QMetaType::QVariantMap)
            continue;
        QMStyleVariationGroup group;
        group.dictionary = groupValue.toMap();
        // Whatever the two names give forms the path; nothing checks them.
        group.name = group.dictionary.value(kGroupName).toString();
        group.displayName = localized(group.dictionary.value(QStringLiteral("GroupDisplayName")), group.name,
                                      languageCode)
                                .value_or(group.name);
        group.selectionLimit = integer(group.dictionary.value(kGroupLimit));
        for (const QVariant &memberValue : group.dictionary.value(kGroupMembers).toList()) {
            if (memberValue.typeId() != QMetaType::QVariantMap)
                continue;
            auto member = std::make_shared<QMStyleVariationMember>();
            member->dictionary = memberValue.toMap();
            const QVariantMap &m = member->dictionary;
            member->name = m.value(QStringLiteral("Name")).toString();
            member->displayName =
                localized(m.value(QStringLiteral("DisplayName")), member->name, languageCode).value_or(member->name);
            member->enabled = boolean(m.value(kEnabled));
            member->type = string(m.value(QStringLiteral("Type"))).value_or(QString());
            const QString what = QStringLiteral("the style variation %1.%2").arg(group.name, member->name);
            member->files = fileNames(m.value(QStringLiteral("Files")), themeFolder, what).value_or(QStringList());
            member->tag = string(m.value(QStringLiteral("Tag")));
            member->defaultColour = string(m.value(QStringLiteral("DefaultColour")));
            if (!member->defaultColour)
                member->defaultColour = string(m.value(QStringLiteral("DefaultColor")));
            // Group "Layout" with member "Wide" gives "Layout.Wide". Members with equal names in
            // equally named groups share a path, which enabledPaths() then holds once.
            member->path = group.name + QLatin1Char('.') + member->name;
            // The pointer becomes one to a const member here, so the member has to be complete by
            // now.
            group.members.push_back(std::move(member));
        }
        result->m_groups.push_back(std::move(group));
    }
    return result;
}

QSet<QString> QMStyleVariations::enabledPaths() const
{
    QSet<QString> paths;
    for (const QMStyleVariationGroup &group : m_groups) {
        for (const auto &member : group.members) {
            if (member->enabled)
                paths.insert(member->path);
        }
    }
    return paths;
}

std::optional<QString> QMStyleVariations::pathForMember(const QMStyleVariationMember *member) const
{
    for (const QMStyleVariationGroup &group : m_groups) {
        for (const auto &candidate : group.members) {
            // Compares addresses, not contents. A member still held from an earlier setup of the
            // theme is therefore not found, and null gives none.
            if (candidate.get() == member)
                return candidate->path;
        }
    }
    return std::nullopt;
}
