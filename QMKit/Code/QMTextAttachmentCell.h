#pragma once
// How an attachment sits in the editor's QTextDocument: an object-replacement
// character whose format has this object type and carries the attachment
// (a QMTextAttachment in a QVariant) under this property. The adapter writes
// it; the cell handler registered for the object type lays it out and draws it.

#include <QTextFormat>

inline constexpr int kQMTextAttachmentObjectType = QTextFormat::UserObject + 1;
inline constexpr int kQMTextAttachmentProperty = QTextFormat::UserProperty + 1;
