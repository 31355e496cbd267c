/*
 * Gives GoogleTest readable output for a form: it finds these PrintTo overloads by argument type
 * when an assertion on such a value fails. The form's overload calls the field's, which calls the
 * choice's, so a nested value prints as one line.
 */
#pragma once
// Readable contact forms in test failures.

#include "QMMailwellForm.h"

#include <ostream>

inline void PrintTo(const QMMailwellChoice &choice, std::ostream *os)
{
    *os << '{' << choice.name.toStdString() << " = " << choice.value.toStdString() << '}';
}

inline void PrintTo(const QMMailwellField &field, std::ostream *os)
{
    *os << "{\"" << field.label.toStdString() << "\" type " << field.type << (field.required ? " required" : "")
        << " description \"" << field.description.toStdString() << "\" choices";
    // Choices follow each other without a separator, as in choices{Red = r}{Blue = b}.
    for (const QMMailwellChoice &choice : field.choices)
        PrintTo(choice, os);
    *os << '}';
}

// Styled texts print as their plain strings, and the run count is given for the header alone. Two
// forms that differ just in the footer's styling can therefore print alike.
inline void PrintTo(const QMMailwellForm &form, std::ostream *os)
{
    *os << "to " << form.sendTo.toStdString() << ", header \"" << form.headerText.string().toStdString() << "\" ("
        << form.headerText.runs().size() << " runs), footer \"" << form.footerText.string().toStdString() << "\", sent \""
        << form.sentMessageText.string().toStdString() << "\", buttons " << form.submitTitle.toStdString() << '/'
        << form.resetTitle.toStdString() << ", required " << form.requiredSymbol.toStdString() << " \""
        << form.requiredMessage.toStdString() << "\", error \"" << form.errorMessage.toStdString() << "\", fields for name "
        << form.useElementForName.toStdString() << " email " << form.useElementForEmail.toStdString() << " subject "
        << form.useElementForSubject.toStdString() << ", mode " << form.fromAddressChoice << ", fields:";
    for (const QMMailwellField &field : form.fields) {
        *os << ' ';
        PrintTo(field, os);
    }
}
