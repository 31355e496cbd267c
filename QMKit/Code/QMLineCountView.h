#pragma once
// A gutter that numbers the line fragments of an owner text view: numbers from 1
// at the top, right-aligned in boxes of each line's height. The numbers are placed
// from the top of the view and do not follow scrolling; a layout that uses it keeps
// it as tall as the text. It is told nothing by its owner: recalculateLines takes
// the owner's lines again. Main thread.

#include "Platform/Export.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QTextOption>
#include <QWidget>
#include <optional>

class QPlainTextEdit;

class TESSARINE_EXPORT QMLineCountView : public QWidget {
    Q_OBJECT
public:
    explicit QMLineCountView(QWidget *parent = nullptr);

    // The view whose lines are numbered; not owned.
    void setOwner(QPlainTextEdit *owner);
    QPlainTextEdit *owner() const { return m_owner; }
    void setLines(const QList<QRectF> &lines) { m_lines = lines; }
    const QList<QRectF> &lines() const { return m_lines; }

    static QString lineNumberString(qint64 number);
    // Right-aligned.
    const QTextOption &lineNumberStyle() const;

    // One rectangle per line fragment of the owner's text, top down (a wrapped line
    // gives several); one empty rectangle for an owner without text; none without
    // an owner.
    QList<QRectF> lineRangesWithWrapping() const;
    // Takes the owner's lines again; the width becomes that of the number one past
    // the line count plus 8.
    void recalculateLines();
    // The boxes the numbers are drawn in, the first at the top.
    QList<QRectF> numberBoxes() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QPlainTextEdit> m_owner;
    QList<QRectF> m_lines;
    mutable std::optional<QTextOption> m_style;
};
