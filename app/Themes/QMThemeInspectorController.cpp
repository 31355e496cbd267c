/*
 * Shows the current theme's style variations as a two-level tree and writes the user's choices
 * back through the document binding. The model holds the groups and asks the controller for
 * values; the column delegate draws them and sends clicks either to setData() or, for colours, to
 * colorCellClicked(). Both routes end in changeEnabledValue(), which stores the change and posts a
 * notice, and the notice makes the model reload. The colour route also relies on the last clicked
 * position and on m_workingColours, which keeps a colour string per member.
 */
#include "QMThemeInspectorController.h"

#include "FHHTMLColor.h"
#include "PXColorCell.h"
#include "QMTheme.h"
#include "QMThemeDocumentBinding.h"
#include "QMThemeManager.h"
#include "QMThemeStrings.h"

#include <QApplication>
#include <QColorDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QHBoxLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// A member of this type holds a colour under its tag; the code treats other types as on/off flags
// kept by path.
const QString kColourType = QStringLiteral("Colour");

// Members' rows carry their group's position + 1; group rows carry 0.
constexpr quintptr kGroupRow = 0;

QFont smallFont(bool bold)
{
    QFont font = QApplication::font();
    // Scales by 11/13, so a 13-point application font gives 11. The point size is -1 for a font
    // set in pixels, and then 11 is used outright.
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 11 / 13 : 11);
    font.setBold(bold);
    return font;
}

}  // namespace

// --- Model ----------------------------------------------------------------------------

QMThemeInspectorModel::QMThemeInspectorModel(QMThemeInspectorController &controller)
    : QAbstractItemModel(&controller), m_controller(controller)
{
}

void QMThemeInspectorModel::reload()
{
    // The groups are swapped inside the reset so that views drop their old indexes first. Without
    // a theme the groups are null and the model is empty.
    beginResetModel();
    m_groups = m_controller.currentThemeGroups();
    endResetModel();
}

QModelIndex QMThemeInspectorModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!m_groups || row < 0 || column < 0 || column > EnabledColumn)
        return {};
    const auto &groups = m_groups->groups();
    if (!parent.isValid())
        return row < int(groups.size()) ? createIndex(row, column, kGroupRow) : QModelIndex();
    // Only group rows have children, and a parent kept from before a reload may lie past the
    // present groups.
    if (parent.internalId() != kGroupRow || parent.row() >= int(groups.size()))
        return {};
    if (row >= int(groups[size_t(parent.row())].members.size()))
        return {};
    // The id tells a member which group it is in: the third member of the second group has row 2
    // and id 2, while that group's own row has row 1 and id 0.
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex QMThemeInspectorModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == kGroupRow)
        return {};
    // Undoes the + 1 from index(), so id 2 leads to group row 1. Parents are given in column 0, as
    // Qt's tree models expect.
    return createIndex(int(child.internalId() - 1), 0, kGroupRow);
}

int QMThemeInspectorModel::rowCount(const QModelIndex &parent) const
{
    if (!m_groups)
        return 0;
    if (!parent.isValid())
        return int(m_groups->groups().size());
    // Members have no children, and by Qt's convention neither do the cells outside the first
    // column.
    if (parent.internalId() != kGroupRow || parent.column() != 0)
        return 0;
    return int(m_groups->groups()[size_t(parent.row())].members.size());
}

int QMThemeInspectorModel::columnCount(const QModelIndex &) const { return 2; }

const QMStyleVariationGroup *QMThemeInspectorModel::groupForIndex(const QModelIndex &index) const
{
    // Another model's ids mean nothing here, so a foreign index gives null rather than some
    // unrelated group.
    if (!m_groups || !index.isValid() || index.model() != this)
        return nullptr;
    // Works for both levels: a group row is its own position, a member row carries its group's in
    // the id. The result points into m_groups, so fetch it again after reload().
    const size_t group = index.internalId() == kGroupRow ? size_t(index.row()) : size_t(index.internalId() - 1);
    return group < m_groups->groups().size() ? &m_groups->groups()[group] : nullptr;
}

const QMStyleVariationMember *QMThemeInspectorModel::memberForIndex(const QModelIndex &index) const
{
    const QMStyleVariationGroup *group = groupForIndex(index);
    // Null for a group row as well as for a bad index; data() uses this to tell the two kinds of
    // row apart.
    if (!group || index.internalId() == kGroupRow || size_t(index.row()) >= group->members.size())
        return nullptr;
    return group->members[size_t(index.row())].get();
}

QVariant QMThemeInspectorModel::data(const QModelIndex &index, int role) const
{
    const QMStyleVariationGroup *group = groupForIndex(index);
    if (!group)
        return {};
    const QMStyleVariationMember *member = memberForIndex(index);
    if (role == Qt::FontRole)
        return smallFont(!member);
    if (role == KindRole) {
        if (!member)
            return GroupRow;
        // Tested before the radio case, so a colour inside a radio group is still drawn and
        // clicked as a swatch.
        if (member->type == kColourType)
            return ColourRow;
        return group->isRadio() ? RadioRow : CheckBoxRow;
    }
    if (!member) {
        // The group's name spans the row.
        if (role == Qt::DisplayRole && index.column() == NameColumn)
            return group->displayName;
        return {};
    }
    if (index.column() == NameColumn)
        return role == Qt::DisplayRole ? QVariant(member->displayName) : QVariant();
    // Asked of the controller on each call rather than cached, so a repaint shows what the
    // document holds now.
    const QVariant value = m_controller.enabledValue(*group, *member);
    if (member->type == kColourType)
        return role == ColourRole ? value : QVariant();
    if (role == Qt::CheckStateRole)
        return value.toBool() ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool QMThemeInspectorModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const QMStyleVariationGroup *group = groupForIndex(index);
    const QMStyleVariationMember *member = memberForIndex(index);
    if (!group || !member || index.column() != EnabledColumn)
        return false;
    if (role != Qt::CheckStateRole && role != ColourRole && role != Qt::EditRole)
        return false;
    // The notice reloads the outline; nothing of the groups is changed here.
    m_controller.changeEnabledValue(*group, *member, value);
    return true;
}

Qt::ItemFlags QMThemeInspectorModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // No text editing; the buttons and swatches answer clicks through the column.
    return Qt::ItemIsEnabled;
}

QVariant QMThemeInspectorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == NameColumn ? QStringLiteral("name") : QStringLiteral("enabled");
}

// --- The "enabled" column -------------------------------------------------------------

QMThemeInspectorEnabledColumn::QMThemeInspectorEnabledColumn(QMThemeInspectorController &controller,
                                                             QObject *parent)
    : QStyledItemDelegate(parent), m_controller(controller)
{
}

void QMThemeInspectorEnabledColumn::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    const int kind = index.data(QMThemeInspectorModel::KindRole).toInt();
    if (kind == QMThemeInspectorModel::GroupRow)
        return;
    if (kind == QMThemeInspectorModel::ColourRow) {
        // In a cell of 44 by 18 the frame is 40 by 16 and the swatch 28 by 16; a narrower cell
        // narrows the swatch.
        const QRectF frame = QRectF(option.rect).adjusted(2, 1, -2, -1);
        PXColorCell::drawWithFrame(*painter, QRectF(frame.topLeft(), QSizeF(qMin(frame.width(), 28.0), frame.height())),
                                   index.data(QMThemeInspectorModel::ColourRole).value<QColor>());
        return;
    }
    QStyleOptionButton button;
    button.rect = option.rect.adjusted(2, 0, 0, 0);
    // A square as wide as the row is high, so the indicator stays at the left of the column.
    button.rect.setWidth(option.rect.height());
    button.state = QStyle::State_Enabled
        | (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    // The view's own style is preferred, as it can differ from the application's; the option may
    // carry no widget.
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(kind == QMThemeInspectorModel::RadioRow ? QStyle::CE_RadioButton : QStyle::CE_CheckBox, &button,
                       painter, widget);
}

QSize QMThemeInspectorEnabledColumn::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The column's width is fixed by the header, so in this view it is the minimum height of 18
    // that takes effect.
    return QSize(qMax(size.width(), 36), qMax(size.height(), 18));
}

bool QMThemeInspectorEnabledColumn::editorEvent(QEvent *event, QAbstractItemModel *model,
                                                const QStyleOptionViewItem &, const QModelIndex &index)
{
    // Acting on the left button's release alone gives one change per click. The base class is not
    // called, so its own check box handling cannot toggle the item a second time.
    if (event->type() != QEvent::MouseButtonRelease
        || static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
        return false;
    switch (index.data(QMThemeInspectorModel::KindRole).toInt()) {
    case QMThemeInspectorModel::ColourRow:
        // Goes to the controller instead of the model, because the new colour is not known until
        // the user picks one in the colour panel.
        m_controller.colorCellClicked(index);
        return true;
    case QMThemeInspectorModel::RadioRow:
    case QMThemeInspectorModel::CheckBoxRow:
        model->setData(index, index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                       Qt::CheckStateRole);
        return true;
    default:
        return false;
    }
}

// --- Controller -------------------------------------------------------------------------

QMThemeInspectorController::QMThemeInspectorController(QMThemeDocumentBinding &binding, QObject *parent)
    : QObject(parent), m_binding(binding), m_model(new QMThemeInspectorModel(*this))
{
    auto &center = platform::NotificationCenter::defaultCenter();
    // One handler serves both notices. postChange() posts the same two, so the inspector's own
    // edits come back this way and refresh the tree.
    auto reload = [this](const platform::Notification &) { m_model->reload(); };
    m_pageObserver = center.addObserver(kQMThemeInspectorControllerPageThemeChanged, {}, reload, this);
    m_siteObserver = center.addObserver(kQMThemeInspectorControllerSiteThemeChanged, {}, reload, this);
}

QMThemeInspectorController::~QMThemeInspectorController()
{
    // Dropped first, because the handler uses this object and its model.
    m_pageObserver.reset();
    m_siteObserver.reset();
    // The panel's parent is the document's window, not this object, so it has to be deleted here;
    // the pointer is null if that window has already destroyed it. The delegate goes with it,
    // before the controller it refers to.
    delete m_panel.data();
}

QMTheme *QMThemeInspectorController::currentTheme() const { return m_binding.currentTheme(); }

QMStyleVariationsPtr QMThemeInspectorController::currentThemeGroups() const
{
    const QMTheme *theme = currentTheme();
    return theme ? theme->styleVariationGroups() : nullptr;
}

QWidget *QMThemeInspectorController::panel()
{
    if (m_panel)
        return m_panel;
    m_panel = new QWidget(m_binding.sheetParent(), Qt::Tool);
    m_panel->setObjectName(QStringLiteral("themesInspector"));
    m_panel->setWindowTitle(QMThemeStrings::localized(QStringLiteral("ThemeInspectorTitle")));
    auto *layout = new QVBoxLayout(m_panel);
    m_title = new QLabel(m_panel);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("themeViewTitle"));
    m_view = new QTreeView(m_panel);
    m_view->setObjectName(QStringLiteral("themeView"));
    // Set before the header is configured: the per-section calls below need the two sections to
    // exist. columnCount() returns 2 even without a theme, so they do.
    m_view->setModel(m_model);
    // The view does not take ownership of a delegate, so the view is also made its parent.
    m_view->setItemDelegateForColumn(QMThemeInspectorModel::EnabledColumn, new QMThemeInspectorEnabledColumn(*this, m_view));
    m_view->setHeaderHidden(true);
    // This stops the view from opening editors; mouse events still reach the delegate's
    // editorEvent().
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setRootIsDecorated(true);
    // Otherwise the last section would take the spare width that is meant for the names.
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(QMThemeInspectorModel::NameColumn, QHeaderView::Stretch);
    m_view->header()->setSectionResizeMode(QMThemeInspectorModel::EnabledColumn, QHeaderView::Fixed);
    m_view->header()->resizeSection(QMThemeInspectorModel::EnabledColumn, 44);
    // A reset collapses the tree and loses the spanned rows, so both are restored after each one.
    // Connected after setModel(), so the view's own reset handling has run by then.
    connect(m_model, &QAbstractItemModel::modelReset, m_view, [this] {
        m_view->expandAll();
        for (int row = 0; row < m_model->rowCount(); ++row)
            m_view->setFirstColumnSpanned(row, {}, true);
    });
    layout->addWidget(m_title);
    layout->addWidget(m_view);
    m_panel->resize(280, 360);
    return m_panel;
}

QTreeView *QMThemeInspectorController::themeView()
{
    panel();
    return m_view;
}

QLabel *QMThemeInspectorController::themeViewTitle()
{
    panel();
    return m_title;
}

QWidget *QMThemeInspectorController::colorPanelAccessoryView()
{
    // The shared panel may have dropped it for another sender.
    if (!m_accessory) {
        // Created without a parent; it is handed to orderFrontColorPanel(), which shows it with
        // the shared panel.
        m_accessory = new QWidget;
        m_accessory->setObjectName(QStringLiteral("colorPanelAccessoryView"));
        auto *layout = new QHBoxLayout(m_accessory);
        auto *reset = new QPushButton(QMThemeStrings::localized(QStringLiteral("ResetToThemeColour")), m_accessory);
        reset->setObjectName(QStringLiteral("resetColourToDefaultThemeColour"));
        connect(reset, &QPushButton::clicked, this, &QMThemeInspectorController::resetColourToDefaultThemeColour);
        layout->addWidget(reset);
        layout->addStretch();
    }
    return m_accessory;
}

void QMThemeInspectorController::refresh()
{
    const QMTheme *theme = currentTheme();
    const QString title = theme ? theme->themeTitle().value_or(QString()) : QString();
    // themeViewTitle() builds the panel if need be, so refresh() can be called before the panel
    // has been shown. Without a theme the text is formatted with an empty title.
    themeViewTitle()->setText(QMThemeStrings::localizedFormat(QStringLiteral("ThemeVariationsFor"), title));
    m_model->reload();
}

void QMThemeInspectorController::toggle()
{
    if (isVisible()) {
        m_panel->hide();
        return;
    }
    panel()->show();
    m_panel->raise();
    // Needed at each opening, since the page or its theme may have changed while the panel was
    // hidden.
    refresh();
}

bool QMThemeInspectorController::isVisible() const { return m_panel && m_panel->isVisible(); }

QString QMThemeInspectorController::colorString(const QMStyleVariationMember &member) const
{
    // Keyed by the member's address, so an entry belongs to that loaded object and not to a tag or
    // path. It takes precedence over the theme's default.
    const auto working = m_workingColours.constFind(&member);
    if (working != m_workingColours.constEnd())
        return *working;
    return member.defaultColour.value_or(QString());
}

QVariant QMThemeInspectorController::enabledValue(const QMStyleVariationGroup &group,
                                                  const QMStyleVariationMember &member)
{
    // Gives a QColor for a colour member and a bool for the others. Without a current page the
    // mode is -1, the binding returns nothing, and the result is the default colour or false.
    const qint64 mode = m_binding.styleVariationsMode();
    if (member.type == kColourType) {
        const std::optional<QVariantMap> colours = m_binding.colourVariations(mode);
        const QVariant stored = colours && member.tag ? colours->value(*member.tag) : QVariant();
        // Reading a stored colour also records it as the working one, which is how the colour
        // panel later opens on the colour shown in the cell.
        if (stored.typeId() == QMetaType::QString)
            m_workingColours.insert(&member, stored.toString());
        const QString shown = stored.typeId() == QMetaType::QString ? stored.toString()
                                                                    : member.defaultColour.value_or(QString());
        // A string that cannot be parsed, such as a missing default, gives an invalid QColor.
        return HTMLColor::colorWithHTMLColorString(shown).value_or(QColor());
    }
    Q_UNUSED(group);
    const std::optional<QSet<QString>> flags = m_binding.variationsFlags(mode);
    return flags && flags->contains(member.path);
}

void QMThemeInspectorController::changeEnabledValue(const QMStyleVariationGroup &group,
                                                    const QMStyleVariationMember &member, const QVariant &value)
{
    const qint64 mode = m_binding.styleVariationsMode();
    // No current page: nothing is stored and no notice goes out.
    if (mode < 0)
        return;
    std::optional<QSet<QString>> flags = m_binding.variationsFlags(mode);
    if (flags) {
        if (member.type == kColourType) {
            if (member.tag) {
                // The whole map is read, changed in one entry and written back, so the colours of
                // other tags survive.
                QVariantMap colours = m_binding.colourVariations(mode).value_or(QVariantMap());
                colours.insert(*member.tag, HTMLColor::htmlColorString(value.value<QColor>()));
                m_binding.setColourVariations(mode, colours);
            }
        } else if (group.isRadio()) {
            // Members of this group only, each known by identity.
            for (const auto &other : group.members) {
                if (other.get() != &member)
                    flags->remove(other->path);
            }
            // With a, b and c in the group and {a, x} stored, choosing b gives {b, x}: x belongs
            // elsewhere and stays. Choosing the member that is already on leaves it on.
            flags->insert(member.path);
            m_binding.setVariationsFlags(mode, *flags);
        } else {
            // Flipped from the stored set; the value passed in is not consulted.
            if (flags->contains(member.path))
                flags->remove(member.path);
            else
                flags->insert(member.path);
            m_binding.setVariationsFlags(mode, *flags);
        }
    }
    // Mode 1 edits the site's set and posts the site notice, mode 0 the page's. The notice
    // replaces the model's groups, so callers should not use their group or member afterwards.
    postChange(mode == 1);
}

void QMThemeInspectorController::postChange(bool site)
{
    platform::NotificationCenter::defaultCenter().post(
        site ? kQMThemeInspectorControllerSiteThemeChanged : kQMThemeInspectorControllerPageThemeChanged,
        m_binding.noticeObject());
}

void QMThemeInspectorController::colorCellClicked(const QModelIndex &index)
{
    const QMStyleVariationMember *member = m_model->memberForIndex(index);
    if (!member)
        return;
    // Kept as two row numbers because a QModelIndex does not survive the reload that follows an
    // edit.
    m_lastClickedGroup = index.parent().row();
    m_lastClickedMember = index.row();
    QColorDialog *colourPanel = m_binding.orderFrontColorPanel(colorPanelAccessoryView());
    if (!colourPanel)
        return;
    colourPanel->setOption(QColorDialog::ShowAlphaChannel, true);
    // Deleting the old context object cuts its connection. Without this each click on a swatch
    // would add another handler, and one colour change would be stored several times.
    delete m_colourPanelConnection.data();
    // Only the inspector's own edits reach it, while this connection lives.
    auto *connection = new QObject(this);
    m_colourPanelConnection = connection;
    // Loading the cell's colour into the panel is not an edit, so it must not emit
    // currentColorChanged.
    const QSignalBlocker quiet(colourPanel);
    colourPanel->setCurrentColor(HTMLColor::colorWithHTMLColorString(colorString(*member)).value_or(QColor()));
    connect(colourPanel, &QColorDialog::currentColorChanged, connection,
            [this](const QColor &colour) { colorCellChanged(colour); });
}

QModelIndex QMThemeInspectorController::lastClickedColorCellRow() const
{
    // Negative while no swatch has been clicked. If a reload leaves no such row the index is
    // invalid, and the callers stop when they find no member.
    if (m_lastClickedGroup < 0)
        return {};
    return m_model->index(m_lastClickedMember, QMThemeInspectorModel::EnabledColumn, m_model->index(m_lastClickedGroup, 0));
}

void QMThemeInspectorController::colorCellChanged(const QColor &colour)
{
    const QModelIndex clicked = lastClickedColorCellRow();
    const QMStyleVariationGroup *group = m_model->groupForIndex(clicked);
    const QMStyleVariationMember *member = m_model->memberForIndex(clicked);
    if (!group || !member)
        return;
    // The panel also reports changes that leave the colour's RGB as it is (alpha).
    const QString html = HTMLColor::htmlColorString(colour);
    const std::optional<QVariantMap> colours = m_binding.colourVariations(m_binding.styleVariationsMode());
    // The stored string is already this one, so there is no write, notice or reload.
    if (member->tag && colours && colours->value(*member->tag) == html)
        return;
    // Recorded before the change is stored, since the notice reloads the groups and the member
    // should not be used after that.
    m_workingColours.insert(member, html);
    changeEnabledValue(*group, *member, colour);
    refresh();
}

void QMThemeInspectorController::resetColourToDefaultThemeColour()
{
    const QModelIndex clicked = lastClickedColorCellRow();
    const QMStyleVariationGroup *group = m_model->groupForIndex(clicked);
    const QMStyleVariationMember *member = m_model->memberForIndex(clicked);
    if (!group || !member)
        return;
    // The default is written as an explicit entry for the tag; the entry is not removed from the
    // map.
    const QString fallback = member->defaultColour.value_or(QString());
    m_workingColours.insert(member, fallback);
    const QColor colour = HTMLColor::colorWithHTMLColorString(fallback).value_or(QColor());
    changeEnabledValue(*group, *member, colour);
    // The panel is updated only if a swatch click has connected it. That connection is live here,
    // so without the blocker setting the colour would come back through colorCellChanged().
    if (m_colourPanelConnection) {
        if (auto *colourPanel = m_binding.orderFrontColorPanel(colorPanelAccessoryView())) {
            const QSignalBlocker quiet(colourPanel);
            colourPanel->setCurrentColor(colour);
        }
    }
    refresh();
}

// Resets the working colours alone: the document's maps stay as they are and no notice is posted.
// A member with a stored colour gets that one back the next time enabledValue() reads it.
void QMThemeInspectorController::resetColourCellsToDefault()
{
    const QMStyleVariationsPtr groups = currentThemeGroups();
    if (!groups)
        return;
    for (const QMStyleVariationGroup &group : groups->groups()) {
        for (const auto &member : group.members) {
            if (member->type == kColourType)
                m_workingColours.insert(member.get(), member->defaultColour.value_or(QString()));
        }
    }
}
