#pragma once
// Replacing many keys in one left-to-right scan: a set-wise Horspool search whose
// window is as long as the shortest key, candidate keys narrowed by one bit set per
// position counted from a key's end, and a bad-character shift over all keys.
// When every key ends in the same character, as placeholders do, the window jumps
// from one such character to the next instead.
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
    qsizetype shift(char16_t c) const;
    // The keys that have `c` j characters before their end, or null when none has.
    const std::uint64_t *column(size_t j, char16_t c) const;

    std::vector<qsizetype> m_lengths;
    qsizetype m_shortest = 0;
    qsizetype m_longest = 0;
    size_t m_words = 0;
    // Column j holds the distinct characters found j characters before a key's end,
    // sorted, at [m_columnStart[j], m_columnStart[j + 1]) of m_columnChars, each with
    // its key bits (m_words words) at the same index of m_columnBits. Flat arrays:
    // building them costs a few allocations, however many keys there are.
    std::vector<std::uint32_t> m_columnStart;
    std::vector<char16_t> m_columnChars;
    std::vector<std::uint64_t> m_columnBits;
    // Keys of length j + 1 at j * m_words.
    std::vector<std::uint64_t> m_complete;
    qsizetype m_shiftLow[256];
    QHash<char16_t, qsizetype> m_shiftHigh;
};

// A text split once at its keys, as the plain (not recursive) replacement finds
// them, to be filled many times with different values.
class SplitText {
public:
    SplitText(const QString &text, const MultiPatternSearchData &data);

    // How often key k occurs.
    qsizetype occurrences(qsizetype key) const;
    // Appends the text to `out` with each key k replaced by what `appendValue(out, k)`
    // appends: the same as replaceSubstrings(text, data, values, false).
    template <typename AppendValue>
    void appendFilled(QString &out, AppendValue &&appendValue) const
    {
        for (const Part &part : m_parts) {
            out.append(QStringView(m_text).mid(part.from, part.length));
            if (part.key >= 0)
                appendValue(out, part.key);
        }
    }
    // Length of the text without its keys.
    qsizetype literalLength() const { return m_literalLength; }

private:
    struct Part {
        qsizetype from = 0, length = 0;  // literal text before the key
        qsizetype key = -1;              // -1: the text's end
    };
    QString m_text;
    std::vector<Part> m_parts;
    qsizetype m_literalLength = 0;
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
