#pragma once
// The value kinds of the platform's text system that the runs of styled text hold
// (see AttributedString.h): fonts, paragraph styles with their tab stops, lists,
// blocks and tables, and plain text attachments.
//
// Values compare by content, except text tables and text blocks, which have
// identity: each one made is distinct, and its copies are the same table or block
// (cells of one table share it; two tables never merge).

#include "Platform/Export.h"
#include "Platform/FileWrapper.h"

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// ---------------------------------------------------------------- attribute names

inline const QString kFontAttributeName = QStringLiteral("NSFont");
inline const QString kForegroundColorAttributeName = QStringLiteral("NSColor");
inline const QString kBackgroundColorAttributeName = QStringLiteral("NSBackgroundColor");
inline const QString kParagraphStyleAttributeName = QStringLiteral("NSParagraphStyle");
inline const QString kLinkAttributeName = QStringLiteral("NSLink");
inline const QString kAttachmentAttributeName = QStringLiteral("NSAttachment");
inline const QString kUnderlineStyleAttributeName = QStringLiteral("NSUnderline");
inline const QString kToolTipAttributeName = QStringLiteral("NSToolTip");

// The character that stands in the text for an attachment.
inline constexpr char16_t kAttachmentCharacter = u'\uFFFC';

// ---------------------------------------------------------------- fonts

// A font as a descriptor: it need not be installed.
struct TESSARINE_EXPORT Font {
    QString postScriptName;  // e.g. "Helvetica-Bold"
    QString familyName;      // e.g. "Helvetica"
    double pointSize = 0;
    bool bold = false;
    bool italic = false;

    // The font manager's trait bits: italic 1, bold 2.
    static constexpr int kItalicTrait = 1;
    static constexpr int kBoldTrait = 2;
    int traits() const { return (italic ? kItalicTrait : 0) | (bold ? kBoldTrait : 0); }

    bool operator==(const Font &) const = default;

    // What a PostScript name alone tells of a face.
    struct Face {
        QString familyName;
        bool bold = false;
        bool italic = false;
    };
    // A font known only by its PostScript name (as other writers store fonts): family
    // and traits come from the resolver when it knows the name, else from the name
    // itself (the family is what comes before the first "-"; "Bold", "Italic" and
    // "Oblique" after it set the traits).
    static Font fromPostScriptName(const QString &postScriptName, double pointSize);
    using FaceResolver = std::function<std::optional<Face>(const QString &postScriptName)>;
    // Installed by whoever knows the names of faces; may be called from any thread.
    static void setFaceResolver(FaceResolver resolver);
};

// ---------------------------------------------------------------- paragraph styles

// The archive's numbers: left 0, right 1, centre 2, justified 3, natural 4.
enum class TextAlignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };
enum class WritingDirection { Natural = -1, LeftToRight = 0, RightToLeft = 1 };

struct TESSARINE_EXPORT TextTab {
    TextAlignment alignment = TextAlignment::Left;
    double location = 0;
    bool operator==(const TextTab &) const = default;
};

struct TESSARINE_EXPORT TextList {
    QString markerFormat;  // e.g. "{disc}", "{decimal}."
    qint64 listOptions = 0;
    qint64 startingItemNumber = 1;
    bool operator==(const TextList &) const = default;
};

// The layout values shared by text blocks and tables: dimensions and the widths of
// padding, border and margin on each edge, each absolute or a percentage, with the
// vertical alignment and the colours.
struct TESSARINE_EXPORT TextBlockLayout {
    enum Dimension { Width = 0, MinimumWidth = 1, MaximumWidth = 2, Height = 4, MinimumHeight = 5, MaximumHeight = 6 };
    enum Layer { Padding = -1, Border = 0, Margin = 1 };
    enum Edge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };
    enum class ValueType { Absolute = 0, Percentage = 1 };
    enum class VerticalAlignment { Top = 0, Middle = 1, Bottom = 2, Baseline = 3 };
    static constexpr int kValueCount = 20;

    // Dimensions at their own index; widths at 8 + (layer + 1) * 4 + edge.
    std::array<double, kValueCount> values{};
    quint32 percentageMask = 0;  // bit i: values[i] is a percentage
    VerticalAlignment verticalAlignment = VerticalAlignment::Top;
    QColor backgroundColor;            // invalid: none
    std::array<QColor, 4> borderColors;  // by edge; invalid: none

    double value(Dimension dimension) const { return values[size_t(dimension)]; }
    ValueType valueType(Dimension dimension) const { return typeAt(int(dimension)); }
    void setValue(double value, ValueType type, Dimension dimension) { set(int(dimension), value, type); }
    double width(Layer layer, Edge edge) const { return values[size_t(widthIndex(layer, edge))]; }
    ValueType widthType(Layer layer, Edge edge) const { return typeAt(widthIndex(layer, edge)); }
    void setWidth(double value, ValueType type, Layer layer, Edge edge) { set(widthIndex(layer, edge), value, type); }
    void setWidth(double value, ValueType type, Layer layer);  // every edge
    void setBorderColor(const QColor &color);                   // every edge

    static int widthIndex(Layer layer, Edge edge) { return 8 + (int(layer) + 1) * 4 + int(edge); }
    bool operator==(const TextBlockLayout &) const = default;

private:
    ValueType typeAt(int index) const
    {
        return (percentageMask >> index) & 1u ? ValueType::Percentage : ValueType::Absolute;
    }
    void set(int index, double value, ValueType type);
};

// A table: the block around its cells. Has identity (see the top of this file).
class TESSARINE_EXPORT TextTable {
public:
    enum class LayoutAlgorithm { Automatic = 0, Fixed = 1 };
    struct Properties {
        TextBlockLayout layout;
        qint64 numberOfColumns = 0;
        LayoutAlgorithm layoutAlgorithm = LayoutAlgorithm::Automatic;
        bool collapsesBorders = false;
        bool hidesEmptyCells = false;
    };

    TextTable();  // a new table with default properties
    explicit TextTable(Properties properties);

    const Properties &properties() const { return *d; }
    const TextBlockLayout &layout() const { return d->layout; }
    qint64 numberOfColumns() const { return d->numberOfColumns; }
    LayoutAlgorithm layoutAlgorithm() const { return d->layoutAlgorithm; }

    bool operator==(const TextTable &other) const { return d == other.d; }
    const void *identity() const { return d.get(); }

private:
    std::shared_ptr<const Properties> d;
};

// A block that a paragraph sits in; with a table, one of its cells. Has identity.
class TESSARINE_EXPORT TextBlock {
public:
    struct Properties {
        TextBlockLayout layout;
        std::optional<TextTable> table;  // set for a table cell
        qint64 startingRow = 0;
        qint64 rowSpan = 1;
        qint64 startingColumn = 0;
        qint64 columnSpan = 1;
    };

    TextBlock();  // a new plain block
    explicit TextBlock(Properties properties);
    // A new cell of `table`.
    static TextBlock tableCell(const TextTable &table, qint64 startingRow, qint64 rowSpan, qint64 startingColumn,
                               qint64 columnSpan, const TextBlockLayout &layout = {});

    const Properties &properties() const { return *d; }
    const TextBlockLayout &layout() const { return d->layout; }
    bool isTableCell() const { return d->table.has_value(); }
    const std::optional<TextTable> &table() const { return d->table; }
    qint64 startingRow() const { return d->startingRow; }
    qint64 rowSpan() const { return d->rowSpan; }
    qint64 startingColumn() const { return d->startingColumn; }
    qint64 columnSpan() const { return d->columnSpan; }

    bool operator==(const TextBlock &other) const { return d == other.d; }
    const void *identity() const { return d.get(); }

private:
    std::shared_ptr<const Properties> d;
};

struct TESSARINE_EXPORT ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    WritingDirection baseWritingDirection = WritingDirection::Natural;
    std::optional<QList<TextTab>> tabStops;  // none: the platform's default stops
    double defaultTabInterval = 0;
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    double tailIndent = 0;
    double lineSpacing = 0;
    double paragraphSpacing = 0;
    double paragraphSpacingBefore = 0;
    double minimumLineHeight = 0;
    double maximumLineHeight = 0;
    double lineHeightMultiple = 0;
    qint64 lineBreakMode = 0;
    QList<TextBlock> textBlocks;  // outermost first; the first is a table cell's
    QList<TextList> textLists;    // outermost first

    bool operator==(const ParagraphStyle &) const = default;
};

// The platform's plain text attachment: a file in the text.
struct TESSARINE_EXPORT TextAttachment {
    FileWrapper fileWrapper;
    bool operator==(const TextAttachment &) const = default;
};

}  // namespace platform

Q_DECLARE_METATYPE(platform::Font)
Q_DECLARE_METATYPE(platform::TextTab)
Q_DECLARE_METATYPE(platform::TextList)
Q_DECLARE_METATYPE(platform::TextTable)
Q_DECLARE_METATYPE(platform::TextBlock)
Q_DECLARE_METATYPE(platform::ParagraphStyle)
Q_DECLARE_METATYPE(platform::TextAttachment)
