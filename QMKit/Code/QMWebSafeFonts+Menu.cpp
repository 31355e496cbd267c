/*
 * Turns the titles of a font menu into fonts and gives each menu item its own typeface and action.
 * A title is looked up as a PostScript name, made into a font at the application's point size,
 * then corrected from the face table. Untitled items are left untouched.
 */
#include "QMWebSafeFonts.h"

#include "QMFirstResponder.h"
#include "Platform/Log.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>

namespace {

const QString kThemeDefault = QStringLiteral("Theme Default");

}  // namespace

std::optional<platform::Font> QMWebSafeFonts::menuItemTitleToFont(const QString &title)
{
    const std::optional<QString> name = fontNameFromTitle(title);
    // The title table maps "Theme Default" to itself, so the lookup alone would yield a font of
    // that name.
    if (!name || title == kThemeDefault)
        return std::nullopt;
    platform::Font font = platform::Font::fromPostScriptName(*name, QApplication::font().pointSizeF());
    // "Times" becomes TimesNewRomanPSMT, whose family here is "Times New Roman"; "Osaka" has no
    // face entry and keeps what fromPostScriptName() gave.
    if (const std::optional<Face> face = faceForPostScriptName(*name)) {
        font.familyName = face->familyName;
        font.bold = face->bold;
        font.italic = face->italic;
    }
    return font;
}

void QMWebSafeFonts::styliseFontMenu(QMenu *menu)
{
    for (QAction *item : menu->actions()) {
        const QString title = item->text();
        if (title.isEmpty())
            continue;
        if (title == kThemeDefault) {
            QMFirstResponder::setAction(item, "applyThemeDefaultFont");
            continue;
        }
        const std::optional<platform::Font> font = menuItemTitleToFont(title);
        if (!font) {
            platform::log(QStringLiteral("No matching font for '%1'").arg(title));
            continue;
        }
        // Fonts that are not installed are shown through the system's substitutes.
        QFont shown(font->familyName);
        shown.setPointSizeF(font->pointSize);
        shown.setBold(font->bold);
        shown.setItalic(font->italic);
        item->setFont(shown);
        item->setData(title);
        QMFirstResponder::setAction(item, "applyWebSafeFont");
    }
}
