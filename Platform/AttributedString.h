#pragma once
// Styled text: a string plus runs of attributes (name -> value), and its archive.
//
// An AttributedString is a copy-on-write value: copies are cheap and a worker
// thread reads its own copy while the editor changes another. Attribute values
// are QVariants; the text system's kinds are the value types of TextAttributes.h,
// colours are QColor, links are QUrl or QString (or the kit's link type),
// underline styles and flags are numbers.
//
// Archived as the platform's "NSAttributedString": "NSString" holds the text;
// "NSAttributes" holds the one attribute dictionary when a single run covers the
// text, else an array of the distinct dictionaries, with "NSAttributeInfo" (data)
// giving each run as two unsigned LEB128 numbers: its length in UTF-16 units and
// the index of its dictionary. The attribute value kinds are archived as the
// platform's "NSFont", "NSParagraphStyle", "NSTextTab", "NSTextList",
// "NSTextBlock", "NSTextTable", "NSTextTableBlock", "NSFileWrapper" and
// "NSTextAttachment" (colours as "NSColor", by the keyed archiver itself); their
// codecs are in AttributedString+Coding.cpp with the string's.

#include "Platform/Export.h"
#include "Platform/TextAttributes.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace platform {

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

    // Registers the codecs of the attributed string and of the value kinds of
    // TextAttributes.h with the shared class registry (done when the library loads;
    // idempotent).
    static void registerArchiving();
    // The classes a styled-text archive may hold: the property-list classes, the
    // attributed string, the value kinds of TextAttributes.h (URL and colour
    // included) and the attribute value classes of higher layers added with
    // allowAttributeValueClass.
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
