#pragma once
// Styled text: a string plus runs of attributes (name -> value), and the value
// kinds of the platform's text system that the runs hold.
//
// An AttributedString is a copy-on-write value: copies are cheap and a worker
// thread reads its own copy while the editor changes another. Attribute values
// are QVariants; the text system's kinds are the value types below, colours are
// QColor, links are QUrl or QString (or the kit's link type), underline styles
// and flags are numbers. Values compare by content, except text tables and text
// blocks, which have identity: each one made is distinct, and its copies are the
// same table or block (cells of one table share it; two tables never merge).
//
// Archived as the platform's "NSAttributedString": "NSString" holds the text;
// "NSAttributes" holds the one attribute dictionary when a single run covers the
// text, else an array of the distinct dictionaries, with "NSAttributeInfo" (data)
// giving each run as two unsigned LEB128 numbers: its length in UTF-16 units and
// the index of its dictionary. The attribute value kinds are archived as the
// platform's "NSFont", "NSParagraphStyle", "NSTextTab", "NSTextList",
// "NSTextBlock", "NSTextTable", "NSTextTableBlock", "NSFileWrapper" and
// "NSTextAttachment" (colours as "NSColor", by the keyed archiver itself).

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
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

// ---------------------------------------------------------------- files

// A file, symbolic link or folder held in memory, as a text attachment holds it.
// A copy-on-write value. Names of folder entries are single path components.
class TESSARINE_EXPORT FileWrapper {
public:
    enum class Kind { None, RegularFile, SymbolicLink, Directory };

    FileWrapper() = default;  // Kind::None
    static FileWrapper regularFile(const QByteArray &contents, const QString &preferredFilename = {});
    static FileWrapper symbolicLink(const QString &destination, const QString &preferredFilename = {});
    // Entries whose names are not single components are left out; entries without a
    // preferred name take their name in the folder.
    static FileWrapper directory(const QMap<QString, FileWrapper> &entries, const QString &preferredFilename = {});
    // What is at `path` (links are not followed); the preferred file name is the
    // path's last component. None when it cannot be read or is of another kind.
    static std::optional<FileWrapper> fromPath(const QString &path, MaybeError *error = nullptr);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::None; }
    bool isRegularFile() const { return kind() == Kind::RegularFile; }
    bool isSymbolicLink() const { return kind() == Kind::SymbolicLink; }
    bool isDirectory() const { return kind() == Kind::Directory; }
    QByteArray regularFileContents() const;
    QString symbolicLinkDestination() const;
    QMap<QString, FileWrapper> fileWrappers() const;

    QString preferredFilename() const;
    void setPreferredFilename(const QString &name);
    // The name it was last read from or written to.
    QString filename() const;
    void setFilename(const QString &name);

    // Writes it at `path`, which must not exist yet (not atomically).
    MaybeError writeToPath(const QString &path) const;

    // The flat form the archive holds (see AttributedString.cpp). Reading checks
    // every count and length against the data, and the names (a preferred name that
    // is not one component keeps only its last component; entries with such names
    // are left out, with a warning).
    QByteArray serializedRepresentation() const;
    static std::optional<FileWrapper> fromSerializedRepresentation(const QByteArray &data, QString *errorText = nullptr);

    bool operator==(const FileWrapper &other) const;
    const void *identity() const { return d.get(); }

private:
    struct Data;
    std::shared_ptr<const Data> d;
    Data &detach();
};

// The platform's plain text attachment: a file in the text.
struct TESSARINE_EXPORT TextAttachment {
    FileWrapper fileWrapper;
    bool operator==(const TextAttachment &) const = default;
};

// ---------------------------------------------------------------- the string

class TESSARINE_EXPORT AttributedString {
public:
    struct Run {
        qsizetype location = 0;
        qsizetype length = 0;
        QVariantMap attributes;
        bool operator==(const Run &) const = default;
    };

    AttributedString() = default;
    // One run of `attributes` over the whole text (none for empty text).
    explicit AttributedString(const QString &string, const QVariantMap &attributes = {});

    const QString &string() const { return m_string; }
    qsizetype length() const { return m_string.size(); }
    // Runs in order, covering the text exactly. Neighbours differ in attributes,
    // except that a run holding an attachment never merges with its neighbours
    // (two equal attachments side by side stay two).
    const QList<Run> &runs() const { return m_runs; }
    // The index in runs() of the run holding `index`; -1 outside the text.
    qsizetype runIndexAt(qsizetype index) const;

    // Gives the units [location, location + length) these attributes (clipped to the text).
    void setAttributes(const QVariantMap &attributes, qsizetype location, qsizetype length);
    void addAttribute(const QString &name, const QVariant &value, qsizetype location, qsizetype length);
    void removeAttribute(const QString &name, qsizetype location, qsizetype length);
    QVariantMap attributesAtIndex(qsizetype index) const;
    QVariant attribute(const QString &name, qsizetype index) const;

    // Appends text with its attributes.
    void append(const AttributedString &other);
    void append(const QString &string, const QVariantMap &attributes = {});
    // The units [location, location + length) with their attributes (clipped to the text).
    AttributedString attributedSubstring(qsizetype location, qsizetype length) const;

    bool operator==(const AttributedString &other) const = default;

    // A keyed archive whose root is this string; empty when an attribute value
    // cannot be archived.
    QByteArray archive() const;
    // None when the data is not an archived attributed string; `errorText` says why.
    static std::optional<AttributedString> unarchive(const QByteArray &archive, QString *errorText = nullptr);

    // Registers the codecs of the attributed string and of the value kinds above with
    // the shared class registry (done when the library loads; idempotent).
    static void registerArchiving();
    // The classes a styled-text archive may hold: the property-list classes, the
    // attributed string, the value kinds above (URL and colour included) and the
    // attribute value classes of higher layers added with allowAttributeValueClass.
    static QStringList archiveClasses();
    static void allowAttributeValueClass(const QString &className);

private:
    friend struct AttributedStringCoding;
    // Applies `change` to the attributes of every run part inside the range.
    void changeAttributes(qsizetype location, qsizetype length, const std::function<void(QVariantMap &)> &change);
    void normalise();

    QString m_string;
    QList<Run> m_runs;
};

}  // namespace platform

// Runs move as plain memory, so that splitting one inside a long text is a memory move.
Q_DECLARE_TYPEINFO(platform::AttributedString::Run, Q_RELOCATABLE_TYPE);

Q_DECLARE_METATYPE(platform::AttributedString)
Q_DECLARE_METATYPE(platform::Font)
Q_DECLARE_METATYPE(platform::TextTab)
Q_DECLARE_METATYPE(platform::TextList)
Q_DECLARE_METATYPE(platform::TextTable)
Q_DECLARE_METATYPE(platform::TextBlock)
Q_DECLARE_METATYPE(platform::ParagraphStyle)
Q_DECLARE_METATYPE(platform::FileWrapper)
Q_DECLARE_METATYPE(platform::TextAttachment)
