#pragma once
// The themes layer's own texts, from the "Themes" strings table; a missing entry
// shows its key.

#include "Platform/Bundle.h"

#include <QString>

namespace QMThemeStrings {

inline QString localized(const QString &key)
{
    return platform::Bundle::main().localizedString(key, {}, QStringLiteral("Themes"));
}

// The localized text of `key` with its first "%@" replaced by `argument`; the
// argument is never read as a format.
inline QString localizedFormat(const QString &key, const QString &argument)
{
    QString text = localized(key);
    const qsizetype at = text.indexOf(QStringLiteral("%@"));
    if (at >= 0)
        text.replace(at, 2, argument);
    return text;
}

// A text from a theme or style as a menu title: "&" is no mnemonic there.
inline QString menuTitle(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace QMThemeStrings
