// Exports generated sites of 1,000 pages (20 sections of 50) and 10,000 pages
// (100 of 100) with the built-in theme, each page about 2 KB of styled text and
// one image, and prints wall time, pages per second, peak memory, and the files
// and bytes written; then the time per page at 10,000 against 1,000.
//
// It also writes the same pages as a Hugo site (content/ with one Markdown file
// per page and the same image, a minimal layout) and, when `hugo` is on the
// PATH, builds it and prints both wall times and their ratio.
//
// Usage: export_bench [work folder]  (default: a fresh folder under /tmp)

#include "QMAbstractPlugin.h"
#include "QMDocument.h"
#include "QMExportTheme.h"
#include "QMExporter.h"
#include "QMPage.h"
#include "QMSiteSnapshot.h"

#include "Platform/AlertPresenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

// About 2 KB of styled text as the styled-text converter writes it, and one image.
class BenchPagePlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<BenchPagePlugin>::shared(); }
    QVariant contentHTML(const QVariantMap &params) override
    {
        return QStringLiteral("<p><img src=\"%1/picture.jpg\" alt=\"Picture\" width=\"64\" height=\"48\" /></p>\n")
                   .arg(params.value(QStringLiteral("filesfoldername")).toString())
               + text;
    }
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &) override
    {
        return QVariantList{image};
    }
    QString text;
    QString image;
};

long peakMemoryKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QString paragraphText(int page)
{
    QString text;
    for (int i = 0; text.size() < 2000; ++i)
        text += QStringLiteral("<p><span style=\"font-weight: bold;\">Section %1.%2</span> Ferns and mosses grow "
                               "best in <em>indirect light</em> and keep their colour through the winter.</p>\n")
                    .arg(page)
                    .arg(i);
    return text;
}

struct Result {
    double seconds = 0;
    qint64 files = 0;
    qint64 bytes = 0;
};

void count(const QString &folder, Result &result)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++result.files;
        result.bytes += it.fileInfo().size();
    }
}

void writeHugoSite(const QString &folder, int sections, int perSection, const QString &image)
{
    QDir().mkpath(folder + "/layouts/_default");
    QDir().mkpath(folder + "/static");
    QFile::copy(image, folder + "/static/picture.jpg");
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    };
    write(folder + "/hugo.toml", "baseURL = 'http://example.org/'\ntitle = 'Bench'\ndisableKinds = ['taxonomy', "
                                 "'term', 'RSS', 'sitemap']\n");
    const QByteArray layout =
        "<!DOCTYPE html><html><head><title>{{ .Title }}</title></head><body>"
        "<ul>{{ range .Site.Sections }}<li><a href=\"{{ .RelPermalink }}\">{{ .Title }}</a></li>{{ end }}</ul>"
        "{{ .Content }}</body></html>\n";
    write(folder + "/layouts/_default/single.html", layout);
    write(folder + "/layouts/_default/list.html", layout);
    write(folder + "/layouts/index.html", layout);
    int page = 0;
    for (int s = 0; s < sections; ++s) {
        const QString section = QStringLiteral("%1/content/section%2").arg(folder).arg(s);
        QDir().mkpath(section);
        write(section + "/_index.md", QStringLiteral("---\ntitle: Section %1\n---\n").arg(s).toUtf8());
        for (int p = 1; p < perSection; ++p, ++page)
            write(QStringLiteral("%1/page%2.md").arg(section).arg(p),
                  (QStringLiteral("---\ntitle: Page %1\n---\n![Picture](/picture.jpg)\n\n").arg(page)
                   + paragraphText(page))
                      .toUtf8());
    }
}

Result exportSite(const QString &work, int sections, int perSection, const QString &image)
{
    QMDocument document;
    document.model().setLoadingDocument(true);
    QMTheme theme(QStringLiteral(QM_SOURCE_DIR "/Resources/Themes/Plain.qmtheme"));
    document.setTheme(QMExportTheme::fromTheme(theme));
    document.model().setSiteTitle(QStringLiteral("Bench"));
    document.model().setUseSiteTitle(true);
    int number = 0;
    auto makePage = [&](QMPage *parent) {
        auto plugin = std::make_shared<BenchPagePlugin>();
        plugin->setUniqueID(QStringLiteral("page%1").arg(number));
        plugin->text = paragraphText(number);
        plugin->image = image;
        QMPagePtr page = QMPage::withPlugin(plugin, &document);
        page->setTitle(QStringLiteral("Page %1").arg(number));
        page->attributes()->setFilename(QStringLiteral("page%1.html").arg(number));
        page->attributes()->setFoldername(QStringLiteral("p%1").arg(number));
        ++number;
        if (parent)
            parent->addChild(page);
        else
            document.tree()->addPage(page, nullptr);
        return page;
    };
    for (int s = 0; s < sections; ++s) {
        QMPagePtr section = makePage(nullptr);
        if (s == 0)
            document.setIndex(section.get());
        for (int p = 1; p < perSection; ++p)
            makePage(section.get());
    }
    const QString target = QStringLiteral("%1/site-%2").arg(work).arg(number);
    QElapsedTimer timer;
    timer.start();
    QMExporter exporter(&document);
    // The window would store each page's code on its page; the benchmark drops it.
    exporter.setPageResultHandler([](QMPageExportResult &&) {});
    if (!exporter.exportSite(document.makeSnapshot(), {}, target, QStringLiteral("export")))
        std::fprintf(stderr, "export failed\n");
    Result result;
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    count(target, result);
    std::printf("%6d pages: %8.2f s  %8.0f pages/s  peak %7ld MiB  %7lld files  %9.1f MiB\n", number, result.seconds,
                number / result.seconds, peakMemoryKiB() / 1024, static_cast<long long>(result.files),
                double(result.bytes) / 1048576.0);
    std::fflush(stdout);
    return result;
}

double runHugo(const QString &folder)
{
    const QString hugo = QStandardPaths::findExecutable(QStringLiteral("hugo"));
    if (hugo.isEmpty())
        return -1;
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(hugo, {QStringLiteral("--quiet"), QStringLiteral("-d"), folder + QStringLiteral("/public")});
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "hugo failed: %s\n", process.readAllStandardError().constData());
    return double(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    QTemporaryDir temporary;
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    QDir().mkpath(work);
    const QString image = work + QStringLiteral("/picture.jpg");
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    picture.save(image, "JPEG", 75);

    struct Size {
        int sections, perSection;
    };
    const Size sizes[] = {{20, 50}, {100, 100}};
    double perPage[2] = {0, 0};
    double perByte[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const Result ours = exportSite(work, sizes[i].sections, sizes[i].perSection, image);
        const int pages = sizes[i].sections * sizes[i].perSection;
        perPage[i] = ours.seconds / pages;
        perByte[i] = ours.seconds / double(ours.bytes);
        const QString hugoSite = QStringLiteral("%1/hugo-%2").arg(work).arg(pages);
        writeHugoSite(hugoSite, sizes[i].sections, sizes[i].perSection, image);
        const double hugo = runHugo(hugoSite);
        if (hugo < 0)
            std::printf("        hugo not installed; its input is in %s\n", qPrintable(hugoSite));
        else
            std::printf("        hugo %8.2f s  ours/hugo %.2f\n", hugo, ours.seconds / hugo);
    }
    std::printf("10,000 pages took %.2f times as long as 1,000 (linear: 10)\n", perPage[1] * 10000 / (perPage[0] * 1000));
    // Every page carries the menu, and the larger site's menus are longer (100 sections
    // and 100 siblings against 20 and 50), so its pages are bigger: time per byte
    // written tells whether the run itself stays linear.
    std::printf("per byte written, the 10,000-page run took %.2f times as long as the 1,000-page run (linear: 1)\n",
                perByte[1] / perByte[0]);
    return 0;
}

#include "export_bench.moc"
