/*
 * Takes one exported text file from the file dialog to the blog. The chosen path is parsed into an
 * importer, the category names found fill a two-column table model, and the user picks a blog
 * category for each in a panel. Finishing turns the rows into a hash from name to index, hands it
 * to the importer and then adds the posts; cancelling or closing the panel skips both steps. All
 * endings share one cleanup, which drops the importer and enables importing again. The importer is
 * also null when a file gave no posts, so its users check first.
 */
#include "QMBlogImporterController.h"

#include "QMBlogPlugin.h"

#include "QMAlert.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

constexpr int kNameColumn = 0;
constexpr int kCategoryColumn = 1;

// The blog's categories as a combo box whose item index is the stored number.
class CategoryDelegate : public QStyledItemDelegate {
public:
    // Keeps only a reference, so the model must outlive the delegate. It does: the delegate
    // belongs to the table view, and the controller's destructor deletes the panel with that view
    // before the model goes.
    CategoryDelegate(QMBlogCategoryMappingModel &model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *combo = new QComboBox(parent);
        // Read anew for each editor, so a category added while the panel is open is offered the
        // next time a cell is edited.
        combo->addItems(m_model.categoryNames());
        return combo;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        static_cast<QComboBox *>(editor)->setCurrentIndex(index.data(Qt::EditRole).toInt());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        // With no categories the combo box is empty and its index is -1, which the model's setData
        // refuses.
        model->setData(index, static_cast<QComboBox *>(editor)->currentIndex(), Qt::EditRole);
    }

private:
    QMBlogCategoryMappingModel &m_model;
};

}  // namespace

// ---- mapping model -----------------------------------------------------------------------

QMBlogCategoryMappingModel::QMBlogCategoryMappingModel(QMBlogPlugin &plugin, QObject *parent)
    : QAbstractTableModel(parent), m_plugin(plugin)
{
}

void QMBlogCategoryMappingModel::setNames(const QStringList &names)
{
    // m_indexes runs parallel to m_names, with the same length and order. Both change inside the
    // reset, so that no view asks for a row while the lengths differ.
    beginResetModel();
    m_names = names;
    m_indexes = QList<qint64>(names.size(), 0);
    endResetModel();
}

// The names are the keys, so of two equal rows only the later index would survive. The importer
// hands over names without duplicates, which keeps one entry per row.
QHash<QString, qint64> QMBlogCategoryMappingModel::mapping() const
{
    QHash<QString, qint64> mapping;
    for (qsizetype i = 0; i < m_names.size(); ++i)
        mapping.insert(m_names[i], m_indexes[i]);
    return mapping;
}

QStringList QMBlogCategoryMappingModel::categoryNames() const
{
    QStringList names;
    for (const QMBlogCategoryPtr &category : m_plugin.categories())
        names.append(category->categoryName());
    return names;
}

int QMBlogCategoryMappingModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell of this table, and cells have no children.
    return parent.isValid() ? 0 : int(m_names.size());
}

int QMBlogCategoryMappingModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant QMBlogCategoryMappingModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const int row = index.row();
    if (index.column() == kNameColumn)
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(m_names[row]) : QVariant();
    // The edit role gives the stored number, which the delegate uses to preselect its item; the
    // display role below turns it into a name.
    if (role == Qt::EditRole)
        return m_indexes[row];
    if (role == Qt::DisplayRole) {
        const QStringList names = categoryNames();
        // The index can lie past the end: in a blog without categories a fresh row holds 0, which
        // is not below a size of 0, so the cell stays blank.
        return m_indexes[row] < names.size() ? QVariant(names[m_indexes[row]]) : QVariant();
    }
    return QVariant();
}

QVariant QMBlogCategoryMappingModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QMBlogPlugin::localized(section == kNameColumn ? kMovableTypeCategoryColumn : kQuillmereCategoryColumn);
}

Qt::ItemFlags QMBlogCategoryMappingModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == kCategoryColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool QMBlogCategoryMappingModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || index.column() != kCategoryColumn)
        return false;
    bool ok = false;
    const qint64 category = value.toLongLong(&ok);
    // The range is checked against the categories of this moment: with three of them, 2 is stored
    // and 3 is refused.
    if (!ok || category < 0 || category >= m_plugin.categories().size())
        return false;
    m_indexes[index.row()] = category;
    emit dataChanged(index, index);
    return true;
}

// ---- controller --------------------------------------------------------------------------

QMBlogImporterController::QMBlogImporterController(QMBlogPlugin &plugin, QObject *parent)
    : QObject(parent), m_plugin(plugin), m_model(new QMBlogCategoryMappingModel(plugin, this))
{
}

QMBlogImporterController::~QMBlogImporterController()
{
    // The panel's parent, if any, is the setup window and not this controller, so it has to be
    // deleted here. The model is a child of the controller and goes later, after the view that
    // shows it. If the window has already taken the panel along, the pointer is null and nothing
    // happens.
    delete m_importOptionsPanel.data();
}

// A button set in the middle of an import takes on the current state at once; null detaches the
// old one.
void QMBlogImporterController::setImportButton(QAbstractButton *button)
{
    m_importButton = button;
    if (button)
        button->setEnabled(m_importEnabled);
}

void QMBlogImporterController::setImportEnabled(bool enabled)
{
    m_importEnabled = enabled;
    if (m_importButton)
        m_importButton->setEnabled(enabled);
    emit importEnabledChanged(enabled);
}

void QMBlogImporterController::promptUserForFileToImport()
{
    // open() returns at once, so the dialog lives on the heap and deletes itself when closed. The
    // import starts from the fileSelected signal; a dismissed dialog starts none.
    auto *dialog = new QFileDialog(m_blogSetupPanel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::LookIn, QMBlogPlugin::localized(str("ImportOpenPanelMessage")));
    dialog->setWindowTitle(QMBlogPlugin::localized(str("ImportOpenPanelMessage")));
    dialog->setNameFilter(str("*.txt"));
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) { importFromPath(path); });
    dialog->open();
}

void QMBlogImporterController::reset()
{
    m_importer.reset();
    m_model->setNames({});
}

void QMBlogImporterController::importFromPath(const QString &path)
{
    reset();
    m_importer = QMBlogMovableTypeImporter::withExportedTextPath(path, &m_plugin);
    emit windowTitleChanged(windowTitle());
    // A null importer is an ordinary case here, from a file that is too large, unreadable or
    // without posts. The table is then empty and the title is the one for no entries.
    m_model->setNames(m_importer ? m_importer->movableTypeCategories() : QStringList());
    QDialog *panel = importOptionsPanel();
    panel->setWindowTitle(windowTitle());
    panel->show();
    panel->raise();
    panel->activateWindow();
    setImportEnabled(false);
}

void QMBlogImporterController::setupQuillmereCategories()
{
    if (m_categorySettingsPresenter)
        m_categorySettingsPresenter->showBlogCategorySettings();
}

void QMBlogImporterController::finishImport() { importOptionsSheetDidEnd(1); }

void QMBlogImporterController::cancelImport() { importOptionsSheetDidEnd(0); }

// Common end of both buttons. The mapping is applied first, so that the posts already carry their
// category IDs when the blog gets them, and the cleanup comes last because it destroys the
// importer.
void QMBlogImporterController::importOptionsSheetDidEnd(int returnCode)
{
    if (returnCode == 1 && m_importer) {
        m_importer->applyCategoryMapping(m_model->mapping());
        m_importer->importToBlog();
    }
    if (m_importOptionsPanel && m_importOptionsPanel->isVisible()) {
        // While this is set the finished handler does nothing, which leaves the cleanup to the
        // single call below.
        m_ending = true;
        m_importOptionsPanel->hide();
        m_ending = false;
    }
    cleanUpImport();
}

// Drops the importer only: the model keeps its rows until the next import resets them.
void QMBlogImporterController::cleanUpImport()
{
    setImportEnabled(true);
    m_importer.reset();
}

QString QMBlogImporterController::windowTitle() const
{
    if (m_importer && !m_importer->entries().isEmpty())
        return QMBlogPlugin::localized(str("ImportWindowTitleFormatString")).arg(m_importer->entries().size());
    return QMBlogPlugin::localized(str("ImportWindowTitleNoEntriesYet"));
}

QDialog *QMBlogImporterController::importOptionsPanel()
{
    // The guarded pointer turns null when the setup window is destroyed with the panel inside it.
    // The next call then builds a new panel over the same model.
    if (m_importOptionsPanel)
        return m_importOptionsPanel;
    auto *panel = new QDialog(m_blogSetupPanel ? m_blogSetupPanel->window() : nullptr, Qt::Window);
    auto *layout = new QVBoxLayout(panel);
    m_tableView = new QTableView(panel);
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegateForColumn(kCategoryColumn, new CategoryDelegate(*m_model, m_tableView));
    m_tableView->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    m_tableView->setFont(font);
    layout->addWidget(m_tableView);

    auto *buttons = new QDialogButtonBox(panel);
    QPushButton *categories = buttons->addButton(QMBlogPlugin::localized(str("ImportCategoriesButton")),
                                                 QDialogButtonBox::ActionRole);
    QPushButton *cancel = buttons->addButton(QMAlert::cancelTitle(), QDialogButtonBox::RejectRole);
    QPushButton *finish = buttons->addButton(QMBlogPlugin::localized(str("ImportFinishButton")),
                                             QDialogButtonBox::AcceptRole);
    finish->setDefault(true);
    connect(categories, &QPushButton::clicked, this, &QMBlogImporterController::setupQuillmereCategories);
    connect(cancel, &QPushButton::clicked, this, &QMBlogImporterController::cancelImport);
    connect(finish, &QPushButton::clicked, this, &QMBlogImporterController::finishImport);
    layout->addWidget(buttons);
    // Closed by the user: the import is dropped.
    connect(panel, &QDialog::finished, this, [this] {
        if (!m_ending)
            cleanUpImport();
    });
    m_importOptionsPanel = panel;
    return panel;
}
