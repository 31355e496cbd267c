#include "QMSiteSupport.h"

#include "Platform/Bundle.h"
#include "Platform/KeyedArchive.h"

#include <atomic>

namespace QMSiteSupport {

QString joinPath(const QString &first, const QString &second)
{
    if (first.isEmpty())
        return second;
    qsizetype end = first.size();
    while (end > 0 && first[end - 1] == QLatin1Char('/'))
        --end;
    qsizetype start = 0;
    while (start < second.size() && second[start] == QLatin1Char('/'))
        ++start;
    // A first piece of slashes only is the root.
    return first.left(end) + QLatin1Char('/') + second.mid(start);
}

QString deletingLastPathComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString(QLatin1String("")) : path.left(slash);
}

QString lastPathComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {

QString checkedString(platform::KeyedUnarchiver &coder, const QVariant &value, const QString &what)
{
    if (value.isValid() && value.typeId() != QMetaType::QString)
        coder.failWithReason(QStringLiteral("%1 is not a string").arg(what));
    return value.isValid() ? value.toString() : QString();
}

}  // namespace

QString decodedString(platform::KeyedUnarchiver &coder, const QString &key, const QString &what)
{
    return checkedString(coder, coder.decodeObject(key), what);
}

QString decodedString(platform::KeyedUnarchiver &coder, const QString &what)
{
    return checkedString(coder, coder.decodeObject(), what);
}

QSet<QString> pathSet(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QSet<QString>>())
        return value.value<QSet<QString>>();
    const QStringList list = value.toStringList();
    return QSet<QString>(list.begin(), list.end());
}

QString localised(const QString &key)
{
    return platform::Bundle::main().localizedString(key);
}

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Whether text[at] is an "&" that starts "&name;", "&#digits;" or "&#xhex;".
bool startsReference(const QString &text, qsizetype at)
{
    qsizetype i = at + 1;
    const qsizetype size = text.size();
    if (i < size && text[i] == QLatin1Char('#')) {
        ++i;
        const bool hex = i < size && (text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'));
        if (hex)
            ++i;
        const qsizetype digits = i;
        while (i < size && (hex ? isHexDigit(text[i]) : isAsciiDigit(text[i])))
            ++i;
        return i > digits && i < size && text[i] == QLatin1Char(';');
    }
    if (i >= size || !isAsciiLetter(text[i]))
        return false;
    while (i < size && (isAsciiLetter(text[i]) || isAsciiDigit(text[i])))
        ++i;
    return i < size && text[i] == QLatin1Char(';');
}

}  // namespace

QString escapedForAttributeKeepingReferences(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"'))
            result += QLatin1String("&quot;");
        else if (c == QLatin1Char('<'))
            result += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            result += QLatin1String("&gt;");
        else if (c == QLatin1Char('&') && !startsReference(text, i))
            result += QLatin1String("&amp;");
        else
            result += c;
    }
    return result;
}

}  // namespace QMSiteSupport

namespace QMSiteGeneration {

namespace {
std::atomic<quint64> structureCount{1};
std::atomic<quint64> layoutCount{1};
}  // namespace

quint64 structure()
{
    return structureCount.load(std::memory_order_acquire);
}

quint64 layout()
{
    return layoutCount.load(std::memory_order_acquire);
}

void structureChanged()
{
    structureCount.fetch_add(1, std::memory_order_acq_rel);
    layoutChanged();
}

void layoutChanged()
{
    layoutCount.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace QMSiteGeneration
