/*
 * Turns loosely typed values from theme property lists into checked C++ values and reads theme
 * files with a size limit. The readers look at the variant's stored type before converting, so a
 * value of the wrong type gives none, zero or false and not a converted text. File names pass
 * through acceptFileName on their way out of fileName and fileNames, and readThemeFile then opens
 * a name below the theme's Contents folder. The text forms of integer and boolean both rest on
 * leadingInt. The functions keep no state between calls.
 */
#include "QMThemeValues.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/Variant.h"

#include <QLocale>
#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace QMThemeValues {

bool acceptFileName(const QString &name, const QString &themeFolder, const QString &what)
{
    if (platform::isRelativePathInside(name))
        return true;
    // A NUL character would be invisible or cut the log line short, so the logged copy shows it as
    // a backslash and a zero.
    QString shown = name;
    shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
    // The three texts go into one arg call, so a "%2" inside a folder or file name is not taken
    // for a placeholder.
    platform::warning(QStringLiteral("the theme at %1 names the file '%2' in %3, which is not a relative path inside "
                                     "the theme; it is not used")
                          .arg(themeFolder, shown, what));
    return false;
}

std::optional<QString> fileName(const QVariant &value, const QString &themeFolder, const QString &what)
{
    const std::optional<QString> name = string(value);
    if (!name || !acceptFileName(*name, themeFolder, what))
        return std::nullopt;
    return name;
}

std::optional<QStringList> fileNames(const QVariant &value, const QString &themeFolder, const QString &what)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    // An empty array gives an empty list, which callers can tell from none.
    QStringList names;
    for (const QVariant &entry : value.toList()) {
        if (const std::optional<QString> name = fileName(entry, themeFolder, what))
            names.append(*name);
    }
    return names;
}

std::optional<QByteArray> readThemeFile(const QString &themeFolder, const QString &name)
{
    platform::MaybeError error;
    const int fd = platform::openFileInside(themeFolder, QStringLiteral("Contents/") + name, &error);
    std::optional<QByteArray> bytes;
    if (fd >= 0) {
        bytes = platform::readOpenFile(fd, themeFolder + QStringLiteral("/Contents/") + name, &error,
                                       kMaxThemeFileBytes);
        ::close(fd);
    }
    // A missing file only draws nothing (pictures) or is simply not there.
    if (!bytes && !(error && error->code == ENOENT))
        platform::warning(QStringLiteral("could not read the theme file %1").arg(error ? error->description : name));
    return bytes;
}

std::optional<QString> string(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> strings(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList list;
    for (const QVariant &entry : value.toList()) {
        // One entry that is not a string refuses the whole array: "a", 3 gives none here, while
        // fileNames would keep "a".
        if (entry.typeId() != QMetaType::QString)
            return std::nullopt;
        list.append(entry.toString());
    }
    return list;
}

bool isNumber(const QVariant &value) { return platform::variant::isNumber(value); }

qint64 integer(const QVariant &value)
{
    // Text is held to the int range: the text "9999999999" gives 2147483647, while a whole number
    // of that size comes back unchanged.
    if (value.typeId() == QMetaType::QString)
        return leadingInt(value.toString());
    if (platform::variant::isReal(value)) {
        const double d = value.toDouble();
        // Only NaN differs from itself. It is caught here because converting it to an integer is
        // undefined, as it is for values beyond the 64-bit range. The limits lie just inside that
        // range; between them the fraction is cut, so -2.9 gives -2.
        if (d != d)
            return 0;
        return d >= 9.2e18 ? LLONG_MAX : d <= -9.2e18 ? LLONG_MIN : qint64(d);
    }
    return isNumber(value) ? value.toLongLong() : 0;
}

bool boolean(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        return leadingInt(text) != 0;
    }
    // Compared as a double, because cutting 0.5 to an integer first would make it false.
    if (platform::variant::isReal(value))
        return value.toDouble() != 0.0;
    return isNumber(value) && value.toLongLong() != 0;
}

double real(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        // Anchored at the start only, so "1.5em" gives 1.5. The C locale keeps the point as the
        // decimal sign whatever the user's language.
        static const QRegularExpression number(QStringLiteral("^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?"));
        const QRegularExpressionMatch match = number.match(value.toString());
        return match.hasMatch() ? QLocale::c().toDouble(match.captured(0).trimmed()) : 0.0;
    }
    return isNumber(value) ? value.toDouble() : 0.0;
}

int leadingInt(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 magnitude = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        magnitude = magnitude * 10 + (text.at(i).unicode() - '0');
        // The cap is one above INT_MAX so that "-2147483648" still reaches INT_MIN, while the same
        // digits without the minus end at 2147483647. It also keeps the next multiplication by ten
        // within 64 bits.
        if (magnitude > qint64(INT_MAX) + 1)
            magnitude = qint64(INT_MAX) + 1;  // held there; more digits change nothing
    }
    const qint64 result = negative ? -magnitude : magnitude;
    return int(qBound(qint64(INT_MIN), result, qint64(INT_MAX)));
}

QString numberText(const QVariant &value)
{
    if (platform::variant::isReal(value))
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return QString::number(value.toLongLong());
}

std::optional<QString> localized(const QVariant &dictionary, const std::optional<QString> &fallback,
                                 const QString &languageCode)
{
    if (dictionary.typeId() != QMetaType::QVariantMap)
        return fallback;
    const QVariantMap entries = dictionary.toMap();
    QString swapped = languageCode;
    // Both signs are exchanged in one pass; two replacements in a row would turn them all into the
    // same one. For "pt-BR" the keys tried are "pt-BR", "pt_BR" and "pt", and an entry that is not
    // a string is passed over.
    for (QChar &c : swapped) {
        if (c == QLatin1Char('-'))
            c = QLatin1Char('_');
        else if (c == QLatin1Char('_'))
            c = QLatin1Char('-');
    }
    const QString primary = languageCode.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0);
    for (const QString &code : {languageCode, swapped, primary}) {
        if (const std::optional<QString> text = string(entries.value(code)))
            return text;
    }
    return fallback;
}

}  // namespace QMThemeValues
