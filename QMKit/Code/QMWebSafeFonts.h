#pragma once
// The short menu of fonts that browsers commonly have, and the CSS font-family
// list written for a font in place of its single name. Fonts are named by their
// PostScript names (the font need not be installed).

#include "Platform/Export.h"
#include "Platform/AttributedString.h"

#include <QString>
#include <QStringList>
#include <optional>

class QMenu;

class TESSARINE_EXPORT QMWebSafeFonts {
public:
    using Face = platform::Font::Face;

    // "Verdana, Arial, Helvetica, sans-serif": what a font without a stack gets
    // unless nilOnWebUnsafeFont is set.
    static const QString kDefaultStyleString;

    // The font menu's titles, in menu order ("Theme Default" first).
    static const QStringList &menuTitles();
    // The PostScript name a menu title stands for ("Times" gives
    // "TimesNewRomanPSMT"); none for a title not in the menu.
    static std::optional<QString> fontNameFromTitle(const QString &title);
    // The font a menu title stands for, at the system font size; none for a title
    // without a font name, and for "Theme Default", which names no font.
    static std::optional<platform::Font> menuItemTitleToFont(const QString &title);
    // Prepares the host's font menu (items titled as in menuTitles()): "Theme
    // Default" sends applyThemeDefaultFont, the other fonts send applyWebSafeFont
    // with the title as the item's data and are shown in their font (see
    // QMFirstResponder); a title without a font is logged and left as it is.
    static void styliseFontMenu(QMenu *menu);

    // The CSS stack of the font: the built-in table, then the framework's strings
    // table "WebSafeFonts"; without either, none when nilOnWebUnsafeFont is set,
    // else kDefaultStyleString.
    std::optional<QString> styleStringForFont(const QString &postScriptName) const;
    std::optional<QString> styleStringForFont(const platform::Font &font) const
    {
        return styleStringForFont(font.postScriptName);
    }
    // Whether styleStringForFont() gives none for a font without a stack.
    bool _nilOnWebUnsafeFont() const { return m_nilOnWebUnsafeFont; }
    void setNilOnWebUnsafeFont(bool value) { m_nilOnWebUnsafeFont = value; }

    // The family and traits of a face in the stack table.
    static std::optional<Face> faceForPostScriptName(const QString &postScriptName);
    // The face of the same family as `postScriptName` with these traits, the first
    // in table order ("ArialMT" bold gives "Arial-BoldMT"); none when the table
    // has no such face.
    static std::optional<QString> postScriptNameForFace(const QString &postScriptName, bool bold, bool italic);
    // Makes faceForPostScriptName() the resolver of fonts read by PostScript name
    // alone (platform::Font::fromPostScriptName). The program calls it once at start.
    static void installFaceResolver();

    // Whether some run of the text has a font without a stack (runs without a
    // font attribute have the default font, which has one).
    static bool containsWebUnsafeFonts(const platform::AttributedString &text);

private:
    bool m_nilOnWebUnsafeFont = false;
};
