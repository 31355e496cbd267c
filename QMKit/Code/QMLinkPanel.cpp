/*
 * Edits a working copy of a link and reports it to the delegate on Apply. Presenting stores the
 * link twice, as the copy being edited and as the reference for comparison. Menu choices, the
 * target pop-up and the attribute table write into the copy at once, whereas a typed address
 * reaches it only on Apply. The index functions derive the kind and target from the copy, and the
 * widgets are refreshed from that, so the copy is the single source of truth. Menus are built when
 * presented and again after each use, and a flag keeps refills of the table from being taken for
 * edits by the user.
 */
#include "QMLinkPanel.h"

#include "QM40Document.h"
#include "QM40Page.h"
#include "QMAlert.h"
#include "QMPluginProtocol.h"

#include "Platform/Bundle.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString localized(const char *key, const char *value)
{
    return platform::Bundle::framework().localizedString(QString::fromLatin1(key), QString::fromUtf8(value));
}

QString urlTitle() { return localized("URL", "URL"); }
QString pageTitle() { return localized("Page", "Page"); }
QString assetTitle() { return localized("Asset", "Asset"); }

// A represented value of a page item that is a sub-page dictionary.
bool isSubpageEntry(const QVariant &value)
{
    // The variant's type alone tells the two kinds apart: sub-pages come as dictionaries, pages as
    // object pointers.
    return value.typeId() == QMetaType::QVariantMap;
}

}  // namespace

// Builds the widgets only. The scheme button gets its menu, and the fields their contents, in
// presentPanelWithLink.
QMLinkPanel::QMLinkPanel(QMLinkPanelDelegate *delegate, QMPluginProtocol *plugin, QWidget *parent)
    : QDialog(parent), m_delegate(delegate), m_plugin(plugin)
{
    setObjectName(QStringLiteral("QMLinkPanel"));
    setWindowTitle(localized("LinkPanelTitle", "Link"));

    m_schemePopUp = new QPushButton;
    m_schemePopUp->setObjectName(QStringLiteral("schemePopUp"));
    m_urlField = new QLineEdit;
    m_urlField->setObjectName(QStringLiteral("urlField"));
    m_urlField->setMinimumWidth(280);
    m_targetPopUp = new QComboBox;
    m_targetPopUp->setObjectName(QStringLiteral("targetPopUp"));
    m_targetPopUp->addItems({localized("LinkTargetSameWindow", "Same window"),
                             localized("LinkTargetNewWindow", "New window")});
    // `activated` comes only from the user's choice, so the setCurrentIndex calls made by the
    // panel itself do not lead back here.
    connect(m_targetPopUp, &QComboBox::activated, this, [this](int index) { setCurrentTargetIndex(index); });

    m_disclosure = new QToolButton;
    m_disclosure->setObjectName(QStringLiteral("customAttributesDisclosure"));
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setText(localized("LinkCustomAttributes", "Attributes"));
    connect(m_disclosure, &QToolButton::clicked, this, &QMLinkPanel::onToggleCustomLinkAttributes);

    m_customAttributesView = new QWidget;
    m_customAttributesTable = new QTableWidget(0, 2);
    m_customAttributesTable->setHorizontalHeaderLabels(
        {localized("LinkAttributeName", "Attribute"), localized("LinkAttributeValue", "Value")});
    m_customAttributesTable->horizontalHeader()->setStretchLastSection(true);
    m_customAttributesTable->verticalHeader()->hide();
    // cellChanged is also emitted when code puts items into the table, which is why
    // attributeEdited checks m_reloadingTable.
    connect(m_customAttributesTable, &QTableWidget::cellChanged, this, &QMLinkPanel::attributeEdited);
    auto *addAttribute = new QPushButton(QStringLiteral("+"));
    auto *removeAttribute = new QPushButton(QStringLiteral("\u2212"));
    connect(addAttribute, &QPushButton::clicked, this, [this] {
        // The flag covers the insertion of the two blank items. The new row is not part of the
        // link until its name is filled in, and a reload of the table before then drops it.
        m_reloadingTable = true;
        const int row = m_customAttributesTable->rowCount();
        m_customAttributesTable->insertRow(row);
        m_customAttributesTable->setItem(row, 0, new QTableWidgetItem);
        m_customAttributesTable->setItem(row, 1, new QTableWidgetItem);
        m_reloadingTable = false;
        m_customAttributesTable->setCurrentCell(row, 0);
        m_customAttributesTable->editItem(m_customAttributesTable->item(row, 0));
    });
    connect(removeAttribute, &QPushButton::clicked, this, [this] {
        const int row = m_customAttributesTable->currentRow();
        const QTableWidgetItem *name = row >= 0 ? m_customAttributesTable->item(row, 0) : nullptr;
        if (!name)
            return;
        // The row is found in the link by the text of its name cell. For a row still without a
        // name nothing is removed, and the reload simply makes the blank row go away.
        QVariantMap attributes = m_currentLink.attributes();
        attributes.remove(name->text());
        m_currentLink.setAttributes(attributes);
        reloadAttributesTable();
    });
    auto *attributeButtons = new QHBoxLayout;
    attributeButtons->addWidget(addAttribute);
    attributeButtons->addWidget(removeAttribute);
    attributeButtons->addStretch();
    auto *customLayout = new QVBoxLayout(m_customAttributesView);
    customLayout->setContentsMargins(0, 0, 0, 0);
    customLayout->addWidget(m_customAttributesTable);
    customLayout->addLayout(attributeButtons);
    m_customAttributesView->hide();

    auto *apply = new QPushButton(localized("LinkApply", "Apply"));
    apply->setObjectName(QStringLiteral("onApply"));
    apply->setDefault(true);
    connect(apply, &QPushButton::clicked, this, &QMLinkPanel::onApply);
    auto *cancel = new QPushButton(QMAlert::cancelTitle());
    cancel->setObjectName(QStringLiteral("onCancel"));
    connect(cancel, &QPushButton::clicked, this, &QMLinkPanel::onCancel);

    auto *fields = new QFormLayout;
    auto *address = new QHBoxLayout;
    address->addWidget(m_schemePopUp);
    address->addWidget(m_urlField, 1);
    fields->addRow(localized("LinkTo", "Link to:"), address);
    fields->addRow(localized("LinkOpensIn", "Opens in:"), m_targetPopUp);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_disclosure);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(m_customAttributesView);
    // Ties the dialog to its size hint, so that it grows and shrinks as the attributes view is
    // shown and hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QMLinkPanel::~QMLinkPanel() = default;

QString QMLinkPanel::uniqueID() const
{
    return m_plugin ? m_plugin->uniqueID() : QString();
}

QM40Document *QMLinkPanel::document() const
{
    return m_plugin ? QMDocumentForPlugin(m_plugin) : nullptr;
}

// Null without a plug-in or a document as well as for an ID the document does not find, so callers
// must test the result.
QM40Page *QMLinkPanel::pageFromPageID(const QString &pageID) const
{
    QM40Document *host = document();
    return host ? host->pageFromUniqueID(pageID) : nullptr;
}

// Can be called again on the same panel: sheet state, modality, menu and both copies are set
// afresh each time. Without a link, the new one starts with no "href" key and target "self".
void QMLinkPanel::presentPanelWithLink(const std::optional<QMLink> &link, QWidget *parent)
{
    m_isSheet = false;
    m_creatingLink = !link;
    m_presentedLink = link.value_or(QMLink(QString(), false));
    m_schemePopUp->setMenu(schemeMenu());
    setCurrentLink(m_presentedLink);
    m_urlField->setFocus();
    m_savedAttributes = m_currentLink.attributes();
    if (parent) {
        m_isSheet = true;
        // The flags are passed on because setParent with the parent alone resets them, and the
        // dialog would become an ordinary child inside the parent window.
        setParent(parent, windowFlags());
        setWindowModality(Qt::WindowModal);
        open();
    } else {
        setWindowModality(Qt::NonModal);
        show();
    }
    raise();
    activateWindow();
}

// Reads the sub-page from m_currentLink, so that must be set before the call, as setCurrentLink
// does. A page "Shop" with a sub-page mapped to "Cart" gives "Shop:Cart"; with a null name it
// gives "Shop:Missing Page !".
QString QMLinkPanel::pageText(const QM40Page *page) const
{
    if (!page)
        return kMissingPage;
    const auto plugin = page->plugin();
    if (m_currentLink.subpageID().isEmpty() || !plugin)
        return page->pageTitle();
    // None: the plug-in maps no sub-pages; a null name: it knows none of that ID.
    const std::optional<QString> mapped = plugin->internalPageLinkNameMapper(m_currentLink.subpageID());
    if (!mapped)
        return page->pageTitle();
    // Both values go in with one arg() call, so a "%1" or "%2" inside a page title stays as it is
    // instead of being replaced.
    return QStringLiteral("%1:%2").arg(page->pageTitle(), mapped->isNull() ? kMissingPage : *mapped);
}

// Only an outside address can be typed; for pages and assets the field shows a readable name and
// is disabled. `internal` is tested before `asset`, in the same order as in currentLinkIndex, so a
// link with both set is shown as a page.
void QMLinkPanel::setCurrentLink(const QMLink &link)
{
    m_currentLink = link;
    if (m_currentLink.internal()) {
        m_urlField->setText(pageText(pageFromPageID(m_currentLink.href())));
        m_urlField->setEnabled(false);
    } else if (m_currentLink.asset()) {
        m_urlField->setText(m_currentLink.name());
        m_urlField->setEnabled(false);
    } else {
        m_urlField->setText(m_currentLink.href());
        m_urlField->setEnabled(true);
    }
    // Setting the indexes to their own current values looks idle but refreshes the target pop-up,
    // the attribute table and the scheme button.
    setCurrentTargetIndex(currentTargetIndex());
    setCurrentLinkIndex(currentLinkIndex());
}

int QMLinkPanel::currentLinkIndex() const
{
    if (m_currentLink.internal())
        return kPageIndex;
    return m_currentLink.asset() ? kAssetIndex : kURLIndex;
}

// Choosing a page leaves the asset number alone, since `internal` outranks it. The separator's
// index and unknown ones change nothing in the link.
void QMLinkPanel::setCurrentLinkIndex(int index)
{
    switch (index) {
    case kPageIndex:
        m_currentLink.setInternal(true);
        break;
    case kAssetIndex:
        m_currentLink.setInternal(false);
        m_currentLink.setAsset(1);
        break;
    case kURLIndex:
        m_currentLink.setInternal(false);
        m_currentLink.setAsset(0);
        break;
    default:
        break;
    }
    // The label follows the link, not the argument, so after an ignored index the button still
    // names the link's real kind.
    selectSchemeItem(currentLinkIndex());
}

void QMLinkPanel::selectSchemeItem(int index)
{
    m_schemePopUp->setText(index == kPageIndex ? pageTitle() : index == kAssetIndex ? assetTitle() : urlTitle());
}

// The choice of window is kept in "rel", not in "target". The whole value must equal "external";
// every other value, or none, counts as the same window.
int QMLinkPanel::currentTargetIndex() const
{
    return m_currentLink.rel() == QLatin1String("external") ? kNewWindow : kSameWindow;
}

// Choosing the same window removes "rel" only if it was "external", so "nofollow" survives that
// choice, while a new window replaces it. Other indexes leave the link as it is. The table is
// reloaded because "rel" is one of its rows.
void QMLinkPanel::setCurrentTargetIndex(int index)
{
    if (index == kSameWindow && m_currentLink.rel() == QLatin1String("external"))
        m_currentLink.setRel(QString());
    else if (index == kNewWindow)
        m_currentLink.setRel(QStringLiteral("external"));
    m_targetPopUp->setCurrentIndex(currentTargetIndex());
    reloadAttributesTable();
}

// The previous menu is a child of the panel and would pile up with each rebuild if it were not
// deleted. deleteLater is used because that menu may still be busy closing when its replacement is
// made.
QMenu *QMLinkPanel::schemeMenu()
{
    if (m_schemeMenu)
        m_schemeMenu->deleteLater();
    auto *menu = new QMenu(this);
    m_schemeMenu = menu;
    QAction *url = menu->addAction(urlTitle());
    connect(url, &QAction::triggered, this, [this, url] { schemeSelected(url); });
    menu->addSeparator();
    menu->addMenu(pagesMenu(menu))->setText(pageTitle());
    if (QMenu *assets = assetsMenu(menu))
        menu->addMenu(assets)->setText(assetTitle());
    // Pages and assets may have changed since: the next pop-up shows them anew.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // Only the menu in use starts a rebuild, not one already replaced. The call is queued so
        // that the closing menu finishes its own work before another takes its place.
        if (m_schemeMenu == menu)
            QMetaObject::invokeMethod(this, [this] { m_schemePopUp->setMenu(schemeMenu()); }, Qt::QueuedConnection);
    });
    return menu;
}

QMenu *QMLinkPanel::pagesMenu(QMenu *parent)
{
    auto *menu = new QMenu(pageTitle(), parent);
    menu->setObjectName(QStringLiteral("pagesMenu"));
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // Having no actions stands for "not filled yet", so the items are fetched once and kept
        // for the life of this menu.
        if (!menu->actions().isEmpty())
            return;
        if (QM40Document *host = document())
            fillMenu(menu, host->pageMenuItems(QVariant()));
    });
    return menu;
}

// Makes one level of the menu. Items without a submenu lead to pageSelected when triggered; those
// with one only open it, and call this function again for the next level.
void QMLinkPanel::fillMenu(QMenu *menu, const QMPageMenu &items)
{
    for (const QMPageMenuItem &item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        if (!item.hasSubmenu()) {
            QAction *action = menu->addAction(item.title);
            action->setData(item.representedObject);
            connect(action, &QAction::triggered, this, [this, action] { pageSelected(action); });
            continue;
        }
        // The handler below keeps its own copy of `item`, since `items` may be a temporary that is
        // gone by the time the submenu opens.
        auto *submenu = new QMenu(item.title, menu);
        submenu->menuAction()->setData(item.representedObject);
        menu->addMenu(submenu);
        // Filled when it first opens.
        connect(submenu, &QMenu::aboutToShow, this, [this, submenu, item] {
            if (!submenu->actions().isEmpty())
                return;
            // Items that came with the parent are used directly; lazy ones are requested from the
            // document only now.
            if (!item.lazySubmenu)
                fillMenu(submenu, item.submenu);
            else if (QM40Document *host = document())
                fillMenu(submenu, host->pageMenuItems(item.representedObject));
        });
    }
}

// Takes the assets of the page whose ID is the plug-in's own. The menu is created at the first
// usable asset, so null means there is nothing to offer and schemeMenu leaves the entry out.
QMenu *QMLinkPanel::assetsMenu(QMenu *parent)
{
    const QM40Page *page = pageFromPageID(uniqueID());
    if (!page)
        return nullptr;
    QMenu *menu = nullptr;
    for (const QVariant &value : page->linkAssets()) {
        const QVariantMap asset = value.toMap();
        const QVariant url = asset.value(QStringLiteral("url"));
        const QString name = asset.value(QStringLiteral("name")).toString();
        // The address may be a QUrl or a string, and each is tested in its own form. An entry that
        // is no dictionary becomes an empty map and is skipped here too.
        const bool hasAddress = url.typeId() == QMetaType::QUrl ? !url.toUrl().isEmpty() : !url.toString().isEmpty();
        if (!hasAddress || name.isEmpty())
            continue;
        if (!menu)
            menu = new QMenu(assetTitle(), parent);
        QAction *action = menu->addAction(name);
        action->setData(asset);
        connect(action, &QAction::triggered, this, [this, action] { assetSelected(action); });
    }
    return menu;
}

// Turns the link into an outside address. The text put into the field is selected, so that typing
// replaces it.
void QMLinkPanel::schemeSelected(QAction *item)
{
    m_schemePopUp->setText(item->text());
    m_urlField->setText(item->text());
    m_urlField->setEnabled(true);
    m_currentLink.setInternal(false);
    m_currentLink.setHref(m_urlField->text());
    // Also clears the asset number; with it still set, onApply would not read the address from the
    // field.
    setCurrentLinkIndex(kURLIndex);
    m_urlField->selectAll();
    m_urlField->setFocus();
}

// Handles both kinds of represented value and then records the choice in the same way: the shown
// text becomes the link's name and title, and the page's ID its href.
void QMLinkPanel::pageSelected(QAction *item)
{
    const QVariant represented = item->data();
    QString text;
    if (isSubpageEntry(represented)) {
        const QVariantMap entry = represented.toMap();
        const QString title = entry.value(QStringLiteral("title")).toString();
        const QM40Page *page = pageFromPageID(entry.value(QStringLiteral("pageID")).toString());
        // Without the page in the document, the sub-page's title has to stand alone.
        text = page ? QStringLiteral("%1:%2").arg(page->pageTitle(), title) : title;
        m_currentLink.setHref(entry.value(QStringLiteral("pageID")).toString());
        m_currentLink.setSubpageID(entry.value(QStringLiteral("subpageID")).toString());
        m_currentLink.setAnchor(entry.value(QStringLiteral("anchorID")).toString());
    } else {
        const auto *page = qobject_cast<QM40Page *>(represented.value<QObject *>());
        // Leaves before anything is changed, so an item that carries no page keeps the link as it
        // was.
        if (!page)
            return;
        text = page->pageTitle();
        m_currentLink.setHref(page->uniqueID());
        m_currentLink.setSubpageID(QString());
    }
    m_currentLink.setName(text);
    m_urlField->setText(text);
    m_urlField->setEnabled(false);
    m_currentLink.setTitle(text);
    m_currentLink.setInternal(true);
    setCurrentLinkIndex(kPageIndex);
    // setCurrentLinkIndex refreshes only the scheme button, so the new href and title need this to
    // appear in the table.
    reloadAttributesTable();
}

// A null action or one without data changes nothing. The asset's name is stored in the link
// because setCurrentLink shows name() for assets, which would otherwise fall back to the address.
void QMLinkPanel::assetSelected(QAction *item)
{
    const QVariantMap asset = item ? item->data().toMap() : QVariantMap();
    if (asset.isEmpty())
        return;
    const QString name = asset.value(QStringLiteral("name")).toString();
    const QVariant url = asset.value(QStringLiteral("url"));
    m_urlField->setText(name);
    m_urlField->setEnabled(false);
    m_currentLink.setHref(url.typeId() == QMetaType::QUrl ? url.toUrl().toString() : url.toString());
    m_currentLink.setName(name);
    m_currentLink.setInternal(false);
    m_currentLink.setAsset(1);
    setCurrentLinkIndex(kAssetIndex);
    reloadAttributesTable();
}

QString QMLinkPanel::processURLText(const QString &text)
{
    if (text.contains(QLatin1String("www"))) {
        const QUrl url(text);
        if (url.isValid() && url.scheme().isEmpty())
            return QStringLiteral("http://%1").arg(text);
    }
    if (!text.contains(QLatin1Char('@')) || text.contains(QLatin1String("mailto:")) ||
        text.contains(QLatin1String("http://")))
        return text;
    return QStringLiteral("mailto:%1").arg(text);
}

void QMLinkPanel::onApply()
{
    // Pages and assets had their href set when chosen, and the field then holds a title; reading
    // it here would overwrite the ID or address.
    if (!m_currentLink.internal() && !m_currentLink.asset())
        m_currentLink.setHref(processURLText(m_urlField->text()));
    // The comparison covers every field of the link. A new link is reported even if nothing was
    // altered, when it could equal the blank one it started from.
    if ((m_creatingLink || m_currentLink != m_presentedLink) && m_delegate)
        m_delegate->panelCompletedWithLink(m_currentLink);
    hide();
}

void QMLinkPanel::onCancel()
{
    // The copy goes; the link presented was never touched.
    m_currentLink = m_presentedLink;
    hide();
}

void QMLinkPanel::onToggleCustomLinkAttributes()
{
    m_showingCustomLinkAttributes = !m_showingCustomLinkAttributes;
    m_customAttributesView->setVisible(m_showingCustomLinkAttributes);
    m_disclosure->setArrowType(m_showingCustomLinkAttributes ? Qt::DownArrow : Qt::RightArrow);
    if (m_showingCustomLinkAttributes)
        reloadAttributesTable();
}

// Fills the table from the link in key order, as the map is sorted. Fitting the row count first
// drops surplus rows, including blank ones just added.
void QMLinkPanel::reloadAttributesTable()
{
    m_reloadingTable = true;
    const QVariantMap attributes = m_currentLink.attributes();
    m_customAttributesTable->setRowCount(int(attributes.size()));
    int row = 0;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it, ++row) {
        m_customAttributesTable->setItem(row, 0, new QTableWidgetItem(it.key()));
        m_customAttributesTable->setItem(row, 1, new QTableWidgetItem(it.value().toString()));
    }
    m_reloadingTable = false;
}

// Rebuilds the whole dictionary from the rows instead of patching one key, so renaming "rel" to
// "class" leaves no old "rel" behind. Rows without a name are left out, and of two rows with the
// same name the lower one wins. Values become strings.
void QMLinkPanel::attributeEdited(int row, int column)
{
    (void)row;
    (void)column;
    if (m_reloadingTable)
        return;
    QVariantMap attributes;
    for (int r = 0; r < m_customAttributesTable->rowCount(); ++r) {
        const QTableWidgetItem *name = m_customAttributesTable->item(r, 0);
        const QTableWidgetItem *value = m_customAttributesTable->item(r, 1);
        if (name && !name->text().isEmpty())
            attributes.insert(name->text(), value ? value->text() : QString());
    }
    m_currentLink.setAttributes(attributes);
    // "rel" may have been edited, so the pop-up is brought in line. setCurrentTargetIndex is not
    // used for this, as it would reload the table in the middle of an edit.
    m_targetPopUp->setCurrentIndex(currentTargetIndex());
}
