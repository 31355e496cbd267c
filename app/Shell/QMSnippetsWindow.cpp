/*
 * Builds the list window with its edit sheet and passes the user's actions to the controller. The
 * record under edit lives in m_editing, a copy that keeps its file name: showSheet fills it and
 * the fields, and doneEdit puts the fields' text into a further copy and saves that. The
 * controller is the table's model, so saves and removals reach the list through its reset and
 * nothing is refreshed here. The table paints its selection beneath the cells, which works because
 * its constructor makes the cells' own highlight transparent.
 */
#include "QMSnippetsWindow.h"

#include "QMAlert.h"
#include "QMShellImages.h"
#include "QMShellStrings.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Cells draw neither selection nor focus of their own: the gradient is the selection.
class PlainCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The option is const, so the focus state is taken off a copy. This removes the focus
        // frame; the highlight is hidden by the palette set in the table's constructor.
        QStyleOptionViewItem plain = option;
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

QColor greyed(const QColor &colour)
{
    // qGray weighs the channels 11:16:5, so pure red (255, 0, 0) becomes 87 in all three. The
    // alpha is kept.
    const int grey = qGray(colour.rgb());
    return QColor(grey, grey, grey, colour.alpha());
}

}  // namespace

QMSnippetsTableView::QMSnippetsTableView(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setShowGrid(false);
    // Leaves the double click free for the window, which opens the sheet with it.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setItemDelegate(new PlainCellDelegate(this));
    // The gradient below is the selection; cells draw none of their own.
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Highlight, Qt::transparent);
        // Selected text takes the normal text colour, since the style would otherwise draw it for
        // a highlight that is no longer there.
        colours.setColor(group, QPalette::HighlightedText, colours.color(group, QPalette::Text));
    }
    setPalette(colours);
}

void QMSnippetsTableView::paintEvent(QPaintEvent *event)
{
    // Taken from the application's palette, because this widget's own Highlight is transparent.
    // The Active colour is used in both states; the inactive look comes from greyed() below.
    const QColor base = QApplication::palette().color(QPalette::Active, QPalette::Highlight).toRgb();
    float h, s, v, a;
    base.getHsvF(&h, &s, &v, &a);
    h = std::max(h, 0.0f);  // grey reports -1
    // The top is paler and brighter, the bottom stronger and slightly darker, each held within 0
    // to 1. Saturation 0.6 and value 0.8 give 0.48 and 1.0 at the top (1.1 is cut) and 0.72 and
    // 0.755 at the bottom.
    QColor top = QColor::fromHsvF(h, std::max(s - 0.12f, 0.0f), std::min(v + 0.3f, 1.0f), a);
    // A nearly grey highlight gets no saturation at all, as adding 0.12 would tint it with an
    // arbitrary hue.
    QColor bottom = QColor::fromHsvF(h, s > 0.04f ? std::min(s + 0.12f, 1.0f) : 0.0f, std::max(v - 0.045f, 0.0f), a);
    QColor edge = base;
    if (!(hasFocus() && window()->isActiveWindow())) {
        edge = greyed(edge);
        top = greyed(top);
        bottom = greyed(bottom);
    }

    QPainter painter(viewport());
    const QList<int> rows = [this] {
        QList<int> selected;
        if (selectionModel())
            for (const QModelIndex &index : selectionModel()->selectedRows())
                selected.append(index.row());
        // The run search below compares neighbours in the list, and the selection model does not
        // promise row order.
        std::sort(selected.begin(), selected.end());
        return selected;
    }();
    for (qsizetype i = 0; i < rows.size();) {
        // Extends over consecutive rows, so one gradient spans the run: rows 2, 3, 4 and 7 give
        // the runs 2 to 4 and 7.
        qsizetype last = i;
        while (last + 1 < rows.size() && rows.at(last + 1) == rows.at(last) + 1)
            ++last;
        const int y0 = rowViewportPosition(rows.at(i));
        const int y1 = rowViewportPosition(rows.at(last)) + rowHeight(rows.at(last));
        const QRect run(0, y0, viewport()->width(), y1 - y0);
        if (run.intersects(event->rect())) {
            // A one-pixel line along the top of the run; the gradient starts just below it.
            painter.fillRect(QRect(run.left(), run.top(), run.width(), 1), edge);
            const QRect rest = run.adjusted(0, 1, 0, 0);
            QLinearGradient shading(rest.topLeft(), rest.bottomLeft());
            shading.setColorAt(0, top);
            shading.setColorAt(1, bottom);
            painter.fillRect(rest, shading);
        }
        i = last + 1;
    }
    // Ended before the base class opens its own painter on the same viewport; two at once are not
    // allowed. The base class paints second so that the text lies over the gradient.
    painter.end();
    QTableView::paintEvent(event);
}

void QMSnippetsTableView::startDrag(Qt::DropActions supportedActions)
{
    const QModelIndexList indexes = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    // The model decides what is dragged; null, as for an empty selection, starts no drag.
    QMimeData *data = model() ? model()->mimeData(indexes) : nullptr;
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(QMShellImages::pixmap(QStringLiteral("Snippet"), QSize(32, 32)));
    // Limited to copying, so no drop target can ask for a move. QDrag owns the data from
    // setMimeData on.
    drag->exec(supportedActions & Qt::CopyAction);
}

QMSnippetsWindow *QMSnippetsWindow::snippetsWindow()
{
    static QMSnippetsWindow *shared = [] {
        auto *window = new QMSnippetsWindow(*QMSnippetsController::snippetsController());
        // Qt may quit once the remaining windows with this attribute are closed, so an open
        // snippets window does not keep the program running.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        return window;
    }();
    return shared;
}

QMSnippetsWindow::QMSnippetsWindow(QMSnippetsController &controller, QWidget *parent)
    : QWidget(parent, Qt::Window), m_controller(controller)
{
    setObjectName(QStringLiteral("Snippets"));
    setWindowTitle(QMShellStrings::localized("SnippetsWindowTitle"));
    resize(320, 400);

    m_table = new QMSnippetsTableView;
    // setModel takes no ownership, and the window holds a reference, so the controller must
    // outlive the window.
    m_table->setModel(&m_controller);
    // The clicked index is dropped: editSnippet works from the selection.
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this] { editSnippet(); });

    // The name serves twice, as the object name and as the stem of the tooltip's string key:
    // "addSnippet" looks up "addSnippetToolTip". Renaming a button needs its string renamed too.
    auto button = [this](const QString &name, const QString &title, void (QMSnippetsWindow::*action)()) {
        auto *pushButton = new QPushButton(title);
        pushButton->setObjectName(name);
        pushButton->setToolTip(QMShellStrings::localized(name + QStringLiteral("ToolTip")));
        connect(pushButton, &QPushButton::clicked, this, action);
        return pushButton;
    };
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(button(QStringLiteral("addSnippet"), QStringLiteral("+"), &QMSnippetsWindow::addSnippet));
    buttons->addWidget(button(QStringLiteral("remSnippet"), QStringLiteral("\u2212"), &QMSnippetsWindow::remSnippet));
    buttons->addStretch();
    buttons->addWidget(button(QStringLiteral("editSnippet"), QMShellStrings::localized("SnippetsEdit"),
                              &QMSnippetsWindow::editSnippet));
    buttons->addWidget(button(QStringLiteral("revealSnippet"), QMShellStrings::localized("SnippetsReveal"),
                              &QMSnippetsWindow::revealSnippet));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);

    m_sheet = new QDialog(this);
    m_sheet->setObjectName(QStringLiteral("editWindow"));
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->setWindowTitle(QMShellStrings::localized("SnippetsEditTitle"));
    m_titleField = new QLineEdit;
    m_codeField = new QPlainTextEdit;
    // Tab types a tab into the code and does not move to the next field.
    m_codeField->setTabChangesFocus(false);
    auto *cancel = new QPushButton(QMAlert::cancelTitle());
    cancel->setObjectName(QStringLiteral("cancelEdit"));
    connect(cancel, &QPushButton::clicked, this, &QMSnippetsWindow::cancelEdit);
    auto *done = new QPushButton(QMShellStrings::localized("SnippetsDone"));
    done->setObjectName(QStringLiteral("doneEdit"));
    // Return in the title field presses Done; in the code field it starts a new line.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QMSnippetsWindow::doneEdit);
    auto *sheetButtons = new QHBoxLayout;
    sheetButtons->addStretch();
    sheetButtons->addWidget(cancel);
    sheetButtons->addWidget(done);
    auto *sheetLayout = new QVBoxLayout(m_sheet);
    sheetLayout->addWidget(new QLabel(QMShellStrings::localized("SnippetsTitleLabel")));
    sheetLayout->addWidget(m_titleField);
    sheetLayout->addWidget(new QLabel(QMShellStrings::localized("SnippetsCodeLabel")));
    sheetLayout->addWidget(m_codeField);
    sheetLayout->addLayout(sheetButtons);
    m_sheet->resize(420, 320);
    // Escape and closing the sheet are Cancel.
    connect(m_sheet, &QDialog::rejected, this, [this] { m_editing = QMSnippet(); });
}

QList<int> QMSnippetsWindow::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        rows.append(index.row());
    // Sorted so that first() is the topmost selected row, which edit and reveal act on, whatever
    // the order of selecting.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void QMSnippetsWindow::showSheet(const QMSnippet &snippet)
{
    m_editing = snippet;
    m_titleField->setText(snippet.title);
    m_codeField->setPlainText(snippet.code);
    // Typing replaces the old title at once.
    m_titleField->selectAll();
    m_titleField->setFocus();
    m_sheet->open();
}

void QMSnippetsWindow::addSnippet()
{
    // The default record has no file name, which makes the later save create a file.
    showSheet(QMSnippetsController::defaultSnippet());
}

void QMSnippetsWindow::editSnippet()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // A copy: the list changes only when the edit is saved.
    showSheet(m_controller.snippets().at(rows.first()));
}

void QMSnippetsWindow::cancelEdit()
{
    // hide() does not emit rejected, so the handler that clears the record on Escape is not run
    // and the clearing is done here.
    m_editing = QMSnippet();
    m_sheet->hide();
}

bool QMSnippetsWindow::doneEdit()
{
    // Works on a copy, so after a failed save m_editing, the fields and the open sheet are
    // unchanged and Done can be pressed again.
    QMSnippet edited = m_editing;
    edited.title = m_titleField->text();
    edited.code = m_codeField->toPlainText();
    if (const QString error = m_controller.saveSnippet(edited); !error.isEmpty()) {
        QMAlert::runInfoAlert(QMShellStrings::localized("SnippetNotSaved"), error);
        return false;
    }
    m_editing = QMSnippet();
    m_sheet->hide();
    return true;
}

void QMSnippetsWindow::remSnippet()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // One question covers all selected rows; an answer other than the default button leaves them
    // alone.
    if (QMAlert::runInfoAlert(QStringLiteral("Delete Snippet"),
                              QStringLiteral("Are you sure you want to remove the snippet?"), QStringLiteral("Remove"),
                              QStringLiteral("Cancel")) != QMAlert::kDefaultReturn)
        return;
    m_controller.removeSnippets(rows);
}

void QMSnippetsWindow::revealSnippet()
{
    const QList<int> rows = selectedRows();
    if (!rows.isEmpty())
        m_controller.revealSnippet(rows.first());
}
