#pragma once
// The page list's view and its rows: icons of disabled pages drawn at 60 %
// opacity, the changed badge (white on the selected row, blue elsewhere), the
// heading as a group row; a page dragged in from another document's list is
// offered as a copy.
//
// Each page row has a context menu (none on the heading, below the last row or
// while the document is busy); a double-click on a row's icon opens the page
// inspector. While Alt is held in the open menu, "ExportPage" and "PublishPage"
// of a page with sub-pages read and act as "ExportPages" and "PublishPages".

#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>

class MyDocument;
class QMPage;
class QMenu;

class PageRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    mutable QPixmap m_badgeSelected;
    mutable QPixmap m_badge;
};

class PageTableView : public QTreeView {
    Q_OBJECT
public:
    explicit PageTableView(QWidget *parent = nullptr);

    // The context menu of a row, made anew (the caller owns it); none for the
    // heading, an invalid row or while the document is busy.
    QMenu *menuForRow(const QModelIndex &index);
    QMenu *menuForPage(QMPage *page);
    // The "Preview" submenu: the installed HTML viewers (one item per name), the
    // user's other applications that exist, and "Other".
    QMenu *htmlHandlersMenu(QMPage *page, QWidget *parent);
    // Shows or hides the Alt alternates of a context menu.
    static void setAlternatesShown(QMenu *menu, bool shown);
    // Adds a desktop file to "OtherHTMLHandlers" unless it is there; true when added.
    static bool addOtherHTMLHandler(const QString &path);
    // Chooses a ".desktop" file for "Other" (a file dialog in
    // "/usr/share/applications" unless replaced); empty when cancelled.
    static std::function<QString()> &otherHandlerChooser();

protected:
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MyDocument *document() const;
};
