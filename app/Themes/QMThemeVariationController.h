#pragma once
// The style selector and the style action menu of the theme styles pane.
//
// The selector lists, each time it opens, the theme default, the theme's built-in
// styles and the user's own saved styles for the current page's theme, and applies
// the one chosen: the variation set and colour map the page uses (its own, or the
// site master's) are replaced in place and the change is posted with the
// controller as "Notifier". The action menu saves the current selection as a new
// style (a sheet asking for its name), replaces the user style last applied, makes
// the page's own selection the site master style and reveals the styles folder.
//
// Another change of the variations (the inspector's) turns the selector to the
// "CustomVariationMenuItem" item. Texts from themes and style files are shown as
// plain text and never used as a format.
//
// The two buttons sit in widget(), which the page inspector's theme styles pane
// holds. Main thread.

#include "QMThemeStyles.h"

#include "Platform/NotificationCenter.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

class QAction;
class QDialog;
class QLineEdit;
class QMenu;
class QMThemeDocumentBinding;
class QMThemeInspectorController;
class QPushButton;
class QToolButton;
class QWidget;

class QMThemeVariationController : public QObject {
    Q_OBJECT
public:
    QMThemeVariationController(QMThemeDocumentBinding &binding, QMThemeInspectorController *inspector,
                               QObject *parent = nullptr);
    ~QMThemeVariationController() override;

    // "%@%@": the localized prefix and the name ("&" doubled for the menu).
    static QString menuItemTitleForStyleName(const QString &name);

    // The selector and the action menu side by side (made on first use).
    QWidget *widget();
    QToolButton *themeStylesSelectorPopUpButton();
    QToolButton *themeStylesActionPopUpButton();
    QMenu *selectorMenu();
    QMenu *actionMenu();
    QAction *replaceItem();

    // Rebuilt before each opening.
    void themeStylesSelectorMenuNeedsUpdate();
    void themeStylesActionMenuNeedsUpdate();
    // The title of the selector's selected item; the check mark follows it.
    QString selectedItemTitle() const { return m_selectedTitle; }
    void selectItemWithTitle(const QString &title);

    // Display name -> style of the last listing; user styles also by path.
    const QHash<QString, QVariantMap> &customStyles() const { return m_customStyles; }
    const QHash<QString, QString> &customStylePaths() const { return m_customStylePaths; }

    // Applying a style to the mode the page uses.
    void onSelectThemeDefault();
    void onSelectCustomStyle(QAction *item);
    // Replaces `mode`'s set and map with copies of `selections` and `colours`, then
    // posts the change.
    void setVariationsFlags(qint64 mode, const QSet<QString> &selections, const QVariantMap &colours);
    // Mode 0 posts "kQMThemeInspectorControllerPageThemeChanged", mode 1 the site's,
    // any other mode nothing.
    void styleVariationDidChange();

    // The save sheet: OK is enabled only for a name that is not empty.
    void onSaveStyle();
    QDialog *saveStyleAsPanel();
    QLineEdit *styleNameField();
    QPushButton *saveStyleOKButton();
    void onSaveStyleOK();
    void onCancelSaveStyle();
    QString styleNameToSaveAs() const { return m_styleNameToSaveAs; }

    void onReplaceLastSelectedCustomStyle();
    void onSetCustomisedPageStyleAsMasterStyle();
    // Opens the user styles folder in the file browser; does not make it.
    void onShowVariationsInFinder();

private:
    void styleVariationsChanged(const platform::Notification &notification);
    // False with the save failure alert shown when the style was not written.
    bool saveStyle(const QVariantMap &style, const QString &path);
    QVariantMap currentStyleDictionary() const;
    QAction *addHeading(QMenu *menu, const QString &key);
    void listCustomStyles(const QString &themeName);

    QMThemeDocumentBinding &m_binding;
    QPointer<QMThemeInspectorController> m_inspector;
    QPointer<QWidget> m_widget;
    QPointer<QToolButton> m_selector;
    QPointer<QToolButton> m_action;
    QPointer<QMenu> m_selectorMenu;
    QPointer<QMenu> m_actionMenu;
    QPointer<QAction> m_replaceItem;
    QPointer<QDialog> m_saveSheet;
    QPointer<QLineEdit> m_nameField;
    QPointer<QPushButton> m_okButton;
    QString m_selectedTitle;
    QString m_styleNameToSaveAs;
    QVariantMap m_styleToSave;
    QHash<QString, QVariantMap> m_themeBuiltInStyles;
    QHash<QString, QVariantMap> m_customStyles;
    QHash<QString, QString> m_customStylePaths;
    QList<QString> m_customStyleOrder;
    platform::ObserverToken m_pageObserver;
    platform::ObserverToken m_siteObserver;
};
