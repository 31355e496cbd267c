#include "QMMultiPatternReplace.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <algorithm>
#include <bit>

namespace TextSearch {

namespace {

bool anySet(const std::vector<std::uint64_t> &bits)
{
    return std::any_of(bits.begin(), bits.end(), [](std::uint64_t w) { return w != 0; });
}

}  // namespace

MultiPatternSearchData::MultiPatternSearchData(const QStringList &keys)
{
    const size_t n = size_t(keys.size());
    m_words = (n + 63) / 64;
    m_lengths.reserve(n);
    for (const QString &key : keys) {
        FH_ASSERT(!key.isEmpty(), QStringLiteral("A replacement key must not be empty."));
        m_lengths.push_back(key.size());
    }
    m_shortest = n ? *std::min_element(m_lengths.begin(), m_lengths.end()) : 0;
    m_longest = n ? *std::max_element(m_lengths.begin(), m_lengths.end()) : 0;
    m_columns.resize(size_t(m_longest));
    std::fill(std::begin(m_shiftLow), std::end(m_shiftLow), m_shortest);

    for (size_t k = 0; k < n; ++k) {
        const QString &key = keys[qsizetype(k)];
        const qsizetype length = key.size();
        const std::uint64_t bit = std::uint64_t(1) << (k % 64);
        for (qsizetype j = 0; j < length; ++j) {
            Bits &bits = m_columns[size_t(j)][key[length - 1 - j].unicode()];
            if (bits.empty())
                bits.assign(m_words, 0);
            bits[k / 64] |= bit;
        }
        Bits &same = m_byLength[length];
        if (same.empty())
            same.assign(m_words, 0);
        same[k / 64] |= bit;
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
}

qsizetype MultiPatternSearchData::shift(char16_t c) const
{
    if (c < 256)
        return m_shiftLow[c];
    return m_shiftHigh.value(c, m_shortest);
}

const MultiPatternSearchData::Bits *MultiPatternSearchData::column(size_t j, char16_t c) const
{
    const QHash<char16_t, Bits> &col = m_columns[j];
    auto it = col.constFind(c);
    return it == col.constEnd() ? nullptr : &*it;
}

MultiPatternSearchData::Match MultiPatternSearchData::find(QStringView text, qsizetype from, qsizetype to) const
{
    if (m_lengths.empty())
        return {};
    to = std::min(to, text.size());
    Bits candidates(m_words);
    for (qsizetype t = from + m_shortest - 1; t < to; t += shift(text[t].unicode())) {
        std::fill(candidates.begin(), candidates.end(), ~std::uint64_t(0));
        for (qsizetype j = 0; j < m_longest; ++j) {
            const qsizetype pos = t - j;
            if (pos < from)  // nothing before the resume position belongs to a match
                break;
            const Bits *bits = column(size_t(j), text[pos].unicode());
            if (!bits)
                break;
            for (size_t w = 0; w < m_words; ++w)
                candidates[w] &= (*bits)[w];
            if (!anySet(candidates))
                break;
            auto complete = m_byLength.constFind(j + 1);
            if (complete == m_byLength.constEnd())
                continue;
            for (size_t w = 0; w < m_words; ++w) {
                const std::uint64_t hit = candidates[w] & (*complete)[w];
                if (hit)
                    return {pos, qsizetype(w * 64 + size_t(std::countr_zero(hit)))};
            }
        }
    }
    return {};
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
    QString out;
    out.reserve(text.size() + text.size() / 4);
    auto append = [&](QStringView part) {
        if (out.size() + part.size() > maxLength)
            throw platform::Exception(QStringLiteral("Export Error"),
                                      QStringLiteral("It wasn't possible to generate the valid page data"));
        out.append(part);
    };

    // The texts still being scanned: the original, then each inserted value inside it.
    struct Frame {
        QStringView text;
        qsizetype position;
        qsizetype key;  // the key that inserted it; -1 for the original
    };
    std::vector<Frame> stack{{QStringView(text), 0, -1}};
    std::vector<int> open(size_t(data.keyCount()), 0);  // how often each key is on the stack
    while (!stack.empty()) {
        Frame &frame = stack.back();
        const auto match = data.find(frame.text, frame.position, frame.text.size());
        if (match.position < 0) {
            append(frame.text.mid(frame.position));
            if (frame.key >= 0)
                --open[size_t(frame.key)];
            stack.pop_back();
            continue;
        }
        append(frame.text.mid(frame.position, match.position - frame.position));
        const qsizetype length = data.keyLength(match.key);
        frame.position = match.position + length;
        const QString &value = values[match.key];
        if (!recursively) {
            append(value);
        } else if (open[size_t(match.key)] > 0) {
            // The key inside its own value: expanding it again would never end.
            append(frame.text.mid(match.position, length));
        } else {
            ++open[size_t(match.key)];
            stack.push_back({QStringView(value), 0, match.key});
        }
    }
    return out;
}

}  // namespace TextSearch
