/*
 * Gathers text helpers for paths, archives and attribute values, and keeps two process-wide change
 * counters. The path functions work on the characters alone and never look at the disk. Strings
 * from an archive pass one shared type check, whether read by key or in sequence. A structural
 * change moves the layout counter too, so a cache that compares layout alone notices both kinds.
 */
#include "QMSiteSupport.h"

#include "QMStringUtilities.h"

#include "Platform/Bundle.h"
#include "Platform/KeyedArchive.h"

#include <QUrl>
#include <atomic>

namespace QMSiteSupport {

QString joinPath(const QString &first, const QString &second)
{
    if (first.isEmpty())
        return second;
    qsizetype end = first.size();
    while (end > 0 && first[end - 1] == QLatin1Char('/'))
        --end;
    // Slashes are trimmed on both sides of the joint: "/a//" and "/b" give "/a/b", while "//" and
    // "b" give "/b".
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

QString percentEncodedPath(const QString &path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path, QByteArrayLiteral("/")));
}

namespace {

// A missing value passes as a null string, which stays distinct from a stored empty one; a value
// of another type is reported through the coder.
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
    // Duplicates in the list collapse here, and an invalid value ends as an empty set.
    const QStringList list = value.toStringList();
    return QSet<QString>(list.begin(), list.end());
}

QString localised(const QString &key)
{
    return platform::Bundle::main().localizedString(key);
}

QString escapedForAttributeKeepingReferences(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            result += QLatin1String("&quot;");
        else if (c == QLatin1Char('<'))
            result += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            result += QLatin1String("&gt;");
        else
            result += c;
    }
    // With every "<" escaped no part of the value is taken for code.
    return QMStringUtilities::stringWithBareAmpersandsEscaped(result);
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
    // Structure moves before layout, so a thread that reads the new layout count and then the
    // structure count sees the new structure as well.
    structureCount.fetch_add(1, std::memory_order_acq_rel);
    layoutChanged();
}

void layoutChanged()
{
    layoutCount.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace QMSiteGeneration
