// The settings a new site starts with.

#include "MyDocument+Export_p.h"

#include "QMDocumentStrings.h"

#include "QMThemeManager.h"

#include <QDate>
#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>

namespace {

// The first field of the user's GECOS entry; "" when there is none.
QString usersFullName()
{
    const passwd *entry = getpwuid(getuid());
    if (!entry || !entry->pw_gecos)
        return QString();
    return QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
}

QString usersEmailAddress()
{
    return qEnvironmentVariable("EMAIL");
}

}  // namespace

void MyDocument::setUpNewSite()
{
    QMDocumentModel &m = model();
    m.setObfuscateSiteEmailAddress(true);
    m.setUseSiteTitle(true);
    m.setUseSiteCopyright(true);
    m.setUseSiteSlogan(true);
    m.setAddCopyrightMailto(true);
    m.setSiteTitle(QMDocumentStrings::localized("DefaultTitle"));
    m.setSiteCopyright(QStringLiteral("%1 %2 %3").arg(QChar(0x00A9)).arg(QDate::currentDate().year()).arg(usersFullName()));
    m.setSiteContactText(QMDocumentStrings::localized("DefaultContact"));
    m.setSiteEmail(usersEmailAddress());
    m.setSiteSlogan(QMDocumentStrings::localized("DefaultSlogan"));
    m.setSiteBaseURL(newSiteBaseURL());
    // Without a theme the first preview would fail: the first of the sorted list.
    const QList<QMTheme *> themes = QMThemeManager::themes();
    if (!themes.isEmpty())
        setTheme(QMSiteThemes::themeForName(themes.first()->themeName().value_or(QString())));
    clearChangeCount();
}

QString MyDocument::displayName() const
{
    return documentPath().isEmpty() ? QMDocumentStrings::localized("Untitled") : QFileInfo(documentPath()).completeBaseName();
}
