#pragma once
// What the theme panels (the inspector, the style selector and its action menu)
// need of the document whose window holds them. The themes layer cannot see the
// document, its pages or its window: the window's side implements this over them.
//
// A "mode" names which variation set and colour map of the current page's theme:
// 0 the page's own, 1 the site master's (the document's default attributes). The
// page's own mode says which one the page uses. Sets and maps are read fresh on
// every call, with the theme's defaults stored when none were stored yet, and
// written back whole; the theme panels never keep a copy.
// Main thread.

#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class QColorDialog;
class QMTheme;
class QWidget;

class QMThemeDocumentBinding {
public:
    virtual ~QMThemeDocumentBinding() = default;

    // The current page's theme (its own, else the site's); none without a current
    // page or an installed theme.
    virtual QMTheme *currentTheme() const = 0;
    // The current page's style-variations mode; -1 without a current page.
    virtual qint64 styleVariationsMode() const = 0;
    virtual void setStyleVariationsMode(qint64 mode) = 0;

    // The enabled variation paths and the colour map (tag -> "#RRGGBB") of `mode`
    // for the current page's theme; none without a page or theme, or for a mode
    // other than 0 and 1.
    virtual std::optional<QSet<QString>> variationsFlags(qint64 mode) = 0;
    virtual void setVariationsFlags(qint64 mode, const QSet<QString> &flags) = 0;
    virtual std::optional<QVariantMap> colourVariations(qint64 mode) = 0;
    virtual void setColourVariations(qint64 mode, const QVariantMap &colours) = 0;

    // The name of the style last applied to the current page ("" when none).
    virtual QString mostRecentlySelectedStyleName() const = 0;
    virtual void setMostRecentlySelectedStyleName(const QString &name) = 0;

    // The object the change notices carry: the document.
    virtual QVariant noticeObject() const = 0;
    // The window sheets and alerts open on.
    virtual QWidget *sheetParent() const = 0;
    // An export or a preview run reads the document.
    virtual bool busy() const = 0;

    // The shared colour panel, brought to the front for the inspector with its
    // accessory view.
    virtual QColorDialog *orderFrontColorPanel(QWidget *accessory) = 0;
    // "ShowThemeInspector": shows the theme styles pane and opens the inspector.
    virtual void toggleThemesDrawer() = 0;
};
