/*
 * Lets the user choose page plug-ins in a window-modal sheet and passes the chosen records on by
 * signal. The constructor sorts the plug-ins into lists once; the widgets are built when window()
 * is first called. A change of the pop-up or the search text runs filterPlugins(), which replaces
 * the model's items and then repairs the selection, and selectionChanged() in turn updates the
 * confirm button and the description. Selections are carried as row numbers, so they have meaning
 * only against the list shown at that moment. dismissSheet() therefore takes the chosen plug-ins
 * before it resets the search and the list.
 */
#include "QMAddPageSheetController.h"

#include "QMShellStrings.h"

#include "QMThemeManager.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "QMImageBrowserItemDelegate.h"

using QMShellStrings::localized;

// ---- The description ---------------------------------------------------------------

QMLocalHTMLBrowser::QMLocalHTMLBrowser(QWidget *parent) : QTextBrowser(parent)
{
    // With openLinks off, QTextBrowser merely emits anchorClicked, and nothing here is connected
    // to it, so a click leaves the description in place.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

void QMLocalHTMLBrowser::setLocalHTML(const QString &html, const QString &base)
{
    // The folder and the base URL must be set before setHtml(), because showing the text calls
    // loadResource(), which reads both. A base of /a/PluginDescription/index.html gives the folder
    // /a/PluginDescription; an empty base gives an empty folder, and then no resource loads.
    m_folder = base.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(base).absolutePath());
    document()->setBaseUrl(base.isEmpty() ? QUrl() : QUrl::fromLocalFile(base));
    setHtml(html);
}

QVariant QMLocalHTMLBrowser::loadResource(int type, const QUrl &name)
{
    // Only files beside the description: no network, no other local file.
    const QUrl resolved = document()->baseUrl().resolved(name);
    if (m_folder.isEmpty() || !resolved.isLocalFile())
        return QVariant();
    // The canonical path has its symbolic links and ".." steps resolved, so a link that leads out
    // of the folder is judged by its target. It is empty for a file that does not exist. The slash
    // added to the folder keeps /a/PluginDescription2/x.png from matching /a/PluginDescription.
    const QString path = QFileInfo(resolved.toLocalFile()).canonicalFilePath();
    if (path.isEmpty() || !path.startsWith(QFileInfo(m_folder).canonicalFilePath() + QLatin1Char('/')))
        return QVariant();
    // Passes on the resolved path, so the file that is read is the one that was compared.
    return QTextBrowser::loadResource(type, QUrl::fromLocalFile(path));
}

// ---- The controller ------------------------------------------------------------------------

QMAddPageSheetController::QMAddPageSheetController(QObject *parent, std::optional<QList<QMPlugin>> plugins)
    : QObject(parent)
{
    m_model = new QMImageBrowserItemModel(this);
    // A given list is used even when it is empty; the registry is asked only when no list was
    // passed, and a registry without a value counts as no plug-ins.
    wrapPluginsForImageBrowserView(plugins ? *plugins : QMThemeManager::plugins().value_or(QList<QMPlugin>()));
    m_model->setItems(m_allItems);
}

QMAddPageSheetController::~QMAddPageSheetController()
{
    // Once shown, the sheet may belong to a document window that destroys it first. The QPointer
    // is null by then and the delete does nothing.
    delete m_sheet.data();
}

void QMAddPageSheetController::wrapPluginsForImageBrowserView(const QList<QMPlugin> &plugins)
{
    // Each plug-in goes into the full list and into exactly one of the other two. The author must
    // equal kMakerName to the letter, so an empty or differently spelled author counts as third
    // party. Appending keeps the incoming order in all three lists.
    for (const QMPlugin &plugin : plugins) {
        const QMImageBrowserPluginWrapper item(plugin);
        m_allItems.append(item);
        (item.pluginAuthor() == kMakerName ? m_officialItems : m_thirdPartyItems).append(item);
    }
}

QDialog *QMAddPageSheetController::window()
{
    if (!m_sheet)
        setUpImageBrowserView();
    return m_sheet;
}

void QMAddPageSheetController::setUpImageBrowserView()
{
    // Made without a parent; displaySheetForDocument() attaches it to the window it is shown on.
    auto *sheet = new QDialog(nullptr, Qt::Sheet);
    sheet->setObjectName(QStringLiteral("AddPageSheet"));
    sheet->setWindowTitle(localized("AddPageSheetTitle"));
    sheet->setWindowModality(Qt::WindowModal);
    m_sheet = sheet;

    m_popUp = new QComboBox(sheet);
    m_popUp->setObjectName(QStringLiteral("popUpButton"));
    // The tag travels as the entry's data and pluginsFilteredViaPopup() reads it back, so neither
    // the order nor the wording of the entries matters to the filter.
    m_popUp->addItem(localized("AddPageFilterAll"), int(kAllTag));
    m_popUp->addItem(localized("AddPageFilterOfficial"), int(kOfficialTag));
    m_popUp->addItem(localized("AddPageFilterThirdParty"), int(kThirdPartyTag));
    m_search = new QLineEdit(sheet);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(localized("AddPageSearchPlaceholder"));
    m_search->setClearButtonEnabled(true);

    // A view does not take ownership of its delegate, so the sheet is made the parent. The grid
    // takes its size from the same delegate, which keeps cells and painting in step.
    auto *delegate = new QMImageBrowserItemDelegate(QSize(110, 110), sheet);
    m_browser = new QListView(sheet);
    m_browser->setObjectName(QStringLiteral("imageBrowserView"));
    m_browser->setViewMode(QListView::IconMode);
    m_browser->setMovement(QListView::Static);
    m_browser->setResizeMode(QListView::Adjust);
    m_browser->setUniformItemSizes(true);
    m_browser->setGridSize(delegate->cellSize());
    m_browser->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_browser->setItemDelegate(delegate);
    m_browser->setModel(m_model);
    m_browser->setMinimumSize(3 * 110 + 30, 2 * 110 + 10);

    m_description = new QMLocalHTMLBrowser(sheet);
    m_description->setObjectName(QStringLiteral("pageDescription"));
    m_description->setMinimumWidth(220);

    auto *buttons = new QDialogButtonBox(sheet);
    m_okButton = buttons->addButton(localized("AddPageSheetConfirm"), QDialogButtonBox::AcceptRole);
    m_okButton->setObjectName(QStringLiteral("OKButton"));
    m_okButton->setDefault(true);
    QPushButton *cancel = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));

    auto *top = new QHBoxLayout;
    top->addWidget(m_popUp);
    top->addStretch();
    top->addWidget(m_search);
    auto *split = new QSplitter(Qt::Horizontal, sheet);
    split->addWidget(m_browser);
    split->addWidget(m_description);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);
    auto *layout = new QVBoxLayout(sheet);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(buttons);
    sheet->resize(720, 440);

    // The button box's accepted and rejected signals stay unconnected; both buttons go straight to
    // dismissSheet(), with 0 to confirm and 1 to cancel.
    connect(m_okButton, &QPushButton::clicked, this, [this] { dismissSheet(0); });
    connect(cancel, &QPushButton::clicked, this, [this] { dismissSheet(1); });
    // Escape and the window's close button cancel.
    connect(sheet, &QDialog::rejected, this, [this] {
        // dismissSheet() clears m_showing before it hides the sheet, so a rejection that comes
        // outside a showing does not dismiss a second time.
        if (m_showing)
            dismissSheet(1);
    });
    // Connected after the entries were added, because adding the first one changes the current
    // index and would start filtering on a half-built sheet.
    connect(m_popUp, &QComboBox::currentIndexChanged, this, [this] { filterPlugins(); });
    connect(m_search, &QLineEdit::textChanged, this, [this] { filterPlugins(); });
    connect(m_browser, &QListView::doubleClicked, this, [this] {
        if (m_okButton->isEnabled())
            m_okButton->click();
    });
    // The selection model comes into being with setModel(), so this must follow it; another
    // setModel() call would bring a new selection model without this connection.
    connect(m_browser->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QMAddPageSheetController::selectionChanged);
    // Selects the first cell, which also sets the confirm button and fills the description for the
    // first time.
    updateBrowserAndSelection({});
}

QList<QMImageBrowserPluginWrapper> QMAddPageSheetController::shownItems() const
{
    return m_model->items();
}

QList<QMImageBrowserPluginWrapper> QMAddPageSheetController::pluginsFilteredViaPopup() const
{
    // Before the sheet is built there is no pop-up, and the full list applies.
    switch (m_popUp ? m_popUp->currentData().toInt() : int(kAllTag)) {
    case kOfficialTag:
        return m_officialItems;
    case kThirdPartyTag:
        return m_thirdPartyItems;
    default:
        return m_allItems;
    }
}

QList<QMImageBrowserPluginWrapper> QMAddPageSheetController::filterPlugins(const QList<QMImageBrowserPluginWrapper> &base,
                                                                           const QString &text)
{
    if (text.isEmpty())
        return base;
    QList<QMImageBrowserPluginWrapper> filtered;
    for (const QMImageBrowserPluginWrapper &item : base)
        if (item.pluginName().contains(text, Qt::CaseInsensitive) || item.pluginAuthor().contains(text, Qt::CaseInsensitive))
            filtered.append(item);
    return filtered;
}

void QMAddPageSheetController::filterPlugins()
{
    // Read before the items change. Positions are kept, not plug-ins: with rows 2 and 5 selected
    // and four items left, row 2 stays selected, whatever plug-in is now there, and row 5 is
    // dropped.
    const QList<int> keep = selectedRows();
    m_model->setItems(filterPlugins(pluginsFilteredViaPopup(), m_search ? m_search->text() : QString()));
    updateBrowserAndSelection(keep);
}

QList<int> QMAddPageSheetController::selectedRows() const
{
    QList<int> rows;
    if (!m_browser)
        return rows;
    for (const QModelIndex &index : m_browser->selectionModel()->selectedIndexes())
        rows.append(index.row());
    // The selection model reports cells in no promised order. Callers take the first entry as the
    // topmost cell, and the chosen plug-ins are handed over in this order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void QMAddPageSheetController::updateBrowserAndSelection(const QList<int> &keep)
{
    if (!m_browser)
        return;
    QItemSelectionModel *selection = m_browser->selectionModel();
    const int count = m_model->rowCount();
    QItemSelection kept;
    for (int row : keep)
        if (row < count)
            kept.select(m_model->index(row), m_model->index(row));
    // When none of the old rows fits, the first cell takes over: keep {4} with three items gives
    // row 0. An empty list leaves nothing selected.
    if (kept.isEmpty() && count > 0)
        kept.select(m_model->index(0), m_model->index(0));
    selection->select(kept, QItemSelectionModel::ClearAndSelect);
    const QList<int> rows = selectedRows();
    if (!rows.isEmpty()) {
        // NoUpdate moves the keyboard position to the topmost selected cell without touching the
        // selection just made.
        selection->setCurrentIndex(m_model->index(rows.first()), QItemSelectionModel::NoUpdate);
        m_browser->scrollTo(m_model->index(rows.first()));
    }
    // Called directly because the selection model is silent when the same rows stay selected,
    // although other plug-ins may now occupy them.
    selectionChanged();
}

void QMAddPageSheetController::selectionChanged()
{
    // The browser never stays without a selection while it has cells.
    if (m_model->rowCount() > 0 && !m_browser->selectionModel()->hasSelection()) {
        // This select() emits selectionChanged and so enters this method again; that inner call
        // sets the button and the description, hence the return.
        m_browser->selectionModel()->select(m_model->index(0), QItemSelectionModel::ClearAndSelect);
        return;
    }
    // Nothing to confirm while nothing is selected (an empty list).
    m_okButton->setEnabled(!selectedRows().isEmpty());
    setPageDescription();
}

QList<QMPlugin> QMAddPageSheetController::selectedPlugins() const
{
    QList<QMPlugin> plugins;
    const QList<QMImageBrowserPluginWrapper> shown = m_model->items();
    for (int row : selectedRows())
        if (row < shown.size())
            plugins.append(shown.at(row).plugin());
    return plugins;
}

std::pair<QString, QString> QMAddPageSheetController::descriptionForPlugin(const QMPlugin &plugin)
{
    // A plug-in's own page is used only if it can be found and opened; otherwise the template
    // below stands in, with the plug-in's short description.
    const QMPluginClass *factory = plugin.factory();
    if (factory && factory->hasHTMLDescription() && plugin.path()) {
        const platform::Bundle bundle(*plugin.path());
        const QString file = bundle.pathForResource(QStringLiteral("index"), QStringLiteral("html"),
                                                    QStringLiteral("PluginDescription"));
        QFile html(file);
        if (!file.isEmpty() && html.open(QIODevice::ReadOnly))
            return {QString::fromUtf8(html.readAll()), file};
    }
    const QString file = platform::Bundle::main().pathForResource(QStringLiteral("template"), QStringLiteral("html"),
                                                                  QStringLiteral("PluginDescriptionTemplate"));
    QFile templateFile(file);
    QString html;
    if (!file.isEmpty() && templateFile.open(QIODevice::ReadOnly))
        html = QString::fromUtf8(templateFile.readAll());
    else
        platform::warning(QStringLiteral("The plug-in description template is missing"));
    const QString description = factory ? factory->pluginDescription().value_or(QString()) : QString();
    // The file returned is the template's own, so pictures beside the template resolve. Without a
    // factory or a description the placeholder becomes empty text.
    return {html.replace(QLatin1String("%plugin_description%"), description), file};
}

void QMAddPageSheetController::setPageDescription()
{
    // Of several selected plug-ins, the topmost is the one described.
    const QList<int> rows = selectedRows();
    if (rows.isEmpty() || rows.first() >= m_model->items().size())
        return;
    const auto [html, base] = descriptionForPlugin(m_model->items().at(rows.first()).plugin());
    m_description->setLocalHTML(html, base);
}

void QMAddPageSheetController::displaySheetForDocument(QWidget *parentWindow, const QVariant &contextInfo)
{
    QDialog *sheet = window();
    // setParent() without flags would turn the dialog into a plain child widget inside the window;
    // passing the current flags keeps it a sheet.
    if (parentWindow && sheet->parentWidget() != parentWindow)
        sheet->setParent(parentWindow, sheet->windowFlags());
    m_contextInfo = contextInfo;
    m_showing = true;
    updateBrowserAndSelection(selectedRows());
    // open() returns at once; the outcome arrives later through dismissSheet().
    sheet->open();
    m_browser->setFocus();
}

void QMAddPageSheetController::dismissSheet(int tag)
{
    // Taken before filterPlugins() below restores the unsearched list, where the same row numbers
    // could stand for other plug-ins.
    const QList<QMPlugin> chosen = selectedPlugins();
    const QVariant context = m_contextInfo;
    m_contextInfo = QVariant();
    m_showing = false;
    if (m_sheet)
        m_sheet->hide();
    // The next showing starts unsearched; the pop-up keeps its choice.
    if (m_search) {
        // Blocks textChanged so that clearing does not filter by itself; the call below filters
        // once, whether or not there was a search text.
        const QSignalBlocker blocker(m_search);
        m_search->clear();
    }
    filterPlugins();
    if (tag != 0)
        return;
    if (chosen.isEmpty()) {
        platform::log(QStringLiteral("no plugins were selected"));
        return;
    }
    // Emitted last, with the sheet hidden and the state reset, so a receiver may show the sheet
    // again with a new context.
    emit userSelectedPlugins(chosen, context);
}
