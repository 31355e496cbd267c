// The page list's model over the live tree: its structure under Qt's model tester
// through every kind of edit, the seven drop rules for pages of this document and
// of another, foreign drops, stale handles, and the refusals while an export runs.

#include "ShellTestSupport.h"

#include "PageTreeModel.h"

#include "QMExporter.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>
#include <QTreeView>

namespace {

using Action = Qt::DropAction;

// Takes ownership of the data that mimeData allocates, which Qt leaves to the caller. The result
// is null if the model gives no data for the index.
std::unique_ptr<QMimeData> dragOf(const PageTreeModel &model, const QModelIndex &index)
{
    return std::unique_ptr<QMimeData>(model.mimeData({index}));
}

// Writes each page as its ID with its parent's ID in front, such as "a/b" for b under a, and the
// bare ID at the top level. Comparing two outlines therefore shows added, removed, moved and
// reordered pages, but not changed titles.
QStringList outline(MyDocument &document)
{
    QStringList lines;
    for (const QMPagePtr &page : document.allPages())
        lines << (page->parent() ? page->parent()->uniqueID() + QLatin1Char('/') : QString()) + page->uniqueID();
    return lines;
}

class PageTreeModelTest : public ShellTest {};

TEST_F(PageTreeModelTest, StaysSoundOverTheExampleSiteThroughEveryEdit)
{
    auto document = openExample();
    PageTreeModel model(*document);
    // The tester listens to the model's signals and checks the structure around every change. In
    // fatal mode a broken rule stops the run at the edit that caused it, so it is attached before
    // the first edit.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    view.setModel(&model);
    view.expandAll();
    // A reset would throw away the view's selection and expanded rows, so the count must still be
    // zero after all the edits.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // The heading is the model's only top-level row and the document's top-level pages are its
    // children, which is why an empty index and the heading mean different things as drop targets.
    const QModelIndex heading = model.headingIndex();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(heading.data().toString(), "PagesListWebpagesHeading");
    EXPECT_FALSE(model.flags(heading) & Qt::ItemIsSelectable);
    EXPECT_FALSE(model.flags(heading) & Qt::ItemIsEditable);
    EXPECT_EQ(model.rowCount(heading), document->pages().size());
    QMPage *walks = document->pageForUniqueID("lighthouse")->parent();
    EXPECT_EQ(model.rowCount(model.indexForPage(walks)), walks->countChildren());

    // The selection follows its page through the edits.
    QMPage *lighthouse = document->pageForUniqueID("lighthouse");
    // The selection is held in persistent indexes, which stay right only if the model announces
    // each move properly.
    view.selectionModel()->select(model.indexForPage(lighthouse), QItemSelectionModel::ClearAndSelect);
    QMPage *last = document->pages().last().get();
    ASSERT_TRUE(document->reparent(last, walks, true));
    ASSERT_TRUE(document->setRootPageIndex(walks, 0));
    // A position past the end is accepted and not refused; the root move with 99 further down
    // shows that it means the last place.
    ASSERT_TRUE(document->setChildIndex(lighthouse, 99));
    ASSERT_TRUE(document->addPage(makePage(*document, "QMStyledPlugin", "Added"), lighthouse));
    ASSERT_TRUE(model.setData(model.indexForPage(last), "Renamed"));
    EXPECT_EQ(last->title(), "Renamed");
    document->markAllPagesAsChanged(true);
    // The selected lighthouse page is below this one and goes with it, so the selection has to
    // become empty and not slip to a neighbouring row.
    ASSERT_TRUE(document->removePage(walks, true));
    EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
    ASSERT_TRUE(document->removePage(document->pages().last().get(), true));
    view.selectionModel()->select(model.indexForPage(document->pages().first().get()), QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(document->setRootPageIndex(document->pages().first().get(), 99));
    ASSERT_EQ(view.selectionModel()->selectedIndexes().size(), 1);
    // Having been moved from first to last, the selected page must still be the one behind the
    // selected index.
    EXPECT_EQ(model.pageAt(view.selectionModel()->selectedIndexes().first()), document->pages().last().get());
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(PageTreeModelTest, OneBadgeSignalPerBatchMarkAndOneRowForAnEdit)
{
    auto document = openExample();
    PageTreeModel model(*document);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    // Clearing all flags first makes the next mark a real change, and emptying the spy drops the
    // signals of this preparation.
    document->markAllPagesAsChanged(false);
    changed.clear();
    document->markAllPagesAsChanged(true);
    // One signal covers all the pages, starting in the badge column, so a mark does not repaint
    // the list row by row.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().column(), int(PageTreeModel::BadgeColumn));
    EXPECT_EQ(layouts.size(), 0);

    // A rename in the list: that row, then the batch mark it causes; no relayout.
    document->markAllPagesAsChanged(false);
    changed.clear();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QMPage *page = document->pageForUniqueID("lighthouse");
    ASSERT_TRUE(model.setData(model.indexForPage(page), "Beacon"));
    // The first signal is for the renamed row and the second for the badges. There is a second one
    // only because the flags were cleared just before.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(model.pageAt(changed.at(0).at(0).value<QModelIndex>()), page);
    EXPECT_EQ(changed.at(1).at(0).value<QModelIndex>().column(), int(PageTreeModel::BadgeColumn));
    // A title set elsewhere, every page marked already: still that row.
    changed.clear();
    page->setTitle("Lamp");
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(model.pageAt(changed.at(0).at(0).value<QModelIndex>()), page);
    // The title is read through the index carried by the signal, so it shows what a view would
    // fetch in answer to it.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().data().toString(), "Lamp");
    EXPECT_EQ(layouts.size(), 0);
    EXPECT_EQ(resets.size(), 0);
}

// The seven rules, first match wins; Move for this document's pages, Copy for
// another's (the same site open twice).
TEST_F(PageTreeModelTest, DropRulesForOwnAndForeignPages)
{
    // Both documents come from the same site and hold the same page IDs, so the model cannot tell
    // an own page from a foreign one by ID.
    auto document = openExample();
    auto other = openExample();
    ASSERT_NE(document.get(), other.get());
    PageTreeModel model(*document);
    PageTreeModel otherModel(*other);
    const QString home = document->index()->uniqueID();
    const QString walks = document->pageForUniqueID("lighthouse")->parent()->uniqueID();

    struct Case {
        const char *rule;
        QString dragged;  // a page ID, or "" for the heading
        QString target;   // a page ID, "heading", or "" for the root
        // Qt's drop position: -1 means onto the target itself, and 0 or more means between its
        // children, before the child with that number.
        int row;
        Action own;
        Action foreign;
    };
    const Case cases[] = {
        {"1 over the root", "cafes", "", 0, Qt::IgnoreAction, Qt::IgnoreAction},
        {"1 over the root", "cafes", "", -1, Qt::IgnoreAction, Qt::IgnoreAction},
        {"2 onto the heading", "lighthouse", "heading", -1, Qt::MoveAction, Qt::CopyAction},
        {"2 between top-level rows", "lighthouse", "heading", 1, Qt::MoveAction, Qt::CopyAction},
        {"2 even the index page", home, "heading", 0, Qt::MoveAction, Qt::CopyAction},
        {"4 onto itself", walks, walks, -1, Qt::IgnoreAction, Qt::CopyAction},
        {"4 onto its own child", walks, "lighthouse", -1, Qt::IgnoreAction, Qt::CopyAction},
        {"4 between its own children", walks, walks, 0, Qt::IgnoreAction, Qt::CopyAction},
        {"5 onto its current parent", "lighthouse", walks, -1, Qt::IgnoreAction, Qt::CopyAction},
        {"7 between its parent's children", "lighthouse", walks, 0, Qt::MoveAction, Qt::CopyAction},
        {"6 the index page onto a page", home, "cafes", -1, Qt::IgnoreAction, Qt::IgnoreAction},
        {"7 onto another page", "cafes", "lighthouse", -1, Qt::MoveAction, Qt::CopyAction},
        {"heading over the root", "", "", -1, Qt::MoveAction, Qt::MoveAction},
        {"heading onto a page", "", "cafes", -1, Qt::IgnoreAction, Qt::IgnoreAction},
        {"heading onto the heading", "", "heading", -1, Qt::IgnoreAction, Qt::IgnoreAction},
    };
    // An empty name gives the invalid index, which is Qt's way of naming the root above the
    // heading.
    const auto targetIndex = [&](const QString &target) {
        if (target.isEmpty())
            return QModelIndex();
        if (target == "heading")
            return model.headingIndex();
        return model.indexForPage(document->pageForUniqueID(target));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        const QModelIndex target = targetIndex(c.target);
        const auto ownDrag = dragOf(model, c.dragged.isEmpty() ? model.headingIndex()
                                                               : model.indexForPage(document->pageForUniqueID(c.dragged)));
        const auto foreignDrag = dragOf(otherModel, c.dragged.isEmpty() ? otherModel.headingIndex()
                                                                        : otherModel.indexForPage(other->pageForUniqueID(c.dragged)));
        ASSERT_TRUE(ownDrag && foreignDrag);
        // The same target is tried with both drags. Dropping lighthouse onto its own parent, for
        // example, is ignored for the own page, while the other document's page is not a child
        // here and is copied.
        EXPECT_EQ(model.dropActionFor(ownDrag.get(), c.row, target), c.own);
        EXPECT_EQ(model.dropActionFor(foreignDrag.get(), c.row, target), c.foreign);
        // The view asks canDropMimeData while dragging, so its answer must agree with the rule for
        // each case.
        EXPECT_EQ(model.canDropMimeData(ownDrag.get(), Qt::MoveAction, c.row, 0, target), c.own != Qt::IgnoreAction);
    }
    // A heading is never taken, even where it validates.
    const auto heading = dragOf(model, model.headingIndex());
    const QStringList before = outline(*document);
    // Over the root the heading validates as a move, as the table shows, yet the drop itself must
    // return false and leave the outline alone.
    EXPECT_FALSE(model.dropMimeData(heading.get(), Qt::MoveAction, -1, 0, QModelIndex()));
    EXPECT_EQ(outline(*document), before);
}

TEST_F(PageTreeModelTest, OwnDropMovesMarksAndCounts)
{
    auto document = openExample();
    PageTreeModel model(*document);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    document->markAllPagesAsChanged(false);
    document->clearChangeCount();
    QMPage *cafes = document->pageForUniqueID("cafes");
    QMPage *lighthouse = document->pageForUniqueID("lighthouse");
    // One drag serves for both drops. The page has changed its row and parent by the second, so
    // the data has to name the page and not its position.
    const auto drag = dragOf(model, model.indexForPage(lighthouse));
    // Onto the heading between the first two rows: the top level, second.
    ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::MoveAction, 1, 0, model.headingIndex()));
    EXPECT_EQ(lighthouse->parent(), nullptr);
    // Row 1 under the heading means before the second top-level page, so the page ends up at index
    // 1.
    EXPECT_EQ(document->pages().at(1).get(), lighthouse);
    EXPECT_TRUE(document->isDocumentEdited());
    for (const QMPagePtr &page : document->allPages())
        EXPECT_TRUE(page->attributes()->changed()) << page->uniqueID().toStdString();
    // Onto a page: its last child.
    ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::MoveAction, -1, 0, model.indexForPage(cafes)));
    EXPECT_EQ(lighthouse->parent(), cafes);
    EXPECT_EQ(cafes->children().last().get(), lighthouse);
}

TEST_F(PageTreeModelTest, ForeignDropAddsACopyWithAFreshIDAtTheTopLevel)
{
    auto document = openExample();
    auto other = openExample();
    PageTreeModel model(*document);
    PageTreeModel otherModel(*other);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QMPage *source = other->pageForUniqueID("lighthouse");
    const QStringList otherBefore = outline(*other);
    const qsizetype count = document->pages().size();
    const auto drag = dragOf(otherModel, otherModel.indexForPage(source));
    // A drop onto the heading with row -1 appends at the top level, so the copy is looked for at
    // the end of the pages.
    ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::CopyAction, -1, 0, model.headingIndex()));
    ASSERT_EQ(document->pages().size(), count + 1);
    QMPage *copy = document->pages().last().get();
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->title(), source->title());
    EXPECT_EQ(copy->parent(), nullptr);
    // The ID "lighthouse" is already taken in this document, so the copy needs another; the lookup
    // below shows that the new ID is registered.
    EXPECT_NE(copy->uniqueID(), "lighthouse");
    EXPECT_EQ(document->pageForUniqueID(copy->uniqueID()), copy);
    // Copying must leave the source document as it was, with the page still in its old place.
    EXPECT_EQ(outline(*other), otherBefore);
}

TEST_F(PageTreeModelTest, StaleOrForgedHandlesAreRefused)
{
    auto document = openExample();
    PageTreeModel model(*document);
    QMPage *cafes = document->pageForUniqueID("cafes");
    // Declared outside the block so that the drag data outlives the document it came from.
    std::unique_ptr<QMimeData> drag;
    {
        auto other = openExample();
        PageTreeModel otherModel(*other);
        drag = dragOf(otherModel, otherModel.indexForPage(other->pageForUniqueID("lighthouse")));
        // Accepted while the other document is open. This shows that the refusal after the block
        // is due to the document being gone and not to the data or the target.
        EXPECT_EQ(model.dropActionFor(drag.get(), -1, model.headingIndex()), Qt::CopyAction);
    }
    const QStringList before = outline(*document);
    EXPECT_EQ(model.dropActionFor(drag.get(), -1, model.headingIndex()), Qt::IgnoreAction);
    EXPECT_FALSE(model.dropMimeData(drag.get(), Qt::CopyAction, -1, 0, model.headingIndex()));
    // The forms tried are text that is no plain number, nothing at all, a number not handed out,
    // and the address of a live page. The last shows that the number is looked up as a handle and
    // not taken as a pointer.
    for (const QByteArray &forged : {QByteArray("0x7ffd1234"), QByteArray(""), QByteArray("999999"),
                                     QByteArray::number(quintptr(cafes))}) {
        QMimeData data;
        data.setData(PageTreeModel::kDragType, forged);
        EXPECT_EQ(model.dropActionFor(&data, -1, model.headingIndex()), Qt::IgnoreAction) << forged.constData();
    }
    EXPECT_EQ(outline(*document), before);
}

TEST_F(PageTreeModelTest, DuringAnExportEveryDropAndRenameIsRefused)
{
    auto document = openExample();
    auto other = openExample();
    PageTreeModel model(*document);
    PageTreeModel otherModel(*other);
    QMPage *cafes = document->pageForUniqueID("cafes");
    QMPage *lighthouse = document->pageForUniqueID("lighthouse");
    // Both drags are made before the export starts, so what is tested is the drop and not the
    // start of a drag.
    const auto own = dragOf(model, model.indexForPage(lighthouse));
    const auto foreign = dragOf(otherModel, otherModel.indexForPage(other->pageForUniqueID("cafes")));
    document->setExportAll(true);
    document->exportSiteToPath(dir.file("site"), {}, QMExporterModes::kExport);
    // The export goes on after the call returns; without this check the refusals below could be
    // tested on an idle document.
    ASSERT_TRUE(document->busy());
    const QStringList before = outline(*document);
    for (const QModelIndex &target : {model.headingIndex(), model.indexForPage(cafes)}) {
        EXPECT_EQ(model.dropActionFor(own.get(), -1, target), Qt::IgnoreAction);
        EXPECT_FALSE(model.dropMimeData(own.get(), Qt::MoveAction, -1, 0, target));
        // A copy from another document would also change this tree while the export reads it, so
        // it is refused like a move.
        EXPECT_FALSE(model.dropMimeData(foreign.get(), Qt::CopyAction, -1, 0, target));
    }
    EXPECT_FALSE(model.flags(model.indexForPage(cafes)) & Qt::ItemIsEditable);
    // The missing edit flag only keeps a view from opening an editor, so setData has to refuse by
    // itself as well.
    EXPECT_FALSE(model.setData(model.indexForPage(cafes), "Renamed"));
    EXPECT_NE(cafes->title(), "Renamed");
    EXPECT_EQ(outline(*document), before);
    // The export needs the document until it ends. Afterwards the page can be edited again, so the
    // refusal was only for the time of the export.
    ASSERT_TRUE(qmtest::waitUntil([&] { return !document->busy(); }));
    EXPECT_TRUE(model.flags(model.indexForPage(cafes)) & Qt::ItemIsEditable);
}

}  // namespace
