#pragma once
// The contact form as a plain value: its fields in form order, the destination
// address, the three styled texts, button titles and required-field texts, and
// which fields give the mail's sender name, address and subject. The plug-in keeps
// one under a lock; editors change it, exports read a copy.
//
// Stored forms: the sandwich filling (dictionary plus the three texts as frozen
// styled strings) and the positional archive of old documents and page copies.

#include "FHVavaruvo.h"
#include "Platform/AttributedString.h"
#include "Platform/KeyedArchive.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// Field type codes, as stored.
enum QMMailwellFieldType : qint64 {
    QMMailwellTextField = 0,
    QMMailwellTextArea = 1,
    QMMailwellCheckBox = 2,
    QMMailwellPopupMenu = 3,
    QMMailwellRadioButtons = 4,
    QMMailwellAttachment = 5,
};

struct QMMailwellChoice {
    QString name;
    // What the browser submits; empty means the name.
    QString value;

    QString submittedValue() const { return value.isEmpty() ? name : value; }
    bool operator==(const QMMailwellChoice &) const = default;
};

struct QMMailwellField {
    QString label;
    qint64 type = QMMailwellTextField;
    bool required = false;
    // Made empty, never written anywhere.
    QString description;
    // Pop-up menus and radio buttons.
    QList<QMMailwellChoice> choices;

    bool operator==(const QMMailwellField &) const = default;
};

struct QMMailwellForm {
    QString sendTo;
    platform::AttributedString headerText;
    platform::AttributedString footerText;
    platform::AttributedString sentMessageText;
    QString submitTitle;
    QString resetTitle;
    QString requiredSymbol;
    QString requiredMessage;
    // Kept for old archives only; no output uses it.
    QString errorMessage;
    // Field indices as decimal text.
    QString useElementForName = QStringLiteral("0");
    QString useElementForEmail = QStringLiteral("1");
    QString useElementForSubject = QStringLiteral("2");
    // 0: the visitor is the sender; 1: the destination is, replies go to the visitor.
    qint64 fromAddressChoice = 0;
    QList<QMMailwellField> fields;

    bool operator==(const QMMailwellForm &) const = default;

    // --- Sandwich filling ---------------------------------------------------------

    // Reads what is present over the current values; "Fields" replaces the field
    // list (none present: no fields). Text files that cannot be read are logged
    // and leave their text as it was.
    void readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files);
    // Fills the dictionary and freezes the three texts into temporary files; false
    // (with the reason logged) when a text cannot be written.
    bool writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const;

    // --- Positional archive -------------------------------------------------------
    // The nineteen values of old documents, then the sender mode.

    void encodeWithCoder(platform::KeyedArchiver &coder) const;
    // Reads over the current values (a new form's).
    void decodeWithCoder(platform::KeyedUnarchiver &coder);
};

namespace QMMailwellFields {
// The field dictionary pasted and dragged between rows:
// {"formLabel", "formType", "formRequired" (1/0), "formDescription", "formOptions": [{"optionsName", "optionsValue"}]}.
QVariantMap dictionaryFromField(const QMMailwellField &field);
QMMailwellField fieldFromDictionary(const QVariantMap &dictionary);
QVariantMap dictionaryFromChoice(const QMMailwellChoice &choice);
QMMailwellChoice choiceFromDictionary(const QVariantMap &dictionary);
}  // namespace QMMailwellFields
