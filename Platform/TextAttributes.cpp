/*
 * Turns bare PostScript font names into descriptors, stores the numbers and colours of block
 * layouts, and gives tables and blocks their identity. A font lookup asks one process-wide
 * resolver, guarded by a shared mutex, and parses the name itself when that gives no answer.
 * Layout numbers pass through one bounds-checked store that keeps each value and its percentage
 * bit in step.
 */
#include "Platform/TextAttributes.h"

#include <mutex>
#include <shared_mutex>

namespace platform {

// ================================================================ fonts

namespace {

std::shared_mutex gFaceResolverLock;
Font::FaceResolver gFaceResolver;

}  // namespace

void Font::setFaceResolver(FaceResolver resolver)
{
    std::unique_lock lock(gFaceResolverLock);
    gFaceResolver = std::move(resolver);
}

Font Font::fromPostScriptName(const QString &postScriptName, double pointSize)
{
    Font font{postScriptName, {}, pointSize, false, false};
    std::optional<Face> face;
    {
        // Lookups share the lock and may overlap. It is held while the resolver runs, so a
        // resolver must not call setFaceResolver.
        std::shared_lock lock(gFaceResolverLock);
        if (gFaceResolver)
            face = gFaceResolver(postScriptName);
    }
    if (!face) {
        // Only the first dash splits: "Helvetica-BoldOblique" gives the family "Helvetica" with
        // bold and italic set.
        const qsizetype dash = postScriptName.indexOf(QLatin1Char('-'));
        const QString style = dash < 0 ? QString() : postScriptName.mid(dash + 1);
        face = Face{dash < 0 ? postScriptName : postScriptName.left(dash),
                    style.contains(QLatin1String("Bold")),
                    style.contains(QLatin1String("Italic")) || style.contains(QLatin1String("Oblique"))};
    }
    font.familyName = face->familyName;
    font.bold = face->bold;
    font.italic = face->italic;
    return font;
}

// ================================================================ blocks and tables

void TextBlockLayout::set(int index, double value, ValueType type)
{
    if (index < 0 || index >= kValueCount)
        return;
    values[size_t(index)] = value;
    // Index 9 owns bit 512. An absolute value clears the bit that an earlier percentage may have
    // left.
    if (type == ValueType::Percentage)
        percentageMask |= 1u << index;
    else
        percentageMask &= ~(1u << index);
}

void TextBlockLayout::setWidth(double value, ValueType type, Layer layer)
{
    for (Edge edge : {MinX, MinY, MaxX, MaxY})
        setWidth(value, type, layer, edge);
}

void TextBlockLayout::setBorderColor(const QColor &color)
{
    borderColors.fill(color);
}

// A fresh allocation even for default properties, because equality compares this pointer.
TextTable::TextTable() : d(std::make_shared<const Properties>()) {}

TextTable::TextTable(Properties properties) : d(std::make_shared<const Properties>(std::move(properties))) {}

TextBlock::TextBlock() : d(std::make_shared<const Properties>()) {}

TextBlock::TextBlock(Properties properties) : d(std::make_shared<const Properties>(std::move(properties))) {}

TextBlock TextBlock::tableCell(const TextTable &table, qint64 startingRow, qint64 rowSpan, qint64 startingColumn,
                               qint64 columnSpan, const TextBlockLayout &layout)
{
    return TextBlock(Properties{layout, table, startingRow, rowSpan, startingColumn, columnSpan});
}

}  // namespace platform
