#include "QMPageInfoController.h"

bool QMPageInfoController::isValidName(const QString &name)
{
    for (const char byte : name.toUtf8()) {
        const bool allowed = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                             || byte == '.';
        if (!allowed)
            return false;
    }
    // A leading "." covers "." and "..": they would leave the folder or hide the file.
    return !name.startsWith(QLatin1Char('.'));
}

QString QMPageInfoController::stringForObjectValue(const QString &value)
{
    return isValidName(value) ? value : QString(QLatin1String(""));
}

bool QMPageInfoController::getObjectValue(QString *value, const QString &string)
{
    if (value)
        *value = string;
    return true;
}

bool QMPageInfoController::isPartialStringValid(const QString &partial, QString *error)
{
    if (isValidName(partial))
        return true;
    if (error)
        *error = kInvalidURLMessage;
    return false;
}

QValidator::State QMPageInfoController::validate(QString &input, int &) const
{
    // A refused keystroke is dropped (the message is isPartialStringValid's).
    return isPartialStringValid(input) ? Acceptable : Invalid;
}
