/*
 * Builds pages around a test plug-in, replaces the theme lookup, and turns page lists and
 * notifications into plain values a test can compare. makePage goes through makePlugin, and
 * pluginOf leads back from the page to that plug-in. The theme lookup is static state, set by the
 * constructor of InstalledThemes and emptied by its destructor, so the object has to outlive the
 * code under test.
 */
#include "SiteTestSupport.h"

#include "Platform/KeyedArchive.h"

#include <algorithm>

namespace sitetest {

TestPagePlugin::TestPagePlugin(platform::KeyedUnarchiver &coder)
{
    note = coder.decodeString(QStringLiteral("note"));
}

void TestPagePlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeString(note, QStringLiteral("note"));
}

InstalledThemes::InstalledThemes(QList<QMSiteThemePtr> themes)
{
    // Captured by value, since the lookup outlives the constructor's parameter; of two themes with
    // the same name the first wins.
    QMSiteThemes::setThemeLookup([themes](const QString &name) -> QMSiteThemePtr {
        for (const QMSiteThemePtr &theme : themes)
            if (theme->themeName() == name)
                return theme;
        return nullptr;
    });
}

InstalledThemes::~InstalledThemes()
{
    QMSiteThemes::setThemeLookup({});
}

std::shared_ptr<TestPagePlugin> makePlugin(const QString &uniqueID)
{
    auto plugin = std::make_shared<TestPagePlugin>();
    plugin->setUniqueID(uniqueID);
    return plugin;
}

QMPagePtr makePage(QMDocument *document, const QString &uniqueID)
{
    QMPagePtr page = QMPage::withPlugin(makePlugin(uniqueID), document);
    page->setTitle(uniqueID);
    return page;
}

std::shared_ptr<TestPagePlugin> pluginOf(const QMPage &page)
{
    return std::dynamic_pointer_cast<TestPagePlugin>(page.plugin());
}

QStringList ids(const QList<QMPagePtr> &pages)
{
    QStringList list;
    for (const QMPagePtr &page : pages)
        list.append(page->uniqueID());
    return list;
}

QString outline(const QList<QMPagePtr> &pages)
{
    QStringList parts;
    for (const QMPagePtr &page : pages) {
        QString part = page->uniqueID();
        // A leaf gets no brackets, and an empty list gives an empty string.
        if (page->countChildren() > 0)
            part += QLatin1Char('(') + outline(page->children()) + QLatin1Char(')');
        parts.append(part);
    }
    return parts.join(QLatin1Char(','));
}

NotificationRecorder::NotificationRecorder(const QStringList &names)
{
    // The handlers write through this, so the recorder must stay at one address. m_tokens is
    // declared after m_records and so is destroyed first.
    for (const QString &name : names)
        m_tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, QVariant(), [this](const platform::Notification &note) {
                m_records.push_back({note.name, note.object});
            }));
}

QStringList NotificationRecorder::keys(const Record &record)
{
    QStringList list = record.object.toMap().keys();
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace sitetest
