/*
 * Shows the list markers in a small tool window and keeps it in step with the text view. A click
 * passes the marker's tag to the view, and the selection is then read back from the text instead
 * of being taken from the click. Cursor moves and edits lead to the same update, so the
 * highlighted row reflects the list at the cursor. Tags link the rows to marker formats in both
 * directions.
 */
#include "QMListInspector.h"

#include "QMStyledTextDocument.h"
#include "QMTextView.h"

#include "Platform/Bundle.h"
#include "Platform/TextAttributes.h"

#include <QListWidget>
#include <QPainter>
#include <QTextList>
#include <QVBoxLayout>

namespace {

QString localized(const char *key, const char *value)
{
    return platform::Bundle::framework().localizedString(QString::fromLatin1(key), QString::fromUtf8(value));
}

// Holds a row's marker tag. Headers store none, so theirs reads as 0.
constexpr int kTagRole = Qt::UserRole;

}  // namespace

QMListInspector::QMListInspector(QMTextView *view)
    : QDialog(view, Qt::Tool), m_view(view), m_markers(new QListWidget(this))
{
    setObjectName(QStringLiteral("listInspector"));
    setWindowTitle(localized("ListInspectorTitle", "List"));
    setModal(false);
    m_markers->setObjectName(QStringLiteral("markerList"));
    m_markers->setSelectionMode(QAbstractItemView::SingleSelection);
    m_markers->setIconSize(QSize(64, 16));
    const auto addHeader = [this](const QString &title) {
        auto *item = new QListWidgetItem(title, m_markers);
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
        // Without flags a header can be neither selected nor clicked as a choice.
        item->setFlags(Qt::NoItemFlags);
    };
    // Each marker with the first items it draws.
    const auto addMarker = [this](qint64 tag, const QString &title) {
        const platform::TextList list{QMTextView::markerFormatForTag(tag)};
        QStringList sample;
        for (int number = 1; number <= 3; ++number)
            sample.append(QMStyledTextDocument::markerForItemNumber(list, number));
        // The first items drawn as an icon of one width, so that the titles line up.
        QPixmap drawn(64, 16);
        // A new pixmap has undefined contents, so it is cleared before drawing.
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setFont(m_markers->font());
        painter.setPen(m_markers->palette().color(QPalette::Text));
        painter.drawText(drawn.rect().adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, sample.join(QLatin1Char(' ')));
        // Painting has to end before the pixmap is copied into the icon.
        painter.end();
        auto *item = new QListWidgetItem(QIcon(drawn), title, m_markers);
        item->setData(kTagRole, tag);
    };
    addHeader(localized("ListMenuBulletsHeader", "Bullets"));
    // The tags 1 to 8 used here must agree with the range tested in updateFromSelection.
    addMarker(1, localized("ListMarkerDisc", "Disc"));
    addMarker(2, localized("ListMarkerCircle", "Circle"));
    addMarker(3, localized("ListMarkerSquare", "Square"));
    addHeader(localized("ListMenuNumbersHeader", "Numbers"));
    addMarker(4, localized("ListMarkerDecimal", "Numbers"));
    addMarker(5, localized("ListMarkerLowerAlpha", "Lower-case letters"));
    addMarker(6, localized("ListMarkerUpperAlpha", "Upper-case letters"));
    addMarker(7, localized("ListMarkerLowerRoman", "Lower-case Roman numerals"));
    addMarker(8, localized("ListMarkerUpperRoman", "Upper-case Roman numerals"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_markers);
    resize(300, 240);

    // Reacts to clicks, not to selection changes, since updateFromSelection changes the selection
    // itself.
    connect(m_markers, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (item->flags() & Qt::ItemIsEnabled)
            applyMarker(item->data(kTagRole).toLongLong());
    });
    connect(view, &QTextEdit::cursorPositionChanged, this, &QMListInspector::updateFromSelection);
    connect(view, &QMTextView::textEdited, this, &QMListInspector::updateFromSelection);
    updateFromSelection();
}

void QMListInspector::applyMarker(qint64 tag)
{
    if (!m_view)
        return;
    m_view->applyListMarker(tag);
    updateFromSelection();
}

// 0 means that no row is selected: the cursor is in no list, or its marker is none of those
// offered.
qint64 QMListInspector::chosenTag() const
{
    const QList<QListWidgetItem *> chosen = m_markers->selectedItems();
    return chosen.isEmpty() ? 0 : chosen.first()->data(kTagRole).toLongLong();
}

void QMListInspector::updateFromSelection()
{
    if (!m_view)
        return;
    QString marker;
    if (const QTextList *list = m_view->textCursor().currentList()) {
        // The last entry of the chain decides: for a decimal list followed by a disc list, "Disc"
        // is selected. A list without the property counts as a disc list.
        const QVariantList chain = list->format().property(kQMTextListsProperty).toList();
        marker = chain.isEmpty() ? QStringLiteral("{disc}") : chain.last().value<platform::TextList>().markerFormat;
    }
    // Keeps the list widget's own signals quiet, so that this update is not taken for a choice by
    // the user.
    const QSignalBlocker blocker(m_markers);
    m_markers->clearSelection();
    for (int row = 0; row < m_markers->count(); ++row) {
        QListWidgetItem *item = m_markers->item(row);
        const qint64 tag = item->data(kTagRole).toLongLong();
        // The range test comes first, so a header's 0 is never looked up as a format. An empty
        // marker, outside any list, matches no row and leaves the selection cleared.
        if (tag >= 1 && tag <= 8 && !marker.isEmpty() && QMTextView::markerFormatForTag(tag) == marker) {
            item->setSelected(true);
            m_markers->setCurrentItem(item);
        }
    }
}
