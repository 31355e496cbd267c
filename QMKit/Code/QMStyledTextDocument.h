#pragma once
// The one adapter between stored styled text (platform::AttributedString) and the
// editor's buffer (QTextDocument). The stored value stays the styled string; the
// document only shows and edits it, and what the document cannot show rides along
// in its formats, so that converting a text in and out again gives it back unchanged:
//
//  - a run's font is a descriptor (kept whole; the shown family, size, weight and
//    slant follow it, and a changed face makes a new descriptor);
//  - colour and underline are shown as character formats;
//  - links sit in a side table of the document, referred to by a user property;
//  - markup directives and raw HTML are user properties (their tints are the view's);
//  - alignment shows on the block; the paragraph style itself rides with the run;
//  - lists are QTextLists: each item's "\t<marker>\t" is taken out of the text and
//    made again on the way back (the read marker while the item keeps its place);
//  - tables are QTextTables showing the cells' border, padding, spacing, colours and
//    vertical alignment; a table as read gives back its own cells, one made or
//    changed in the editor new cells made from what it shows;
//  - an attachment is an object-replacement character carrying the attachment (see
//    QMTextAttachmentCell.h);
//  - any other attribute rides with the run as it is.
//
// Main thread (the document's).

#include "Platform/AttributedString.h"
#include "Platform/Export.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

// User properties of the document's character formats.
inline constexpr int kQMFontDescriptorProperty = QTextFormat::UserProperty + 2;
inline constexpr int kQMLinkProperty = QTextFormat::UserProperty + 3;                // key into the link table
inline constexpr int kQMMarkupDirectivesProperty = QTextFormat::UserProperty + 4;    // QVariantMap
inline constexpr int kQMIgnoreFormattingProperty = QTextFormat::UserProperty + 5;    // bool
inline constexpr int kQMOtherAttributesProperty = QTextFormat::UserProperty + 6;     // QVariantMap
// Of block formats: the character that ended the paragraph before, and the item
// marker read with the block.
inline constexpr int kQMParagraphSeparatorProperty = QTextFormat::UserProperty + 7;
inline constexpr int kQMListMarkerProperty = QTextFormat::UserProperty + 8;
// Of list formats: the list chain (QVariantList of platform::TextList, outermost first).
inline constexpr int kQMTextListsProperty = QTextFormat::UserProperty + 9;
// Of table formats: the platform::TextTable read, while the table is as it was read;
// of table cell formats: the platform::TextBlock read for the cell.
inline constexpr int kQMTextTableProperty = QTextFormat::UserProperty + 12;
inline constexpr int kQMTextTableCellProperty = QTextFormat::UserProperty + 13;

namespace QMStyledTextDocument {

// The document shows `text` (its contents and undo history replaced).
TESSARINE_EXPORT void setText(QTextDocument &document, const platform::AttributedString &text);
// Inserts `text` at the cursor (replacing its selection), as one edit.
TESSARINE_EXPORT void insertText(QTextCursor &cursor, const platform::AttributedString &text);
// The document's text, or the part of it between two document positions.
TESSARINE_EXPORT platform::AttributedString text(const QTextDocument &document);
TESSARINE_EXPORT platform::AttributedString text(const QTextDocument &document, int from, int to);

// A run's attributes and the character format showing them (its links go into
// the document's table).
TESSARINE_EXPORT QTextCharFormat charFormatForAttributes(QTextDocument &document, const QVariantMap &attributes);
TESSARINE_EXPORT QVariantMap attributesForCharFormat(const QTextDocument &document, const QTextCharFormat &format);

// The stored link of a format (invalid when none), and a format property for one.
TESSARINE_EXPORT QVariant linkForCharFormat(const QTextDocument &document, const QTextCharFormat &format);
TESSARINE_EXPORT void setLink(QTextDocument &document, QTextCharFormat &format, const QVariant &link);

// The font a format shows as a descriptor: its own when the shown face is still
// the descriptor's, else one made from the shown family, size and traits (none
// when the format sets no font).
TESSARINE_EXPORT std::optional<platform::Font> fontForCharFormat(const QTextCharFormat &format);
// Shows `font` on the format and keeps it as its descriptor.
TESSARINE_EXPORT void setFont(QTextCharFormat &format, const platform::Font &font);

// The list marker of item `number` (1-based) of `list`: "{disc}" gives "•",
// "{decimal}." gives "3." and so on.
TESSARINE_EXPORT QString markerForItemNumber(const platform::TextList &list, int number);
// The shown list style of a marker format ({disc} for one not known).
TESSARINE_EXPORT QTextListFormat::Style listStyleForMarkerFormat(const QString &markerFormat);

// How a cell shows a stored vertical alignment.
TESSARINE_EXPORT QTextCharFormat::VerticalAlignment shownVerticalAlignment(
    platform::TextBlockLayout::VerticalAlignment alignment);

}  // namespace QMStyledTextDocument
