/*
 * Builds small sites and themes for the export tests and gives them ways to look at the result. A
 * test gets a Site from fixtureSite, which first writes a theme package to disk and loads it, then
 * fills the document through add or addPlugin and exports it. Afterwards listing reduces a folder
 * to comparable hashes, and expectCleanXHTML checks the pages themselves. Recorder and Alerts hook
 * into the shared notification centre and the current alert presenter, so they must exist before
 * the run they are to observe.
 */
#include "ExportTestSupport.h"

#include "QMExporter.h"
#include "QMSiteSnapshot.h"
#include "QMTheme.h"
#include "QMTidy.h"

#include "Platform/PropertyList.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace exporttest {

// The paths are joined without a separator, so the folder must keep its trailing slash. An empty
// result is reported here because a test that loops over the packages would otherwise pass without
// checking anything.
QStringList builtInThemePackages()
{
    const QString folder = qmtest::sourcePath(QStringLiteral("Resources/Themes/"));
    QStringList packages;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.qmtheme")}, QDir::Dirs, QDir::Name))
        packages.append(folder + name);
    EXPECT_FALSE(packages.isEmpty());
    return packages;
}

void expectCleanXHTML(const QString &path)
{
    expectCleanXHTML(QStringList{path});
}

// Pages go through two checks: tidy's diagnostics, then xmllint's parse of converted copies. An
// ASSERT that fails ends only this function; the calling test carries on.
void expectCleanXHTML(const QStringList &paths)
{
    // An empty list passes, so a caller that expects pages has to check for them itself.
    if (paths.isEmpty())
        return;
    for (const QString &path : paths) {
        const QByteArray bytes = qmtest::readFile(path);
        // Latin-1 gives every byte a character, so decoding cannot fail, and it matches the
        // encoding passed to tidy. Only diagnostics whose item contains "Error" fail the page;
        // others are tolerated.
        const QVariantMap tidied = QMTidy::tidy(QString::fromLatin1(bytes), QMStringEncoding::ISOLatin1, false, 0);
        for (const QVariant &entry : tidied.value(kQMTidyDiagnosticsKey).toList()) {
            const QString item = entry.toMap().value("item").toString();
            EXPECT_FALSE(item.contains("Error")) << path.toStdString() << ": " << item.toStdString();
        }
    }
    // Without the DTD at hand, XHTML's named entities become numeric references
    // first: one interpreter for all pages, as starting one costs more than the work.
    qmtest::TempDir numeric;
    // The first argument is the output folder, the rest are the pages. For example &nbsp; becomes
    // &#160;, while &amp; stays because XML defines it, and unknown names stay for xmllint to
    // judge. Copies are named by position, so two pages called index.html in different folders do
    // not overwrite each other.
    const qmtest::ProcessResult converted = qmtest::runPython(
        "import html.entities, os, re, sys\n"
        "keep = {'amp', 'lt', 'gt', 'quot', 'apos'}\n"
        "def ref(m):\n"
        "    name = m.group(1)\n"
        "    if name in keep or name not in html.entities.name2codepoint: return m.group(0)\n"
        "    return '&#%d;' % html.entities.name2codepoint[name]\n"
        "for i, path in enumerate(sys.argv[2:]):\n"
        "    text = open(path, encoding='latin-1').read()\n"
        "    with open(os.path.join(sys.argv[1], '%d.xhtml' % i), 'wb') as out:\n"
        "        out.write(re.sub(r'&(\\w+);', ref, text).encode('latin-1'))\n",
        QStringList{numeric.path()} + paths);
    ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();
    QStringList files;
    // These names must follow the script's numbering from 0, as the later replacement pairs files
    // and paths by index.
    for (qsizetype i = 0; i < paths.size(); ++i)
        files << numeric.file(QStringLiteral("%1.xhtml").arg(i));
    QProcess xmllint;
    xmllint.start("xmllint", QStringList{"--noout", "--nonet"} + files);
    // This is also false when xmllint cannot be started, so a machine without it fails the test
    // instead of skipping the check.
    ASSERT_TRUE(xmllint.waitForFinished(60000));
    QString errors = QString::fromLocal8Bit(xmllint.readAllStandardError());
    // Name the exported pages, not their converted copies (highest number first,
    // so that "1.xhtml" does not eat into "11.xhtml").
    for (qsizetype i = paths.size() - 1; i >= 0; --i)
        errors.replace(files.at(i), paths.at(i));
    EXPECT_EQ(xmllint.exitCode(), 0) << errors.toStdString();
}

// Keys of files are paths relative to Contents and may name sub-folders, which are made as needed.
// Writing into an existing package replaces files of the same name and leaves others there.
QString writeTheme(const QString &folder, const QString &name, const QVariantMap &plist,
                   const QMap<QString, QByteArray> &files)
{
    const QString package = folder + QLatin1Char('/') + name + QStringLiteral(".qmtheme");
    const QString contents = package + QStringLiteral("/Contents");
    EXPECT_TRUE(QDir().mkpath(contents));
    // Here a true result means failure, the opposite of mkpath above.
    EXPECT_FALSE(platform::plist::writeFile(contents + QStringLiteral("/Theme.plist"), plist,
                                                   platform::plist::Format::XML));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = contents + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The file is closed, and so flushed, when it goes out of scope at the end of each turn;
        // the package is therefore complete on disk when the path is returned.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
    return package;
}

// The file names in this property list must match the keys in fixtureThemeFiles: change one and
// the other has to follow.
QVariantMap fixtureThemePlist(const QString &name)
{
    const QVariantMap toolbar{
        {"QMToolbarList", "<ul>%items%</ul>"},
        {"QMToolbarItemNormal", "<li><a href=\"%url%\">%title%</a>%subitems%</li>"},
        {"QMToolbarItemCurrent", "<li class=\"current\"><a href=\"%url%\">%title%</a>%subitems%</li>"},
        {"QMBreadCrumb", "<p>%items%</p>"},
        {"QMBreadCrumbItem", "<a href=\"%url%\">%title%</a>%separator%"},
        {"QMBreadCrumbSeparator", " / "}};
    // One group limits its selection and has an enabled stylesheet; the other sets no limit and
    // holds a colour whose tag, %colour1%, appears in colours.css.
    const QVariantList groups{
        QVariantMap{{"GroupName", "Layout"},
                    {"GroupSelectionLimit", 1},
                    {"GroupMembers", QVariantList{QVariantMap{{"Name", "Wide"}, {"Type", "Stylesheet"},
                                                              {"Files", QVariantList{"css/wide.css"}},
                                                              {"Enabled", true}}}}},
        QVariantMap{{"GroupName", "Colours"},
                    {"GroupMembers", QVariantList{QVariantMap{{"Name", "Accent"}, {"Type", "Colour"},
                                                              {"Tag", "%colour1%"}, {"DefaultColour", "#336699"}}}}}};
    return {{"QMThemeName", name},
            {"QMThemeShortName", name.toLower()},
            {"QMTemplateHTML", "index.html"},
            {"QMCopyFiles", QVariantList{"css", "images"}},
            {"QMExportFiles", QVariantList{"extra.html"}},
            {"QMColourTagCSSFiles", QVariantList{"colours.css"}},
            {"QMThemeCapabilities", QVariantMap{{"QMSupportsPathTo", true}, {"QMSupportsToolbarRelTag", true}}},
            {"QMTextToolbar", toolbar},
            {"QMStyleVariations", QVariantMap{{"QMStyleGroups", groups}}}};
}

QMap<QString, QByteArray> fixtureThemeFiles()
{
    const QByteArray page =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<title>%title% - %site_title%</title>\n"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"%pathto(css/main.css)%\" />\n"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"%pathto(colours.css)%\" />\n"
        "%style_variations%%user_styles%%header%%plugin_header%</head>\n<body>\n"
        "%logo%<div id=\"nav\">%toolbar%</div>\n<div id=\"crumbs\">%breadcrumb%</div>\n"
        "<div id=\"content\">%content%</div>\n<div id=\"side\">%sidebar%%plugin_sidebar%</div>\n"
        "<div id=\"footer\">%footer%</div>\n</body>\n</html>\n";
    // The image needs its explicit length of 14: it contains NUL bytes, and without the length the
    // array would end after the first 7.
    return {{"index.html", page},
            {"extra.html", "<p>%site_title%: %breadcrumb%</p>\n"},
            {"colours.css", "a { color: %colour1%; }\n"},
            {"css/main.css", "body { margin: 0; }\n"},
            {"css/wide.css", "#content { width: 90%; }\n"},
            {"images/bg.gif", QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)}};
}

// The loading flag is set before anything else is changed and is left on by this constructor. The
// fixed GUID is the same for every Site, so it adds no difference between two of them.
Site::Site(QMSiteThemePtr theme) : document(std::make_unique<QMDocument>())
{
    document->model().setLoadingDocument(true);
    document->setTheme(theme);
    document->model().setGuid(QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001"));
}

QMPagePtr Site::add(const QString &id, const QString &title, const QVariant &content, QMPage *parent)
{
    auto plugin = std::make_shared<ExportTestPlugin>();
    plugin->content = content;
    return addPlugin(id, title, plugin, parent);
}

// The id supplies the plugin's identifier, file name and folder name: "team" gives team.html and
// the folder team. Uniqueness is not checked here, so callers must choose distinct ids.
QMPagePtr Site::addPlugin(const QString &id, const QString &title, const QMPluginPtr &plugin, QMPage *parent)
{
    plugin->setUniqueID(id);
    QMPagePtr page = QMPage::withPlugin(plugin, document.get());
    page->setTitle(title);
    page->attributes()->setFilename(id + QStringLiteral(".html"));
    page->attributes()->setFoldername(id);
    // A child goes to its parent only; a page without a parent is placed after the last one in the
    // document, or with a null predecessor when there is none. Both kinds are then kept in pages.
    if (parent)
        parent->addChild(page);
    else
        document->addPage(page, document->pages().isEmpty() ? nullptr : document->pages().last().get());
    pages.append(page);
    return page;
}

// The package has to be on disk before QMTheme is constructed from it. Calling this again with the
// same folder rewrites the same package, which lets a test set up several sites in turn.
std::unique_ptr<Site> fixtureSite(const QString &themesFolder)
{
    const QString package = writeTheme(themesFolder, QStringLiteral("Fixture"),
                                       fixtureThemePlist(QStringLiteral("Fixture")), fixtureThemeFiles());
    QMTheme theme(package);
    auto site = std::make_unique<Site>(QMExportTheme::fromTheme(theme));
    QMDocumentModel &model = site->document->model();
    model.setSiteTitle(QStringLiteral("Fern Hollow"));
    model.setUseSiteTitle(true);
    model.setSiteCopyright(QStringLiteral("(c) 2026"));
    model.setUseSiteCopyright(true);
    model.setSiteEmail(QStringLiteral("me@example.org"));
    model.setAddCopyrightMailto(true);
    model.setShowBreadcrumbTrail(true);
    return site;
}

// Replaces the address that fixtureSite stored, so call it after the site is made.
void useLogoAndHiddenEmail(Site &site)
{
    QMDocumentModel &model = site.document->model();
    model.setSiteEmail(QStringLiteral("fern@example.org"));
    model.setObfuscateSiteEmailAddress(true);
    model.setUseSiteLogo(true);
    model.setSiteLogoData(qmtest::pngBytes(8, 8));
    model.setSiteLogoFilename(QStringLiteral("fern.png"));
}

// The page's plugin must be an ExportTestPlugin or derive from it; for another kind the cast gives
// null, which is dereferenced here.
ExportTestPlugin &Site::plugin(const QMPagePtr &page) const
{
    return *std::dynamic_pointer_cast<ExportTestPlugin>(page->plugin());
}

// The index is worked out at each call, so fetch it again after adding pages. A page outside the
// document gives -1.
qsizetype Site::position(const QMPagePtr &page) const
{
    return document->allPages().indexOf(page);
}

Recorder::Recorder()
{
    // The callback captures this, so the recorder must stay at its address while registered. Names
    // are stored without the prefix, as in "page.end".
    m_tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        QString(), QVariant(), [this](const platform::Notification &note) {
            static const QString prefix = QStringLiteral("com.fernhollow.quillmere.export.");
            if (!note.name.startsWith(prefix))
                return;
            const QString name = note.name.mid(prefix.size());
            // The name is stored before onEvent runs, so a callback that reads names() finds its
            // own event there.
            m_names.append(name);
            if (onEvent)
                onEvent(name);
        }));
}

QStringList Recorder::names() const
{
    return m_names;
}

// Maps each file's relative path to the SHA-256 of its content, hidden files included. Folders
// have no entry, so an empty folder left behind does not show in a comparison.
QMap<QString, QString> listing(const QString &folder)
{
    QMap<QString, QString> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QByteArray bytes = qmtest::readFile(path);
        // A manifest that does not parse is listed by its bytes.
        const std::optional<QVariant> plist =
            path.endsWith(QStringLiteral(".qmmanifest.plist")) ? platform::plist::read(bytes) : std::nullopt;
        // Manifests are hashed without their creation dates and after being written out anew, so
        // two that differ only in those dates compare equal.
        if (plist) {
            QVariantMap wrapper = plist->toMap();
            QVariantMap pages = wrapper.value("Pages").toMap();
            for (auto page = pages.begin(); page != pages.end(); ++page) {
                // toMap gives a copy, so the edited manifest must be stored back into pages, and
                // pages into the wrapper, before the bytes are written.
                QVariantMap manifest = page->toMap();
                manifest.remove("CreationDate");
                *page = manifest;
            }
            wrapper.insert("Pages", pages);
            bytes = platform::plist::write(wrapper, platform::plist::Format::XML);
        }
        out.insert(QDir(folder).relativeFilePath(path),
                   QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
    return out;
}

// Puts a scripted presenter in place and keeps the former one for the destructor. Nested instances
// must end in reverse order, or the wrong presenter is left current.
Alerts::Alerts() : m_presenter(std::make_shared<platform::ScriptedAlertPresenter>())
{
    m_previous = platform::AlertPresenter::setCurrent(m_presenter);
}

Alerts::~Alerts()
{
    platform::AlertPresenter::setCurrent(m_previous);
}

// The result includes both markers: in "x[ab]y", from "[" to "]", start is 1 and end is 4, giving
// the 4 characters "[ab]". The search for the end begins after the first marker, so both may be
// the same text. If either is not found, the result is a null string.
QString between(const QString &text, const QString &from, const QString &to)
{
    const qsizetype start = text.indexOf(from);
    if (start < 0)
        return QString();
    const qsizetype end = text.indexOf(to, start + from.size());
    return end < 0 ? QString() : text.mid(start, end + to.size() - start);
}

}  // namespace exporttest
