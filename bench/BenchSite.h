#pragma once
// The benchmarks' synthetic site: pages in sections of ten (a top-level page with
// nine children), titled "Page number <n>", each with a plug-in whose data sandwich
// holds one styled-text file, as the styled text page keeps its text.

#include "MyDocument.h"
#include "QMAbstractPlugin.h"
#include "QMStyledText.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

inline const QString kBenchSitePageType = QStringLiteral("Quillmere Benchmark Page Data");

// Keeps its styled text in a backing file, as the styled text page does.
class BenchSitePlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<BenchSitePlugin>::shared(); }
    FHVavaruvoPtr vavaruvo() const override
    {
        auto sandwich = FHVavaruvo::vavaruvoWithType(kBenchSitePageType);
        sandwich->setVavaruvoFilling(
            FHVavaruvoFilling::vavaruvoFillingWithDictionary({{QStringLiteral("Version"), 1}},
                                                             {{QStringLiteral("Body.as"), bodyPath}}, {}),
            0);
        return sandwich;
    }
    static QMPluginPtr createWithVavaruvo(const FHVavaruvoPtr &vavaruvo)
    {
        auto plugin = std::make_shared<BenchSitePlugin>();
        plugin->bodyPath = vavaruvo->vavaruvoFillingForVersion(0)->files().value(QStringLiteral("Body.as"));
        return plugin;
    }
    // Once per process, before sites are made or read.
    static void registerClass()
    {
        QMPluginClassOf<BenchSitePlugin>::registerClass();
        FHVavaruvo::setFactoryClass(
            [](const FHVavaruvoPtr &vavaruvo) { return QVariant::fromValue(createWithVavaruvo(vavaruvo)); },
            kBenchSitePageType);
    }
    QString bodyPath;
};

// `count` pages into `document`'s tree, each page's text in `bodyPath`.
inline void makeBenchSitePages(MyDocument &document, int count, const QString &bodyPath)
{
    QList<QMPagePtr> top;
    for (int i = 0; i < count; ++i) {
        auto plugin = std::make_shared<BenchSitePlugin>();
        plugin->bodyPath = bodyPath;
        plugin->setUniqueID(QStringLiteral("page%1").arg(i));
        QMPagePtr page = QMPage::withPlugin(plugin, &document);
        page->setTitle(QStringLiteral("Page number %1").arg(i));
        // Every tenth page starts a section of nine children.
        if (i % 10 == 0 || top.isEmpty())
            top.append(page);
        else
            top.last()->addChild(page);
    }
    document.tree()->set_pages(top);
}

// About 2 KB of styled text, alternating plain and bold runs: every page's text.
inline QMStyledTextPtr makeBenchSiteBody()
{
    platform::AttributedString text;
    for (int i = 0; i < 20; ++i)
        text.append(platform::AttributedString(QStringLiteral("Some words of a paragraph, run %1. ").arg(i).repeated(3),
                                               i % 2 ? QVariantMap{{QStringLiteral("NSFont"), QStringLiteral("Bold")}}
                                                     : QVariantMap()));
    return QMStyledText::styledTextWithAttributedString(text);
}

// The site sizes given on the command line ("<bench> [pages...]"), else 1,000 and 10,000.
inline QList<int> benchSitePageCounts(int argc, char **argv)
{
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(std::max(1, std::atoi(argv[i])));
    if (counts.isEmpty())
        counts = {1000, 10000};
    return counts;
}
