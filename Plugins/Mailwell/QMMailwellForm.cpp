/*
 * Carries the contact form between its value in memory and two stored shapes: a keyed dictionary
 * with three styled-text files beside it, and an archive whose values are known by position alone.
 * Reading lays stored values over those the form already has, and a value that is absent or of the
 * wrong type leaves the old one in place. The small setters at the top enforce that rule for both
 * readers. The field dictionaries in the middle serve the archive's field list. Writer and reader
 * of a shape must change together: the same keys in the dictionary, the same order in the archive.
 */
#include "QMMailwellForm.h"

#include "FHFrozenValues.h"
#include "FHTemporaryFilenames.h"
#include "Platform/Log.h"
#include "Platform/Variant.h"

namespace {

QString str(const char *text)
{
    return QString::fromLatin1(text);
}

// These spellings are what stored dictionaries hold. A changed key would make an existing value
// look absent, and the reader would silently keep its old value instead.
const QString kDestination = str("DestinationEmailAddress");
const QString kSubmit = str("SubmitButtonText");
const QString kReset = str("ResetButtonText");
const QString kRequiredSymbol = str("RequiredFieldIndicatorText");
const QString kRequiredMessage = str("RequiredMessageText");
const QString kFromAddressMode = str("FromAddressMode");
const QString kFields = str("Fields");
const QString kLabel = str("Label");
const QString kType = str("Type");
const QString kRequired = str("Required");
const QString kChoices = str("Choices");
const QString kChoiceValues = str("ChoiceValues");
const QString kNameIndex = str("NameFieldIndex");
const QString kEmailIndex = str("EmailFieldIndex");
const QString kSubjectIndex = str("SubjectFieldIndex");
// Keys into the file map, not paths; the map's value is the path.
const QString kHeaderFile = str("Header.as");
const QString kFooterFile = str("Footer.as");
const QString kSentMessageFile = str("FeedbackMessage.as");

// Tests the stored type exactly. QVariant would gladly convert a number to text, which would let a
// wrongly typed value through.
bool isString(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// An empty string is still a string and replaces the target; a missing key arrives as an invalid
// variant and changes nothing.
void setString(QString &target, const QVariant &value)
{
    if (isString(value))
        target = value.toString();
}

// Takes both stored shapes of an index: the filling holds numbers, the archive holds text. The
// number 2 becomes "2". No range check is made here; the script writer checks the index against
// the field count when it uses it.
void setIndex(QString &target, const QVariant &value)
{
    if (platform::variant::isNumber(value))
        target = QString::number(value.toLongLong());
    else if (isString(value))
        target = value.toString();
}

bool isAttributedString(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<platform::AttributedString>();
}

// A file absent from the map is normal and passes without a log line. For a present file the type
// of the thawed value decides, so a file holding some other object is logged and the text stays as
// it was.
void readText(platform::AttributedString &target, const FHVavaruvoFileMap &files, const QString &name)
{
    if (!files.contains(name))
        return;
    platform::Error error;
    const QVariant value = FHFreezingValues::attributedStringThawClass().thawFromPath(files.value(name), &error);
    if (isAttributedString(value))
        target = value.value<platform::AttributedString>();
    else
        platform::warning(QStringLiteral("The contact form's text %1 could not be read").arg(name));
}

bool writeText(const platform::AttributedString &text, const QString &name, FHVavaruvoFileMap &files)
{
    const FHOptionalString path = TemporaryFilenames::temporaryPathnameWithPrefix(QStringLiteral("QMMailwell"), QStringLiteral("as"));
    platform::Error error;
    // The path is tested first because it is dereferenced for the freeze. The map gains its entry
    // only after a successful write, so it does not name a file that failed.
    if (!path || !FHFreezingValues::freezeToPath(QVariant::fromValue(text), *path, false, &error)) {
        platform::log(QStringLiteral("The contact form's text %1 could not be written: %2").arg(name, error.description));
        return false;
    }
    files.insert(name, *path);
    return true;
}

// The next positional value; invalid when there is none (or it is nil).
QVariant nextValue(platform::KeyedUnarchiver &coder)
{
    // Asking first lets an archive end early: decoding then goes on with invalid values, which the
    // setters ignore.
    return coder.containsSequentialValue() ? coder.decodeObject() : QVariant();
}

}  // namespace

// --- Field dictionaries -------------------------------------------------------------

namespace QMMailwellFields {

QVariantMap dictionaryFromChoice(const QMMailwellChoice &choice)
{
    QVariantMap dictionary{{str("optionsName"), choice.name}};
    // An empty value is left out, and reading it back gives an empty value again, so the choice
    // goes on submitting its name. "Red" without a value becomes just {"optionsName": "Red"}.
    if (!choice.value.isEmpty())
        dictionary.insert(str("optionsValue"), choice.value);
    return dictionary;
}

QMMailwellChoice choiceFromDictionary(const QVariantMap &dictionary)
{
    QMMailwellChoice choice;
    setString(choice.name, dictionary.value(str("optionsName")));
    setString(choice.value, dictionary.value(str("optionsValue")));
    return choice;
}

QVariantMap dictionaryFromField(const QMMailwellField &field)
{
    QVariantList options;
    for (const QMMailwellChoice &choice : field.choices)
        options.append(dictionaryFromChoice(choice));
    // The required mark is stored as the integer 1 or 0, the form that fieldFromDictionary
    // compares against.
    QVariantMap dictionary{{str("formLabel"), field.label},
                           {str("formType"), field.type},
                           {str("formRequired"), qint64(field.required ? 1 : 0)},
                           {str("formDescription"), field.description}};
    if (!options.isEmpty())
        dictionary.insert(str("formOptions"), options);
    return dictionary;
}

// Parts that are missing keep the defaults of a new field: a one-line text field, not required,
// without choices. The type code is taken as it comes, even if it is outside the known range.
QMMailwellField fieldFromDictionary(const QVariantMap &dictionary)
{
    QMMailwellField field;
    setString(field.label, dictionary.value(str("formLabel")));
    setString(field.description, dictionary.value(str("formDescription")));
    if (platform::variant::isNumber(dictionary.value(str("formType"))))
        field.type = dictionary.value(str("formType")).toLongLong();
    // Exactly 1 means required; 0, 2 or a string all give false.
    field.required = platform::variant::isNumber(dictionary.value(str("formRequired"))) && dictionary.value(str("formRequired")).toLongLong() == 1;
    for (const QVariant &option : dictionary.value(str("formOptions")).toList()) {
        if (option.typeId() == QMetaType::QVariantMap)
            field.choices.append(choiceFromDictionary(option.toMap()));
    }
    return field;
}

}  // namespace QMMailwellFields

// --- Sandwich filling ------------------------------------------------------------------

void QMMailwellForm::readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files)
{
    setString(sendTo, dictionary.value(kDestination));
    setString(submitTitle, dictionary.value(kSubmit));
    setString(resetTitle, dictionary.value(kReset));
    setString(requiredSymbol, dictionary.value(kRequiredSymbol));
    setString(requiredMessage, dictionary.value(kRequiredMessage));
    if (platform::variant::isNumber(dictionary.value(kFromAddressMode)))
        fromAddressChoice = dictionary.value(kFromAddressMode).toLongLong();
    setIndex(useElementForName, dictionary.value(kNameIndex));
    setIndex(useElementForEmail, dictionary.value(kEmailIndex));
    setIndex(useElementForSubject, dictionary.value(kSubjectIndex));

    // Cleared before the list is looked up, so a dictionary without the list ends with no fields.
    fields.clear();
    for (const QVariant &entry : dictionary.value(kFields).toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap stored = entry.toMap();
        QMMailwellField field;
        setString(field.label, stored.value(kLabel));
        if (platform::variant::isNumber(stored.value(kType)))
            field.type = stored.value(kType).toLongLong();
        // Here a nonzero number means required, unlike the strict comparison with 1 in
        // fieldFromDictionary.
        if (platform::variant::isNumber(stored.value(kRequired)))
            field.required = stored.value(kRequired).toBool();
        const QVariantList names = stored.value(kChoices).toList();
        const QVariantList values = stored.value(kChoiceValues).toList();
        // Names and values are parallel lists and the names set the count. With names [Red, Blue]
        // and values [r], Red submits "r" while Blue gets an empty value and submits "Blue".
        for (qsizetype i = 0; i < names.size(); ++i) {
            QMMailwellChoice choice;
            setString(choice.name, names.at(i));
            if (i < values.size())
                setString(choice.value, values.at(i));
            // Appended even when the name was not a string, so that later names still meet the
            // value at their own position.
            field.choices.append(choice);
        }
        fields.append(field);
    }

    readText(headerText, files, kHeaderFile);
    readText(footerText, files, kFooterFile);
    readText(sentMessageText, files, kSentMessageFile);
}

bool QMMailwellForm::writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const
{
    dictionary.insert(kDestination, sendTo);
    dictionary.insert(kSubmit, submitTitle);
    dictionary.insert(kReset, resetTitle);
    dictionary.insert(kRequiredSymbol, requiredSymbol);
    dictionary.insert(kRequiredMessage, requiredMessage);
    dictionary.insert(kFromAddressMode, fromAddressChoice);
    // The index text is stored as a number; text that is not a number converts to 0.
    dictionary.insert(kNameIndex, useElementForName.toLongLong());
    dictionary.insert(kEmailIndex, useElementForEmail.toLongLong());
    dictionary.insert(kSubjectIndex, useElementForSubject.toLongLong());

    QVariantList stored;
    for (const QMMailwellField &field : fields) {
        QVariantMap entry{{kLabel, field.label}, {kType, field.type}, {kRequired, field.required}};
        if (!field.choices.isEmpty()) {
            QVariantList names, values;
            // Both lists grow in step. An empty value is written too, since leaving it out would
            // shift the values after it to the wrong names.
            for (const QMMailwellChoice &choice : field.choices) {
                names.append(choice.name);
                values.append(choice.value);
            }
            entry.insert(kChoices, names);
            entry.insert(kChoiceValues, values);
        }
        stored.append(entry);
    }
    dictionary.insert(kFields, stored);

    // Stops at the first text that fails. The dictionary is filled by then and the map may already
    // hold earlier texts, so on false the caller must not use either as a complete result.
    return writeText(headerText, kHeaderFile, files) && writeText(footerText, kFooterFile, files)
        && writeText(sentMessageText, kSentMessageFile, files);
}

// --- Positional archive ------------------------------------------------------------------

void QMMailwellForm::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // Position is a value's only identity here, so this order must match decodeWithCoder step for
    // step. The two texts that follow go out as plain strings, and their styled versions come
    // later.
    coder.encodeObject(QVariant(sendTo));
    coder.encodeObject(QVariant(sentMessageText.string()));
    coder.encodeObject(QVariant(headerText.string()));
    // The places of the four fixed labels in the oldest archives. They are filled to keep the
    // later positions, and the reader ignores them once it finds a submit title.
    for (int i = 0; i < 4; ++i)
        coder.encodeObject(QVariant(QString()));
    coder.encodeObject(QVariant(submitTitle));
    coder.encodeObject(QVariant(resetTitle));
    coder.encodeObject(QVariant(requiredSymbol));
    coder.encodeObject(QVariant(requiredMessage));
    coder.encodeObject(QVariant(errorMessage));
    QVariantList stored;
    for (const QMMailwellField &field : fields)
        stored.append(QMMailwellFields::dictionaryFromField(field));
    coder.encodeObject(QVariant(stored));
    // The order is address, subject, name, which differs from the order of the members.
    coder.encodeObject(QVariant(useElementForEmail));
    coder.encodeObject(QVariant(useElementForSubject));
    coder.encodeObject(QVariant(useElementForName));
    coder.encodeObject(QVariant::fromValue(headerText));
    coder.encodeObject(QVariant::fromValue(footerText));
    coder.encodeObject(QVariant::fromValue(sentMessageText));
    // Not among the old values: kept after them so that a copied page keeps its sender.
    coder.encodeObject(QVariant(fromAddressChoice));
}

void QMMailwellForm::decodeWithCoder(platform::KeyedUnarchiver &coder)
{
    // Each call to nextValue uses up one position, even if its value is then rejected for its
    // type, which keeps the later reads aligned.
    setString(sendTo, nextValue(coder));
    // The plain text serves archives that end before the styled texts; where those exist, they
    // replace it further down.
    if (const QVariant sent = nextValue(coder); isString(sent))
        sentMessageText = platform::AttributedString(sent.toString());
    if (const QVariant header = nextValue(coder); isString(header))
        headerText = platform::AttributedString(header.toString());
    QVariant labels[4];
    for (QVariant &label : labels)
        label = nextValue(coder);
    const QVariant submit = nextValue(coder);
    // The eighth value tells the generations apart: missing or nil means an archive that held
    // nothing but the address, two texts and four labels.
    if (!submit.isValid()) {
        // The oldest archives: four fixed, required fields.
        fields.clear();
        for (int i = 0; i < 4; ++i) {
            if (!isString(labels[i]))
                continue;
            QMMailwellField field;
            field.label = labels[i].toString();
            // The first three labels become one-line fields and the fourth a text area. In a new
            // form the sender indices stay 0, 1 and 2, so they point at those first three when all
            // the labels are present.
            field.type = i < 3 ? QMMailwellTextField : QMMailwellTextArea;
            field.required = true;
            fields.append(field);
        }
        return;
    }
    setString(submitTitle, submit);
    setString(resetTitle, nextValue(coder));
    setString(requiredSymbol, nextValue(coder));
    setString(requiredMessage, nextValue(coder));
    setString(errorMessage, nextValue(coder));
    const QVariant stored = nextValue(coder);
    // Only a real list replaces the fields; otherwise the current ones stay, unlike in the filling
    // reader.
    if (stored.typeId() == QMetaType::QVariantList) {
        fields.clear();
        for (const QVariant &entry : stored.toList()) {
            if (entry.typeId() == QMetaType::QVariantMap)
                fields.append(QMMailwellFields::fieldFromDictionary(entry.toMap()));
        }
    }
    setIndex(useElementForEmail, nextValue(coder));
    setIndex(useElementForSubject, nextValue(coder));
    setIndex(useElementForName, nextValue(coder));
    // The styled texts come in the order header, footer, sent message, as they were encoded.
    for (platform::AttributedString *text : {&headerText, &footerText, &sentMessageText}) {
        if (const QVariant value = nextValue(coder); isAttributedString(value))
            *text = value.value<platform::AttributedString>();
    }
    // Archives with nineteen values end before this one and keep the form's current mode.
    if (const QVariant mode = nextValue(coder); platform::variant::isNumber(mode))
        fromAddressChoice = mode.toLongLong();
}
