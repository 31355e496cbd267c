#pragma once
// The formatter of the page's file-name and folder-name fields: it admits only
// names that are safe as one component of a URL path: ASCII letters, digits and
// ".", but never ".", ".." or a name starting with "." (which would leave the
// folder or hide the file). The empty name is admitted. A refused keystroke is
// dropped with "You cannot use characters which make an invalid url".

#include <QString>
#include <QValidator>

class QMPageInfoController : public QValidator {
public:
    static inline const QString kInvalidURLMessage = QStringLiteral("You cannot use characters which make an invalid url");

    using QValidator::QValidator;

    static bool isValidName(const QString &name);
    // The value when it is valid, else "".
    static QString stringForObjectValue(const QString &value);
    // Always succeeds with the string itself.
    static bool getObjectValue(QString *value, const QString &string);
    // Refuses an invalid partial string, setting `error` when given.
    static bool isPartialStringValid(const QString &partial, QString *error = nullptr);

    State validate(QString &input, int &position) const override;
};
