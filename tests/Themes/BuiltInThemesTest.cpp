// Our own themes: every page template, filled with sample content for each
// placeholder it uses, is valid XHTML to Tidy and well-formed XML.

#include "QMTheme.h"
#include "QMThemeInstaller.h"

#include "Platform/PropertyList.h"

#include <QDir>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

namespace {

// The counts are what the test compares; the messages are Tidy's own text, kept to explain a
// failure.
struct TidyReport {
    int errors = 0;
    int warnings = 0;
    QString messages;
};

// Follows Tidy's usual sequence of parse, repair and diagnostics, and reads the counts only after
// the last step. The repaired document is dropped: only the report leaves this function.
TidyReport tidyCheck(const QString &page)
{
    TidyDoc doc = tidyCreate();
    TidyBuffer messages;
    tidyBufInit(&messages);
    // Collects the diagnostics in memory instead of on the standard error stream. It has to be set
    // before parsing, or the parser's messages would be missing from the report.
    tidySetErrorBuffer(doc, &messages);
    tidySetCharEncoding(doc, "utf8");
    const QByteArray bytes = page.toUtf8();
    tidyParseString(doc, bytes.constData());
    tidyCleanAndRepair(doc);
    tidyRunDiagnostics(doc);
    // Has to come before the two releases below: fromUtf8 copies the text out of Tidy's buffer,
    // and the counts are read from the live document.
    TidyReport report{int(tidyErrorCount(doc)), int(tidyWarningCount(doc)), QString::fromUtf8(reinterpret_cast<const char *>(messages.bp), int(messages.size))};
    tidyBufFree(&messages);
    tidyRelease(doc);
    return report;
}

// Returns an empty string for well-formed input. The loop needs no error check of its own, as
// atEnd also turns true at the first error.
QString xmlError(const QString &page)
{
    QXmlStreamReader reader(page);
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? QString("%1 at line %2").arg(reader.errorString()).arg(reader.lineNumber()) : QString();
}

// Takes the text by value because QString::replace changes it in place; the caller's template
// stays usable for the next item.
QString replaced(QString text, const QString &key, const QString &value)
{
    return text.replace(key, value);
}

// Navigation as the exporter builds it: a current item holding a sub-list, an
// ancestor and a normal item.
QString navigation(const QMTheme &theme)
{
    // The sub-list goes in last, so the replacements for the outer item never scan the markup of
    // the inner ones. Titles are inserted as they are and must already be escaped, as in "Child
    // &amp; one".
    auto item = [](const QString &templ, const QString &title, const QString &sub) {
        return replaced(replaced(replaced(replaced(templ, "%url%", "../page.html"), "%rel%", "self"), "%title%", title),
                        "%subitems%", sub);
    };
    const QString normal = theme.toolbarItemNormal().value_or("");
    const QString list = theme.toolbarList().value_or("");
    const QString sub = replaced(list, "%items%", item(normal, "Child &amp; one", ""));
    // A theme without an ancestor template gets its normal one here, whereas a missing current
    // template leaves that item, and the sub-list within it, out.
    const QString items = item(theme.toolbarItemCurrent().value_or(""), "Current", sub)
                          + item(theme.toolbarItemCurrentAncestor().value_or(normal), "Ancestor", "")
                          + item(normal, "Other", "");
    return replaced(list, "%items%", items);
}

QString breadcrumb(const QMTheme &theme)
{
    const QString item = theme.toolbarBreadCrumbItem().value_or("");
    QString items;
    // The separator is filled in for each title, the last one included, so three titles give three
    // separators if the item template asks for one.
    for (const char *title : {"Home", "Section", "Page"})
        items += replaced(replaced(replaced(item, "%url%", "index.html"), "%title%", title), "%separator%",
                          theme.toolbarBreadCrumbSeparator().value_or(""));
    return replaced(theme.toolbarBreadCrumb().value_or(""), "%items%", items);
}

QString styleVariationTags(const QMTheme &theme)
{
    QString tags;
    // A theme without style variations gives no tags. Otherwise the files of every member in every
    // group are linked together, not one choice per group, so each of them passes through the
    // check.
    if (const QMStyleVariationsPtr groups = theme.styleVariationGroups()) {
        for (const QMStyleVariationGroup &group : groups->groups()) {
            for (const auto &member : group.members) {
                for (const QString &file : member->files) {
                    // arg fills only the %1, so "a.css" becomes "%pathto(a.css)%", which fill
                    // resolves in its last step. Members of a type other than these two add
                    // nothing.
                    if (member->type == "Stylesheet")
                        tags += QString("<link rel=\"stylesheet\" type=\"text/css\" media=\"screen\" href=\"%pathto(%1)%\" />\n\t\t").arg(file);
                    else if (member->type == "Javascript")
                        tags += QString("<script type=\"text/javascript\" src=\"%pathto(%1)%\"></script>\n\t\t").arg(file);
                }
            }
        }
    }
    return tags;
}

// Fills every placeholder; ones nobody knows are reported.
QString fill(const QString &templ, const QMTheme &theme, bool sample)
{
    // The values go into the page unescaped, so each has to be valid markup already, and one used
    // inside an attribute must be fit for that too.
    const QHash<QString, QString> values{
        {"title", "A page &amp; its title"},
        {"content", "<h2>Heading</h2>\n<p>Some <em>text</em> with <a href=\"other.html\">a link</a>.</p>\n<ul><li>one</li><li>two</li></ul>"},
        {"toolbar", navigation(theme)},
        {"breadcrumb", breadcrumb(theme)},
        {"sidebar", "<p>Sidebar text</p>"},
        {"sidebar_title", "About"},
        {"plugin_sidebar", "<div class=\"plugin\"><p>From the page type</p></div>"},
        {"site_title", "Sample Site"},
        {"site_slogan", "Small and fast"},
        {"footer", "&#169; 2026 Sample Site"},
        {"email", "someone@example.org"},
        {"mailto", "mailto:someone@example.org"},
        {"logo", "<img src=\"files/logo.png\" width=\"40\" height=\"40\" alt=\"Site logo\"/>"},
        {"last_published", "17/12/2026"},
        {"base_url", "https://example.org/"},
        {"header", "<meta name=\"keywords\" content=\"sample, page\" />"},
        {"plugin_header", "<link rel=\"stylesheet\" type=\"text/css\" href=\"files/plugin.css\" />"},
        {"style_variations", styleVariationTags(theme)},
        {"user_styles", "<style type=\"text/css\" media=\"all\">body { background-color:#FFFFFF; }</style>"},
        {"user_javascript", "<script type=\"text/javascript\">\n\t\t\t var sample = 1; \n\t\t</script>"},
        {"user_header", "<meta name=\"author\" content=\"Sample\" />"},
    };
    // Brackets are not in the character set, so "%pathto(a.css)%" does not match here and is left
    // for the second pattern.
    static const QRegularExpression placeholder(QStringLiteral("%([a-z_]+)%"));
    static const QRegularExpression pathTo(QStringLiteral("%pathto\\(([^)%]*)\\)%"));
    QString page = templ;
    // The placeholder pass first, then path-to (which also resolves paths inside values).
    QString out;
    // The end of the last match. For "<b>%title%</b>" the match covers 3 to 10: "<b>" is copied,
    // then the value, and the tail is taken from 10.
    qsizetype at = 0;
    for (auto it = placeholder.globalMatch(page); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += page.mid(at, m.capturedStart() - at);
        const QString key = m.captured(1);
        // Does not stop the run: an unknown name is replaced by nothing, so one pass reports all
        // of them.
        if (!values.contains(key))
            ADD_FAILURE() << "unknown placeholder %" << key.toStdString() << "%";
        out += sample ? values.value(key) : QString();
        at = m.capturedEnd();
    }
    // With no placeholder at all, this copies the whole template, as the position is still 0.
    out += page.mid(at);
    // Runs over the assembled page and leaves the bare path, so "%pathto(styles.css)%" becomes
    // "styles.css".
    return out.replace(pathTo, QStringLiteral("\\1"));
}

// Theme packages are folders, hence the filter for directories. A folder that is missing gives an
// empty list, not an error.
QStringList builtInThemes()
{
    const QDir folder(QMThemeInstaller::builtInThemesFolder());
    QStringList paths;
    for (const QString &name : folder.entryList({"*.qmtheme"}, QDir::Dirs))
        paths.append(folder.filePath(name));
    return paths;
}

}  // namespace

TEST(BuiltInThemes, TemplatesAreValidXHTML)
{
    const QStringList themes = builtInThemes();
    // Without a minimum, an empty list would let the loop below pass with nothing checked.
    ASSERT_GE(themes.size(), 2);
    for (const QString &path : themes) {
        const QMTheme theme(path);
        QStringList templates{theme.html().value_or("")};
        templates += theme.exportFiles().value_or(QStringList());
        for (const QString &file : std::as_const(templates)) {
            // The element is dereferenced below, so a missing one has to end the test here.
            const std::optional<QByteArray> text = theme.readElement(file);
            ASSERT_TRUE(text) << path.toStdString() << " " << file.toStdString();
            const QString templ = QString::fromUtf8(*text);
            EXPECT_TRUE(templ.contains("name=\"viewport\"")) << file.toStdString();
            // No external fetches: the only addresses are the document type's and namespace's.
            EXPECT_EQ(QString(templ).remove("http://www.w3.org/").count(QRegularExpression("https?:")), 0) << file.toStdString();
            // Both runs must be free of errors: a theme has to hold up when a site leaves its
            // slogan, sidebar or logo empty.
            for (const bool sample : {true, false}) {
                SCOPED_TRACE((path + '/' + file + (sample ? " with sample content" : " with empty placeholders")).toStdString());
                const QString page = fill(templ, theme, sample);
                const TidyReport report = tidyCheck(page);
                EXPECT_EQ(report.errors, 0) << report.messages.toStdString() << page.toStdString();
                // With content in place not even a warning (empty placeholders leave empty
                // elements and links, which Tidy warns about).
                if (sample) {
                    EXPECT_EQ(report.warnings, 0) << report.messages.toStdString();
                }
                // A second opinion on the same filled page, not on Tidy's repaired form: an XML
                // reader stops at the first unclosed or badly nested element.
                const QString xml = xmlError(page);
                EXPECT_TRUE(xml.isEmpty()) << xml.toStdString() << "\n" << page.toStdString();
            }
        }
    }
}

// Everything a built-in theme names is there, and its saved styles fit it.
TEST(BuiltInThemes, NamedFilesAndSavedStylesExist)
{
    for (const QString &path : builtInThemes()) {
        SCOPED_TRACE(path.toStdString());
        const QMTheme theme(path);
        EXPECT_TRUE(theme.themeName());
        EXPECT_EQ(theme.themeAuthor(), "Fernhollow Software");
        EXPECT_TRUE(QMTheme::themeAtPathIsTextBased(path));
        QStringList named = theme.copyFiles().value_or(QStringList()) + theme.colourTagFiles().value_or(QStringList());
        named += {"styles.css", "javascript.js"};  // linked by plug-in sub-pages
        // Collected along with the files and used at the end, where the selections of the saved
        // styles are looked up in it.
        QSet<QString> memberPaths;
        if (const QMStyleVariationsPtr groups = theme.styleVariationGroups()) {
            for (const QMStyleVariationGroup &group : groups->groups()) {
                for (const auto &member : group.members) {
                    named += member->files;
                    memberPaths.insert(member->path);
                }
            }
        }
        for (const QString &file : std::as_const(named))
            EXPECT_TRUE(QFileInfo::exists(path + "/Contents/" + file)) << file.toStdString();
        // isEmpty is also true for a folder that does not exist, so this asks for both the folder
        // and some content.
        EXPECT_FALSE(QDir(path + "/Contents/images").isEmpty());
        for (const QString &file : std::as_const(named)) {
            if (file.endsWith(".css") || file.endsWith(".js")) {
                // Stricter than the template check: even an address in a comment fails. An
                // unreadable file counts as empty here.
                EXPECT_FALSE(QString::fromUtf8(theme.readElement(file).value_or("")).contains("http")) << file.toStdString();
            }
        }

        const QDir styles(path + "/Contents/Theme Styles");
        for (const QString &name : styles.entryList(QDir::Files)) {
            // A file that cannot be read turns into an empty map, which then fails the comparison
            // of the theme name below. A theme without saved styles skips the loop.
            const QVariantMap style = platform::plist::readFile(styles.filePath(name)).value_or(QVariant()).toMap();
            EXPECT_EQ(style.value("Theme Name").toString(), theme.themeName()) << name.toStdString();
            for (const QVariant &selection : style.value("Selections").toList())
                EXPECT_TRUE(memberPaths.contains(selection.toString())) << selection.toString().toStdString();
        }
    }
}
