// Writes the example site that the run command opens: a few styled text pages
// two levels deep on the built-in theme "Plain". The pages are stored in the
// styled text page's own format, so they open as that page type once it is
// installed (until then they are kept as placeholders).
//
//   qm-child-make_example <path of the new .qmsw package>

#include "MyDocument.h"
#include "QMPluginPlaceholder.h"
#include "QMStyledText.h"

#include "Platform/AlertPresenter.h"
#include "Platform/AttributedString.h"

#include <QCoreApplication>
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
    const char *text;
    int level;
};

const ExamplePage kPages[] = {
    {"Home", "home", "Welcome to the Harbour Lights walking club. We walk the coast every Sunday morning.", 0},
    {"About us", "about", "The club was founded by a few neighbours who liked the sea air.", 0},
    {"Our history", "history", "Twenty years of walks, from the old pier to the lighthouse.", 1},
    {"The team", "team", "Volunteers plan the routes, bring the tea and count everyone back in.", 1},
    {"Walks", "walks", "Every walk starts at the harbour steps at nine o'clock.", 0},
    {"Lighthouse loop", "lighthouse", "Six miles along the cliffs and back by the beach at low tide.", 1},
    {"Contact", "contact", "Write to us at the address below; we answer within a week.", 0},
};

// A page in the styled text page's stored form.
QMPagePtr makePage(MyDocument &document, const ExamplePage &example)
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

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <example.qmsw>\n", argv[0]);
        return 2;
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
    document.model().setGuid(QStringLiteral("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B"));

    QList<QMPagePtr> topLevel;
    for (const ExamplePage &example : kPages) {
        QMPagePtr page = makePage(document, example);
        if (example.level == 0)
            topLevel.append(page);
        else
            topLevel.last()->addChild(page);
    }
    document.tree()->set_pages(topLevel);
    document.setIndex(topLevel.first().get());

    platform::Error error;
    if (!document.saveToPath(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error.toString().simplified()));
        return 1;
    }
    return 0;
}
