// The multi-pattern replacement engine: the search's order and shifts, plain and
// recursive replacement, values that name their own key, matches that would
// straddle an inserted value, the output limit, and a text split once and filled
// many times.

#include "QMMultiPatternReplace.h"

#include "Platform/Error.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

using TextSearch::Replacements;
using TextSearch::replaceSubstrings;

namespace {

struct Case {
    const char *name;
    QString text;
    Replacements table;
    bool recursive;
    QString expected;
};

}  // namespace

TEST(MultiPatternReplace, Cases)
{
    const Replacements page{{"%title%", "Home"}, {"%content%", "<p>%title%</p>"}, {"%a%", "A"}};
    const QList<Case> cases{
        {"empty table", "x %title% y", {}, true, "x %title% y"},
        {"no key in text", "plain text", page, false, "plain text"},
        {"shortest key at the very start", "%a%bc", page, false, "Abc"},
        {"key right behind an inserted value", "%a%%a%%title%", page, false, "AAHome"},
        {"unknown placeholder stays", "%nope% %a%", page, false, "%nope% A"},
        {"not recursive keeps keys inside values", "%content%", page, false, "<p>%title%</p>"},
        {"recursive replaces keys inside values", "%content%", page, true, "<p>Home</p>"},
        {"two keys ending together: the shorter wins", "xabc", {{"abc", "1"}, {"bc", "2"}}, false, "xa2"},
        {"candidates run out, key one further", "aab", {{"ab", "X"}}, false, "aX"},
        {"many occurrences", "%a%-%a%-%a%", page, false, "A-A-A"},
        {"non-ASCII characters", "\u00e9%a%\u4e2d%a%", page, false, "\u00e9A\u4e2dA"},
        {"pathto keys", "href=\"%pathto(css/a.css)%\"", {{"%pathto(css/a.css)%", "../c/css/a.css"}}, false,
         "href=\"../c/css/a.css\""},
        // A key may not start inside an inserted value and end after it.
        {"no match across a value's end", "%x%b%", {{"%x%", "%a"}, {"%ab%", "BAD"}}, true, "%ab%"},
        {"no match across a value's end, plain", "%x%b%", {{"%x%", "%a"}, {"%ab%", "BAD"}}, false, "%ab%"},
        // Nor begin before the value and end inside it.
        {"no match across a value's start", "%a%x%", {{"%x%", "b%"}, {"%ab%", "BAD"}}, true, "%ab%"},
        {"value holding its own key", "[%content%]", {{"%content%", "a%content%b"}}, true, "[a%content%b]"},
        {"keys naming each other", "%p%", {{"%p%", "<%q%>"}, {"%q%", "(%p%)"}}, true, "<(%p%)>"},
        {"sibling values each expand", "%p%%p%", {{"%p%", "%q%"}, {"%q%", "q"}}, true, "qq"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(replaceSubstrings(c.text, c.table, c.recursive), c.expected) << c.name;
}

TEST(MultiPatternReplace, GrowthIsBoundedAndRaises)
{
    // Each level doubles the text; no key refers to itself, so only the limit stops it.
    Replacements doubling;
    for (int i = 0; i < 30; ++i)
        doubling.append({QStringLiteral("%k%1%").arg(i), QStringLiteral("%k%1%%k%1%").arg(i + 1)});
    try {
        replaceSubstrings(QStringLiteral("%k0%"), doubling, true, 1 << 16);
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), "Export Error");
        EXPECT_EQ(e.reason(), "It wasn't possible to generate the valid page data");
    }
    // Within the limit the same table resolves completely.
    EXPECT_EQ(replaceSubstrings(QStringLiteral("%k28%"), doubling, true, 1 << 16),
              QStringLiteral("%k30%").repeated(4));
}

TEST(MultiPatternReplace, ManyKeysInOneScan)
{
    Replacements table;
    QString text, expected;
    for (int i = 0; i < 200; ++i) {
        table.append({QStringLiteral("%key%1%").arg(i), QString::number(i * 7)});
        text += QStringLiteral("-%key%1%").arg(199 - i);
        expected += QStringLiteral("-%1").arg((199 - i) * 7);
    }
    EXPECT_EQ(replaceSubstrings(text, table, false), expected);
    EXPECT_EQ(replaceSubstrings(text, table, true), expected);
}

namespace {

// The plain replacement written the slow, obvious way: at each step the key that
// ends first (the shortest of those ending together, then the first listed).
QString replacedOneByOne(const QString &text, const Replacements &table)
{
    QString out;
    qsizetype position = 0;
    for (;;) {
        qsizetype found = -1, foundEnd = 0;
        for (qsizetype end = position + 1; end <= text.size() && found < 0; ++end) {
            for (qsizetype k = 0; k < table.size(); ++k) {
                const QString &key = table[k].first;
                const bool better = found < 0 || key.size() < table[found].first.size();
                if (better && end - key.size() >= position && QStringView(text).mid(end - key.size(), key.size()) == key)
                    found = k, foundEnd = end;
            }
        }
        if (found < 0)
            return out + text.mid(position);
        out += text.mid(position, foundEnd - table[found].first.size() - position) + table[found].second;
        position = foundEnd;
    }
}

}  // namespace

// Random texts and keys over a small alphabet, where keys overlap, nest and share
// ends: keys that all end alike (placeholders) and keys that do not take different
// paths through the search, and both must agree with the obvious search.
TEST(MultiPatternReplace, AgreesWithAPlainSearch)
{
    std::mt19937 random(7);
    auto word = [&](std::u16string_view alphabet, int longest) {
        QString w;
        const int length = 1 + int(random() % unsigned(longest));
        for (int i = 0; i < length; ++i)
            w += QChar(alphabet[random() % alphabet.size()]);
        return w;
    };
    for (int round = 0; round < 400; ++round) {
        const bool placeholders = round % 2 == 0;
        Replacements table;
        const int keys = 1 + int(random() % 70);  // past 64: more than one word of bits
        for (int k = 0; k < keys; ++k) {
            QString key = word(u"ab%\u4e2d", 5);
            if (placeholders)
                key = QLatin1Char('%') + key + QLatin1Char('%');
            table.append({key, QStringLiteral("<%1>").arg(k)});
        }
        const QString text = word(u"ab%\u4e2dc", 60);
        ASSERT_EQ(replaceSubstrings(text, table, false), replacedOneByOne(text, table))
            << "round " << round << ": " << text.toStdString();
    }
}

TEST(MultiPatternReplace, SplitTextFillsLikeAPlainReplacement)
{
    const TextSearch::MultiPatternSearchData keys({QStringLiteral("%url%"), QStringLiteral("%title%")});
    const QString item = QStringLiteral("<a href=\"%url%\">%title%</a>%title%%nope%");
    const TextSearch::SplitText split(item, keys);
    EXPECT_EQ(split.occurrences(0), 1);
    EXPECT_EQ(split.occurrences(1), 2);
    for (const QStringList &values : {QStringList{"u", "t"}, QStringList{"%title%", "%url%"}, QStringList{"", ""}}) {
        QString out = QStringLiteral("before ");
        split.appendFilled(out, [&](QString &o, qsizetype key) { o += values[key]; });
        EXPECT_EQ(out, QStringLiteral("before ") + replaceSubstrings(item, keys, values, false));
    }
}
