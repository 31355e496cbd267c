/*
 * Answers each question for the page selected at the moment of the call: only the window's
 * callbacks are stored, so a change of page or a replaced document needs no update here. The
 * dictionary methods ask placeFor() for a holder and a key, copy the holder's whole map, change
 * one entry and put the map back, which keeps the entries of other themes. Without a page, getters
 * give a fallback and setters do nothing.
 */
#include "QMDocumentThemeBinding.h"

#include "MyDocument.h"
#include "QMApplication.h"
#include "QMPage.h"
#include "QMPageAttributes.h"
#include "QMSiteSupport.h"
#include "QMTheme.h"
#include "QMThemeManager.h"

// Mode 0 means the page's shared attributes, 1 the document's defaults. Any other value, such as
// the -1 that styleVariationsMode() gives without a page, yields a null holder, which every caller
// must test before use.
QMDocumentThemeBinding::Place QMDocumentThemeBinding::placeFor(qint64 mode) const
{
    QMPage *current = page();
    const QMSiteThemePtr theme = current ? current->theme() : nullptr;
    if (!theme)
        return {};
    if (mode == 0)
        return {current->sharedAttributes(), theme->themeTitle()};
    // document() needs no null test here, since page() has just reached its page through it.
    if (mode == 1)
        return {document()->defaultPageAttributes(), theme->themeTitle()};
    return {};
}

QMDocumentThemeBinding::QMDocumentThemeBinding(Window window) : m_window(std::move(window)) {}

QMPage *QMDocumentThemeBinding::page() const
{
    MyDocument *current = document();
    return current ? current->currentlySelectedPage() : nullptr;
}

QMTheme *QMDocumentThemeBinding::currentTheme() const
{
    const QMPage *current = page();
    const QMSiteThemePtr theme = current ? current->theme() : nullptr;
    return theme ? QMThemeManager::themeForName(theme->themeName()) : nullptr;
}

qint64 QMDocumentThemeBinding::styleVariationsMode() const
{
    const QMPage *current = page();
    return current ? current->attributes()->styleVariationsMode() : -1;
}

void QMDocumentThemeBinding::setStyleVariationsMode(qint64 mode)
{
    if (QMPage *current = page())
        current->attributes()->setStyleVariationsMode(mode);
}

// Reading can write: the first read for a theme stores its starting set. nullopt means there is no
// place to read from, while an empty set is a real answer.
std::optional<QSet<QString>> QMDocumentThemeBinding::variationsFlags(qint64 mode)
{
    const Place place = placeFor(mode);
    if (!place.holder)
        return std::nullopt;
    QVariantMap variations = place.holder->styleVariations().value_or(QVariantMap());
    const QString &title = place.title;
    // Tests for the key, not for content, so a set stored empty stays empty instead of being
    // filled from the theme again. page() and its theme exist here, or the holder would be null.
    if (!variations.contains(title)) {
        variations.insert(title, QVariant::fromValue(page()->theme()->styleVariationEnabledPaths()));
        place.holder->replaceStyleVariations(variations);
    }
    return QMSiteSupport::pathSet(variations.value(title));
}

// Replaces the theme's whole set without merging: with {a, b} stored, passing {c} leaves {c}.
void QMDocumentThemeBinding::setVariationsFlags(qint64 mode, const QSet<QString> &flags)
{
    const Place place = placeFor(mode);
    if (!place.holder)
        return;
    QVariantMap variations = place.holder->styleVariations().value_or(QVariantMap());
    variations.insert(place.title, QVariant::fromValue(flags));
    place.holder->replaceStyleVariations(variations);
}

std::optional<QVariantMap> QMDocumentThemeBinding::colourVariations(qint64 mode)
{
    const Place place = placeFor(mode);
    if (!place.holder)
        return std::nullopt;
    QVariantMap colours = place.holder->colourVariations().value_or(QVariantMap());
    const QString &title = place.title;
    // Unlike the flags, colours start from an empty map, not from values of the theme.
    if (!colours.contains(title)) {
        colours.insert(title, QVariantMap());
        place.holder->replaceColourVariations(colours);
    }
    // The caller gets a copy; changes to it are kept only through setColourVariations().
    return colours.value(title).toMap();
}

void QMDocumentThemeBinding::setColourVariations(qint64 mode, const QVariantMap &map)
{
    const Place place = placeFor(mode);
    if (!place.holder)
        return;
    QVariantMap colours = place.holder->colourVariations().value_or(QVariantMap());
    colours.insert(place.title, map);
    place.holder->replaceColourVariations(colours);
}

QString QMDocumentThemeBinding::mostRecentlySelectedStyleName() const
{
    const QMPage *current = page();
    return current ? current->mostRecentlySelectedStyleName() : QString();
}

void QMDocumentThemeBinding::setMostRecentlySelectedStyleName(const QString &name)
{
    if (QMPage *current = page())
        current->setMostRecentlySelectedStyleName(name);
}

// The cast makes the variant hold a QObject pointer rather than a MyDocument one. Without a
// document it is a valid variant around a null pointer.
QVariant QMDocumentThemeBinding::noticeObject() const
{
    return QVariant::fromValue(static_cast<QObject *>(document()));
}

QWidget *QMDocumentThemeBinding::sheetParent() const { return m_window.sheetParent ? m_window.sheetParent() : nullptr; }

bool QMDocumentThemeBinding::busy() const
{
    const MyDocument *current = document();
    return current && current->busy();
}

// The sender name is what makes the application show the accessory; with another name it would be
// taken away.
QColorDialog *QMDocumentThemeBinding::orderFrontColorPanel(QWidget *accessory)
{
    return QMApplication::orderFrontColorPanel(QStringLiteral("QMThemeInspectorController"), accessory);
}

void QMDocumentThemeBinding::toggleThemesDrawer()
{
    if (m_window.toggleThemesDrawer)
        m_window.toggleThemesDrawer();
}
