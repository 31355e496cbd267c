#pragma once
// What the site model asks of a theme, and how it finds an installed theme by
// name. The themes layer supplies both; the model holds themes only through
// these, so it never depends on how themes are read.
//
// A theme handed to the model is immutable: its answers may be read from any
// thread (the export snapshot carries it to the worker).

#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class QMSiteTheme {
public:
    virtual ~QMSiteTheme() = default;
    // "QMThemeName" of the package: the name pages and documents store.
    virtual QString themeName() const = 0;
    // The display title that keys a page's style and colour variations.
    virtual QString themeTitle() const = 0;
    // The variation paths ("Group.Member") a theme starts with.
    virtual QSet<QString> styleVariationEnabledPaths() const = 0;
};

using QMSiteThemePtr = std::shared_ptr<const QMSiteTheme>;

namespace QMSiteThemes {

// The installed theme of that name; none when no look-up is set or the theme is
// not installed. Main thread.
QMSiteThemePtr themeForName(const QString &name);

// Replaces the look-up (the theme registry sets it when it starts); an empty
// function leaves every name unresolved.
using ThemeLookup = std::function<QMSiteThemePtr(const QString &name)>;
void setThemeLookup(ThemeLookup lookup);

}  // namespace QMSiteThemes
