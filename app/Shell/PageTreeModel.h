#pragma once
// The page list: a tree model over the document's live page tree. The root holds
// one row, the heading ("PagesListWebpagesHeading"), whose children are the
// top-level pages; a page's rows are its children. Column 0 is the title (editable
// while the tree may be edited), column 1 the changed badge.
//
// It follows the document: structural edits arrive as layout changes (persistent
// indexes, and with them the selection and the expanded rows, follow their pages),
// one page's edit as that row's dataChanged, a batch mark as one dataChanged of the
// badge column. It never resets while the list shows the same pages.
//
// Drags carry a decimal handle into the process's table of live pages and
// headings (never a pointer); drops follow the page list's seven rules and are
// refused, with the tree unchanged, while canEditPageTree() is false. Main thread.

#include <QAbstractItemModel>
#include <QHash>
#include <QPixmap>
#include <QPointer>

class MyDocument;
class QMPage;

// Decimal keys for the items a page list can drag: entries are made on first use
// and dropped when their object is destroyed, so a stale key finds nothing.
namespace PageDragHandles {
QString handleFor(QObject *item);
// None when the text is not a key of a live item.
QObject *itemFor(const QString &text);
}  // namespace PageDragHandles

class PageTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, BadgeColumn = 1, ColumnCount = 2 };
    enum Role {
        // bool: the row is a page that is not enabled (drawn dimmed).
        DisabledRole = Qt::UserRole + 1,
        // bool: the page is changed (the badge shows).
        ChangedRole,
        // bool: the heading row.
        HeadingRole,
    };
    static inline const QString kDragType = QStringLiteral("QMDragFlavorPagesSourceList");

    explicit PageTreeModel(MyDocument &document, QObject *parent = nullptr);
    ~PageTreeModel() override;

    MyDocument &document() const { return m_document; }
    QModelIndex headingIndex() const;
    QModelIndex indexForPage(const QMPage *page, int column = NameColumn) const;
    // The page of a row; none for the heading and invalid indexes.
    QMPage *pageAt(const QModelIndex &index) const;
    // The dragged item of a handle when it is live: a page of any open document,
    // or a heading.
    QObject *draggedItem(const QMimeData *data) const;
    // What a drop of `data` onto `parent` at `row` (-1: onto the item) would do:
    // Move for a page of this document, Copy for one of another, Ignore when refused.
    Qt::DropAction dropActionFor(const QMimeData *data, int row, const QModelIndex &parent) const;

    // The icon size of the rows: 32 for a row height of 36, else 16.
    void setRowHeight(int height);
    int rowHeight() const { return m_rowHeight; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

private:
    bool isHeading(const QModelIndex &index) const;
    // The row of a live page among its siblings; -1 when it is not in the tree.
    int rowOfPage(const QMPage *page) const;
    bool isLivePage(const QMPage *page) const;
    QPixmap iconForPage(const QMPage *page) const;
    Qt::DropAction validateDrop(QObject *dragged, int row, const QModelIndex &parent) const;

    // Structural edits of the document.
    void treeWillChange();
    void treeDidChange();
    void beginLayoutChange();
    void endLayoutChange();
    void reloadAll();
    void rowChanged(QMPage *page);
    void badgesChanged();

    MyDocument &m_document;
    QObject *m_heading;
    int m_rowHeight = 20;
    int m_changeDepth = 0;
    bool m_inLayoutChange = false;
    // The pages that persistent indexes name, held across a structural edit.
    QList<std::shared_ptr<QMPage>> m_heldPages;
    mutable bool m_rowsValid = false;
    mutable QHash<const QMPage *, int> m_rows;
    mutable QHash<QString, QPixmap> m_icons;
    mutable QPixmap m_homeIcon;
};
