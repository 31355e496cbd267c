// The window's menu bar: Linux has no menu bar of the application, so each window
// carries the application's commands beside its own.

#include "DocumentWindow.h"

#include "QMApplication.h"
#include "QMShellStrings.h"

#include "QMDocumentController.h"
#include "QMFirstResponder.h"
#include "QMMarkupAttributes.h"
#include "QMWebSafeFonts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QUndoGroup>
#include <QUndoStack>
#include <utility>

using QMShellStrings::localized;

namespace {

// The Help menu's address commands, by the key of their address.
const char *const kAddressCommands[][2] = {
    {"help", "URLOnlineManual"},
    {"tellAFriend", "URLTellAFriend"},
    {"visitRivoduduveZeziride", "URLVisitRivoduduveZeziride"},
    {"visitAddons", "URLVisitAddons"},
    {"visitForums", "URLVisitForums"},
    {"visitResources", "URLVisitResources"},
    {"visitSiteShowcase", "URLVisitSiteShowcase"},
    {"visitHostingPage", "visitHostingPage"},
};

// The name does two jobs: it is the key of the translated title and the untranslated object name
// that menuItem and the Help menu look the action up by. Renaming a command here therefore breaks
// both its title and its lookups. An empty shortcut, the default, leaves the action without a key.
QAction *addCommand(QMenu *menu, const QString &name, QKeySequence shortcut = {})
{
    QAction *action = menu->addAction(localized(name));
    action->setObjectName(name);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

// The tag travels in the action's data, so code that is handed the action can tell which item it
// is without reading its title.
QAction *addTagged(QMenu *menu, const QString &name, int tag)
{
    QAction *action = addCommand(menu, name);
    action->setData(tag);
    return action;
}

// A ".qmsw" folder is a document: Open takes it instead of entering it.
class SiteOpenDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    // Only a single chosen folder with the right suffix is taken. "Shop.QMSW" passes because the
    // comparison ignores case, while "Photos" goes on to the base class and is entered.
    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1 && QFileInfo(chosen.first()).isDir()
            && QFileInfo(chosen.first()).suffix().compare(QLatin1String("qmsw"), Qt::CaseInsensitive) == 0) {
            // Calling QDialog directly skips QFileDialog's own accept, which would change into the
            // folder and keep the dialog open. The fileSelected signal is skipped with it, so
            // runOpenPanel reads selectedFiles after exec.
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

}  // namespace

// Runs the dialog modally and returns the chosen path, or an empty string when the user cancels or
// nothing is selected. Callers must test for the empty string.
QString DocumentWindow::runOpenPanel(QWidget *parent)
{
    // A site is a ".qmsw" folder, or an old single file: the dialog takes either.
    SiteOpenDialog dialog(parent, localized("Open"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Taking a folder depends on the accept above, so Qt's own dialog is used; a platform dialog
    // would decide for itself what choosing a folder does.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(localized("SiteDocumentsFilter"));
    dialog.setObjectName(QStringLiteral("openPanel"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

QString DocumentWindow::chooseDocumentToOpen()
{
    return runOpenPanel(this);
}

// Runs once, from buildInterface, and needs m_document to be set already: the undo group below
// dereferences it without a check. The lambdas ask documentController() when they are triggered,
// not now, because followController sets m_controller only after the constructor has finished.
void DocumentWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(localized("FileMenu"));
    file->setObjectName(QStringLiteral("fileMenu"));
    connect(addCommand(file, QStringLiteral("New"), QKeySequence::New), &QAction::triggered, this,
            [this] { documentController().newDocument(); });
    connect(addCommand(file, QStringLiteral("Open"), QKeySequence::Open), &QAction::triggered, this, [this] {
        // A cancelled dialog gives an empty path and nothing is opened.
        const QString path = chooseDocumentToOpen();
        if (!path.isEmpty())
            QMApplication::openPaths({path}, documentController());
    });
    file->addSeparator();
    // QWidget::close leads to closeEvent, where the controller may refuse and keep the window
    // open.
    connect(addCommand(file, QStringLiteral("Close"), QKeySequence::Close), &QAction::triggered, this, &QWidget::close);
    connect(addCommand(file, QStringLiteral("Save"), QKeySequence::Save), &QAction::triggered, this, [this] {
        // letGo clears m_document, and a window can live on for a moment after that until its
        // deferred deletion, so the document commands check for it.
        if (m_document)
            documentController().saveDocument(*m_document);
    });
    connect(addCommand(file, QStringLiteral("SaveAs"), QKeySequence::SaveAs), &QAction::triggered, this,
            [this] {
                if (m_document)
                    documentController().saveDocumentAs(*m_document);
            });
    connect(addCommand(file, QStringLiteral("SaveTo")), &QAction::triggered, this, [this] {
        if (m_document)
            documentController().saveDocumentTo(*m_document);
    });
    QAction *revert = addCommand(file, QStringLiteral("Revert"));
    connect(revert, &QAction::triggered, this, [this] {
        if (m_document)
            documentController().revertDocumentToSaved(*m_document);
    });
    // Quit, below, closes the windows from a later turn of the event loop, so the menu's own
    // trigger has returned before the windows that hold the menus start to go.
    file->addSeparator();
    // Each window asks about its unsaved changes; the last one closed ends the program.
    connect(addCommand(file, QStringLiteral("Quit"), QKeySequence::Quit), &QAction::triggered, this,
            [] { QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); }); });
    // Revert needs a file to go back to and changes to drop. It has no shortcut, so working its
    // state out each time the menu opens is enough.
    connect(file, &QMenu::aboutToShow, this, [this, revert] {
        revert->setEnabled(m_document && !m_document->documentPath().isEmpty() && m_document->isDocumentEdited());
    });

    QMenu *edit = menuBar()->addMenu(localized("EditMenu"));
    edit->setObjectName(QStringLiteral("editMenu"));
    // Undo and redo reach the text that has focus (its own typing and commands),
    // else the document's stack.
    // The group follows the window's document (a revert swaps it); the pointer is
    // guarded because the window's children go before the menu's lambdas.
    m_undoGroup = new QUndoGroup(this);
    // The group refers to the document's stack without owning it. moveToDocument must swap the
    // stack when the document changes.
    m_undoGroup->addStack(&m_document->undoManager());
    m_undoGroup->setActiveStack(&m_document->undoManager());
    QPointer<QUndoGroup> undo(m_undoGroup);
    QAction *undoAction = addCommand(edit, QStringLiteral("Undo"), QKeySequence::Undo);
    QAction *redoAction = addCommand(edit, QStringLiteral("Redo"), QKeySequence::Redo);
    // Focus is looked up at each call. Any focused widget that is not a QTextEdit, such as a line
    // edit, gives null, and undo and redo then go to the document's stack.
    const auto focusedText = [] { return qobject_cast<QTextEdit *>(QApplication::focusWidget()); };
    // A disabled action does not answer its shortcut, so these states must be right while the menu
    // is closed too. That is why the connections below follow the group, the focus and the focused
    // text, and not just the menu's opening.
    const auto updateUndoItems = [undoAction, redoAction, undo, focusedText] {
        const QTextEdit *text = focusedText();
        undoAction->setEnabled(text ? text->document()->isUndoAvailable() : undo && undo->canUndo());
        redoAction->setEnabled(text ? text->document()->isRedoAvailable() : undo && undo->canRedo());
    };
    updateUndoItems();
    connect(undo, &QUndoGroup::canUndoChanged, undoAction, updateUndoItems);
    connect(undo, &QUndoGroup::canRedoChanged, undoAction, updateUndoItems);
    connect(edit, &QMenu::aboutToShow, undoAction, updateUndoItems);
    // The focused text's own stack is watched while it has focus.
    auto watched = std::make_shared<QList<QMetaObject::Connection>>();
    // The list is shared through a pointer because connect copies the lambda: the direct call
    // below and the connected copy must see the same connections. The old ones are cut before new
    // ones are made, so a text that has lost focus no longer updates the items and one that
    // regains it is not watched twice.
    const auto watchFocusedText = [updateUndoItems, undoAction, watched, focusedText] {
        for (const QMetaObject::Connection &connection : std::as_const(*watched))
            QObject::disconnect(connection);
        watched->clear();
        if (QTextEdit *text = focusedText()) {
            watched->append(connect(text->document(), &QTextDocument::undoAvailable, undoAction, updateUndoItems));
            watched->append(connect(text->document(), &QTextDocument::redoAvailable, undoAction, updateUndoItems));
        }
        updateUndoItems();
    };
    // Called once by hand, since a text may have focus already and focusChanged reports only later
    // moves.
    watchFocusedText();
    // The sender is the whole application, so undoAction as the context ends this connection along
    // with the window's menus.
    connect(qApp, &QApplication::focusChanged, undoAction, watchFocusedText);
    // A focused text keeps the command even when it has nothing left to undo: the call does not
    // fall through to the document's stack, which would change something other than the text being
    // edited.
    connect(undoAction, &QAction::triggered, this, [undo, focusedText] {
        if (QTextEdit *text = focusedText())
            QMetaObject::invokeMethod(text, "undo");
        else if (undo)
            undo->undo();
    });
    connect(redoAction, &QAction::triggered, this, [undo, focusedText] {
        if (QTextEdit *text = focusedText())
            QMetaObject::invokeMethod(text, "redo");
        else if (undo)
            undo->redo();
    });
    edit->addSeparator();
    // The focused text widget takes these as its own slots.
    struct Editing {
        const char *name;
        const char *slot;
        QKeySequence::StandardKey key;
    };
    for (const Editing &command : {Editing{"Cut", "cut", QKeySequence::Cut}, Editing{"Copy", "copy", QKeySequence::Copy},
                                   Editing{"Paste", "paste", QKeySequence::Paste},
                                   Editing{"SelectAll", "selectAll", QKeySequence::SelectAll}}) {
        // The key shows beside the title, but the widget context set below limits it to the menu
        // itself. With the default window context the action would compete with the editor for the
        // same key.
        QAction *action = addCommand(edit, QString::fromLatin1(command.name), command.key);
        // The focused editor handles the key itself; the item reaches it by its slot.
        action->setShortcutContext(Qt::WidgetShortcut);
        // The pointer is copied out because command refers to an entry of a temporary list, which
        // is gone once the loop ends. The text it points to is a literal and stays valid.
        const char *slot = command.slot;
        // The slot is found by name on whatever has focus at that moment. With no focused widget,
        // or one without such a slot, nothing is changed.
        connect(action, &QAction::triggered, this, [slot] {
            if (QWidget *focus = QApplication::focusWidget())
                QMetaObject::invokeMethod(focus, slot);
        });
    }
    edit->addSeparator();
    connect(addCommand(edit, QStringLiteral("Preferences"), QKeySequence::Preferences), &QAction::triggered, this,
            &DocumentWindow::preferencesRequested);

    // The focused text view answers these items (see QMFirstResponder): the
    // web-safe fonts (6002), the markup (6003), raw HTML (6001), smart quotes (6005)
    // and taking a picture (6050).
    QMenu *format = menuBar()->addMenu(localized("FormatMenu"));
    format->setObjectName(QStringLiteral("formatMenu"));
    format->menuAction()->setData(6004);
    QMenu *fonts = format->addMenu(localized("FontMenu"));
    fonts->menuAction()->setObjectName(QStringLiteral("FontMenu"));
    fonts->menuAction()->setData(6002);
    for (const QString &title : QMWebSafeFonts::menuTitles()) {
        // The size is 1 just once, right after the first title. The separator raises it to 2 and
        // the second title to 3, so no further separator is added.
        fonts->addAction(title);
        if (fonts->actions().size() == 1)
            fonts->addSeparator();  // below "Theme Default"
    }
    QMWebSafeFonts::styliseFontMenu(fonts);
    QMenu *markup = QMMarkupAttributes::setupMarkupMenu(format);
    markup->setTitle(localized("MarkupMenu"));
    format->addMenu(markup);
    markup->menuAction()->setObjectName(QStringLiteral("MarkupMenu"));
    markup->menuAction()->setData(6003);
    struct Command {
        const char *name;
        int tag;
        const char *slot;
        bool checkable;
    };
    // The slot name is not connected here but handed to QMFirstResponder with the item. RawHTML
    // and SmartQuotes can show a check mark; TakePicture is a plain command.
    for (const Command &command : {Command{"RawHTML", 6001, "applyIgnoreFormattingToSelection", true},
                                   Command{"SmartQuotes", 6005, "toggleAutomaticQuoteSubstitution", true},
                                   Command{"TakePicture", 6050, "takePicture", false}}) {
        QAction *item = addTagged(format, QString::fromLatin1(command.name), command.tag);
        item->setCheckable(command.checkable);
        QMFirstResponder::setAction(item, command.slot);
    }
    // Each of the three menus is checked as it opens, submenus included, because the focus may
    // have moved since the last time. The lambda copies the menu pointer, and the menu is its own
    // context, so the two end together.
    for (QMenu *menu : {format, fonts, markup})
        connect(menu, &QMenu::aboutToShow, menu, [menu] { QMFirstResponder::validateMenu(menu); });

    // This has to run before the next line reads m_documentMenu.
    buildDocumentMenu();
    menuBar()->addMenu(m_documentMenu);

    QMenu *help = menuBar()->addMenu(localized("HelpMenu"));
    help->setObjectName(QStringLiteral("helpMenu"));
    for (const auto &command : kAddressCommands) {
        const QString key = QString::fromLatin1(command[1]);
        QAction *action = addCommand(help, QString::fromLatin1(command[0]));
        connect(action, &QAction::triggered, this, [key] { QMApplication::openAddress(key); });
    }
    // An item is enabled while its command has an address. The state is set now for the first
    // display and again at each opening, so an address that appears or goes while the program runs
    // is followed. Items are found by the object names that addCommand gave them.
    const auto enableAddresses = [help] {
        for (const auto &command : kAddressCommands)
            if (QAction *action = help->findChild<QAction *>(QString::fromLatin1(command[0])))
                action->setEnabled(!QMApplication::addressForCommand(QString::fromLatin1(command[1])).isEmpty());
    };
    enableAddresses();
    connect(help, &QMenu::aboutToShow, help, enableAddresses);
}

// Windows opened through followController carry their controller; a window created in another way
// falls back to the shared one. The reference is fetched afresh for each command.
QMDocumentController &DocumentWindow::documentController() const
{
    return m_controller ? *m_controller : QMDocumentController::sharedDocumentController();
}

// The search goes through the whole tree below the menu bar by object name, so it works in any
// language. Null comes back for an unknown name, and callers must check for it. Names should stay
// unique, since only one match is returned.
QAction *DocumentWindow::menuItem(const QString &name) const
{
    return menuBar()->findChild<QAction *>(name);
}
