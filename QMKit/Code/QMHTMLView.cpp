#include "QMHTMLView.h"
#include "QMLineCountView.h"

#include <QPainter>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <array>
#include <vector>

// ---- colouring -----------------------------------------------------------------------
//
// The colours are those of four passes of a scanner over the whole text, one after
// the other: comments, tags, quoted values inside tags, attribute names inside tags.
// The scanner skips white space before every scan and a scan succeeds only when it
// consumed a character, which gives the passes their quirks (a tag after a comment
// is not coloured, white space before a quote ends the quote pass, ...).
//
// Here each pass is a state machine over the characters, so a block can be coloured
// from the states at its start. White space whose colour depends on the next
// non-blank character (after "->", before an attribute name, at the start of the
// text) is coloured from a window reaching to that character; such a block is marked
// pending and is coloured again when the blocks after it change.

namespace {

using Kind = QMHTMLView::Colouring;

bool isBlank(char16_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool endsAttributeName(char16_t c)
{
    return c == '"' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '<';
}

enum Comments : int { CInit, COut, CIn };
enum Tags : int { TInit, TOut, TIn, TInPlain, TArrow, TArrowPlain };
enum Quotes : int { QAfterEnd, QAfterEndBlank, QOut, QFirst, QFirstPlain, QBlank, QBlankPlain, QIn, QInPlain, QRest,
                    QRestPlain, QDead };
enum Names : int { NSkip, NFind, NStart, NStartPlain, NRun, NRunPlain };

struct States {
    int comments = CInit;
    int tags = TInit;
    int quotes = QAfterEnd;
    int names = NSkip;

    static constexpr int kPending = 1 << 14;

    int encode() const { return comments | tags << 2 | quotes << 5 | names << 9 | (pending() ? kPending : 0); }
    static States decode(int state)
    {
        if (state < 0)
            return {};
        return {state & 3, (state >> 2) & 7, (state >> 5) & 15, (state >> 9) & 7};
    }
    // Some white space before here waits for the next non-blank character.
    bool pending() const
    {
        return comments == CInit || tags == TInit || tags == TArrow || tags == TArrowPlain || names == NStart
            || names == NStartPlain;
    }
};

// Colours `text` (positions `base`.. of the whole text) from `entry`; `more` tells
// whether the whole text goes on after it, `bangCloses(p)` whether a "--!>" at p
// ends a comment (no "-->" at or after p). Answers the states at `mark`.
template<class BangCloses>
States colourWindow(const QString &text, qsizetype base, bool more, States entry, qsizetype mark,
                    std::vector<unsigned char> &kinds, BangCloses bangCloses)
{
    const qsizetype n = text.size();
    const char16_t *s = reinterpret_cast<const char16_t *>(text.constData());
    kinds.assign(size_t(n), Kind::Plain);
    auto at = [&](qsizetype i, const char16_t *what) {
        for (qsizetype k = 0; what[k]; ++k) {
            if (i + k >= n || s[i + k] != what[k])
                return false;
        }
        return true;
    };
    auto fill = [&](qsizetype from, qsizetype to, Kind kind) {
        for (qsizetype k = from; k < to; ++k)
            kinds[size_t(k)] = kind;
    };
    States out = entry;

    // 1. Comments.
    int state = entry.comments;
    for (qsizetype i = 0; i < n; ++i) {
        if (i == mark)
            out.comments = state;
        if (state == CInit) {
            if (isBlank(s[i]))
                continue;
            if (at(i, u"<!--")) {
                fill(0, i, Kind::Comment);  // the blanks before a leading comment
                state = CIn;
            } else {
                state = COut;
            }
        }
        if (state == COut) {
            if (!at(i, u"<!--"))
                continue;
            state = CIn;
        }
        if (at(i, u"-->")) {
            fill(i, std::min(i + 3, n), Kind::Comment);
            i += 2;
            state = COut;
        } else if (at(i, u"--!>") && bangCloses(base + i)) {
            fill(i, std::min(i + 4, n), Kind::Comment);
            i += 3;
            state = COut;
        } else {
            kinds[size_t(i)] = Kind::Comment;
        }
    }
    if (mark == n)
        out.comments = state;

    // 2. Tags; one starting in a comment keeps the comment colour but still runs.
    state = entry.tags;
    qsizetype waiting = 0;     // first blank whose colour waits
    qsizetype arrowNext = -1;  // the character right after the last "->"
    for (qsizetype i = 0; i < n; ++i) {
        if (i == mark)
            out.tags = state;
        const char16_t c = s[i];
        if (state == TInit) {
            if (isBlank(c))
                continue;
            if (c == '<') {
                state = kinds[size_t(i)] == Kind::Comment ? TInPlain : TIn;
                if (state == TIn)
                    fill(waiting, i, Kind::Tag);
            } else {
                state = TOut;
            }
        } else if (state == TArrow || state == TArrowPlain) {
            if (isBlank(c))
                continue;
            const bool coloured = state == TArrow;
            if (c == '>') {
                state = TOut;
                if (i == arrowNext && coloured)  // "->>": the second ">" closes the tag
                    kinds[size_t(i)] = Kind::Tag;
                if (i == arrowNext)
                    continue;
            } else {
                if (coloured)
                    fill(waiting, i, Kind::Tag);
                state = coloured ? TIn : TInPlain;
            }
        }
        if (state == TOut) {
            if (c != '<')
                continue;
            state = kinds[size_t(i)] == Kind::Comment ? TInPlain : TIn;
        }
        if (state == TIn || state == TInPlain) {
            if (state == TIn)
                kinds[size_t(i)] = Kind::Tag;
            if (c == '>') {
                const bool dash = i > 0 && s[i - 1] == '-';
                if (dash && (i + 1 < n || more)) {
                    state = state == TIn ? TArrow : TArrowPlain;
                    waiting = arrowNext = i + 1;
                } else {
                    state = TOut;
                }
            }
        }
    }
    if (mark == n)
        out.tags = state;

    // 3. Quoted values, coloured when the opening quote is in a tag.
    state = entry.quotes;
    for (qsizetype i = 0; i < n; ++i) {
        if (i == mark)
            out.quotes = state;
        const char16_t c = s[i];
        switch (state) {
        case QAfterEnd:
        case QAfterEndBlank:
            if (isBlank(c)) {
                state = QAfterEndBlank;
                continue;
            }
            if (c == '"' && state == QAfterEndBlank) {
                state = QDead;  // the scan fails before a blank: the pass ends
                continue;
            }
            state = QOut;
            [[fallthrough]];
        case QOut:
            if (c == '"') {
                state = kinds[size_t(i)] == Kind::Tag ? QFirst : QFirstPlain;
                if (state == QFirst)
                    kinds[size_t(i)] = Kind::QuotedValue;
            }
            continue;
        case QDead:
            if (mark > i)
                out.quotes = QDead;
            i = n;
            continue;
        default:
            break;
        }
        const bool coloured = state == QFirst || state == QBlank || state == QIn || state == QRest;
        if (coloured)
            kinds[size_t(i)] = Kind::QuotedValue;
        switch (state) {
        case QFirst:
        case QFirstPlain:
            if (c == '"')
                state = QAfterEnd;
            else
                state = isBlank(c) ? (coloured ? QBlank : QBlankPlain) : (coloured ? QIn : QInPlain);
            break;
        case QBlank:
        case QBlankPlain:
            if (c == '"')
                state = coloured ? QRest : QRestPlain;  // blanks then a quote: the value runs to the end
            else if (!isBlank(c))
                state = coloured ? QIn : QInPlain;
            break;
        case QIn:
        case QInPlain:
            if (c == '"')
                state = QAfterEnd;
            break;
        default:
            break;
        }
    }
    if (mark == n)
        out.quotes = state;

    // 4. Attribute names: from a space in a tag up to a quote, tab, line end, "<" or ">".
    state = entry.names;
    waiting = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (i == mark)
            out.names = state;
        const char16_t c = s[i];
        if (state == NStart || state == NStartPlain) {
            if (isBlank(c))
                continue;
            if (endsAttributeName(c)) {
                state = NFind;
                continue;
            }
            state = state == NStart ? NRun : NRunPlain;
            continue;
        }
        if (state == NRun || state == NRunPlain) {
            if (!endsAttributeName(c))
                continue;
            if (state == NRun)
                fill(waiting, i, Kind::AttributeName);
            state = NSkip;
        }
        if (state == NSkip) {
            if (isBlank(c))
                continue;
            state = NFind;
        }
        if (c == ' ') {
            waiting = i;
            state = kinds[size_t(i)] == Kind::Tag ? NStart : NStartPlain;
        }
    }
    if (mark == n)
        out.names = state;
    return out;
}

qsizetype lastCloser(QTextDocument *document)
{
    const QTextCursor found = document->find(QStringLiteral("-->"), document->characterCount(),
                                             QTextDocument::FindBackward | QTextDocument::FindCaseSensitively);
    return found.isNull() ? -1 : found.selectionStart();
}

}  // namespace

class QMHTMLHighlighter : public QSyntaxHighlighter {
public:
    explicit QMHTMLHighlighter(QObject *parent)
        : QSyntaxHighlighter(parent)
    {
        for (int kind = Kind::Comment; kind <= Kind::AttributeName; ++kind)
            m_formats[size_t(kind)].setForeground(QMHTMLView::colour(Kind(kind)));
    }

    // The start of the last "-->" of the text, -1 without one.
    qsizetype lastCloser = -1;

protected:
    void highlightBlock(const QString &text) override
    {
        const QTextBlock block = currentBlock();
        // The block, and the blocks after it up to the first non-blank character,
        // which decides the colour of blanks waiting at the block's end.
        QString window = text;
        qsizetype mark = text.size();
        QTextBlock next = block.next();
        if (next.isValid()) {
            window += QLatin1Char('\n');
            mark += 1;
        }
        bool found = false;
        while (next.isValid() && !found) {
            const QString more = next.text();
            window += more;
            next = next.next();
            if (next.isValid())
                window += QLatin1Char('\n');
            // The first block holding a non-blank character is taken whole.
            for (QChar c : more) {
                if (!isBlank(c.unicode())) {
                    found = true;
                    break;
                }
            }
        }
        const qsizetype base = block.position();
        const qsizetype closer = lastCloser;
        const States exit = colourWindow(window, base, next.isValid(), States::decode(previousBlockState()), mark,
                                         m_kinds, [closer](qsizetype p) { return p > closer; });
        for (qsizetype i = 0; i < text.size();) {
            qsizetype j = i + 1;
            while (j < text.size() && m_kinds[size_t(j)] == m_kinds[size_t(i)])
                ++j;
            if (m_kinds[size_t(i)] != Kind::Plain)
                setFormat(int(i), int(j - i), m_formats[size_t(m_kinds[size_t(i)])]);
            i = j;
        }
        setCurrentBlockState(exit.encode());
    }

private:
    std::array<QTextCharFormat, 5> m_formats;
    std::vector<unsigned char> m_kinds;
};

// ---- ruler ---------------------------------------------------------------------------

class QMHTMLRuler : public QWidget {
public:
    explicit QMHTMLRuler(QMHTMLView *view)
        : QWidget(view)
        , m_view(view)
    {
    }
    QSize sizeHint() const override { return {m_view->rulerWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent *event) override { m_view->paintRuler(event); }

private:
    QMHTMLView *m_view;
};

// ---- view ----------------------------------------------------------------------------

QMHTMLView::QMHTMLView(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_highlighter(new QMHTMLHighlighter(this))
    , m_ruler(new QMHTMLRuler(this))
{
    m_ruler->setObjectName(QStringLiteral("lineNumberRuler"));
    // Lines wrap at the view's width.
    m_wrapHTML = true;
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFont(sourceFont());
    attachHighlighter();
    connect(this, &QPlainTextEdit::blockCountChanged, this, &QMHTMLView::updateRulerWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &QMHTMLView::updateRuler);
    updateRulerWidth();
}

QMHTMLView::~QMHTMLView() = default;

QColor QMHTMLView::colour(Colouring kind)
{
    switch (kind) {
    case Comment:
        return QColor(35, 110, 37);
    case Tag:
        return QColor(137, 19, 80);
    case QuotedValue:
        return QColor(26, 26, 166);
    case AttributeName:
        return QColor(155, 68, 0);
    case Plain:
        break;
    }
    return {};
}

QFont QMHTMLView::sourceFont()
{
    QFont font(QStringLiteral("Monaco"), 10);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QMLineCountView *QMHTMLView::lineView() const
{
    return m_lineView;
}

void QMHTMLView::setLineView(QMLineCountView *view)
{
    m_lineView = view;
    if (view)
        view->setOwner(this);
}

void QMHTMLView::setShowLineNumbers(bool show)
{
    m_ruler->setVisible(show);
    updateRulerWidth();
}

bool QMHTMLView::showsLineNumbers() const
{
    return !m_ruler->isHidden();
}

QWidget *QMHTMLView::lineNumberRuler() const
{
    return m_ruler;
}

void QMHTMLView::setString(const QString &text, bool lazily)
{
    if (QThread::currentThread() == thread()) {
        setStringMainThread(text, lazily);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, text, lazily] { setStringMainThread(text, lazily); }, Qt::QueuedConnection);
}

void QMHTMLView::setStringMainThread(const QString &text, bool lazily)
{
    setCurrentCharFormat(QTextCharFormat());
    if (lazily) {
        // Coloured again by the next edit.
        disconnect(m_before);
        disconnect(m_after);
        m_highlighter->setDocument(nullptr);
        setPlainText(text);
        m_after = connect(document(), &QTextDocument::contentsChange, this, [this] {
            disconnect(m_after);
            attachHighlighter();
            colorize();
        });
        return;
    }
    if (!isColouring())
        attachHighlighter();
    setPlainText(text);
    moveCursor(QTextCursor::Start);
}

void QMHTMLView::attachHighlighter()
{
    disconnect(m_before);
    disconnect(m_after);
    // Around the highlighter's own handler: the last "-->" is known before blocks
    // are coloured, and blocks waiting on the changed ones are coloured after.
    m_before = connect(document(), &QTextDocument::contentsChange, this, &QMHTMLView::beforeChange);
    m_highlighter->setDocument(document());
    m_after = connect(document(), &QTextDocument::contentsChange, this, &QMHTMLView::afterChange);
    m_highlighter->lastCloser = lastCloser(document());
}

bool QMHTMLView::isColouring() const
{
    return m_highlighter->document() == document();
}

void QMHTMLView::colorize()
{
    if (!isColouring())
        attachHighlighter();
    ++m_depth;
    m_highlighter->rehighlight();
    --m_depth;
}

void QMHTMLView::beforeChange(int position, int removed, int added)
{
    // Changes made while colouring (format changes) come nested inside a change.
    if (m_depth++ > 0)
        return;
    const qsizetype closer = lastCloser(document());
    qsizetype before = m_highlighter->lastCloser;
    if (before >= position + removed)
        before += added - removed;
    else if (before >= position)
        before = -2;  // edited
    m_highlighter->lastCloser = closer;
    // Whether a "--!>" closes depends on the last "-->": recolour all when it moved.
    m_recolourAll = before != closer
        && !document()->find(QStringLiteral("--!>"), 0, QTextDocument::FindCaseSensitively).isNull();
}

void QMHTMLView::afterChange(int position, int, int)
{
    if (m_depth > 1) {
        --m_depth;
        return;
    }
    if (m_recolourAll) {
        m_recolourAll = false;
        m_highlighter->rehighlight();
    } else {
        // Blanks at the end of earlier blocks took their colour from what followed.
        QList<QTextBlock> waiting;
        for (QTextBlock block = document()->findBlock(position).previous();
             block.isValid() && block.userState() >= 0 && (block.userState() & States::kPending);
             block = block.previous())
            waiting.prepend(block);
        for (const QTextBlock &block : waiting)
            m_highlighter->rehighlightBlock(block);
    }
    m_depth = 0;
}

// ---- ruler drawing -------------------------------------------------------------------

int QMHTMLView::rulerWidth() const
{
    if (m_ruler->isHidden())
        return 0;
    return fontMetrics().horizontalAdvance(QMLineCountView::lineNumberString(blockCount() + 1)) + 8;
}

void QMHTMLView::updateRulerWidth()
{
    setViewportMargins(rulerWidth(), 0, 0, 0);
}

void QMHTMLView::updateRuler(const QRect &rect, int dy)
{
    if (dy)
        m_ruler->scroll(0, dy);
    else
        m_ruler->update(0, rect.y(), m_ruler->width(), rect.height());
}

void QMHTMLView::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    m_ruler->setGeometry(QRect(area.left(), area.top(), rulerWidth(), area.height()));
}

void QMHTMLView::paintRuler(QPaintEvent *event)
{
    QPainter painter(m_ruler);
    painter.fillRect(event->rect(), QColor::fromRgbF(0.97f, 0.97f, 0.97f));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    const int width = m_ruler->width() - 4;
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        if (block.isVisible() && top + height >= event->rect().top()) {
            const qreal line = block.layout()->lineCount() > 0 ? block.layout()->lineAt(0).height() : height;
            painter.drawText(QRectF(0, top, width, line), Qt::AlignRight | Qt::AlignVCenter,
                             QMLineCountView::lineNumberString(block.blockNumber() + 1));
        }
        top += height;
        block = block.next();
    }
}
