#pragma once
// The theme panels' view of a document window: the current page's theme and its
// style variations (the page's own or the site master's, in the document's
// default attributes), the document as the notices' object, the window for
// sheets. Sets and maps are stored under the page theme's title, as the page and
// the exporter read them; writes replace them without announcing, the panels'
// notices mark the pages.
// Main thread.

#include "QMPageAttributes.h"
#include "QMThemeDocumentBinding.h"

#include <functional>

class MyDocument;
class QMPage;

class QMDocumentThemeBinding : public QMThemeDocumentBinding {
public:
    // What the window answers; `document` follows a revert's replacement.
    struct Window {
        std::function<MyDocument *()> document;
        std::function<QWidget *()> sheetParent;
        std::function<void()> toggleThemesDrawer;
    };
    explicit QMDocumentThemeBinding(Window window);

    QMTheme *currentTheme() const override;
    qint64 styleVariationsMode() const override;
    void setStyleVariationsMode(qint64 mode) override;
    std::optional<QSet<QString>> variationsFlags(qint64 mode) override;
    void setVariationsFlags(qint64 mode, const QSet<QString> &flags) override;
    std::optional<QVariantMap> colourVariations(qint64 mode) override;
    void setColourVariations(qint64 mode, const QVariantMap &colours) override;
    QString mostRecentlySelectedStyleName() const override;
    void setMostRecentlySelectedStyleName(const QString &name) override;
    QVariant noticeObject() const override;
    QWidget *sheetParent() const override;
    bool busy() const override;
    QColorDialog *orderFrontColorPanel(QWidget *accessory) override;
    void toggleThemesDrawer() override;

private:
    MyDocument *document() const { return m_window.document ? m_window.document() : nullptr; }
    QMPage *page() const;
    // Where `mode` keeps the page theme's dictionaries (the page's attributes or the
    // document's defaults) and their key; no holder without a page, theme or mode.
    struct Place {
        QMPageAttributesPtr holder;
        QString title;
    };
    Place placeFor(qint64 mode) const;

    Window m_window;
};
