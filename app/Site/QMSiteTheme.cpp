/*
 * Holds one process-wide theme look-up behind a mutex. Resolving a name copies the function under
 * the lock and calls it after release, so the look-up may itself call setThemeLookup without
 * deadlock.
 */
#include "QMSiteTheme.h"

#include <mutex>

namespace {

std::mutex &lookupMutex()
{
    static std::mutex mutex;
    return mutex;
}

QMSiteThemes::ThemeLookup &lookup()
{
    static QMSiteThemes::ThemeLookup function;
    return function;
}

}  // namespace

namespace QMSiteThemes {

QMSiteThemePtr themeForName(const QString &name)
{
    ThemeLookup function;
    {
        std::lock_guard lock(lookupMutex());
        function = lookup();
    }
    return function && !name.isEmpty() ? function(name) : nullptr;
}

void setThemeLookup(ThemeLookup function)
{
    std::lock_guard lock(lookupMutex());
    lookup() = std::move(function);
}

}  // namespace QMSiteThemes
