// The document's change count and its one undo stack.

#include "MyDocument+Export_p.h"

void MyDocument::updateChangeCount(ChangeKind kind)
{
    switch (kind) {
    case ChangeDone:
    case ChangeRedone:
        ++m_changes;
        QMDocument::updateChangeCount();
        break;
    case ChangeUndone:
        --m_changes;
        QMDocument::updateChangeCount();
        break;
    case ChangeCleared:
        m_changes = 0;
        break;
    }
    if (isDocumentEdited() != m_lastEdited) {
        m_lastEdited = isDocumentEdited();
        emit editedStateChanged(m_lastEdited);
    }
}

QUndoStack &MyDocument::undoManager()
{
    if (!m_undoStack) {
        m_undoStack = std::make_unique<QUndoStack>();
        // Each step along the stack moves the change count: a push or a redo adds
        // one, an undo takes one back.
        QObject::connect(m_undoStack.get(), &QUndoStack::indexChanged, this, [this](int index) {
            int &last = m_export->undoIndex;
            if (m_export->clearingUndo) {
                last = index;
                return;
            }
            for (; last < index; ++last)
                updateChangeCount(ChangeRedone);
            for (; last > index; --last)
                updateChangeCount(ChangeUndone);
        });
    }
    return *m_undoStack;
}

void MyDocument::clearUndoHistory()
{
    m_export->clearingUndo = true;
    undoManager().clear();
    m_export->undoIndex = 0;
    m_export->clearingUndo = false;
}
