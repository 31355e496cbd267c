/*
 * Translates attributed strings and the values their attributes hold (fonts, paragraph styles, tab
 * stops, lists, blocks, tables, file wrappers, attachments) to and from keyed archives.
 * registerArchiving enters an encoder and a decoder per type into the shared ClassRegistry;
 * archive() and unarchive() make sure that has happened and then hand over to the archiver, which
 * works through nested values by way of the registry. Each encoder and its decoder must agree on
 * keys and on which values are left out. Decoders check kinds, and counts where a bad one would do
 * harm, and report damage through failWithReason.
 */
#include "Platform/AttributedString.h"

#include "Platform/KeyedArchive.h"
#include "Platform/KeyedArchive_p.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <mutex>

namespace platform {

// Reads archives: runs are appended in one pass, since a text may hold very
// many of them and the archive comes from outside.
struct AttributedStringCoding {
    // A text with one dictionary is set through setAttributes; one with several gets its run list
    // built here and installed whole.
    static QVariant decode(KeyedUnarchiver &coder);
};

namespace {

const QString kStringKey = QStringLiteral("NSString");
const QString kAttributesKey = QStringLiteral("NSAttributes");
// Present only for two or more runs: for each run its length, then the index of its dictionary in
// the array under NSAttributes.
const QString kAttributeInfoKey = QStringLiteral("NSAttributeInfo");

using KeyedArchivePrivate::appendUnsigned;

// Reads one number stored seven bits to a byte, lowest first, where a set high bit means that more
// follows. The bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300. Gives nothing when the bytes end
// inside a number or the tenth byte still asks for more. `offset` moves past what was read, also
// on failure.
std::optional<quint64> readUnsigned(const QByteArray &bytes, qsizetype &offset)
{
    quint64 value = 0;
    for (int shift = 0; offset < bytes.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes.at(offset++));
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

// Equal dictionaries give equal fingerprints: keys, value types, and the values
// of the plain kinds.
size_t attributesFingerprint(const QVariantMap &attributes)
{
    // The seed is chained from entry to entry, so order matters; QVariantMap iterates in key
    // order, which gives equal maps the same sequence.
    size_t seed = size_t(attributes.size());
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        const QVariant &value = it.value();
        // With the type id mixed in, int 1 and double 1.0, which QVariant calls equal, generally
        // land in different buckets, and each dictionary is written with its own types.
        seed = qHashMulti(seed, it.key(), value.metaType().id());
        switch (value.metaType().id()) {
        case QMetaType::QString:
            seed = qHashMulti(seed, value.toString());
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::LongLong:
            seed = qHashMulti(seed, value.toLongLong());
            break;
        case QMetaType::QColor:
            // Reduced to 8 bits per channel, so colours that differ only in finer steps share a
            // fingerprint; the full comparison in encodeAttributedString separates them.
            seed = qHashMulti(seed, value.value<QColor>().rgba64().toArgb32());
            break;
        case QMetaType::QUrl:
            seed = qHashMulti(seed, value.toUrl());
            break;
        // Doubles, fonts, paragraph styles and the like add no more than their type. Dictionaries
        // that differ only in such values fall into one bucket, which is where the limit on probes
        // matters.
        default:
            break;
        }
    }
    return seed;
}

// Writes one of three shapes, which AttributedStringCoding::decode tells apart by the kind of
// NSAttributes: no attributes at all, a single dictionary for the whole text, or an array of
// dictionaries with the run table beside it.
void encodeAttributedString(const QVariant &value, KeyedArchiver &coder)
{
    const AttributedString string = value.value<AttributedString>();
    coder.encodeString(string.string(), kStringKey);
    const QList<AttributedString::Run> &runs = string.runs();
    if (runs.isEmpty())
        return;
    // The dictionary goes in bare, without a run table; the decoder spreads it over the whole
    // text.
    if (runs.size() == 1) {
        coder.encodeObject(QVariant(runs.first().attributes), kAttributesKey);
        return;
    }
    // Runs share a dictionary when their attributes are equal. Candidates are found
    // by a hash of what can be hashed cheaply, and only the most recent few of a
    // bucket are compared, so that many distinct dictionaries (a link or an
    // attachment in every paragraph) archive in linear time; an equal dictionary
    // missed that way is merely written twice.
    constexpr qsizetype kProbes = 8;
    QList<QVariantMap> distinct;
    QHash<size_t, QList<qsizetype>> buckets;
    QByteArray info;
    for (const AttributedString::Run &run : runs) {
        // The reference stays good through this pass because `buckets` gains no other key until
        // the next run.
        QList<qsizetype> &bucket = buckets[attributesFingerprint(run.attributes)];
        qsizetype index = -1;
        // Newest first, at most kProbes entries: in a bucket of 20 this looks at 19 down to 12.
        for (qsizetype i = bucket.size() - 1; i >= qMax(qsizetype(0), bucket.size() - kProbes); --i) {
            if (distinct.at(bucket.at(i)) == run.attributes) {
                index = bucket.at(i);
                break;
            }
        }
        // The index is the dictionary's position in `distinct`, and so in the archived array;
        // `distinct` may only grow at its end or earlier entries of the run table would point
        // elsewhere.
        if (index < 0) {
            index = distinct.size();
            distinct.append(run.attributes);
            bucket.append(index);
        }
        // The order, length before index, is what the decoder's loop expects.
        appendUnsigned(info, quint64(run.length));
        appendUnsigned(info, quint64(index));
    }
    QVariantList dictionaries;
    for (const QVariantMap &attributes : distinct)
        dictionaries.append(attributes);
    coder.encodeObject(QVariant(dictionaries), kAttributesKey);
    coder.encodeObject(QVariant(info), kAttributeInfoKey);
}

template <class T>
bool holds(const QVariant &value)
{
    // The exact type, not one that could be converted: QVariant::value would otherwise turn a
    // foreign value into a default-constructed T without a word.
    return value.metaType() == QMetaType::fromType<T>();
}

// The list of values of type T decoded from `key`; nil gives an empty list.
template <class T>
QList<T> listOf(KeyedUnarchiver &coder, const QVariant &value, const QString &key, const char *what)
{
    if (!value.isValid())
        return {};
    if (value.metaType().id() != QMetaType::QVariantList)
        coder.failWithReason(QStringLiteral("\"%1\" is not an array").arg(key));
    QList<T> list;
    for (const QVariant &item : value.toList()) {
        // Checked item by item before value<T>(), so that one wrong element refuses the archive
        // instead of becoming an empty tab stop, block or list.
        if (!holds<T>(item))
            coder.failWithReason(QStringLiteral("\"%1\" holds something that is not a %2").arg(key, QLatin1String(what)));
        list.append(item.value<T>());
    }
    return list;
}

// The counterpart of listOf: fromValue wraps each item under its own type, by which its registered
// encoder is found.
template <class T>
QVariantList variantList(const QList<T> &list)
{
    QVariantList variants;
    variants.reserve(list.size());
    for (const T &item : list)
        variants.append(QVariant::fromValue(item));
    return variants;
}

// A colour or nil under `key`.
QColor decodeColorOrNil(KeyedUnarchiver &coder, const QString &key)
{
    // Nil passes the check and comes out as an invalid QColor, which stands for "no colour"
    // throughout the layouts.
    const QVariant value = coder.decodeObject(key);
    if (value.isValid() && value.metaType().id() != QMetaType::QColor)
        coder.failWithReason(QStringLiteral("\"%1\" is not a colour").arg(key));
    return value.value<QColor>();
}

// ---- fonts: "NSName", "NSSize", "NSfFlags"; the family and traits go along
// under keys of our own, so that they come back as they were set.

const QString kFamilyKey = QStringLiteral("QMFamilyName");
const QString kTraitsKey = QStringLiteral("QMTraits");

void encodeFont(const QVariant &value, KeyedArchiver &coder)
{
    const Font font = value.value<Font>();
    coder.encodeString(font.postScriptName, QStringLiteral("NSName"));
    coder.encodeDouble(font.pointSize, QStringLiteral("NSSize"));
    // Written only; decodeFont does not read this key.
    coder.encodeInt(16, QStringLiteral("NSfFlags"));
    coder.encodeString(font.familyName, kFamilyKey);
    coder.encodeInt(font.traits(), kTraitsKey);
}

QVariant decodeFont(KeyedUnarchiver &coder)
{
    const QString name = coder.decodeString(QStringLiteral("NSName"));
    const double size = coder.decodeDouble(QStringLiteral("NSSize"));
    // Without the family key the font was not written by encodeFont, so family and traits have to
    // be worked out from the PostScript name.
    if (!coder.containsValueForKey(kFamilyKey))
        return QVariant::fromValue(Font::fromPostScriptName(name, size));
    // The inverse of font.traits(): each trait bit turns back into its own bool.
    const qint64 traits = coder.decodeInt(kTraitsKey);
    return QVariant::fromValue(Font{name, coder.decodeString(kFamilyKey), size, (traits & Font::kBoldTrait) != 0,
                                    (traits & Font::kItalicTrait) != 0});
}

// ---- tab stops: "NSLocation", "NSTextAlignment" (and the older "NSType")

void encodeTab(const QVariant &value, KeyedArchiver &coder)
{
    const TextTab tab = value.value<TextTab>();
    coder.encodeDouble(tab.location, QStringLiteral("NSLocation"));
    coder.encodeInt(int(tab.alignment), QStringLiteral("NSTextAlignment"));
    // The older key can tell only right (1) and centre (2) from the rest, so every other alignment
    // is written as 0. Nothing is lost when decodeTab reads the archive, since it prefers
    // NSTextAlignment.
    const int type = tab.alignment == TextAlignment::Right ? 1 : tab.alignment == TextAlignment::Center ? 2 : 0;
    coder.encodeInt(type, QStringLiteral("NSType"));
}

QVariant decodeTab(KeyedUnarchiver &coder)
{
    TextTab tab;
    tab.location = coder.decodeDouble(QStringLiteral("NSLocation"));
    // Both keys may be present, and the newer one wins because it holds the alignment itself.
    if (coder.containsValueForKey(QStringLiteral("NSTextAlignment"))) {
        tab.alignment = TextAlignment(coder.decodeInt(QStringLiteral("NSTextAlignment")));
    } else {
        static const TextAlignment byType[] = {TextAlignment::Left, TextAlignment::Right, TextAlignment::Center,
                                               TextAlignment::Natural};
        const qint64 type = coder.decodeInt(QStringLiteral("NSType"));
        // The range check guards the table lookup: 2 gives Center and 3 Natural, while -1 or 7
        // falls back to Left.
        tab.alignment = type >= 0 && type < 4 ? byType[type] : TextAlignment::Left;
    }
    return QVariant::fromValue(tab);
}

// ---- lists: "NSMarkerFormat", "NSOptions", "NSStart"

void encodeList(const QVariant &value, KeyedArchiver &coder)
{
    const TextList list = value.value<TextList>();
    coder.encodeString(list.markerFormat, QStringLiteral("NSMarkerFormat"));
    // Options of 0 and a start of 1 are left out, so a plain list is stored as its marker format
    // alone.
    if (list.listOptions)
        coder.encodeInt(list.listOptions, QStringLiteral("NSOptions"));
    if (list.startingItemNumber != 1)
        coder.encodeInt(list.startingItemNumber, QStringLiteral("NSStart"));
}

QVariant decodeList(KeyedUnarchiver &coder)
{
    TextList list;
    list.markerFormat = coder.decodeString(QStringLiteral("NSMarkerFormat"));
    list.listOptions = coder.decodeInt(QStringLiteral("NSOptions"));
    // encodeList leaves the key out for a start of 1, so a missing key must leave the member at
    // its initial value, not replace it with what decodeInt gives for an absent key.
    if (coder.containsValueForKey(QStringLiteral("NSStart")))
        list.startingItemNumber = coder.decodeInt(QStringLiteral("NSStart"));
    return QVariant::fromValue(list);
}

// ---- blocks: "NSParam<i>" for each value that is not 0, "NSValueTypes" with a
// bit per percentage and the vertical alignment in its top two bits,
// "NSBackgroundColor", "NSBorderColors" (one per edge, nil where none). Tables add
// "NSNumCols" and "NSTableFlags" (collapsed borders 1, hidden empty cells 2, the
// layout algorithm from bit 2); cells add "NSTable", "NSRowNum", "NSColNum",
// "NSRowSpan" and "NSColSpan".

constexpr quint32 kPercentageBits = (1u << TextBlockLayout::kValueCount) - 1;

// Shared by encodeTable and encodeBlock, which put their own keys beside these in the same object.
void encodeLayout(const TextBlockLayout &layout, KeyedArchiver &coder)
{
    for (int i = 0; i < TextBlockLayout::kValueCount; ++i)
        if (layout.values[size_t(i)] != 0)
            coder.encodeDouble(layout.values[size_t(i)], QStringLiteral("NSParam%1").arg(i));
    // One bit per value from bit 0, and the alignment in bits 30 and 31. With values 0 and 2 as
    // percentages and an alignment of 2 this is 0x80000005. The mask keeps stray percentage bits
    // out of the alignment's place.
    const quint32 types = (layout.percentageMask & kPercentageBits) | quint32(layout.verticalAlignment) << 30;
    // Widened from the unsigned type, so 0x80000005 is stored as the positive 2147483653.
    if (types)
        coder.encodeInt(qint64(types), QStringLiteral("NSValueTypes"));
    if (layout.backgroundColor.isValid())
        coder.encodeObject(QVariant(layout.backgroundColor), QStringLiteral("NSBackgroundColor"));
    if (std::any_of(layout.borderColors.begin(), layout.borderColors.end(), [](const QColor &c) { return c.isValid(); })) {
        QVariantList colors;
        // An edge without a colour still takes its place as nil, because the position in the array
        // says which edge a colour belongs to.
        for (const QColor &color : layout.borderColors)
            colors.append(color.isValid() ? QVariant(color) : QVariant());
        coder.encodeObject(QVariant(colors), QStringLiteral("NSBorderColors"));
    }
}

// The counterpart of encodeLayout. Anything left out of the archive keeps the value a new
// TextBlockLayout has, or reads as no colour.
TextBlockLayout decodeLayout(KeyedUnarchiver &coder)
{
    TextBlockLayout layout;
    for (int i = 0; i < TextBlockLayout::kValueCount; ++i) {
        const QString key = QStringLiteral("NSParam%1").arg(i);
        if (coder.containsValueForKey(key))
            layout.values[size_t(i)] = coder.decodeDouble(key);
    }
    // A mask stored as a negative 32-bit number reads the same: -2147483643 widens to
    // 0xFFFFFFFF80000005, whose bits 30 and 31 still give 2 and whose low bits still give 5.
    const quint64 types = quint64(coder.decodeInt(QStringLiteral("NSValueTypes")));
    layout.percentageMask = quint32(types) & kPercentageBits;
    layout.verticalAlignment = TextBlockLayout::VerticalAlignment((types >> 30) & 3);
    layout.backgroundColor = decodeColorOrNil(coder, QStringLiteral("NSBackgroundColor"));
    const QVariant borders = coder.decodeObject(QStringLiteral("NSBorderColors"));
    if (borders.isValid()) {
        if (borders.metaType().id() != QMetaType::QVariantList)
            coder.failWithReason(QStringLiteral("\"NSBorderColors\" is not an array"));
        const QVariantList colors = borders.toList();
        // Entries past the fourth are ignored, and a shorter array leaves the remaining edges
        // without a colour.
        for (qsizetype i = 0; i < colors.size() && i < 4; ++i) {
            if (colors.at(i).isValid() && colors.at(i).metaType().id() != QMetaType::QColor)
                coder.failWithReason(QStringLiteral("\"NSBorderColors\" holds something that is not a colour"));
            layout.borderColors[size_t(i)] = colors.at(i).value<QColor>();
        }
    }
    return layout;
}

void encodeTable(const QVariant &value, KeyedArchiver &coder)
{
    const TextTable table = value.value<TextTable>();
    encodeLayout(table.layout(), coder);
    const TextTable::Properties &p = table.properties();
    coder.encodeInt(p.numberOfColumns, QStringLiteral("NSNumCols"));
    // The shift binds tighter than the ors: collapsed borders, hidden empty cells and layout
    // algorithm 1 give 1 | 2 | 4 = 7. No flags at all means no key.
    const qint64 flags = (p.collapsesBorders ? 1 : 0) | (p.hidesEmptyCells ? 2 : 0) | qint64(p.layoutAlgorithm) << 2;
    if (flags)
        coder.encodeInt(flags, QStringLiteral("NSTableFlags"));
}

// Rows, columns and spans of a table beyond any real one: past them a stored table
// is damaged, and sums of them could overflow.
constexpr qint64 kMaxTableExtent = 1'000'000;

// The integer under `key`, `absent` when there is none; outside [least, kMaxTableExtent]
// the archive is refused.
qint64 decodeTableExtent(KeyedUnarchiver &coder, const QString &key, qint64 least, qint64 absent)
{
    // A missing key is not an error. It takes `absent` without the range check, so callers must
    // pass a default that is itself acceptable.
    if (!coder.containsValueForKey(key))
        return absent;
    const qint64 value = coder.decodeInt(key);
    // Refused here, before the number reaches a TextTable or TextBlock. With a least of 1, a
    // stored span of 0 is refused, while a missing span becomes 1.
    if (value < least || value > kMaxTableExtent)
        coder.failWithReason(
            QStringLiteral("\"%1\" is %2, outside %3 to %4").arg(key).arg(value).arg(least).arg(kMaxTableExtent));
    return value;
}

QVariant decodeTable(KeyedUnarchiver &coder)
{
    TextTable::Properties p;
    p.layout = decodeLayout(coder);
    p.numberOfColumns = decodeTableExtent(coder, QStringLiteral("NSNumCols"), 0, 0);
    const qint64 flags = coder.decodeInt(QStringLiteral("NSTableFlags"));
    // Takes apart what encodeTable packed: 7 gives both bools and (7 >> 2) & 1 = 1 for the
    // algorithm. Higher bits are ignored.
    p.collapsesBorders = flags & 1;
    p.hidesEmptyCells = flags & 2;
    p.layoutAlgorithm = TextTable::LayoutAlgorithm((flags >> 2) & 1);
    return QVariant::fromValue(TextTable(std::move(p)));
}

void encodeBlock(const QVariant &value, KeyedArchiver &coder)
{
    const TextBlock block = value.value<TextBlock>();
    encodeLayout(block.layout(), coder);
    // A plain block is its layout only. The absence of NSTable is what tells decodeBlock that this
    // is no cell.
    if (!block.isTableCell())
        return;
    // The table is archived as an object of its own within each of its cells; its encoder is
    // registered with an identity, by which cells of one table can be seen to share it.
    coder.encodeObject(QVariant::fromValue(*block.table()), QStringLiteral("NSTable"));
    coder.encodeInt(block.startingRow(), QStringLiteral("NSRowNum"));
    coder.encodeInt(block.startingColumn(), QStringLiteral("NSColNum"));
    coder.encodeInt(block.rowSpan(), QStringLiteral("NSRowSpan"));
    coder.encodeInt(block.columnSpan(), QStringLiteral("NSColSpan"));
}

QVariant decodeBlock(KeyedUnarchiver &coder)
{
    TextBlock::Properties p;
    p.layout = decodeLayout(coder);
    const QVariant table = coder.decodeObject(QStringLiteral("NSTable"));
    // The presence of a table makes the block a cell, not the class name in the archive: both
    // block classes decode through this function. Row, column and span keys are not looked at
    // without one.
    if (table.isValid()) {
        if (!holds<TextTable>(table))
            coder.failWithReason(QStringLiteral("\"NSTable\" is not a text table"));
        p.table = table.value<TextTable>();
        p.startingRow = decodeTableExtent(coder, QStringLiteral("NSRowNum"), 0, 0);
        p.startingColumn = decodeTableExtent(coder, QStringLiteral("NSColNum"), 0, 0);
        // Spans count from 1, since a cell covers at least its own row and column; the starting
        // row and column count from 0.
        p.rowSpan = decodeTableExtent(coder, QStringLiteral("NSRowSpan"), 1, 1);
        p.columnSpan = decodeTableExtent(coder, QStringLiteral("NSColSpan"), 1, 1);
    }
    return QVariant::fromValue(TextBlock(std::move(p)));
}

// ---- paragraph styles: "NSAlignment", "NSTabStops", the spacings when not 0,
// "NSWritingDirection" (one more than the direction; absent for natural),
// "NSTextBlocks" and "NSTextLists" when not empty.

const struct {
    // One row per archived double. The encoder and the decoder both loop over this table, so a
    // spacing added here is written and read under the same key.
    const char *key;
    // A pointer to member: style.*entry.member picks this field out of whichever style is at hand.
    double ParagraphStyle::*member;
} kStyleDoubles[] = {
    {"NSDefaultTabInterval", &ParagraphStyle::defaultTabInterval},
    {"NSFirstLineHeadIndent", &ParagraphStyle::firstLineHeadIndent},
    {"NSHeadIndent", &ParagraphStyle::headIndent},
    {"NSTailIndent", &ParagraphStyle::tailIndent},
    {"NSLineSpacing", &ParagraphStyle::lineSpacing},
    {"NSParagraphSpacing", &ParagraphStyle::paragraphSpacing},
    {"NSParagraphSpacingBefore", &ParagraphStyle::paragraphSpacingBefore},
    {"NSMinLineHeight", &ParagraphStyle::minimumLineHeight},
    {"NSMaxLineHeight", &ParagraphStyle::maximumLineHeight},
    {"NSLineHeightMultiple", &ParagraphStyle::lineHeightMultiple},
};

void encodeParagraphStyle(const QVariant &value, KeyedArchiver &coder)
{
    const ParagraphStyle style = value.value<ParagraphStyle>();
    coder.encodeInt(int(style.alignment), QStringLiteral("NSAlignment"));
    // An unset list and an empty one are different: unset leaves the key out, while an empty list
    // is written as an empty array and comes back as a set, empty list.
    if (style.tabStops)
        coder.encodeObject(QVariant(variantList(*style.tabStops)), QStringLiteral("NSTabStops"));
    for (const auto &entry : kStyleDoubles)
        if (style.*entry.member != 0)
            coder.encodeDouble(style.*entry.member, QLatin1String(entry.key));
    if (style.lineBreakMode)
        coder.encodeInt(style.lineBreakMode, QStringLiteral("NSLineBreakMode"));
    // Moved up by one so that the two directions are stored as 1 and 2. This depends on
    // LeftToRight being 0 and RightToLeft being 1, which the decoder spells out again.
    if (style.baseWritingDirection != WritingDirection::Natural)
        coder.encodeInt(int(style.baseWritingDirection) + 1, QStringLiteral("NSWritingDirection"));
    if (!style.textBlocks.isEmpty())
        coder.encodeObject(QVariant(variantList(style.textBlocks)), QStringLiteral("NSTextBlocks"));
    if (!style.textLists.isEmpty())
        coder.encodeObject(QVariant(variantList(style.textLists)), QStringLiteral("NSTextLists"));
}

// Lists and blocks a paragraph sits in, far more than anyone nests.
constexpr qsizetype kMaxTextNesting = 100;

QVariant decodeParagraphStyle(KeyedUnarchiver &coder)
{
    ParagraphStyle style;
    // Tested first so that a style without the key keeps the alignment of a new ParagraphStyle.
    if (coder.containsValueForKey(QStringLiteral("NSAlignment")))
        style.alignment = TextAlignment(coder.decodeInt(QStringLiteral("NSAlignment")));
    const QString tabsKey = QStringLiteral("NSTabStops");
    if (const QVariant tabs = coder.decodeObject(tabsKey); tabs.isValid())
        style.tabStops = listOf<TextTab>(coder, tabs, tabsKey, "tab stop");
    // Unlike the alignment, each double is assigned even when its key is missing:
    // encodeParagraphStyle leaves out zeros, so an absent key has to overwrite a non-zero initial
    // value.
    for (const auto &entry : kStyleDoubles)
        style.*entry.member = coder.decodeDouble(QLatin1String(entry.key));
    style.lineBreakMode = coder.decodeInt(QStringLiteral("NSLineBreakMode"));
    if (coder.containsValueForKey(QStringLiteral("NSWritingDirection"))) {
        const qint64 stored = coder.decodeInt(QStringLiteral("NSWritingDirection"));
        // Any other stored number is taken as natural, not refused.
        style.baseWritingDirection = stored == 1   ? WritingDirection::LeftToRight
                                     : stored == 2 ? WritingDirection::RightToLeft
                                                   : WritingDirection::Natural;
    }
    const QString blocksKey = QStringLiteral("NSTextBlocks");
    const QString listsKey = QStringLiteral("NSTextLists");
    // The key is passed twice, once to fetch the value and once to name it in the error text. The
    // depth is checked after both lists are decoded: 100 entries pass, 101 are refused.
    style.textBlocks = listOf<TextBlock>(coder, coder.decodeObject(blocksKey), blocksKey, "text block");
    style.textLists = listOf<TextList>(coder, coder.decodeObject(listsKey), listsKey, "text list");
    // Blocks and lists nest, outermost first; what walks them may go as deep.
    for (const auto &[key, count] :
         {std::pair(blocksKey, style.textBlocks.size()), std::pair(listsKey, style.textLists.size())})
        if (count > kMaxTextNesting)
            coder.failWithReason(
                QStringLiteral("\"%1\" nests %2 deep, more than %3").arg(key).arg(count).arg(kMaxTextNesting));
    return QVariant::fromValue(style);
}

// ---- file wrappers: "NSFileWrapperData", the flat form above

void encodeFileWrapper(const QVariant &value, KeyedArchiver &coder)
{
    // The wrapper, with whatever it contains, goes in as one block of bytes; its parts are not
    // archived as objects of their own.
    coder.encodeObject(QVariant(value.value<FileWrapper>().serializedRepresentation()),
                       QStringLiteral("NSFileWrapperData"));
}

QVariant decodeFileWrapper(KeyedUnarchiver &coder)
{
    const QVariant data = coder.decodeObject(QStringLiteral("NSFileWrapperData"));
    // Nil fails this check too, because a file wrapper without its data has nothing to fall back
    // on.
    if (data.metaType().id() != QMetaType::QByteArray)
        coder.failWithReason(QStringLiteral("\"NSFileWrapperData\" is missing or not data"));
    QString why;
    const std::optional<FileWrapper> wrapper = FileWrapper::fromSerializedRepresentation(data.toByteArray(), &why);
    // The reason found by the parser is passed on as the archive's error. The dereference below
    // depends on failWithReason not returning.
    if (!wrapper)
        coder.failWithReason(why);
    return QVariant::fromValue(*wrapper);
}

// ---- plain text attachments: "NSFileWrapper" (newer writers: "NS.contents")

void encodeTextAttachment(const QVariant &value, KeyedArchiver &coder)
{
    const TextAttachment attachment = value.value<TextAttachment>();
    // An attachment without a wrapper writes no key and decodes to one whose wrapper is null.
    if (!attachment.fileWrapper.isNull())
        coder.encodeObject(QVariant::fromValue(attachment.fileWrapper), QStringLiteral("NSFileWrapper"));
}

QVariant decodeTextAttachment(KeyedUnarchiver &coder)
{
    TextAttachment attachment;
    const QVariant wrapper = coder.decodeObject(QStringLiteral("NSFileWrapper"));
    // Three cases: a file wrapper is used, any other present value is refused, and only nil leads
    // on to the newer key.
    if (holds<FileWrapper>(wrapper)) {
        attachment.fileWrapper = wrapper.value<FileWrapper>();
    } else if (wrapper.isValid()) {
        coder.failWithReason(QStringLiteral("\"NSFileWrapper\" is not a file wrapper"));
    } else {
        const QVariant contents = coder.decodeObject(QStringLiteral("NS.contents"));
        // Contents of another kind are passed over, not refused, and leave the attachment without
        // a wrapper. Only the bytes are known here, so the wrapper is made without a name.
        if (contents.metaType().id() == QMetaType::QByteArray)
            attachment.fileWrapper = FileWrapper::regularFile(contents.toByteArray());
    }
    return QVariant::fromValue(attachment);
}

// Registered for tables, blocks and file wrappers. Values are copied into QVariants on the way to
// the archiver, so the address of a QVariant says nothing about sameness; identity() belongs to
// the value inside.
template <class T>
const void *identityOf(const QVariant &value)
{
    return value.value<T>().identity();
}

// Registered when the library loads, so that archives that merely contain an
// attributed string decode too.
const bool kRegisteredAtLoad = (AttributedString::registerArchiving(), true);

}  // namespace

QVariant AttributedStringCoding::decode(KeyedUnarchiver &coder)
{
    const QString text = coder.decodeString(kStringKey);
    AttributedString result(text);
    const QVariant attributes = coder.decodeObject(kAttributesKey);
    // An empty text has no character to carry attributes, so whatever is stored for it is ignored
    // without being checked.
    if (!attributes.isValid() || text.isEmpty())
        return QVariant::fromValue(result);

    // The shape for a single run; a run table, if there is one, is not read.
    if (attributes.metaType().id() == QMetaType::QVariantMap) {
        result.setAttributes(attributes.toMap(), 0, text.size());
        return QVariant::fromValue(result);
    }
    if (attributes.metaType().id() != QMetaType::QVariantList)
        coder.failWithReason(QStringLiteral("\"NSAttributes\" is neither a dictionary nor an array"));
    const QVariantList dictionaries = attributes.toList();
    // All dictionaries are checked up front, even those no run names, so toMap() in the loop below
    // cannot turn a foreign value into an empty map.
    for (const QVariant &dictionary : dictionaries)
        if (dictionary.metaType().id() != QMetaType::QVariantMap)
            coder.failWithReason(QStringLiteral("\"NSAttributes\" holds a value that is not a dictionary"));
    const QVariant infoValue = coder.decodeObject(kAttributeInfoKey);
    if (infoValue.metaType().id() != QMetaType::QByteArray)
        coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" is missing or not data"));
    const QByteArray info = infoValue.toByteArray();

    QList<AttributedString::Run> runs;
    qsizetype offset = 0;
    qsizetype location = 0;
    // `location` is the sum of the lengths so far. For eight characters, the bytes 05 00 03 01
    // give a run at 0 of length 5 with dictionary 0 and a run at 5 of length 3 with dictionary 1,
    // and `location` ends at 8.
    while (offset < info.size()) {
        const std::optional<quint64> length = readUnsigned(info, offset);
        // The index is read only after a good length, as both reads advance the same offset. A
        // table that stops between the two is reported as ending inside a run.
        const std::optional<quint64> index = length ? readUnsigned(info, offset) : std::nullopt;
        if (!length || !index)
            coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" ends inside a run"));
        // Compared as unsigned before any cast: a huge index would turn negative as a qsizetype
        // and slip past a signed comparison.
        if (*index >= quint64(dictionaries.size()))
            coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" names attribute dictionary %1 of %2")
                                     .arg(*index)
                                     .arg(dictionaries.size()));
        // Compares with what is left instead of adding, since location + length could overflow.
        // `location` does not exceed the size, so the difference is not negative: at 7 of 10
        // characters, a length of 4 is refused because 3 remain.
        if (*length > quint64(text.size() - location))
            coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" runs past the end of the string"));
        // Empty runs are dropped as they come, so they cannot pile up: the runs kept
        // are never more than the characters.
        if (*length == 0)
            continue;
        runs.append(AttributedString::Run{location, qsizetype(*length), dictionaries.at(qsizetype(*index)).toMap()});
        location += qsizetype(*length);
    }
    // The loop has ruled out running past the end, so this catches a table that stops short:
    // lengths 5 and 3 for ten characters are refused as covering 8 of 10.
    if (location != text.size())
        coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" covers %1 of %2 characters").arg(location).arg(text.size()));
    // The list goes in directly, bypassing setAttributes. Neighbouring runs may carry equal
    // attributes, for instance where an empty run between them was dropped, so normalise() has to
    // follow before the string is handed out.
    result.m_runs = std::move(runs);
    result.normalise();
    return QVariant::fromValue(result);
}

// An empty result means failure: an exception from the archiver, such as for an attribute value it
// cannot encode, ends here and its reason is not passed on. Callers must test for empty before
// storing the bytes.
QByteArray AttributedString::archive() const
{
    registerArchiving();
    try {
        return KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(*this));
    } catch (const Exception &) {
        return {};
    }
}

std::optional<AttributedString> AttributedString::unarchive(const QByteArray &archive, QString *errorText)
{
    registerArchiving();
    // Only the classes named by archiveClasses() are admitted, at the root and for the values
    // within; an attribute value of another class needs allowAttributeValueClass first.
    const std::optional<QVariant> root = KeyedUnarchiver::unarchiveObjectWithData(archive, archiveClasses(), errorText);
    if (!root)
        return std::nullopt;
    // The list of admitted classes also covers strings, fonts and other values, so an archive may
    // decode well and still have some other root.
    if (root->metaType() != QMetaType::fromType<AttributedString>()) {
        if (errorText)
            *errorText = QStringLiteral("the archive's root is not an attributed string");
        return std::nullopt;
    }
    return root->value<AttributedString>();
}

namespace {

// Class names added at run time to the fixed ones in archiveClasses(). They are shared by the
// whole process, and `names` may be touched only with `mutex` held.
struct AttributeValueClasses {
    std::mutex mutex;
    QStringList names;
};

// Built on the first call, so allowAttributeValueClass can be used from the static initialisers of
// other files, whichever order those run in.
AttributeValueClasses &attributeValueClasses()
{
    static AttributeValueClasses classes;
    return classes;
}

}  // namespace

QStringList AttributedString::archiveClasses()
{
    QStringList classes = KeyedUnarchiver::propertyListClasses();
    classes << QStringLiteral("NSURL") << QStringLiteral("NSColor") << QStringLiteral("NSAttributedString")
            << QStringLiteral("NSMutableAttributedString") << QStringLiteral("NSFont")
            << QStringLiteral("NSParagraphStyle") << QStringLiteral("NSMutableParagraphStyle")
            << QStringLiteral("NSTextTab") << QStringLiteral("NSTextList") << QStringLiteral("NSTextBlock")
            << QStringLiteral("NSTextTableBlock") << QStringLiteral("NSTextTable") << QStringLiteral("NSFileWrapper")
            << QStringLiteral("NSTextAttachment");
    AttributeValueClasses &extra = attributeValueClasses();
    std::lock_guard<std::mutex> locker(extra.mutex);
    // The joined list is a copy made while the lock is still held, so a later addition does not
    // alter a list already handed out.
    return classes + extra.names;
}

// Counts for every unarchive() that starts afterwards, and there is no way to take a name back. It
// only admits the name: a decoder for the class has to be registered separately. Adding a name
// twice has no effect.
void AttributedString::allowAttributeValueClass(const QString &className)
{
    AttributeValueClasses &extra = attributeValueClasses();
    std::lock_guard<std::mutex> locker(extra.mutex);
    if (!extra.names.contains(className))
        extra.names.append(className);
}

// A new value type needs its decoder and encoder here and its class name in archiveClasses(), or
// unarchive() will not admit what archive() wrote.
void AttributedString::registerArchiving()
{
    // Reached at load and again from archive() and unarchive(), possibly on several threads: one
    // caller registers and the others wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] {
        ClassRegistry &registry = ClassRegistry::shared();
        const QString attributedString = QStringLiteral("NSAttributedString");
        registry.registerValueClass(attributedString, {}, AttributedStringCoding::decode);
        // The mutable classes share the decoder of their immutable counterparts. They are only
        // read: the encoders write the immutable names, so a string stored as mutable is saved
        // again as NSAttributedString.
        registry.registerValueClass(QStringLiteral("NSMutableAttributedString"), {attributedString},
                                    AttributedStringCoding::decode);
        registry.registerValueEncoder(QMetaType::fromType<AttributedString>(), attributedString, encodeAttributedString);

        registry.registerValueClass(QStringLiteral("NSFont"), {}, decodeFont);
        registry.registerValueEncoder(QMetaType::fromType<Font>(), QStringLiteral("NSFont"), encodeFont);

        const QString paragraphStyle = QStringLiteral("NSParagraphStyle");
        registry.registerValueClass(paragraphStyle, {}, decodeParagraphStyle);
        registry.registerValueClass(QStringLiteral("NSMutableParagraphStyle"), {paragraphStyle}, decodeParagraphStyle);
        registry.registerValueEncoder(QMetaType::fromType<ParagraphStyle>(), paragraphStyle, encodeParagraphStyle);

        registry.registerValueClass(QStringLiteral("NSTextTab"), {}, decodeTab);
        registry.registerValueEncoder(QMetaType::fromType<TextTab>(), QStringLiteral("NSTextTab"), encodeTab);
        registry.registerValueClass(QStringLiteral("NSTextList"), {}, decodeList);
        registry.registerValueEncoder(QMetaType::fromType<TextList>(), QStringLiteral("NSTextList"), encodeList);

        const QString block = QStringLiteral("NSTextBlock");
        registry.registerValueClass(block, {}, decodeBlock);
        // Cells come back through the same decoder as plain blocks, which goes by the NSTable key.
        registry.registerValueClass(QStringLiteral("NSTextTableBlock"), {block}, decodeBlock);
        registry.registerValueClass(QStringLiteral("NSTextTable"), {block}, decodeTable);
        registry.registerValueEncoder(QMetaType::fromType<TextTable>(), QStringLiteral("NSTextTable"), encodeTable,
                                      identityOf<TextTable>);
        // One C++ type stands for two archive classes, so the class name is worked out for each
        // value: a block that belongs to a table is written as NSTextTableBlock, any other as
        // NSTextBlock. The test is the same isTableCell() by which encodeBlock decides whether to
        // write the cell keys, so name and content agree.
        registry.registerValueEncoder(
            QMetaType::fromType<TextBlock>(),
            [](const QVariant &value) {
                return value.value<TextBlock>().isTableCell() ? QStringLiteral("NSTextTableBlock")
                                                              : QStringLiteral("NSTextBlock");
            },
            encodeBlock, identityOf<TextBlock>);

        registry.registerValueClass(QStringLiteral("NSFileWrapper"), {}, decodeFileWrapper);
        registry.registerValueEncoder(QMetaType::fromType<FileWrapper>(), QStringLiteral("NSFileWrapper"),
                                      encodeFileWrapper, identityOf<FileWrapper>);
        registry.registerValueClass(QStringLiteral("NSTextAttachment"), {}, decodeTextAttachment);
        registry.registerValueEncoder(QMetaType::fromType<TextAttachment>(), QStringLiteral("NSTextAttachment"),
                                      encodeTextAttachment);
    });
}

}  // namespace platform
