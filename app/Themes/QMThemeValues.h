#pragma once
// Reading values out of theme and plug-in property lists, which come from outside:
// file names that may become paths, numbers and flags in whatever type the author
// wrote, and texts per language.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace QMThemeValues {

// Largest theme file read whole (Theme.plist, a script, a picture, a style file).
inline constexpr qint64 kMaxThemeFileBytes = qint64(32) << 20;

// The one gate for a file name read from a theme: a relative name whose every
// "/"-separated part is one component ("css/main.css"). Any other logs
// "warning: " with the theme folder and `what` (the key it came from) and answers false.
bool acceptFileName(const QString &name, const QString &themeFolder, const QString &what);

// A string value as a file name through acceptFileName; none when absent, not a
// string or refused.
std::optional<QString> fileName(const QVariant &value, const QString &themeFolder, const QString &what);
// An array of file names; refused and non-string entries are left out. None when
// the value is not an array.
std::optional<QStringList> fileNames(const QVariant &value, const QString &themeFolder, const QString &what);

// The content of a file of the theme (`name` relative to its Contents folder),
// read without following symbolic links, at most kMaxThemeFileBytes. None when it
// cannot be read, with a "warning: " line unless it is simply missing.
std::optional<QByteArray> readThemeFile(const QString &themeFolder, const QString &name);

// A string, else none.
std::optional<QString> string(const QVariant &value);
// An array whose entries are all strings, else none.
std::optional<QStringList> strings(const QVariant &value);
// The whole-number value of a number, flag or numeric text ("12abc" gives 12);
// 0 for anything else.
qint64 integer(const QVariant &value);
// The truth of a flag, number or text ("YES", "true", a non-zero number); false otherwise.
bool boolean(const QVariant &value);
// The leading integer of a text as a C conversion reads it (white space and a sign
// allowed, stops at the first non-digit, none gives 0), held to the int range.
int leadingInt(const QString &text);
// The platform's text for a number value (2 gives "2", 1.5 gives "1.5").
QString numberText(const QVariant &value);
bool isNumber(const QVariant &value);
// A number's value, or the leading decimal number of a text; 0 otherwise.
double real(const QVariant &value);

// The entry of a language dictionary for the current language code: the code
// exactly, then with "-" and "_" exchanged, then its primary subtag; `fallback`
// when none of them is there or the value is no dictionary.
std::optional<QString> localized(const QVariant &dictionary, const std::optional<QString> &fallback,
                                 const QString &languageCode);

}  // namespace QMThemeValues
