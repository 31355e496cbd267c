/*
 * Replaces characters by named HTML entities, using a table read from a framework resource. The
 * resource text is parsed into a map from code to name, which is then flattened into an array
 * indexed by UTF-16 unit and shared by all threads. Encoding fetches that table, loading it on
 * first need, and copies the text in runs between replaced units. Without a table the text comes
 * back unchanged.
 */
#include "QMCharacterConverter.h"

#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QStringView>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Flat lookup by UTF-16 unit: conversion is one array read per unit.
struct EntityTable {
    std::array<quint16, 65536> slot{};  // 0 = no entity, else index + 1 into names
    std::vector<QString> names;
    bool asciiOnlyMarkup = false;  // no ASCII character but `"` `&` `<` `>` has an entity
};

bool isMarkup(char16_t unit)
{
    return unit == u'"' || unit == u'&' || unit == u'<' || unit == u'>';
}

std::unique_ptr<EntityTable> makeTable(const QMap<unsigned, QString> &entities)
{
    auto table = std::make_unique<EntityTable>();
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        // A code beyond the BMP can never equal one UTF-16 unit.
        if (it.key() > 0xFFFF)
            continue;
        // The name is pushed before the size is read, so the first entity gets slot 1 and 0 stays
        // free to mean no entity.
        table->names.push_back(it.value());
        table->slot[it.key()] = quint16(table->names.size());
    }
    table->asciiOnlyMarkup = true;
    for (char16_t unit = 0; unit < 0x80; ++unit)
        table->asciiOnlyMarkup = table->asciiOnlyMarkup && (table->slot[unit] == 0 || isMarkup(unit));
    return table;
}

std::unique_ptr<EntityTable> loadTable()
{
    const QString path = platform::Bundle::framework().pathForResource(QStringLiteral("HTMLEncodings"),
                                                                       QStringLiteral("txt"));
    if (path.isEmpty())
        return nullptr;
    platform::MaybeError failure;
    const std::optional<QByteArray> bytes = platform::readFile(path, &failure);
    if (!bytes) {
        // A missing file is passed over quietly and other read errors are logged; both answer
        // null, so a later request tries again.
        if (failure && failure->code != ENOENT)
            platform::log(QStringLiteral("Exception reading in entity mapping table"));
        return nullptr;
    }
    const QMap<unsigned, QString> entities = QMCharacterConverter::readEntityTable(*bytes);
    if (entities.isEmpty())
        return nullptr;
    return makeTable(entities);
}

// Published once it holds entries; while none could be read, every request
// tries again.
const EntityTable *entityTable()
{
    static std::atomic<const EntityTable *> published{nullptr};
    static std::mutex loading;
    static std::unique_ptr<EntityTable> owner;

    if (const EntityTable *table = published.load(std::memory_order_acquire))
        return table;
    std::lock_guard lock(loading);
    // Another thread may have published a table while this one waited for the lock. Loading again
    // would replace the owner and free a table that readers already hold. The mutex gives the
    // ordering here, so a relaxed load is enough.
    if (const EntityTable *table = published.load(std::memory_order_relaxed))
        return table;
    owner = loadTable();
    published.store(owner.get(), std::memory_order_release);
    return owner.get();
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::optional<unsigned> decimal(const QByteArray &token)
{
    unsigned long long value = 0;
    for (const char c : token) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
        // Testing after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit sum cannot overflow; 4294967296 is refused.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return unsigned(value);
}

}  // namespace

QMap<unsigned, QString> QMCharacterConverter::readEntityTable(const QByteArray &bytes)
{
    QMap<unsigned, QString> entities;
    QByteArray record[4];
    int filled = 0;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    while (p < end) {
        while (p < end && isSpace(*p))
            ++p;
        const char *start = p;
        while (p < end && !isSpace(*p))
            ++p;
        // An empty token means that only whitespace was left; a partly filled record is dropped.
        if (p == start)
            break;
        // Tokens are counted across line breaks, so a record need not sit on one line: "eacute x
        // 233 y" maps 233 to eacute.
        record[filled++] = QByteArray(start, p - start);
        if (filled < 4)
            continue;
        filled = 0;
        const std::optional<unsigned> code = decimal(record[2]);
        if (!code)
            break;
        entities.insert(*code, QString::fromUtf8(record[0]));
    }
    return entities;
}

QString QMCharacterConverter::encodeUnicodeForHTML(const QString &text, bool skipTags)
{
    const EntityTable *table = entityTable();
    if (!table)
        return text;

    const QStringView view(text);
    const char16_t *units = view.utf16();
    const qsizetype length = view.size();
    // With markup skipped and no other ASCII entity in the table, pure ASCII text has nothing to
    // replace.
    if (skipTags && table->asciiOnlyMarkup && QtPrivate::isAscii(view))
        return text;
    QString result;
    result.reserve(length + length / 8 + 16);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        const quint16 slot = table->slot[unit];
        if (slot == 0 || (skipTags && isMarkup(unit)))
            continue;
        // Copies the unchanged units since the last replacement. With 233 mapped to eacute, "aéb"
        // appends "a" and "&eacute;" at index 1, sets runStart to 2, and leaves "b" for the final
        // append.
        result.append(view.mid(runStart, i - runStart));
        result.append(QLatin1Char('&'));
        result.append(table->names[slot - 1]);
        result.append(QLatin1Char(';'));
        runStart = i + 1;
    }
    // Any replacement sets runStart to at least 1, so 0 means that nothing was replaced.
    if (runStart == 0)
        return text;
    result.append(view.mid(runStart));
    return result;
}
