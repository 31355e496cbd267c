/*
 * Fills the style menus, applies a chosen style through m_binding and writes the current selection
 * out as a style file. Widgets and menus are made on first use, so code that needs one goes
 * through its accessor. A chosen style travels from the menu item's data through
 * setVariationsFlags into the binding, and then out as a notification that carries this
 * controller, by which styleVariationsChanged knows its own posts. Updating either menu refreshes
 * the listing of user styles that replacing a style depends on. m_selectedTitle and the binding's
 * last style name decide which item is checked after a rebuild.
 */
#include "QMThemeVariationController.h"

#include "QMAlert.h"
#include "QMLocale.h"
#include "QMTheme.h"
#include "QMThemeDocumentBinding.h"
#include "QMThemeInspectorController.h"
#include "QMThemeManager.h"
#include "QMThemeStrings.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// styleVariationDidChange stores the sender under this key and styleVariationsChanged looks it up
// there, so both must use the same one.
const QString kNotifierKey = QStringLiteral("Notifier");

QString text(const char *key) { return QMThemeStrings::localized(QLatin1String(key)); }

// A QSet has no dependable order; sorting makes equal selections give equal arrays in the saved
// style.
QStringList sortedList(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// A missing value gives an empty set, and duplicate entries fold into one.
QSet<QString> setOf(const QVariant &value)
{
    QSet<QString> set;
    for (const QVariant &entry : value.toList())
        set.insert(entry.toString());
    return set;
}

}  // namespace

QMThemeVariationController::QMThemeVariationController(QMThemeDocumentBinding &binding,
                                                       QMThemeInspectorController *inspector, QObject *parent)
    : QObject(parent), m_binding(binding), m_inspector(inspector)
{
    auto &center = platform::NotificationCenter::defaultCenter();
    auto changed = [this](const platform::Notification &n) { styleVariationsChanged(n); };
    // Page and site changes share one handler, which does not ask which of the two arrived.
    m_pageObserver = center.addObserver(kQMThemeInspectorControllerPageThemeChanged, {}, changed, this);
    m_siteObserver = center.addObserver(kQMThemeInspectorControllerSiteThemeChanged, {}, changed, this);
    m_selectedTitle = menuItemTitleForStyleName(text("ThemeDefaultMenuItem"));
}

QMThemeVariationController::~QMThemeVariationController()
{
    // The observers go first, so that a change posted during the teardown does not call back into
    // this object.
    m_pageObserver.reset();
    m_siteObserver.reset();
    // The menus have no parent, and QToolButton::setMenu does not take ownership, so they are
    // deleted here. The pane and the sheet may already have gone with a parent; their QPointers
    // are then null and delete does nothing.
    delete m_widget.data();
    delete m_saveSheet.data();
    delete m_selectorMenu.data();
    delete m_actionMenu.data();
}

QString QMThemeVariationController::menuItemTitleForStyleName(const QString &name)
{
    // selectItemWithTitle compares whole titles, so an item and the title searched for must both
    // be built here. A bare style name would miss its item whenever the prefix is not empty.
    return QMThemeStrings::menuTitle(text("QMThemeVariationMenuItemPrefix") + name);
}

// --- The two buttons ----------------------------------------------------------------------

QWidget *QMThemeVariationController::widget()
{
    // The pointer turns null if the holder of the pane deletes it, and the next call then builds a
    // new pane around the same menus.
    if (m_widget)
        return m_widget;
    m_widget = new QWidget;
    m_widget->setObjectName(QStringLiteral("themeStylesPane"));
    auto *layout = new QHBoxLayout(m_widget);
    layout->setContentsMargins(0, 0, 0, 0);
    m_selector = new QToolButton(m_widget);
    m_selector->setObjectName(QStringLiteral("themeStylesSelectorPopUpButton"));
    m_selector->setPopupMode(QToolButton::InstantPopup);
    m_selector->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_selector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_selector->setMenu(selectorMenu());
    m_action = new QToolButton(m_widget);
    m_action->setObjectName(QStringLiteral("themeStylesActionPopUpButton"));
    m_action->setPopupMode(QToolButton::InstantPopup);
    m_action->setText(QStringLiteral("\u2699"));
    m_action->setMenu(actionMenu());
    layout->addWidget(m_selector, 1);
    layout->addWidget(m_action);
    // Runs after m_selector is made, because selectItemWithTitle writes the button's text only
    // when the button exists.
    themeStylesSelectorMenuNeedsUpdate();
    return m_widget;
}

QToolButton *QMThemeVariationController::themeStylesSelectorPopUpButton()
{
    // Makes the pane if needed; m_selector is null until then.
    widget();
    return m_selector;
}

QToolButton *QMThemeVariationController::themeStylesActionPopUpButton()
{
    widget();
    return m_action;
}

QMenu *QMThemeVariationController::selectorMenu()
{
    if (m_selectorMenu)
        return m_selectorMenu;
    m_selectorMenu = new QMenu;
    m_selectorMenu->setObjectName(QStringLiteral("themeStylesSelectorMenu"));
    // The pop-up's own first item; the rest is rebuilt before each opening.
    QAction *first = m_selectorMenu->addAction(text("ThemeStylesMenuTitle"));
    // This item must stay at index 0: the rebuild removes everything from index 1 on.
    first->setEnabled(false);
    connect(m_selectorMenu, &QMenu::aboutToShow, this, &QMThemeVariationController::themeStylesSelectorMenuNeedsUpdate);
    return m_selectorMenu;
}

QMenu *QMThemeVariationController::actionMenu()
{
    if (m_actionMenu)
        return m_actionMenu;
    m_actionMenu = new QMenu;
    m_actionMenu->setObjectName(QStringLiteral("themeStylesActionMenu"));
    connect(m_actionMenu->addAction(text("SaveStyleMenuItem")), &QAction::triggered, this,
            &QMThemeVariationController::onSaveStyle);
    m_replaceItem = m_actionMenu->addAction(text("ReplaceCurrentVariationDisabled"));
    connect(m_replaceItem, &QAction::triggered, this, &QMThemeVariationController::onReplaceLastSelectedCustomStyle);
    m_actionMenu->addSeparator();
    connect(m_actionMenu->addAction(text("MakeMasterStyleMenuItem")), &QAction::triggered, this,
            &QMThemeVariationController::onSetCustomisedPageStyleAsMasterStyle);
    m_actionMenu->addSeparator();
    connect(m_actionMenu->addAction(text("ShowStylesFolderMenuItem")), &QAction::triggered, this,
            &QMThemeVariationController::onShowVariationsInFinder);
    connect(m_actionMenu, &QMenu::aboutToShow, this, &QMThemeVariationController::themeStylesActionMenuNeedsUpdate);
    // Sets the replace item's text and state at once, so replaceItem() is right before the menu
    // has ever opened. It has to follow the assignment of m_replaceItem, without which the update
    // returns early.
    themeStylesActionMenuNeedsUpdate();
    return m_actionMenu;
}

QAction *QMThemeVariationController::replaceItem()
{
    actionMenu();
    return m_replaceItem;
}

QAction *QMThemeVariationController::addHeading(QMenu *menu, const QString &key)
{
    QAction *heading = menu->addAction(QMThemeStrings::localized(key));
    heading->setEnabled(false);
    return heading;
}

// --- Menus --------------------------------------------------------------------------------

void QMThemeVariationController::listCustomStyles(const QString &themeName)
{
    m_customStyles.clear();
    m_customStylePaths.clear();
    m_customStyleOrder.clear();
    for (const QMThemeStyle &style : QMThemeStyles::userStyles(themeName)) {
        // A later file of the same display name takes its place.
        if (!m_customStyles.contains(style.displayName))
            m_customStyleOrder.append(style.displayName);
        // Files shown as A, B, A give the order A, B, with the dictionary and path for A taken
        // from the third file.
        m_customStyles.insert(style.displayName, style.dictionary);
        m_customStylePaths.insert(style.displayName, style.path);
    }
}

void QMThemeVariationController::themeStylesSelectorMenuNeedsUpdate()
{
    QMenu *menu = selectorMenu();
    const QString custom = text("CustomVariationMenuItem");
    // Changed variations have no style of their own to look up again, so a selected custom item is
    // noted here and wins over the last style name at the end of the rebuild.
    const bool customSelected = m_selectedTitle == QMThemeStrings::menuTitle(custom);
    const QList<QAction *> items = menu->actions();
    // actions() returned a separate list, so removing items from the menu does not shift the
    // indexes. Deleting an action also ends its connections.
    for (qsizetype i = 1; i < items.size(); ++i) {
        menu->removeAction(items[i]);
        delete items[i];
    }

    // Disabled, so the user cannot choose it, yet checkable, so it can carry the mark when
    // selectItemWithTitle picks it.
    addHeading(menu, QStringLiteral("CustomVariationMenuItem"))->setCheckable(true);
    menu->addSeparator();
    addHeading(menu, QStringLiteral("BuiltInVariationsTitle"));
    QAction *themeDefault = menu->addAction(menuItemTitleForStyleName(text("ThemeDefaultMenuItem")));
    connect(themeDefault, &QAction::triggered, this, &QMThemeVariationController::onSelectThemeDefault);

    const QMTheme *theme = m_binding.currentTheme();
    m_themeBuiltInStyles.clear();
    if (theme) {
        for (const QMThemeStyle &style : QMThemeStyles::builtInStyles(theme->path().value_or(theme->record()->folder))) {
            m_themeBuiltInStyles.insert(style.displayName, style.dictionary);
            QAction *item = menu->addAction(menuItemTitleForStyleName(style.displayName));
            // The title has a prefix and doubled ampersands and cannot be turned back into the
            // name, so the item carries the dictionary as data and the name as a property.
            // onSelectCustomStyle reads both.
            item->setData(style.dictionary);
            item->setProperty("displayName", style.displayName);
            connect(item, &QAction::triggered, this, [this, item] { onSelectCustomStyle(item); });
        }
        listCustomStyles(theme->themeName().value_or(QString()));
    } else {
        // Without a theme the old listing must go, or the replace action could still find the path
        // of another theme's style.
        m_customStyles.clear();
        m_customStylePaths.clear();
        m_customStyleOrder.clear();
    }
    if (!m_customStyles.isEmpty()) {
        menu->addSeparator();
        addHeading(menu, QStringLiteral("CustomVariationsTitle"));
        for (const QString &name : m_customStyleOrder) {
            QAction *item = menu->addAction(menuItemTitleForStyleName(name));
            item->setData(m_customStyles.value(name));
            item->setProperty("displayName", name);
            connect(item, &QAction::triggered, this, [this, item] { onSelectCustomStyle(item); });
        }
    }

    const QString lastStyle = m_binding.mostRecentlySelectedStyleName();
    if (customSelected)
        selectItemWithTitle(QMThemeStrings::menuTitle(custom));
    else if (lastStyle.isEmpty())
        // A page no style was applied to shows the theme default, as the selector starts.
        selectItemWithTitle(menuItemTitleForStyleName(text("ThemeDefaultMenuItem")));
    else
        selectItemWithTitle(menuItemTitleForStyleName(lastStyle));
}

void QMThemeVariationController::selectItemWithTitle(const QString &title)
{
    bool found = false;
    for (QAction *item : selectorMenu()->actions()) {
        // Only the first match is checked. If a built-in and a user style are both called "Dark",
        // the built-in one gets the mark because it is listed earlier.
        const bool checked = !found && !item->isSeparator() && item->text() == title;
        found = found || checked;
        item->setCheckable(checked || item->isCheckable());
        item->setChecked(checked);
    }
    // The title is kept even if no item matched, so the button still names a style that is no
    // longer in the menu.
    m_selectedTitle = title;
    if (m_selector)
        m_selector->setText(title);
}

void QMThemeVariationController::themeStylesActionMenuNeedsUpdate()
{
    // Null until actionMenu() has run; this method is public and may be called before that.
    QAction *item = m_replaceItem;
    if (!item)
        return;
    // The user styles as they are now, so the item is right also before the
    // selector was first opened.
    if (const QMTheme *theme = m_binding.currentTheme())
        listCustomStyles(theme->themeName().value_or(QString()));
    const QString name = m_binding.mostRecentlySelectedStyleName();
    // Only a listed user style can be replaced. After a built-in style "Dark" the item stays
    // disabled unless a user style has that name too.
    if (!name.isEmpty() && m_customStyles.contains(name)) {
        item->setText(QMThemeStrings::menuTitle(QMThemeStrings::localizedFormat(QStringLiteral("ReplaceCurrentVariationFormat"), name)));
        item->setEnabled(true);
    } else {
        item->setText(text("ReplaceCurrentVariationDisabled"));
        item->setEnabled(false);
    }
    item->setCheckable(false);
}

// --- Applying ------------------------------------------------------------------------------

void QMThemeVariationController::setVariationsFlags(qint64 mode, const QSet<QString> &selections,
                                                   const QVariantMap &colours)
{
    // Set and colours are written together, so colours of the previous style do not remain beside
    // the new set. When the binding has no set for the mode nothing is written, but the change is
    // still posted.
    if (m_binding.variationsFlags(mode)) {
        m_binding.setVariationsFlags(mode, selections);
        m_binding.setColourVariations(mode, colours);
    }
    styleVariationDidChange();
}

void QMThemeVariationController::onSelectThemeDefault()
{
    const QMTheme *theme = m_binding.currentTheme();
    if (!theme)
        return;
    // The theme's own enabled paths become the set, or an empty set if it names none, and the
    // empty map drops custom colours.
    setVariationsFlags(m_binding.styleVariationsMode(), theme->styleVariationEnabledPaths().value_or(QSet<QString>()),
                       QVariantMap());
    if (m_inspector)
        m_inspector->resetColourCellsToDefault();
    const QString name = text("ThemeDefaultMenuItem");
    // The recorded name is the same text the rebuild gives the default item, so the next rebuild
    // finds and checks it.
    m_binding.setMostRecentlySelectedStyleName(name);
    selectItemWithTitle(menuItemTitleForStyleName(name));
}

void QMThemeVariationController::onSelectCustomStyle(QAction *item)
{
    // Headings and the theme default item carry no dictionary and are turned away here.
    if (!item || item->data().typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap style = item->data().toMap();
    // A style without a colour map gives an empty one, which clears the colours set before.
    setVariationsFlags(m_binding.styleVariationsMode(), setOf(style.value(kQMThemeVariationDictionarySelectionsKey)),
                       style.value(kQMThemeVariationDictionaryColoursKey).toMap());
    const QString name = item->property("displayName").toString();
    m_binding.setMostRecentlySelectedStyleName(name);
    selectItemWithTitle(menuItemTitleForStyleName(name));
}

void QMThemeVariationController::styleVariationDidChange()
{
    // The mode comes from the binding at the time of the post, not from the caller, so changing
    // the mode first would change which notification goes out.
    const qint64 mode = m_binding.styleVariationsMode();
    if (mode != 0 && mode != 1)
        return;
    platform::NotificationCenter::defaultCenter().post(
        mode == 0 ? kQMThemeInspectorControllerPageThemeChanged : kQMThemeInspectorControllerSiteThemeChanged,
        m_binding.noticeObject(), {{kNotifierKey, QVariant::fromValue<QObject *>(this)}});
}

void QMThemeVariationController::styleVariationsChanged(const platform::Notification &notification)
{
    // Without this test, choosing a style would come back as a foreign change and turn the
    // selector straight to the custom item.
    if (notification.userInfo.value(kNotifierKey).value<QObject *>() == this)
        return;
    const QString custom = text("CustomVariationMenuItem");
    selectItemWithTitle(QMThemeStrings::menuTitle(custom));
    // With a negative mode the title still changes, but the last style name stays as it was.
    if (m_binding.styleVariationsMode() >= 0)
        m_binding.setMostRecentlySelectedStyleName(custom);
}

// --- Saving and replacing --------------------------------------------------------------------

QVariantMap QMThemeVariationController::currentStyleDictionary() const
{
    const QMTheme *theme = m_binding.currentTheme();
    const qint64 mode = m_binding.styleVariationsMode();
    // The three keys are present even without a theme, so the result is never empty. onSaveStyleOK
    // relies on this when it takes an empty m_styleToSave to mean that no save is pending.
    return QVariantMap{
        {kQMThemeVariationDictionaryThemeNameKey, theme ? theme->themeName().value_or(QString()) : QString()},
        // A property list holds an array of strings, not a string list.
        {kQMThemeVariationDictionarySelectionsKey,
         QVariant(sortedList(m_binding.variationsFlags(mode).value_or(QSet<QString>()))).toList()},
        {kQMThemeVariationDictionaryColoursKey, m_binding.colourVariations(mode).value_or(QVariantMap())},
    };
}

QDialog *QMThemeVariationController::saveStyleAsPanel()
{
    // The sheet is kept and used again for later saves; it is made anew only if its parent has
    // deleted it.
    if (m_saveSheet)
        return m_saveSheet;
    m_saveSheet = new QDialog(m_binding.sheetParent());
    m_saveSheet->setObjectName(QStringLiteral("saveStyleAsPanel"));
    m_saveSheet->setWindowModality(Qt::WindowModal);
    m_saveSheet->setWindowTitle(text("SaveStyleSheetTitle"));
    auto *layout = new QVBoxLayout(m_saveSheet);
    auto *prompt = new QLabel(text("SaveStyleSheetPrompt"), m_saveSheet);
    prompt->setTextFormat(Qt::PlainText);
    m_nameField = new QLineEdit(m_saveSheet);
    m_nameField->setObjectName(QStringLiteral("styleNameToSaveAs"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, m_saveSheet);
    m_okButton = buttons->button(QDialogButtonBox::Ok);
    // textChanged does not fire for a field that starts empty, so OK has to be disabled here once.
    m_okButton->setEnabled(false);
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString &name) {
        m_styleNameToSaveAs = name;
        m_okButton->setEnabled(!name.isEmpty());
    });
    // The buttons go to these methods and not to the dialog's accept and reject, so each method
    // has to close the sheet itself with done().
    connect(buttons, &QDialogButtonBox::accepted, this, &QMThemeVariationController::onSaveStyleOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QMThemeVariationController::onCancelSaveStyle);
    layout->addWidget(prompt);
    layout->addWidget(m_nameField);
    layout->addWidget(buttons);
    return m_saveSheet;
}

QLineEdit *QMThemeVariationController::styleNameField()
{
    saveStyleAsPanel();
    return m_nameField;
}

QPushButton *QMThemeVariationController::saveStyleOKButton()
{
    saveStyleAsPanel();
    return m_okButton;
}

void QMThemeVariationController::onSaveStyle()
{
    if (!m_binding.currentTheme())
        return;
    // The selection is captured when the sheet opens; variations changed before OK do not enter
    // the saved style.
    m_styleToSave = currentStyleDictionary();
    QDialog *sheet = saveStyleAsPanel();
    // Must follow saveStyleAsPanel(), which makes the field. Clearing a name left from an earlier
    // save also empties m_styleNameToSaveAs and disables OK through textChanged.
    m_nameField->clear();
    sheet->open();
}

void QMThemeVariationController::onSaveStyleOK()
{
    const QString name = m_styleNameToSaveAs;
    if (name.isEmpty() || m_styleToSave.isEmpty())
        return;
    QVariantMap style = m_styleToSave;
    // Emptied before the save, so a second OK for the same sheet finds nothing to do.
    m_styleToSave.clear();
    style.insert(kQMThemeVariationStyleNameKey, name);
    // The name is stored for the current language only: with the code "de", the name "Nacht" is
    // saved as the entry de = Nacht.
    style.insert(kQMThemeVariationStyleDisplayNameKey, QVariantMap{{QMLocale::currentLanguageCode(), name}});
    // Closed before writing, so a failure alert does not appear while the sheet is still open.
    if (m_saveSheet)
        m_saveSheet->done(1);
    // The theme name comes from the captured style, so the file belongs to the theme that was
    // current when the sheet opened.
    saveStyle(style, QMThemeStyles::themeVariationFullPathFilenameForVariationName(
                         name, style.value(kQMThemeVariationDictionaryThemeNameKey).toString()));
}

void QMThemeVariationController::onCancelSaveStyle()
{
    m_styleToSave.clear();
    if (m_saveSheet)
        m_saveSheet->done(0);
}

bool QMThemeVariationController::saveStyle(const QVariantMap &style, const QString &path)
{
    QString errorText;
    const QMThemeStyles::SaveFailure failure = QMThemeStyles::saveStyle(style, path, &errorText);
    if (failure == QMThemeStyles::SaveFailure::None)
        return true;
    // Only a failure to build the property list has its error text shown; other failures get a
    // general message.
    const QString informative =
        failure == QMThemeStyles::SaveFailure::PropertyListCreation
            ? QMThemeStrings::localizedFormat(QStringLiteral("SaveStyleErrorPanelInformativeTextForPropertyListCreation"), errorText)
            : text("SaveStyleErrorPanelInformativeText");
    QMAlert::runInfoAlert(text("SaveStyleErrorPanelMessageText"), informative);
    return false;
}

void QMThemeVariationController::onReplaceLastSelectedCustomStyle()
{
    const QString name = m_binding.mostRecentlySelectedStyleName();
    // The path comes from the last listing, so a style never listed, or gone from the list, cannot
    // be replaced.
    if (name.isEmpty() || !m_customStylePaths.contains(name) || !m_binding.currentTheme())
        return;
    const int answer = QMAlert::runInfoAlert(
        QMThemeStrings::localizedFormat(QStringLiteral("ReplaceStyleMessageTextFormat"), name),
        QMThemeStrings::localizedFormat(QStringLiteral("ReplaceStyleInformativeTextFormat"), name),
        text("ReplaceStyleCancelButtonText"), text("ReplaceStyleOKButtonText"));
    // Cancel is passed as the first button and replace as the second, so only the alternate answer
    // goes on to overwrite the file.
    if (answer != QMAlert::kAlternateReturn)
        return;
    QVariantMap style = currentStyleDictionary();
    style.insert(kQMThemeVariationStyleNameKey, name);
    style.insert(kQMThemeVariationStyleDisplayNameKey, QVariantMap{{QMLocale::currentLanguageCode(), name}});
    // Writes to the path the style was listed from, not one built from its name, so the same file
    // is replaced even if it is named differently.
    saveStyle(style, m_customStylePaths.value(name));
}

void QMThemeVariationController::onSetCustomisedPageStyleAsMasterStyle()
{
    const qint64 mode = m_binding.styleVariationsMode();
    if (mode < 0)
        return;
    // In mode 0 the page's set and colours are copied over those of mode 1 before the switch, so
    // the page keeps its look. In mode 1 there is nothing to copy.
    if (mode == 0) {
        const QSet<QString> flags = m_binding.variationsFlags(0).value_or(QSet<QString>());
        const QVariantMap colours = m_binding.colourVariations(0).value_or(QVariantMap());
        setVariationsFlags(1, flags, colours);
    }
    m_binding.setStyleVariationsMode(1);
}

void QMThemeVariationController::onShowVariationsInFinder()
{
    // fromLocalFile takes the path literally, so a "#" or "%" in a folder name is not read as URL
    // syntax.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QMThemeStyles::pathToThemeVariations()));
}
