#pragma once
// The snippets window, shared by the program: the list of the user's snippets with
// add, remove, edit and reveal, and the edit sheet. A thin view over
// QMSnippetsController. Done keeps the sheet open, with an alert, when the file
// could not be written; removal asks once and deletes every selected snippet's
// file. Rows drag their first row's code out as plain text, with the image
// "Snippet". Main thread.
//
// Inserting a snippet into a page's text at the insertion point is left to the
// text view, which takes the dragged plain text as it takes any.

#include <QDialog>
#include <QTableView>
#include <QWidget>

#include "QMSnippetsController.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The list: the selection drawn as a gradient over each run of selected rows,
// grey while the list does not have the focus in the active window.
class QMSnippetsTableView : public QTableView {
    Q_OBJECT
public:
    explicit QMSnippetsTableView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
};

class QMSnippetsWindow : public QWidget {
    Q_OBJECT
public:
    // The program's window over the program's controller, made hidden on first use.
    static QMSnippetsWindow *snippetsWindow();

    explicit QMSnippetsWindow(QMSnippetsController &controller, QWidget *parent = nullptr);

    QMSnippetsController &controller() const { return m_controller; }
    QMSnippetsTableView *table() const { return m_table; }
    QDialog *editSheet() const { return m_sheet; }
    QLineEdit *titleField() const { return m_titleField; }
    QPlainTextEdit *codeField() const { return m_codeField; }
    // The selected rows, in order.
    QList<int> selectedRows() const;

    // Actions of the buttons and the sheet.
    void addSnippet();
    void editSnippet();  // the first selected row; nothing without a selection
    void cancelEdit();
    // Answers whether the snippet was saved (and the sheet closed).
    bool doneEdit();
    void remSnippet();  // asks, then removes every selected row's file
    void revealSnippet();

private:
    void showSheet(const QMSnippet &snippet);

    QMSnippetsController &m_controller;
    QMSnippetsTableView *m_table = nullptr;
    QDialog *m_sheet = nullptr;
    QLineEdit *m_titleField = nullptr;
    QPlainTextEdit *m_codeField = nullptr;
    QMSnippet m_editing;
};
