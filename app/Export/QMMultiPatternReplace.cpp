/*
 * Finds and replaces many keys in one scan of a text, testing each possible end of a key backwards
 * with one bit per key. The constructor turns the keys into tables of jump distances and, for each
 * place counted from a key's end, of the characters there and the keys that have them. find() uses
 * these tables to give the next match, and SplitText and replaceSubstrings call it again from the
 * end of the last one. The match that ends first wins, and of those ending together the shortest.
 * Keys are known by their index, so values must be listed in the same order.
 */
#include "QMMultiPatternReplace.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace TextSearch {

MultiPatternSearchData::MultiPatternSearchData(const QStringList &keys)
{
    const size_t n = size_t(keys.size());
    // One bit per key, rounded up to whole words: 64 keys need one word, 65 need two.
    m_words = (n + 63) / 64;
    m_lengths.reserve(n);
    size_t total = 0;
    for (const QString &key : keys) {
        FH_ASSERT(!key.isEmpty(), QStringLiteral("A replacement key must not be empty."));
        m_lengths.push_back(key.size());
        total += size_t(key.size());
    }
    m_shortest = n ? *std::min_element(m_lengths.begin(), m_lengths.end()) : 0;
    m_longest = n ? *std::max_element(m_lengths.begin(), m_lengths.end()) : 0;
    // A character that no key holds before its last place allows a jump of the shortest key's
    // length; a longer jump could pass over that key.
    std::fill(std::begin(m_shiftLow), std::end(m_shiftLow), m_shortest);

    // Every character of every key with its place counted from the key's end.
    struct Entry {
        std::uint32_t column;
        char16_t c;
        std::uint32_t key;
    };
    std::vector<Entry> entries;
    entries.reserve(total);
    m_complete.assign(size_t(m_longest) * m_words, 0);
    for (size_t k = 0; k < n; ++k) {
        const QStringView key(keys[qsizetype(k)]);
        const qsizetype length = key.size();
        for (qsizetype j = 0; j < length; ++j)
            entries.push_back({std::uint32_t(j), key[length - 1 - j].unicode(), std::uint32_t(k)});
        // Row j marks the keys of length j + 1, which are fully matched once columns 0 to j agree.
        m_complete[size_t(length - 1) * m_words + k / 64] |= std::uint64_t(1) << (k % 64);
        // The last character is left out: its distance would be 0 and the scan would stand still.
        // For the single key "abcd", 'a' gives 3, 'b' 2 and 'c' 1, while 'd' keeps the default 4.
        for (qsizetype i = 0; i + 1 < length; ++i) {
            const char16_t c = key[i].unicode();
            const qsizetype candidate = std::min(m_shortest, length - 1 - i);
            if (c < 256) {
                m_shiftLow[c] = std::min(m_shiftLow[c], candidate);
            } else {
                auto it = m_shiftHigh.find(c);
                if (it == m_shiftHigh.end())
                    m_shiftHigh.insert(c, candidate);
                else
                    *it = std::min(*it, candidate);
            }
        }
    }
    // Puts equal characters of a column side by side, so that they share one row of bits below,
    // and leaves each column in the ascending order that lower_bound() in column() needs.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.column != b.column ? a.column < b.column : a.c < b.c;
    });
    m_columnStart.assign(size_t(m_longest) + 1, 0);
    for (size_t e = 0; e < entries.size(); ++e) {
        const Entry &entry = entries[e];
        if (e == 0 || entry.column != entries[e - 1].column || entry.c != entries[e - 1].c) {
            m_columnChars.push_back(entry.c);
            m_columnBits.resize(m_columnBits.size() + m_words, 0);
            // Counts go one slot too far on purpose: the running sum below turns 0, 1, 2 into 0,
            // 1, 3, so column 1 spans the characters from index 1 up to, not including, 3.
            ++m_columnStart[entry.column + 1];
        }
        m_columnBits[m_columnBits.size() - m_words + entry.key / 64] |= std::uint64_t(1) << (entry.key % 64);
    }
    for (size_t j = 0; j < size_t(m_longest); ++j)
        m_columnStart[j + 1] += m_columnStart[j];
}

qsizetype MultiPatternSearchData::shift(char16_t c) const
{
    if (c < 256)
        return m_shiftLow[c];
    return m_shiftHigh.value(c, m_shortest);
}

const std::uint64_t *MultiPatternSearchData::column(size_t j, char16_t c) const
{
    const char16_t *begin = m_columnChars.data() + m_columnStart[j];
    const char16_t *end = m_columnChars.data() + m_columnStart[j + 1];
    const char16_t *found = end;
    if (end - begin <= 8) {
        // Most columns hold a character or two: a scan beats a search.
        for (const char16_t *p = begin; p != end; ++p)
            if (*p == c) {
                found = p;
                break;
            }
    } else {
        found = std::lower_bound(begin, end, c);
        if (found != end && *found != c)
            found = end;
    }
    // Characters and bit rows run in parallel: with two words per row, the character at index 2
    // has its row at word 4.
    return found == end ? nullptr : m_columnBits.data() + size_t(found - m_columnChars.data()) * m_words;
}

MultiPatternSearchData::Match MultiPatternSearchData::find(QStringView text, qsizetype from, qsizetype to) const
{
    if (m_lengths.empty())
        return {};
    to = std::min(to, text.size());
    const char16_t *units = text.utf16();
    std::uint64_t few[4];
    std::vector<std::uint64_t> many;
    std::uint64_t *candidates = few;
    // Up to 256 keys fit the array on the stack, so a call allocates only for more.
    if (m_words > std::size(few)) {
        many.resize(m_words);
        candidates = many.data();
    }
    // When every key ends in the same character (as placeholders do), a window can
    // only end on that character: jump from one to the next.
    const bool oneEnd = m_columnStart[1] == 1;
    // The first end tried is the earliest at which the shortest key fits after `from`. With a
    // common last character indexOf() does the jumping, so the step is only 1.
    for (qsizetype t = from + m_shortest - 1; t < to; t += oneEnd ? 1 : shift(units[t])) {
        if (oneEnd) {
            t = text.indexOf(QChar(m_columnChars[0]), t);
            if (t < 0 || t >= to)
                break;
        }
        const std::uint64_t *bits = column(0, units[t]);
        if (!bits)
            continue;
        // Starts with the keys whose last character fits; each column further left strikes out
        // those that differ.
        std::copy(bits, bits + m_words, candidates);
        for (qsizetype j = 0;;) {
            if (std::all_of(candidates, candidates + m_words, [](std::uint64_t w) { return w == 0; }))
                break;
            const std::uint64_t *complete = m_complete.data() + size_t(j) * m_words;
            for (size_t w = 0; w < m_words; ++w) {
                const std::uint64_t hit = candidates[w] & complete[w];
                // Short keys complete first: in "cab" the key "ab" is found before "cab". Of two
                // equal keys the one with the lower index wins, as the lowest set bit is taken.
                if (hit)
                    return {t - j, qsizetype(w * 64 + size_t(std::countr_zero(hit)))};
            }
            if (++j >= m_longest)
                break;
            const qsizetype pos = t - j;
            if (pos < from)  // nothing before the resume position belongs to a match
                break;
            bits = column(size_t(j), units[pos]);
            if (!bits)
                break;
            for (size_t w = 0; w < m_words; ++w)
                candidates[w] &= bits[w];
        }
    }
    return {};
}

// Each part is a stretch of literal text and the key that follows it; the last part has key -1 and
// may be empty. With the key "{x}" at index 0, "a{x}b" gives (0, 1, 0) and (4, 1, -1) and a
// literal length of 2.
SplitText::SplitText(const QString &text, const MultiPatternSearchData &data) : m_text(text)
{
    const QStringView view(m_text);
    for (qsizetype position = 0;;) {
        const MultiPatternSearchData::Match match = data.find(view, position, view.size());
        if (match.position < 0) {
            m_parts.push_back({position, view.size() - position, -1});
            m_literalLength += view.size() - position;
            return;
        }
        m_parts.push_back({position, match.position - position, match.key});
        m_literalLength += match.position - position;
        // Moves forward only because keys are not empty; an empty one would be found here again
        // and again.
        position = match.position + data.keyLength(match.key);
    }
}

qsizetype SplitText::occurrences(qsizetype key) const
{
    return std::count_if(m_parts.begin(), m_parts.end(), [key](const Part &part) { return part.key == key; });
}

QString replaceSubstrings(const QString &text, const Replacements &replacements, bool recursively,
                          qsizetype maxLength)
{
    if (replacements.isEmpty())
        return text;
    QStringList keys, values;
    keys.reserve(replacements.size());
    values.reserve(replacements.size());
    for (const auto &entry : replacements) {
        keys.append(entry.first);
        values.append(entry.second);
    }
    return replaceSubstrings(text, MultiPatternSearchData(keys), values, recursively, maxLength);
}

QString replaceSubstrings(const QString &text, const MultiPatternSearchData &data, const QStringList &values,
                          bool recursively, qsizetype maxLength)
{
    if (data.keyCount() == 0)
        return text;
    FH_ASSERT(values.size() == data.keyCount(), QStringLiteral("Every replacement key needs a value."));
    // Room for the text and each value once: a page template grows many times over.
    qsizetype room = text.size();
    for (const QString &value : values)
        room += value.size();
    QString out;
    auto append = [&](QStringView part) {
        if (out.size() + part.size() > maxLength)
            throw platform::Exception(QStringLiteral("Export Error"),
                                      QStringLiteral("It wasn't possible to generate the valid page data"));
        // Reserved only at the first append, so a text returned unchanged costs no allocation.
        if (out.isNull())
            out.reserve(std::min(room, maxLength));
        out.append(part);
    };

    // The texts still being scanned: the original, then each inserted value inside it.
    struct Frame {
        QStringView text;
        qsizetype position;
        qsizetype key;  // the key that inserted it; -1 for the original
    };
    // A stack of frames takes the place of recursive calls. Each key is on it at most once, so it
    // never holds more than the key count plus one. Every frame is searched by itself: a key
    // formed across the edge of an inserted value is not found.
    std::vector<Frame> stack{{QStringView(text), 0, -1}};
    std::vector<int> open(size_t(data.keyCount()), 0);  // how often each key is on the stack
    while (!stack.empty()) {
        Frame &frame = stack.back();
        const auto match = data.find(frame.text, frame.position, frame.text.size());
        // These conditions mean that nothing has been appended yet. A text that is too long goes
        // on to append(), which throws.
        if (match.position < 0 && stack.size() == 1 && frame.position == 0 && text.size() <= maxLength)
            return text;  // no key at all: the text as it is
        if (match.position < 0) {
            append(frame.text.mid(frame.position));
            if (frame.key >= 0)
                --open[size_t(frame.key)];
            stack.pop_back();
            continue;
        }
        append(frame.text.mid(frame.position, match.position - frame.position));
        const qsizetype length = data.keyLength(match.key);
        // Has to come before the push_back below, which may move the frames and invalidate this
        // reference. Once the inserted value is done, its outer text goes on behind the key.
        frame.position = match.position + length;
        const QString &value = values[match.key];
        // Without recursion the value goes in as it is, and keys inside it stay unexpanded.
        if (!recursively) {
            append(value);
        } else if (open[size_t(match.key)] > 0) {
            // The key inside its own value: expanding it again would never end.
            append(frame.text.mid(match.position, length));
        } else {
            // With "{a}" standing for "x{b}" and "{b}" for "{a}y", the text "{a}" becomes "x{a}y":
            // the inner "{a}" is met while its own value is still open and is copied literally.
            ++open[size_t(match.key)];
            stack.push_back({QStringView(value), 0, match.key});
        }
    }
    return out;
}

}  // namespace TextSearch
