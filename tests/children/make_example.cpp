// Writes the example site that the run command opens, on the built-in theme
// "Plain": styled text pages two levels deep (one titled and one written with
// letters beyond ASCII), an iFrame page, a movie album of a short clip made here,
// a blog, an offsite page and a contact form, with a logo and a hidden contact
// address.
// Every page is UTF-8. The styled text pages are stored in that page's own format,
// so they open as that page type once it is installed (until then they are kept as
// placeholders); the other page types are built from the plug-ins' own code.
//
// The clip is written beside the package as "Harbour.mov" and the album refers to
// it relative to the document, as to any movie of the user's.
//
//   qm-child-make_example <path of the new .qmsw package>

#include "MyDocument.h"
#include "QMPluginPlaceholder.h"
#include "QMStyledText.h"

#include "QMBlogPlugin.h"
#include "QMFarpagePlugin.h"
#include "QMMailwellPlugin.h"
#include "QMReelshelfPlugin.h"
#include "QMiFramePlugin.h"

#include "BuildPaths.h"
#include "MovieClip.h"

#include "Platform/AlertPresenter.h"
#include "Platform/AttributedString.h"
#include "Platform/Bundle.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <cstdio>

namespace {

class ExampleTheme : public QMSiteTheme {
public:
    QString themeName() const override { return QStringLiteral("Plain"); }
    QString themeTitle() const override { return QStringLiteral("Plain"); }
    QSet<QString> styleVariationEnabledPaths() const override { return {}; }
};

struct ExamplePage {
    const char *title;
    const char *uniqueID;
    const char *text;  // UTF-8
    int level;
};

const ExamplePage kTextPages[] = {
    {"Home", "home", "Welcome to the Harbour Lights walking club. We walk the coast every Sunday morning.", 0},
    {"About us", "about", "The club was founded by a few neighbours who liked the sea air.", 0},
    {"Our history", "history",
     "Twenty years of walks, from the old pier to the lighthouse, and one très long détour past the café.", 1},
    {"The team", "team", "Volunteers plan the routes, bring the tea and count everyone back in.", 1},
    {"Walks", "walks", "Every walk starts at the harbour steps at nine o'clock.", 0},
    {"Lighthouse loop", "lighthouse", "Six miles along the cliffs and back by the beach at low tide.", 1},
    {"Café stops", "cafes", "Crème brûlée at the Pier Café, crêpes at Zoë's kiosk: a walker's reward.", 0},
};

// A page in the styled text page's stored form.
QMPagePtr makeTextPage(MyDocument &document, const ExamplePage &example)
{
    QMStyledTextPtr body = QMStyledText::styledTextWithAttributedString(
        platform::AttributedString(QString::fromUtf8(example.text)));
    auto data = FHVavaruvo::vavaruvoWithType(QStringLiteral("Quillmere Styled Text Page Data"));
    data->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(
                                 {{QStringLiteral("EnforceWebSafeFonts"), true}},
                                 {{QStringLiteral("Body.as"), body->path()}}, {}),
                             0);
    auto plugin = QMPluginPlaceholder::createWithVavaruvo(data);
    plugin->setMissingClassName(QStringLiteral("QMStyledPlugin"));
    plugin->setMissingClassInfo({{QStringLiteral("CFBundleName"), QStringLiteral("Prosepane")},
                                 {QStringLiteral("Author"), QStringLiteral("Fernhollow Software")}});
    plugin->setUniqueID(QString::fromLatin1(example.uniqueID));
    QMPagePtr page = QMPage::withPlugin(plugin, &document);
    page->setTitle(QString::fromUtf8(example.title));
    return page;
}

QMPagePtr makePage(MyDocument &document, const QMPluginPtr &plugin, const char *uniqueID, const QString &title)
{
    plugin->setUniqueID(QString::fromLatin1(uniqueID));
    QMPagePtr page = QMPage::withPlugin(plugin, &document);
    page->setTitle(title);
    return page;
}

QMPagePtr makeMapPage(MyDocument &document)
{
    auto frame = std::make_shared<QMiFramePlugin>();
    QMiFrameModel settings;
    settings.url = QStringLiteral("https://www.openstreetmap.org/export/embed.html?bbox=-5.07,50.14,-5.03,50.16&layer=mapnik");
    settings.width = QStringLiteral("100");
    settings.height = QStringLiteral("420");
    settings.widthMode = 1;
    frame->updateWithModel(settings);
    return makePage(document, frame, "map", QStringLiteral("Coast map"));
}

QMPagePtr makeFilmsPage(MyDocument &document, const QString &clip)
{
    QMReelshelfPlugin::registerBundleClass();
    auto album = std::make_shared<QMReelshelfPlugin>();
    QMPagePtr page = makePage(document, album, "films", QStringLiteral("Harbour films"));
    if (album->addMovieFiles({clip}, -1, false) != 1)
        return nullptr;
    album->applyAlbumSetup(QStringLiteral("Harbour films"), QStringLiteral("The boats come in at the end of a walk."), false);
    QMMAPMovieData movie = album->album().movie(0);
    movie.setValueForKey(QStringLiteral("Evening at the quay"), QStringLiteral("caption"));
    album->album().setMovie(0, movie);
    return page;
}

// The club's diary: posts over two months in two categories, with tags, a summary
// with read-more and a smiley; archives by month and a page per post.
QMPagePtr makeNewsPage(MyDocument &document)
{
    QMBlogPlugin::registerBundleClass();
    // Its categories, templates and strings come from the built bundle.
    if (!QMBlogPlugin::initializeClass(platform::Bundle::withPath(qmtest::pluginsPath(QStringLiteral("Blog.qmplugin")))))
        return nullptr;
    auto blog = std::make_shared<QMBlogPlugin>();
    QMPagePtr page = makePage(document, blog, "news", QStringLiteral("Walk diary"));
    QList<QMBlogCategoryPtr> categories = blog->categories();
    categories.append(QMBlogCategory::categoryWithName(QStringLiteral("Walks & Weather"), blog.get()));
    blog->setCategories(categories);
    blog->fixUpCategoryIDs();
    blog->setValueForKey(QStringLiteral("archivePostsPeriod"), qint64(1));
    blog->setValueForKey(QStringLiteral("enableSmileys"), true);
    struct Post {
        const char *title;
        int month, day;
        const char *body;  // UTF-8
        const char *summary;
        QStringList tags;
    };
    const Post posts[] = {
        {"Lighthouse in the fog", 3, 4, "Twelve of us, and not one saw the lighthouse until we touched it.", "", {"lighthouse", "fog"}},
        {"Spring tides", 3, 18, "The beach path was under water, so we climbed the cliff steps instead :-)",
         "A detour over the cliffs.", {"tides", "cliffs"}},
        {"New route to the café", 4, 1, "Zoë found a path behind the dunes that brings us to the café ten minutes sooner.", "",
         {"route", "café"}},
        {"Seals at the point", 4, 15, "Three seals on the rocks below the point, watching us back.", "", {"seals", "cliffs"}},
    };
    QList<QMBlogEntryPtr> entries;
    qint32 ID = 0;
    for (const Post &spec : posts) {
        QMBlogEntryPtr post = QMBlogEntry::blogEntryWithBlogPlugin(blog.get());
        post->setID(++ID);
        post->setGUID(QStringLiteral("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3B%1").arg(ID, 2, 10, QLatin1Char('0')));
        post->setTitle(QString::fromUtf8(spec.title));
        post->setDate(QDateTime(QDate(2026, spec.month, spec.day), QTime(18, 0)));
        post->setStatus(1);
        post->setEntryString(QString::fromUtf8(spec.body));
        if (*spec.summary)
            post->setEntrySummaryString(QString::fromUtf8(spec.summary));
        // The last category is the one added above; the first is the none category.
        post->setCategoryIDs(QList<qint32>{categories.last()->categoryID()});
        QList<QMBlogTag> tags;
        for (const QString &tag : spec.tags)
            tags.append(QMBlogTag(tag));
        post->setTags(tags);
        entries.prepend(post);
    }
    blog->setBlogEntries(entries);
    return page;
}

QMPagePtr makeWeatherPage(MyDocument &document)
{
    auto link = std::make_shared<QMFarpagePlugin>();
    link->urlTextDidChange(QStringLiteral("https://weather.example.org/coast?place=harbour&days=3"));
    // A page of its own that sends the visitor on, so every theme's links reach it.
    link->setAlwaysCreateRedirectPage(true);
    return makePage(document, link, "weather", QStringLiteral("Coast weather"));
}

// The form of a new contact page, in the words of the plug-in's English strings.
QMPagePtr makeContactPage(MyDocument &document)
{
    auto contact = std::make_shared<QMMailwellPlugin>();
    contact->updateForm([](QMMailwellForm &form) {
        form.sendTo = QStringLiteral("walks@harbour-lights.example");
        form.headerText = platform::AttributedString(QStringLiteral("Please fill in the form below to contact us."));
        form.footerText = platform::AttributedString();
        form.sentMessageText = platform::AttributedString(QStringLiteral("Thank you. Your message has been sent."));
        form.submitTitle = QStringLiteral("Send");
        form.resetTitle = QStringLiteral("Clear");
        form.requiredSymbol = QStringLiteral("*");
        form.requiredMessage = QStringLiteral("Fields marked * are required.");
        form.errorMessage = QStringLiteral("There was an error sending your message.");
        const std::pair<const char *, QMMailwellFieldType> labels[] = {
            {"Your Name:", QMMailwellTextField}, {"Your E-mail:", QMMailwellTextField},
            {"Subject:", QMMailwellTextField}, {"Message:", QMMailwellTextArea}};
        form.fields.clear();
        for (const auto &[label, type] : labels) {
            QMMailwellField field;
            field.label = QString::fromLatin1(label);
            field.type = type;
            field.required = true;
            form.fields.append(field);
        }
    });
    return makePage(document, contact, "contact", QStringLiteral("Contact"));
}

// A small lighthouse on a sea-blue square.
QByteArray logoPNG()
{
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor(0x1f, 0x4e, 0x79));
    QPainter painter(&image);
    painter.fillRect(QRect(20, 12, 8, 28), QColor(0xf4, 0xf1, 0xe8));
    painter.fillRect(QRect(20, 20, 8, 5), QColor(0xc0, 0x39, 0x2b));
    painter.fillRect(QRect(18, 8, 12, 5), QColor(0xf5, 0xc5, 0x42));
    painter.fillRect(QRect(0, 40, 48, 8), QColor(0x2e, 0x86, 0xab));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <example.qmsw>\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString clip = QFileInfo(path).absolutePath() + QStringLiteral("/Harbour.mov");
    if (const QString failure = movieclip::encode(clip, 320, 240); !failure.isEmpty()) {
        std::fprintf(stderr, "clip failed: %s\n", qPrintable(failure));
        return 1;
    }

    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    document.setTheme(std::make_shared<ExampleTheme>());
    document.setSiteTitle(QStringLiteral("Harbour Lights"));
    document.setUseSiteTitle(true);
    document.model().setSiteSlogan(QStringLiteral("Walking the coast since 2006"));
    document.setUseSiteSlogan(true);
    document.setSiteCopyright(QStringLiteral("© Harbour Lights walking club"));
    document.setUseSiteCopyright(true);
    document.model().setSiteEmail(QStringLiteral("walks@harbour-lights.example"));
    document.model().setSiteContactText(QStringLiteral("Write to us"));
    document.model().setAddCopyrightMailto(true);
    document.model().setObfuscateSiteEmailAddress(true);
    document.setSiteLogoData(logoPNG());
    document.model().setSiteLogoFilename(QStringLiteral("harbour-lights.png"));
    document.model().setUseSiteLogo(true);
    document.model().setGuid(QStringLiteral("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B"));

    QList<QMPagePtr> topLevel;
    for (const ExamplePage &example : kTextPages) {
        QMPagePtr page = makeTextPage(document, example);
        if (example.level == 0)
            topLevel.append(page);
        else
            topLevel.last()->addChild(page);
        // The walks gain their map and films below the lighthouse loop.
        if (QLatin1String(example.uniqueID) == QLatin1String("lighthouse")) {
            topLevel.last()->addChild(makeMapPage(document));
            QMPagePtr films = makeFilmsPage(document, clip);
            if (!films) {
                std::fprintf(stderr, "the clip could not be added to the album\n");
                return 1;
            }
            topLevel.last()->addChild(films);
        }
    }
    QMPagePtr news = makeNewsPage(document);
    if (!news) {
        std::fprintf(stderr, "the blog's bundle could not be read\n");
        return 1;
    }
    topLevel.append(news);
    topLevel.append(makeWeatherPage(document));
    topLevel.append(makeContactPage(document));
    document.tree()->set_pages(topLevel);
    document.setIndex(topLevel.first().get());
    for (const QMPagePtr &page : document.allPages())
        page->attributes()->setEncoding(QStringLiteral("Unicode (UTF-8)"));
    document.defaultPageAttributes()->setEncoding(QStringLiteral("Unicode (UTF-8)"));

    // Saved twice: the album refers to its clip relative to the document once the
    // document is there.
    platform::Error error;
    for (int i = 0; i < 2; ++i) {
        if (!document.saveToPath(path, &error)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error.toString().simplified()));
            return 1;
        }
    }
    return 0;
}
