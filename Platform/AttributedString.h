#pragma once
// A minimal styled string: the text plus runs of attributes (name -> value). The
// page-content kit extends it with the real attribute kinds (fonts, colours,
// paragraph styles, attachments); here an attribute value is any value the keyed
// archiver can store.
//
// Archived as the platform's "NSAttributedString": "NSString" holds the text;
// "NSAttributes" holds the one attribute dictionary when a single run covers the
// text, else an array of the distinct dictionaries, with "NSAttributeInfo" (data)
// giving each run as two unsigned LEB128 numbers: its length in UTF-16 units and
// the index of its dictionary.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace platform {

class AttributedString {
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
    // Runs in order, covering the text exactly; neighbours differ in attributes.
    const QList<Run> &runs() const { return m_runs; }

    // Gives the units [location, location + length) these attributes (clipped to the text).
    void setAttributes(const QVariantMap &attributes, qsizetype location, qsizetype length);
    QVariantMap attributesAtIndex(qsizetype index) const;

    bool operator==(const AttributedString &other) const = default;

    // A keyed archive whose root is this string; empty when an attribute value
    // cannot be archived.
    QByteArray archive() const;
    // None when the data is not an archived attributed string; `errorText` says why.
    static std::optional<AttributedString> unarchive(const QByteArray &archive, QString *errorText = nullptr);

    // Registers the "NSAttributedString" and "NSMutableAttributedString" codecs with
    // the shared class registry (done on first use; idempotent).
    static void registerArchiving();

private:
    friend struct AttributedStringCoding;
    void normalise();

    QString m_string;
    QList<Run> m_runs;
};

}  // namespace platform

Q_DECLARE_METATYPE(platform::AttributedString)
