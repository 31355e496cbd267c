#pragma once
// A read-mostly view of HTML source: comments, tags, quoted values and attribute
// names in their own colours, a fixed-width font, lines wrapped at the view's
// width and a line-number ruler beside the text. Text may be handed in from any
// thread; everything else runs on the main thread.

#include "Platform/Export.h"

#include <QColor>
#include <QFont>
#include <QPlainTextEdit>
#include <QPointer>

class QMHTMLHighlighter;
class QMLineCountView;

class TESSARINE_EXPORT QMHTMLView : public QPlainTextEdit {
    Q_OBJECT
public:
    // What a character of the source is coloured as.
    enum Colouring : unsigned char { Plain, Comment, Tag, QuotedValue, AttributeName };

    explicit QMHTMLView(QWidget *parent = nullptr);
    ~QMHTMLView() override;

    static QColor colour(Colouring kind);
    // "Monaco" 10 pt; fontconfig substitutes a fixed-width face where it is missing.
    static QFont sourceFont();

    // A gutter view that layouts may connect; the view numbers lines with its ruler.
    QMLineCountView *lineView() const;
    void setLineView(QMLineCountView *view);

    bool wrapsHTML() const { return m_wrapHTML; }
    void setShowLineNumbers(bool show);
    bool showsLineNumbers() const;
    QWidget *lineNumberRuler() const;

    // Any thread. On the main thread the text is set at once; from another thread
    // it is handed to the main thread, in order, without waiting. Lazily: the text
    // is not coloured until the next edit.
    void setString(const QString &text) { setString(text, false); }
    void setString(const QString &text, bool lazily);

    // Recolours the whole text.
    void colorize();
    // Whether the text is coloured as it is edited (not after a lazy set).
    bool isColouring() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class QMHTMLRuler;
    void setStringMainThread(const QString &text, bool lazily);
    void attachHighlighter();
    void beforeChange(int position, int removed, int added);
    void afterChange(int position, int removed, int added);
    void updateRulerWidth();
    void updateRuler(const QRect &rect, int dy);
    void paintRuler(QPaintEvent *event);
    int rulerWidth() const;

    QPointer<QMLineCountView> m_lineView;
    QMHTMLHighlighter *m_highlighter;
    QWidget *m_ruler;
    QMetaObject::Connection m_before;
    QMetaObject::Connection m_after;
    bool m_wrapHTML = true;
    int m_depth = 0;
    bool m_recolourAll = false;
};
