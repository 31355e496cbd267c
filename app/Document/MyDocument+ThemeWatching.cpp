// Following the files of the theme in use while "watchCurrentThemeFiles" is on:
// one watcher at a time, a changed "Theme.plist" re-reads its theme, and every
// change arms one 0.5 s refresh of the preview that absorbs a burst.

#include "MyDocument+Export_p.h"

#include "QMTheme.h"
#include "QMThemeManager.h"

#include "Platform/Log.h"

#include <QFileInfo>

void MyDocument::setCurrentThemeFileWatcher(std::unique_ptr<FHFolderWatcher> watcher)
{
    m_themeWatcher = std::move(watcher);
    if (m_themeWatcher)
        m_themeWatcher->setDelegate(this);
}

void MyDocument::watchTheme(const QMSiteThemePtr &theme)
{
    if (!m_watchCurrentThemeFiles)
        return;
    const QString name = theme ? theme->themeName() : QString();
    // The same folder keeps its watcher (and the changes it is gathering).
    const std::optional<QString> folder = name.isEmpty() ? std::nullopt : QMThemeManager::pathForTheme(name);
    if (m_themeWatcher && folder && m_themeWatcher->path() == *folder)
        return;
    setCurrentThemeFileWatcher(name.isEmpty() ? nullptr : QMThemeManager::watcherForThemeFiles(QMThemeManager::themeForName(name)));
}

void MyDocument::siteThemeChanged()
{
    watchTheme(theme());
}

void MyDocument::folderWatcherFileInsidePathChanged(FHFolderWatcher *, const QString &path)
{
    watchedFileDidChange(path);
}

void MyDocument::folderWatcherPathChanged(FHFolderWatcher *, const QString &)
{
    createRefreshTimer();
}

void MyDocument::watchedFileDidChange(const QString &path)
{
    if (QFileInfo(path).fileName().compare(QStringLiteral("Theme.plist"), Qt::CaseInsensitive) == 0) {
        for (QMTheme *theme : QMThemeManager::themes()) {
            const std::optional<QString> folder = theme->path();
            if (!folder || !path.startsWith(*folder))
                continue;
            theme->setupTheme();
            platform::log(QStringLiteral("Theme.plist for %1 changed, re-reading...").arg(theme->themeName().value_or(QString())));
            updatePageInspectorForCurrentPage();
        }
    }
    createRefreshTimer();
}

void MyDocument::createRefreshTimer()
{
    if (!m_themeRefreshTimer) {
        m_themeRefreshTimer = std::make_unique<QTimer>();
        m_themeRefreshTimer->setSingleShot(true);
        m_themeRefreshTimer->setInterval(500);
        QObject::connect(m_themeRefreshTimer.get(), &QTimer::timeout, this, [this] { updateWebViewIfRequiredNow(); });
    }
    if (!m_themeRefreshTimer->isActive())
        m_themeRefreshTimer->start();
}

bool MyDocument::themeRefreshPending() const
{
    return m_themeRefreshTimer && m_themeRefreshTimer->isActive();
}
