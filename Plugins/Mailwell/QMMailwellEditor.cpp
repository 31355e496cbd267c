/*
 * Edits a mail form: two tables for its fields and their choices, three text boxes, and a separate
 * view for the addressing and button texts. Each table model works on its own copy of the field
 * list and writes the whole list back to the plug-in after an edit. The editor must therefore
 * reload the other table after each change, or that table's next edit would restore old data. The
 * selected field decides which choices are shown and whether they can be edited.
 */
#include "QMMailwellEditor.h"

#include "Platform/PropertyList.h"
#include "QMMailwellPlugin.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The position in this list is the number stored in a field's type, and also the entry index in
// the type pop-up: 3 is "PopupMenu". Reordering the names would change the meaning of stored
// forms.
const char *const kTypeKeys[] = {"TextField", "TextArea", "CheckBox", "PopupMenu", "RadioButtons", "Attachment"};
constexpr int kTypeCount = int(std::size(kTypeKeys));

QString typeName(qint64 type)
{
    // A number outside the list gives an empty name, so an unknown type in a form shows as a blank
    // cell.
    return type >= 0 && type < kTypeCount ? QMMailwellPlugin::localized(QString::fromLatin1(kTypeKeys[type])) : QString();
}

// The type column is edited with a pop-up of the type names.
class TypeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *box = new QComboBox(parent);
        // Entries are added in type order, so the box index can be read and written as the type
        // number without a lookup.
        for (int type = 0; type < kTypeCount; ++type)
            box->addItem(typeName(type));
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        static_cast<QComboBox *>(editor)->setCurrentIndex(index.data(Qt::EditRole).toInt());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QComboBox *>(editor)->currentIndex(), Qt::EditRole);
    }
};

bool takesChoices(qint64 type)
{
    return type == QMMailwellPopupMenu || type == QMMailwellRadioButtons;
}

}  // namespace

// Turns the gap a row was dropped into into the index the row has after the move. Taking the row
// out first shifts everything below it up by one, so a target below the source is reduced. With
// four rows, row 1 dropped at gap 3 lands at 2, while row 3 dropped at gap 1 lands at 1. A drop
// outside the rows arrives as -1 and means the end: row 0 then lands at 3. Gaps 2 and 3 both leave
// row 2 where it is.
qsizetype QMMailwellDropTarget(qsizetype from, qsizetype dropRow, qsizetype count)
{
    if (dropRow < 0 || dropRow > count)
        dropRow = count;
    return from < dropRow ? dropRow - 1 : dropRow;
}

// --- Rows ---------------------------------------------------------------------------------

QMMailwellRowsModel::QMMailwellRowsModel(QMMailwellPlugin *plugin, Kind kind, QObject *parent)
    : QAbstractTableModel(parent), m_plugin(plugin), m_kind(kind)
{
    m_fields = m_plugin->form().fields;
}

void QMMailwellRowsModel::setFieldRow(int row)
{
    // Another field means a whole new set of choices, so the table is reset instead of changed row
    // by row. Row -1 stands for no field and leaves the table empty.
    beginResetModel();
    m_fieldRow = row;
    endResetModel();
}

// Replaces the private copy with the plug-in's current list. It is needed whenever something other
// than this model has changed the fields.
void QMMailwellRowsModel::reload()
{
    beginResetModel();
    m_fields = m_plugin->form().fields;
    endResetModel();
}

int QMMailwellRowsModel::count() const
{
    if (m_kind == Kind::Fields)
        return int(m_fields.size());
    // The other methods test a row against this count before they index the choices of m_fieldRow,
    // so this range check also protects them when no field is chosen or the field has been
    // removed.
    return m_fieldRow >= 0 && m_fieldRow < m_fields.size() ? int(m_fields.at(m_fieldRow).choices.size()) : 0;
}

// All edits of both tables pass through here. The private copy is edited first and then replaces
// the form's entire field list, not just the changed row, so the copy must be up to date before
// the call. Callers wrap it in the model's begin and end calls or emit dataChanged afterwards.
void QMMailwellRowsModel::change(const std::function<void(QList<QMMailwellField> &fields)> &edit)
{
    edit(m_fields);
    const QList<QMMailwellField> fields = m_fields;
    m_plugin->updateForm([&fields](QMMailwellForm &form) { form.fields = fields; });
}

void QMMailwellRowsModel::addRow()
{
    // Without a valid field there is no list to append to. The test comes before beginInsertRows,
    // which must be matched by an endInsertRows.
    if (m_kind == Kind::Choices && (m_fieldRow < 0 || m_fieldRow >= m_fields.size()))
        return;
    const int row = count();
    beginInsertRows({}, row, row);
    change([this](QList<QMMailwellField> &fields) {
        if (m_kind == Kind::Fields)
            fields.append(QMMailwellPlugin::untitledField(fields.size() + 1));
        else
            fields[m_fieldRow].choices.append(QMMailwellChoice());
    });
    endInsertRows();
}

void QMMailwellRowsModel::removeRows(QList<int> rows)
{
    // Rows are removed from the bottom up, so each removal leaves the remaining row numbers valid.
    // Rows 1, 3, 1 become 3, 1; without dropping the duplicate, the second 1 would remove the row
    // that had moved into its place. The duplicates are adjacent only because the list is sorted
    // first.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // The rows need not be adjacent, so one reset covers them all instead of a begin and end pair
    // for each run.
    beginResetModel();
    change([&](QList<QMMailwellField> &fields) {
        for (const int row : rows) {
            // count() reads the same list that is being edited, so the limit shrinks with each
            // removal. For choices without a valid field it is 0 and every row is skipped.
            if (row < 0 || row >= count())
                continue;
            if (m_kind == Kind::Fields)
                fields.removeAt(row);
            else
                fields[m_fieldRow].choices.removeAt(row);
        }
    });
    endResetModel();
}

int QMMailwellRowsModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : count();
}

int QMMailwellRowsModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return m_kind == Kind::Fields ? 3 : 2;
}

QVariant QMMailwellRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    if (m_kind == Kind::Choices) {
        const QMMailwellChoice &choice = m_fields.at(m_fieldRow).choices.at(index.row());
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return index.column() == 0 ? choice.name : choice.value;
        return {};
    }
    const QMMailwellField &field = m_fields.at(index.row());
    switch (index.column()) {
    case 0:
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(field.label) : QVariant();
    // The type has two faces: its translated name for display and its number for editing, which
    // TypeDelegate uses as the box index.
    case 1:
        if (role == Qt::DisplayRole)
            return typeName(field.type);
        return role == Qt::EditRole ? QVariant(field.type) : QVariant();
    case 2:
        // The required column answers only with a check state, so its cell shows a box and no
        // text.
        return role == Qt::CheckStateRole ? QVariant(field.required ? Qt::Checked : Qt::Unchecked) : QVariant();
    default:
        return {};
    }
}

bool QMMailwellRowsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= count())
        return false;
    const int row = index.row();
    const int column = index.column();
    if (m_kind == Kind::Choices) {
        if (role != Qt::EditRole)
            return false;
        change([&](QList<QMMailwellField> &fields) {
            QMMailwellChoice &choice = fields[m_fieldRow].choices[row];
            (column == 0 ? choice.name : choice.value) = value.toString();
        });
    } else if (column == 0 && role == Qt::EditRole) {
        change([&](QList<QMMailwellField> &fields) { fields[row].label = value.toString(); });
    } else if (column == 1 && role == Qt::EditRole) {
        const qint64 type = value.toLongLong();
        // A pop-up with nothing chosen reports -1, which is refused here; a field of unknown type
        // thus keeps its number when its editor is closed without a choice.
        if (type < 0 || type >= kTypeCount)
            return false;
        change([&](QList<QMMailwellField> &fields) { fields[row].type = type; });
    } else if (column == 2 && role == Qt::CheckStateRole) {
        // The check state arrives as a number: Qt::Checked is 2, so 2 gives true and 0 gives
        // false.
        const bool required = value.toInt() == Qt::Checked;
        change([&](QList<QMMailwellField> &fields) { fields[row].required = required; });
    } else {
        return false;
    }
    // Besides repainting the cell, this signal makes the editor reload the other table's copy of
    // the fields.
    emit dataChanged(index, index);
    return true;
}

QVariant QMMailwellRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    const char *const fieldHeaders[] = {"Label", "Type", "Required"};
    const char *const choiceHeaders[] = {"Name", "Value"};
    // columnCount() bounds the section before it indexes the arrays, so the 3 and 2 given there
    // must match the lengths of the header lists.
    if (section < 0 || section >= columnCount())
        return {};
    return QMMailwellPlugin::localized(QString::fromLatin1(m_kind == Kind::Fields ? fieldHeaders[section] : choiceHeaders[section]));
}

Qt::ItemFlags QMMailwellRowsModel::flags(const QModelIndex &index) const
{
    // Only the space outside the cells accepts drops. Rows lack the drop flag, so a row lands
    // between two others and never on one.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // The required column can be ticked but not edited, so no text editor opens over its box.
    if (m_kind == Kind::Fields && index.column() == 2)
        return flags | Qt::ItemIsUserCheckable;
    return flags | Qt::ItemIsEditable;
}

QString QMMailwellRowsModel::mimeType() const
{
    // Each table has its own type, so a field cannot be dropped among the choices, nor a choice
    // among the fields.
    return m_kind == Kind::Fields ? kContactRowsPasteBoardType : kContactOptionRowsPasteBoardType;
}

QStringList QMMailwellRowsModel::mimeTypes() const
{
    return {mimeType()};
}

QMimeData *QMMailwellRowsModel::mimeData(const QModelIndexList &indexes) const
{
    // With no data returned, the view starts no drag.
    if (indexes.isEmpty())
        return nullptr;
    // Only the first dragged row moves.
    const int row = std::min_element(indexes.begin(), indexes.end(), [](const QModelIndex &a, const QModelIndex &b) {
                        return a.row() < b.row();
                    })->row();
    if (row >= count())
        return nullptr;
    // The row is written as a list with one dictionary, the same form for both tables but under
    // different types.
    const QVariantMap dictionary = m_kind == Kind::Fields
        ? QMMailwellFields::dictionaryFromField(m_fields.at(row))
        : QMMailwellFields::dictionaryFromChoice(m_fields.at(m_fieldRow).choices.at(row));
    auto *data = new QMimeData;
    data->setData(mimeType(), platform::plist::write(QVariantList{dictionary}, platform::plist::Format::XML));
    // The drop in this table works from this remembered row number and does not read the
    // dictionary back.
    m_dragRow = row;
    return data;
}

Qt::DropActions QMMailwellRowsModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

bool QMMailwellRowsModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &parent) const
{
    // Between rows only, and only rows of this table.
    return data && data->hasFormat(mimeType()) && !parent.isValid() && m_dragRow >= 0 && m_dragRow < count();
}

bool QMMailwellRowsModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                       const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // The remembered row is used up before anything can return, so a second drop without a new
    // drag is refused by canDropMimeData.
    const int from = m_dragRow;
    m_dragRow = -1;
    const int to = int(QMMailwellDropTarget(from, row, count()));
    // Dropping a row into the gap above or below itself changes nothing, so the form is not
    // updated and the table keeps its state.
    if (to == from)
        return false;
    beginResetModel();
    change([&](QList<QMMailwellField> &fields) {
        if (m_kind == Kind::Fields)
            fields.move(from, to);
        else
            fields[m_fieldRow].choices.move(from, to);
    });
    endResetModel();
    // The model moved the row itself: the view must not remove the source.
    return false;
}

// --- Editor -------------------------------------------------------------------------------------

namespace {

QTableView *rowsView(QAbstractItemModel *model, QWidget *parent)
{
    auto *view = new QTableView(parent);
    view->setModel(model);
    // selectedRows() reports only rows selected across all columns; selecting by cell would leave
    // the remove buttons and the choice table without a row.
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::MoveAction);
    // Drops then go into the gaps between rows, which is what QMMailwellDropTarget expects as
    // dropRow.
    view->setDragDropOverwriteMode(false);
    view->setDropIndicatorShown(true);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->hide();
    return view;
}

QPlainTextEdit *textEdit(QWidget *parent, const std::function<void(const QString &)> &edited)
{
    auto *edit = new QPlainTextEdit(parent);
    // The callback is captured by value because the parameter is a reference that may be gone when
    // the user types. The box is its own context object, so the connection ends with it.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, edited] {
        if (!edit->signalsBlocked())
            edited(edit->toPlainText());
    });
    return edit;
}

}  // namespace

QMMailwellEditor::QMMailwellEditor(QMMailwellPlugin *plugin, QWidget *parent) : QWidget(parent), m_plugin(plugin)
{
    m_fields = new QMMailwellRowsModel(plugin, QMMailwellRowsModel::Kind::Fields, this);
    m_choices = new QMMailwellRowsModel(plugin, QMMailwellRowsModel::Kind::Choices, this);
    m_fieldsView = rowsView(m_fields, this);
    m_fieldsView->setItemDelegateForColumn(1, new TypeDelegate(m_fieldsView));
    m_choicesView = rowsView(m_choices, this);

    // Builds the callback for one of the form's three texts, chosen by member pointer. If the
    // plain text equals the stored one, the attributed string is left as it is, with any
    // attributes it has; otherwise a new one made from the plain text replaces it.
    const auto setText = [this](platform::AttributedString QMMailwellForm::*member) {
        return [this, member](const QString &text) {
            m_plugin->updateForm([&](QMMailwellForm &form) {
                if ((form.*member).string() != text)
                    form.*member = platform::AttributedString(text);
            });
        };
    };
    m_header = textEdit(this, setText(&QMMailwellForm::headerText));
    m_footer = textEdit(this, setText(&QMMailwellForm::footerText));
    m_sentMessage = textEdit(this, setText(&QMMailwellForm::sentMessageText));

    auto *addField = new QPushButton(QMMailwellPlugin::localized(QStringLiteral("AddElement")), this);
    auto *removeField = new QPushButton(QMMailwellPlugin::localized(QStringLiteral("RemoveElement")), this);
    m_addChoice = new QPushButton(QMMailwellPlugin::localized(QStringLiteral("AddOption")), this);
    m_removeChoice = new QPushButton(QMMailwellPlugin::localized(QStringLiteral("RemoveOption")), this);
    auto *setup = new QPushButton(QMMailwellPlugin::localized(QStringLiteral("FormSetup")), this);

    connect(addField, &QPushButton::clicked, this, [this] {
        // The new field reaches the plug-in first, then its row is selected, and last the choice
        // table fetches the longer list. Without that reload, the next choice edit would write
        // back a list lacking the new field.
        m_fields->addRow();
        m_fieldsView->selectRow(m_fields->rowCount() - 1);
        m_choices->reload();
    });
    connect(removeField, &QPushButton::clicked, this, [this] {
        // Row numbers are gathered before the removal, because the reset in removeRows clears the
        // selection and invalidates the indexes.
        QList<int> rows;
        for (const QModelIndex &index : m_fieldsView->selectionModel()->selectedRows())
            rows.append(index.row());
        m_fields->removeRows(rows);
        m_choices->reload();
        selectionChanged();
    });
    connect(m_addChoice, &QPushButton::clicked, this, [this] {
        m_choices->addRow();
        // The choice was added to the other model's copy, so the field table must fetch it before
        // its own next edit.
        m_fields->reload();
    });
    connect(m_removeChoice, &QPushButton::clicked, this, [this] {
        QList<int> rows;
        for (const QModelIndex &index : m_choicesView->selectionModel()->selectedRows())
            rows.append(index.row());
        m_choices->removeRows(rows);
        m_fields->reload();
    });
    connect(setup, &QPushButton::clicked, this, [this] { m_plugin->broadcastPluginSettingsRequest(); });
    connect(m_fieldsView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
    // On a model reset the view's selection model clears itself without emitting selectionChanged,
    // so the reset has to be watched as well.
    connect(m_fields, &QAbstractItemModel::modelReset, this, [this] { selectionChanged(); });
    // A type edit can give the selected field choices or take them away although the selection has
    // not moved, so availability is worked out again here.
    connect(m_fields, &QAbstractItemModel::dataChanged, this, [this] {
        m_choices->reload();
        updateOptionsAvailability();
    });
    // The same in the other direction: an edited choice name or value must reach the field table's
    // copy.
    connect(m_choices, &QAbstractItemModel::dataChanged, m_fields, &QMMailwellRowsModel::reload);

    auto *fieldButtons = new QHBoxLayout;
    fieldButtons->addWidget(addField);
    fieldButtons->addWidget(removeField);
    fieldButtons->addStretch();
    fieldButtons->addWidget(setup);
    auto *choiceButtons = new QHBoxLayout;
    choiceButtons->addWidget(m_addChoice);
    choiceButtons->addWidget(m_removeChoice);
    choiceButtons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QMMailwellPlugin::localized(QStringLiteral("HeaderText")), this));
    layout->addWidget(m_header);
    layout->addWidget(m_fieldsView, 2);
    layout->addLayout(fieldButtons);
    layout->addWidget(m_choicesView, 1);
    layout->addLayout(choiceButtons);
    layout->addWidget(new QLabel(QMMailwellPlugin::localized(QStringLiteral("FooterText")), this));
    layout->addWidget(m_footer);
    layout->addWidget(new QLabel(QMMailwellPlugin::localized(QStringLiteral("SentMessageText")), this));
    layout->addWidget(m_sentMessage);
    reload();
}

void QMMailwellEditor::reload()
{
    // One copy of the form serves all three texts, and the pointers below stay valid because it
    // lives until the end of the method.
    const QMMailwellForm form = m_plugin->form();
    for (const auto &[edit, text] : {std::pair{m_header, &form.headerText}, std::pair{m_footer, &form.footerText},
                                     std::pair{m_sentMessage, &form.sentMessageText}}) {
        // setPlainText emits textChanged, which would write the text just read straight back into
        // the form.
        const QSignalBlocker blocker(edit);
        edit->setPlainText(text->string());
    }
    // Both tables must take the new list, or a later edit in the one left out would put its old
    // fields back into the form.
    m_fields->reload();
    m_choices->reload();
    selectionChanged();
}

// With several rows selected, the first one reported decides. The type comes from the plug-in's
// form and not from a table's copy, and the row is checked against that form because its list may
// be shorter than the table.
bool QMMailwellEditor::optionsEnabled() const
{
    const QModelIndexList rows = m_fieldsView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    const QList<QMMailwellField> fields = m_plugin->form().fields;
    const int row = rows.first().row();
    return row < fields.size() && takesChoices(fields.at(row).type);
}

void QMMailwellEditor::selectionChanged()
{
    const QModelIndexList rows = m_fieldsView->selectionModel()->selectedRows();
    // optionsEnabled() is true only when a row is selected, so first() is not called on an empty
    // list. For a field without choices the row becomes -1, which empties the choice table.
    m_choices->setFieldRow(optionsEnabled() ? rows.first().row() : -1);
    updateOptionsAvailability();
}

void QMMailwellEditor::updateOptionsAvailability()
{
    const bool enabled = optionsEnabled();
    const QModelIndexList rows = m_fieldsView->selectionModel()->selectedRows();
    const int row = enabled ? rows.first().row() : -1;
    // After selectionChanged the row already matches, which spares the table a second reset. After
    // a type edit it may differ: if selected row 2 turns from a text field into a pop-up menu, the
    // row goes from -1 to 2.
    if (m_choices->fieldRow() != row)
        m_choices->setFieldRow(row);
    m_choicesView->setEnabled(enabled);
    m_addChoice->setEnabled(enabled);
    m_removeChoice->setEnabled(enabled);
}

// --- Options ---------------------------------------------------------------------------------------

QMMailwellOptionsView::QMMailwellOptionsView(QMMailwellPlugin *plugin, QWidget *parent) : QWidget(parent), m_plugin(plugin)
{
    const auto line = [this](QString QMMailwellForm::*member) {
        auto *edit = new QLineEdit(this);
        // textEdited reports typing only, so the setText calls in reload do not write back to the
        // form.
        connect(edit, &QLineEdit::textEdited, this, [this, member](const QString &text) {
            m_plugin->updateForm([&](QMMailwellForm &form) { form.*member = text; });
        });
        return edit;
    };
    const auto fieldChoice = [this](QString QMMailwellForm::*member) {
        auto *box = new QComboBox(this);
        // activated fires for the user's choice only, not while reload clears and refills the box.
        // The field is stored as its row number in decimal text: choosing the third entry stores
        // "2".
        connect(box, &QComboBox::activated, this, [this, member](int index) {
            m_plugin->updateForm([&](QMMailwellForm &form) { form.*member = QString::number(index); });
        });
        return box;
    };
    m_sendTo = line(&QMMailwellForm::sendTo);
    m_submit = line(&QMMailwellForm::submitTitle);
    m_reset = line(&QMMailwellForm::resetTitle);
    m_requiredSymbol = line(&QMMailwellForm::requiredSymbol);
    m_requiredMessage = line(&QMMailwellForm::requiredMessage);
    m_name = fieldChoice(&QMMailwellForm::useElementForName);
    m_email = fieldChoice(&QMMailwellForm::useElementForEmail);
    m_subject = fieldChoice(&QMMailwellForm::useElementForSubject);
    m_fromMode = new QComboBox(this);
    m_fromMode->addItem(QMMailwellPlugin::localized(QStringLiteral("FromVisitor")));
    m_fromMode->addItem(QMMailwellPlugin::localized(QStringLiteral("FromDestination")));
    connect(m_fromMode, &QComboBox::activated, this, [this](int index) {
        m_plugin->updateForm([index](QMMailwellForm &form) { form.fromAddressChoice = index; });
    });

    auto *layout = new QFormLayout(this);
    layout->addRow(QMMailwellPlugin::localized(QStringLiteral("SendTo")), m_sendTo);
    layout->addRow(QMMailwellPlugin::localized(QStringLiteral("SubmitTitle")), m_submit);
    layout->addRow(QMMailwellPlugin::localized(QStringLiteral("ResetTitle")), m_reset);
    layout->addRow(QMMailwellPlugin::localized(QStringLiteral("RequiredSymbolTitle")), m_requiredSymbol);
    layout->addRow(QMMailwellPlugin::localized(QStringLiteral("RequiredMessageTitle")), m_requiredMessage);
    layout->addRow(QMMailwellPlugin::localized(QStringLiteral("NameField")), m_name);
    layout->addRow(QMMailwellPlugin::localized(QStringLiteral("EmailField")), m_email);
    layout->addRow(QMMailwellPlugin::localized(QStringLiteral("SubjectField")), m_subject);
    layout->addRow(QMMailwellPlugin::localized(QStringLiteral("FromAddress")), m_fromMode);
    reload();
}

void QMMailwellOptionsView::showEvent(QShowEvent *event)
{
    // The field boxes list labels that may have been changed in the editor since this view was
    // last visible, so they are rebuilt on every show.
    reload();
    QWidget::showEvent(event);
}

void QMMailwellOptionsView::reload()
{
    const QMMailwellForm form = m_plugin->form();
    m_sendTo->setText(form.sendTo);
    m_submit->setText(form.submitTitle);
    m_reset->setText(form.resetTitle);
    m_requiredSymbol->setText(form.requiredSymbol);
    m_requiredMessage->setText(form.requiredMessage);
    // The boxes are refilled from the current fields with entries such as "0: Name", then set to
    // the stored row. The label is inserted last, so a percent sign in it is not taken for a
    // placeholder. Text that is not a number reads as 0, the first entry; a row past the end, such
    // as 5 with three fields, leaves the box with no choice.
    for (const auto &[box, index] : {std::pair{m_name, form.useElementForName}, std::pair{m_email, form.useElementForEmail},
                                     std::pair{m_subject, form.useElementForSubject}}) {
        box->clear();
        for (qsizetype i = 0; i < form.fields.size(); ++i)
            box->addItem(QStringLiteral("%1: %2").arg(i).arg(form.fields.at(i).label));
        box->setCurrentIndex(index.toInt());
    }
    // Any stored value other than 1 shows the first entry; the form itself changes only when the
    // user picks one.
    m_fromMode->setCurrentIndex(form.fromAddressChoice == 1 ? 1 : 0);
}
