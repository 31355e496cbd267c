/*
 * Maps menu titles to PostScript names, and PostScript names to a family, bold and italic traits
 * and a CSS font stack. Both mappings rest on constant tables; the second is reached through a
 * hash built on first use. A style lookup tries that table, then the framework's WebSafeFonts
 * strings, and last either the default stack or nothing, depending on the instance's flag. The
 * check for unsafe fonts runs the same lookup with the flag set, so the two agree on which fonts
 * are known.
 */
#include "QMWebSafeFonts.h"

#include "Platform/Bundle.h"

#include <QHash>


namespace {

struct MenuEntry {
    const char *title;
    const char *postScriptName;
};

// "Theme Default" names no installed font; the editor gives its item its own action.
constexpr MenuEntry kMenu[] = {
    {"Theme Default", "Theme Default"},
    {"Arial", "ArialMT"},
    {"Courier", "Courier"},
    {"Georgia", "Georgia"},
    {"Geneva", "Geneva"},
    {"Helvetica", "Helvetica"},
    {"Lucida Grande", "LucidaGrande"},
    {"Times", "TimesNewRomanPSMT"},
    {"Trebuchet", "TrebuchetMS"},
    {"Verdana", "Verdana"},
    {"Hiragino Kaku Gothic Pro", "HiraKakuPro-W3"},
    {"Hiragino Mincho Pro", "HiraMinPro-W3"},
    {"Osaka", "Osaka"},
};

// One face of a family. Faces belong together when their family text is equal, so a new face must
// spell it exactly as its siblings do. The stack carries no bold or italic: Georgia-Bold and
// Georgia share "Georgia, serif".
struct StackEntry {
    const char *postScriptName;
    const char *family;
    bool bold;
    bool italic;
    const char *stack;
};

constexpr const char *kArial = "Arial, Verdana, Helvetica, sans-serif";
constexpr const char *kCourier = "Courier, mono";
constexpr const char *kGeorgia = "Georgia, serif";
constexpr const char *kGeneva = "Geneva, serif";
constexpr const char *kHelvetica = "Helvetica, Arial, Verdana, sans-serif";
constexpr const char *kLucida = "'Lucida Grande', LucidaGrande, Verdana, sans-serif";
constexpr const char *kTimes = "Times, Georgia, Courier, serif";
constexpr const char *kTrebuchet = "Trebuchet, Verdana, serif";
constexpr const char *kVerdana = "Verdana, serif";

// In lookup order. Regular faces come first in each family, so a family's
// regular name finds its siblings.
constexpr StackEntry kStacks[] = {
    {"ArialMT", "Arial", false, false, kArial},
    {"Arial-BoldMT", "Arial", true, false, kArial},
    {"Arial-ItalicMT", "Arial", false, true, kArial},
    {"Arial-BoldItalicMT", "Arial", true, true, kArial},
    {"Courier", "Courier", false, false, kCourier},
    {"Courier-Bold", "Courier", true, false, kCourier},
    {"Georgia", "Georgia", false, false, kGeorgia},
    {"Georgia-Bold", "Georgia", true, false, kGeorgia},
    {"Georgia-Italic", "Georgia", false, true, kGeorgia},
    {"Georgia-BoldItalic", "Georgia", true, true, kGeorgia},
    {"Geneva", "Geneva", false, false, kGeneva},
    {"Helvetica", "Helvetica", false, false, kHelvetica},
    {"Helvetica-Bold", "Helvetica", true, false, kHelvetica},
    {"LucidaGrande", "Lucida Grande", false, false, kLucida},
    {"LucidaGrande-Bold", "Lucida Grande", true, false, kLucida},
    {"TimesNewRomanPSMT", "Times New Roman", false, false, kTimes},
    {"TimesNewRomanPS-ItalicMT", "Times New Roman", false, true, kTimes},
    {"TimesNewRomanPS-BoldMT", "Times New Roman", true, false, kTimes},
    {"TimesNewRomanPS-BoldItalicMT", "Times New Roman", true, true, kTimes},
    {"TrebuchetMS", "Trebuchet MS", false, false, kTrebuchet},
    {"TrebuchetMS-Bold", "Trebuchet MS", true, false, kTrebuchet},
    {"TrebuchetMS-BoldItalic", "Trebuchet MS", true, true, kTrebuchet},
    {"TrebuchetMS-Italic", "Trebuchet MS", false, true, kTrebuchet},
    {"Trebuchet-BoldItalic", "Trebuchet MS", true, true, kTrebuchet},
    {"Verdana", "Verdana", false, false, kVerdana},
    {"Verdana-Bold", "Verdana", true, false, kVerdana},
    {"Verdana-BoldItalic", "Verdana", true, true, kVerdana},
};

// Finds a face by its exact, case-sensitive PostScript name, or returns null. The hash holds
// pointers into kStacks, which lives as long as the program, so callers may keep the result. If a
// name were entered twice, the later entry would win.
const StackEntry *stackEntry(const QString &postScriptName)
{
    static const QHash<QString, const StackEntry *> index = [] {
        QHash<QString, const StackEntry *> map;
        for (const StackEntry &entry : kStacks)
            map.insert(QString::fromLatin1(entry.postScriptName), &entry);
        return map;
    }();
    return index.value(postScriptName, nullptr);
}

}  // namespace

const QString QMWebSafeFonts::kDefaultStyleString = QStringLiteral("Verdana, Arial, Helvetica, sans-serif");

// Titles in the order of kMenu, "Theme Default" first; the list is built once and shared by all
// callers.
const QStringList &QMWebSafeFonts::menuTitles()
{
    static const QStringList titles = [] {
        QStringList list;
        for (const MenuEntry &entry : kMenu)
            list.append(QString::fromLatin1(entry.title));
        return list;
    }();
    return titles;
}

// Matches the whole title, case included: "Trebuchet" gives "TrebuchetMS", while "ArialMT" is a
// PostScript name rather than a title and gives nothing.
std::optional<QString> QMWebSafeFonts::fontNameFromTitle(const QString &title)
{
    for (const MenuEntry &entry : kMenu) {
        if (title == QLatin1String(entry.title))
            return QString::fromLatin1(entry.postScriptName);
    }
    return std::nullopt;
}

// "Georgia-Bold" is answered from kStacks with "Georgia, serif". "Osaka" is a menu font without an
// entry there, so its answer depends on the strings table and then on the flag.
std::optional<QString> QMWebSafeFonts::styleStringForFont(const QString &postScriptName) const
{
    if (const StackEntry *entry = stackEntry(postScriptName))
        return QString::fromLatin1(entry->stack);
    // A value no table entry can have tells a missing entry apart.
    const QString missing = QStringLiteral("\u0001");
    const QString fromTable =
        platform::Bundle::framework().localizedString(postScriptName, missing, QStringLiteral("WebSafeFonts"));
    // An empty name skips the strings table's answer, whatever it was, and goes on to the
    // fallback.
    if (fromTable != missing && !postScriptName.isEmpty())
        return fromTable;
    // With the flag set, an empty result tells the caller that the font is unknown; otherwise
    // every font gets some usable stack.
    if (m_nilOnWebUnsafeFont)
        return std::nullopt;
    return kDefaultStyleString;
}

// Reads kStacks only, so a font known just from the strings table has a style string but no face.
std::optional<QMWebSafeFonts::Face> QMWebSafeFonts::faceForPostScriptName(const QString &postScriptName)
{
    const StackEntry *entry = stackEntry(postScriptName);
    if (!entry)
        return std::nullopt;
    return Face{QString::fromLatin1(entry->family), entry->bold, entry->italic};
}

void QMWebSafeFonts::installFaceResolver() { platform::Font::setFaceResolver(&QMWebSafeFonts::faceForPostScriptName); }

bool QMWebSafeFonts::containsWebUnsafeFonts(const platform::AttributedString &text)
{
    if (text.length() == 0)
        return false;
    // The flag is essential here: without it every unknown font would get the default stack and no
    // run would ever be reported.
    QMWebSafeFonts strict;
    strict.setNilOnWebUnsafeFont(true);
    for (const platform::AttributedString::Run &run : text.runs()) {
        const QVariant font = run.attributes.value(platform::kFontAttributeName);
        // Runs with no font attribute, or with a value of another type, are passed over and don't
        // count as unsafe. The first unknown font ends the search.
        if (font.metaType() == QMetaType::fromType<platform::Font>() && !strict.styleStringForFont(font.value<platform::Font>()))
            return true;
    }
    return false;
}

// Finds the sibling with the wanted traits, starting from any face of the family. "Arial-BoldMT"
// with bold off and italic on gives "Arial-ItalicMT"; "Verdana" with italic alone gives nothing,
// as the table has no such face.
std::optional<QString> QMWebSafeFonts::postScriptNameForFace(const QString &postScriptName, bool bold, bool italic)
{
    const StackEntry *entry = stackEntry(postScriptName);
    if (!entry)
        return std::nullopt;
    // The first match in table order wins, so "Trebuchet-BoldItalic" asked for bold italic returns
    // "TrebuchetMS-BoldItalic", which stands before it.
    for (const StackEntry &candidate : kStacks) {
        if (qstrcmp(candidate.family, entry->family) == 0 && candidate.bold == bold
            && candidate.italic == italic)
            return QString::fromLatin1(candidate.postScriptName);
    }
    return std::nullopt;
}
