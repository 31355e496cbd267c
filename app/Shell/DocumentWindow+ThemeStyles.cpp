// The window's theme styles: the theme inspector panel, the style selector with
// its action menu, and the command that shows them.

#include "DocumentWindow.h"
#include "QMDocumentThemeBinding.h"
#include "QMThemeInspectorController.h"
#include "QMThemeVariationController.h"

// One binding serves both theme controllers. It holds functions, not a document, so after
// moveToDocument the same binding answers with the replacement, and after letGo with null.
QMThemeDocumentBinding &DocumentWindow::themeBinding()
{
    if (!m_themeBinding) {
        m_themeBinding = std::make_unique<QMDocumentThemeBinding>(QMDocumentThemeBinding::Window{
            [this] { return m_document.data(); },
            [this] { return static_cast<QWidget *>(this); },
            [this] { toggleThemesDrawer(); },
        });
    }
    return *m_themeBinding;
}

QMThemeInspectorController *DocumentWindow::themeInspectorController()
{
    if (!m_themeInspector)
        m_themeInspector = new QMThemeInspectorController(themeBinding(), this);
    return m_themeInspector;
}

// Asking for the styles also creates the inspector they work with. letGo deletes the two in the
// opposite order.
QMThemeVariationController *DocumentWindow::themeVariationController()
{
    if (!m_themeStyles)
        m_themeStyles = new QMThemeVariationController(themeBinding(), themeInspectorController(), this);
    return m_themeStyles;
}

// Despite its name this only opens: the inspector is toggled just when hidden, so a second call
// leaves it showing.
void DocumentWindow::toggleThemesDrawer()
{
    emit themeStylesPaneRequested();
    QMThemeInspectorController *inspector = themeInspectorController();
    if (!inspector->isVisible())
        inspector->toggle();
}

// An inspector that was never opened is not created just to be refreshed.
void DocumentWindow::refreshThemeInspector()
{
    if (m_themeInspector)
        m_themeInspector->refresh();
}
