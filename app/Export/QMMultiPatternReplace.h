#pragma once
// Replacing many keys in one left-to-right scan: a set-wise Horspool search whose
// window is as long as the shortest key, candidate keys narrowed by one bit set per
// position counted from a key's end, and a bad-character shift over all keys.
//
// The replacement builds a new text and never lets a match straddle a boundary of
// inserted text: a key is found only wholly inside the original text or wholly
// inside one inserted value. In recursive mode an inserted value is scanned again,
// but a key found inside text that the same key inserted (directly or through
// values nested in it) is left as written, so every call ends; the output is
// limited in length, past which the call raises "Export Error".
//
// Keys must not be empty. Keys and values pair up by their position in the list.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <utility>
#include <vector>

namespace TextSearch {

using Replacements = QList<std::pair<QString, QString>>;

class MultiPatternSearchData {
public:
    explicit MultiPatternSearchData(const QStringList &keys);

    qsizetype keyCount() const { return qsizetype(m_lengths.size()); }
    qsizetype keyLength(qsizetype k) const { return m_lengths[size_t(k)]; }
    qsizetype shortest() const { return m_shortest; }

    struct Match {
        qsizetype position = -1;  // -1: none
        qsizetype key = 0;
    };
    // The next key whose characters all lie within [from, to) of `text`, in the order
    // of their last character (the shortest first among keys ending together).
    Match find(QStringView text, qsizetype from, qsizetype to) const;

private:
    using Bits = std::vector<std::uint64_t>;
    qsizetype shift(char16_t c) const;
    const Bits *column(size_t j, char16_t c) const;

    std::vector<qsizetype> m_lengths;
    qsizetype m_shortest = 0;
    qsizetype m_longest = 0;
    size_t m_words = 0;
    // Column j: character -> keys that have it j characters before their end.
    std::vector<QHash<char16_t, Bits>> m_columns;
    // Keys by length, to see which candidates are complete after j + 1 characters.
    QHash<qsizetype, Bits> m_byLength;
    qsizetype m_shiftLow[256];
    QHash<char16_t, qsizetype> m_shiftHigh;
};

// The largest text a replacement may produce, in UTF-16 units (256 MiB).
inline constexpr qsizetype kMaxReplacedLength = qsizetype(128) << 20;

// The text with every key replaced by its value (see above). Raises
// platform::Exception "Export Error" when the result would pass `maxLength` units.
QString replaceSubstrings(const QString &text, const Replacements &replacements, bool recursively,
                          qsizetype maxLength = kMaxReplacedLength);
// The same with search data built once for many texts; value k belongs to key k.
QString replaceSubstrings(const QString &text, const MultiPatternSearchData &data, const QStringList &values,
                          bool recursively, qsizetype maxLength = kMaxReplacedLength);

}  // namespace TextSearch
