#pragma once
// Styled text that tests put together run by run, and the attribute dictionaries of
// its runs: fonts, colours, underlines and paragraph styles with lists and table
// cells. Dictionaries add up with `+`:
//
//     using namespace qmtest::styles;
//     styled({{"Title\n", helvetica(true) + colour(Qt::red)}, {"body", paragraph(TextAlignment::Center)}})

#include "Platform/AttributedString.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <initializer_list>

namespace qmtest::styles {

struct Piece {
    QString text;
    QVariantMap attributes;
};

inline platform::AttributedString styled(std::initializer_list<Piece> pieces)
{
    platform::AttributedString text;
    for (const Piece &piece : pieces)
        text.append(piece.text, piece.attributes);
    return text;
}

// Both dictionaries; the right one wins where they share a key.
inline QVariantMap operator+(QVariantMap left, const QVariantMap &right)
{
    left.insert(right);
    return left;
}

inline QVariantMap font(const QString &family, const QString &postScriptName, double size, bool bold = false,
                        bool italic = false)
{
    return {{platform::kFontAttributeName,
             QVariant::fromValue(platform::Font{postScriptName, family, size, bold, italic})}};
}

// Helvetica 12, the font a new text starts with.
inline QVariantMap helvetica(bool bold = false)
{
    return font(QStringLiteral("Helvetica"), bold ? QStringLiteral("Helvetica-Bold") : QStringLiteral("Helvetica"), 12,
                bold);
}

inline QVariantMap colour(const QColor &colour)
{
    return {{platform::kForegroundColorAttributeName, colour}};
}

inline QVariantMap underline(int style)
{
    return {{platform::kUnderlineStyleAttributeName, style}};
}

inline QVariantMap paragraph(platform::TextAlignment alignment,
                             platform::WritingDirection direction = platform::WritingDirection::Natural,
                             const QList<platform::TextList> &lists = {}, const QList<platform::TextBlock> &blocks = {})
{
    platform::ParagraphStyle style;
    style.alignment = alignment;
    style.baseWritingDirection = direction;
    style.textLists = lists;
    style.textBlocks = blocks;
    return {{platform::kParagraphStyleAttributeName, QVariant::fromValue(style)}};
}

// A paragraph in nested lists, outermost first, each by its marker format ("{disc}").
inline QVariantMap list(std::initializer_list<const char *> markers)
{
    QList<platform::TextList> lists;
    for (const char *marker : markers)
        lists.append(platform::TextList{QString::fromUtf8(marker)});
    return paragraph(platform::TextAlignment::Natural, platform::WritingDirection::Natural, lists);
}

inline QVariantMap inCell(const platform::TextBlock &cell)
{
    return paragraph(platform::TextAlignment::Natural, platform::WritingDirection::Natural, {}, {cell});
}

}  // namespace qmtest::styles
