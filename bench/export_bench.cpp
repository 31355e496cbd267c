// Exports generated sites of 1,000 pages (20 sections of 50) and 10,000 pages
// (100 of 100) with the built-in theme, each page about 2 KB of styled text and
// one image, and prints wall time, pages per second, peak memory, the files and
// bytes written and the average size of a page's HTML file.
//
// Every page carries the menu, and the larger site's menus are longer (100
// sections and 100 siblings against 20 and 50), so its pages come out bigger.
// To compare like with like, the 1,000-page site's text is padded until its
// pages are as large on average as the 10,000-page site's: the larger site is
// exported first, then the smaller one once unpadded to measure the gap.
//
// Each site is exported from one document on one render thread and on one per
// core, in a few rounds of which the fastest counts, and each round's two trees
// are compared file by file.
//
// It also writes the same pages (same text and picture per page, same sections)
// as a Hugo site and, when `hugo` is on the PATH, builds it with its default
// parallelism and prints both wall times and their ratio.
//
// Usage: export_bench [--rounds N] [--drop-log] [work folder]  (default: a fresh folder under /tmp)
//   --rounds N  runs each export (and Hugo) N times and keeps the fastest (default 3)
//   --drop-log  discards the exporter's log lines instead of writing them to stderr

#include "QMAbstractPlugin.h"
#include "QMDocument.h"
#include "QMExportTheme.h"
#include "QMExporter.h"
#include "QMManifestGenerator.h"
#include "QMPage.h"
#include "QMSiteSnapshot.h"

#include "PeakMemory.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include "TestPaths.h"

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

// About 2 KB of text plus `padding` bytes, whole paragraphs at a time.
QString paragraphText(int page, int padding)
{
    QString text;
    for (int i = 0; text.size() < 2000 + padding; ++i)
        text += QStringLiteral("<p><span style=\"font-weight: bold;\">Section %1.%2</span> Ferns and mosses grow "
                               "best in <em>indirect light</em> and keep their colour through the winter.</p>\n")
                    .arg(page)
                    .arg(i);
    return text;
}

// Pages are numbered in tree order: each section page, then its children.
struct Shape {
    int sections = 0;
    int perSection = 0;
    int pages() const { return sections * perSection; }
};

// One file per page, named after the page's number.
bool isPageFile(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^page\\d+\\.html$"));
    return pattern.match(name).hasMatch();
}

struct Tree {
    QMap<QString, QByteArray> raw;     // relative path -> digest of the contents
    QMap<QString, QByteArray> masked;  // the same with manifests' creation dates masked
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 pageFiles = 0;
    qint64 pageBytes = 0;
    double averagePage() const { return pageFiles ? double(pageBytes) / double(pageFiles) : 0; }
};

QByteArray maskCreationDates(QByteArray bytes)
{
    static const QRegularExpression date(QStringLiteral("<key>%1</key>\\s*<date>[^<]*</date>")
                                             .arg(QMManifestKeys::kCreationDate));
    return QString::fromUtf8(bytes).replace(date, QStringLiteral("<key>CreationDate</key><date/>")).toUtf8();
}

Tree readTree(const QString &folder, bool digests)
{
    Tree tree;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++tree.files;
        tree.bytes += it.fileInfo().size();
        if (isPageFile(it.fileName())) {
            ++tree.pageFiles;
            tree.pageBytes += it.fileInfo().size();
        }
        if (!digests)
            continue;
        QFile file(it.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(it.filePath()));
            continue;
        }
        const QByteArray bytes = file.readAll();
        const QString path = root.relativeFilePath(it.filePath());
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        tree.raw.insert(path, digest);
        tree.masked.insert(path, it.fileName() == QMManifestKeys::kFileName
                                     ? QCryptographicHash::hash(maskCreationDates(bytes), QCryptographicHash::Sha256)
                                     : digest);
    }
    return tree;
}

QByteArray treeDigest(const QMap<QString, QByteArray> &files)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        hash.addData(it.key().toUtf8());
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(it.value());
    }
    return hash.result().toHex().left(16);
}

QByteArray excerpt(const QByteArray &bytes, qsizetype at)
{
    const qsizetype from = std::max<qsizetype>(0, at - 20);
    QByteArray text = bytes.mid(from, 60);
    text.replace('\n', "\\n");
    return text;
}

// "identical", or the first path that is missing on one side or whose contents differ.
QString firstDifference(const Tree &a, const QString &aFolder, const Tree &b, const QString &bFolder,
                        const QMap<QString, QByteArray> Tree::*digests)
{
    const QMap<QString, QByteArray> &left = a.*digests, &right = b.*digests;
    auto l = left.cbegin(), r = right.cbegin();
    while (l != left.cend() || r != right.cend()) {
        if (r == right.cend() || (l != left.cend() && l.key() < r.key()))
            return QStringLiteral("only in the one-thread tree: %1").arg(l.key());
        if (l == left.cend() || r.key() < l.key())
            return QStringLiteral("only in the all-cores tree: %1").arg(r.key());
        if (l.value() != r.value()) {
            QFile lf(aFolder + '/' + l.key()), rf(bFolder + '/' + r.key());
            lf.open(QIODevice::ReadOnly);
            rf.open(QIODevice::ReadOnly);
            QByteArray lb = lf.readAll(), rb = rf.readAll();
            // Show where the masked contents part, not where the dates do.
            if (digests == &Tree::masked && QFileInfo(l.key()).fileName() == QMManifestKeys::kFileName) {
                lb = maskCreationDates(lb);
                rb = maskCreationDates(rb);
            }
            qsizetype at = 0;
            while (at < lb.size() && at < rb.size() && lb[at] == rb[at])
                ++at;
            return QStringLiteral("%1 differs at byte %2: \"%3\" against \"%4\"")
                .arg(l.key())
                .arg(at)
                .arg(QString::fromUtf8(excerpt(lb, at)), QString::fromUtf8(excerpt(rb, at)));
        }
        ++l;
        ++r;
    }
    return QStringLiteral("identical");
}

// The site's document: every page gets the same picture and its own text.
std::unique_ptr<QMDocument> makeDocument(const Shape &shape, int padding, const QString &image)
{
    auto document = std::make_unique<QMDocument>();
    document->model().setLoadingDocument(true);
    QMTheme theme(QStringLiteral(QM_SOURCE_DIR "/Resources/Themes/Plain.qmtheme"));
    document->setTheme(QMExportTheme::fromTheme(theme));
    document->model().setSiteTitle(QStringLiteral("Bench"));
    document->model().setUseSiteTitle(true);
    int number = 0;
    auto makePage = [&](QMPage *parent) {
        auto plugin = std::make_shared<BenchPagePlugin>();
        plugin->setUniqueID(QStringLiteral("page%1").arg(number));
        plugin->text = paragraphText(number, padding);
        plugin->image = image;
        QMPagePtr page = QMPage::withPlugin(plugin, document.get());
        page->setTitle(QStringLiteral("Page %1").arg(number));
        page->attributes()->setFilename(QStringLiteral("page%1.html").arg(number));
        page->attributes()->setFoldername(QStringLiteral("p%1").arg(number));
        ++number;
        if (parent)
            parent->addChild(page);
        else
            document->tree()->addPage(page, nullptr);
        return page;
    };
    for (int s = 0; s < shape.sections; ++s) {
        QMPagePtr section = makePage(nullptr);
        if (s == 0)
            document->setIndex(section.get());
        for (int p = 1; p < shape.perSection; ++p)
            makePage(section.get());
    }
    return document;
}

struct Run {
    QString folder;
    double seconds = 0;
    long peakKiB = 0;
    Tree tree;
};

// Earlier runs' files still being written back would slow the next run: each
// timed run starts with nothing left to write.
void settleDisk()
{
    ::sync();
}

Run exportSite(QMDocument &document, const QString &target, int threads, bool digests)
{
    settleDisk();
    resetPeakMemory();
    Run run;
    run.folder = target;
    QElapsedTimer timer;
    timer.start();
    QMExporter exporter(&document);
    exporter.setRenderThreads(threads);
    // The window would store each page's code on its page; the benchmark drops it.
    exporter.setPageResultHandler([](QMPageExportResult &&) {});
    if (!exporter.exportSite(document.makeSnapshot(), {}, target, QStringLiteral("export")))
        std::fprintf(stderr, "export failed\n");
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.peakKiB = peakMemoryKiB();
    run.tree = readTree(target, digests);
    return run;
}

void printRun(const char *label, const Run &run, int pages)
{
    std::printf("  %-10s %8.2f s  %7.0f pages/s  peak %6ld MiB  %6lld files  %8.1f MiB  average page %6.0f bytes\n",
                label, run.seconds, pages / run.seconds, run.peakKiB / 1024, static_cast<long long>(run.tree.files),
                double(run.tree.bytes) / 1048576.0, run.tree.averagePage());
    if (run.tree.pageFiles != pages)
        std::printf("  (%lld page files found for %d pages)\n", static_cast<long long>(run.tree.pageFiles), pages);
    std::fflush(stdout);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Each page is a bundle holding its own copy of the picture, as each exported
// page carries one; the layout has the same menus: the sections, and the pages
// of the open section.
void writeHugoSite(const QString &folder, const Shape &shape, int padding, const QString &image)
{
    QDir().mkpath(folder + "/layouts/_default");
    writeFile(folder + "/hugo.toml", "baseURL = 'http://example.org/'\ntitle = 'Bench'\ndisableKinds = ['taxonomy', "
                                     "'term', 'RSS', 'sitemap']\n"
                                     "[markup.goldmark.renderer]\nunsafe = true\n");
    const QByteArray layout =
        "<!DOCTYPE html><html><head><title>{{ .Title }}</title></head><body>"
        "<ul>{{ range .Site.Sections }}<li><a href=\"{{ .RelPermalink }}\">{{ .Title }}</a></li>{{ end }}</ul>"
        "{{ with .CurrentSection }}{{ if not .IsHome }}<ul>{{ range .Pages }}"
        "<li><a href=\"{{ .RelPermalink }}\">{{ .Title }}</a></li>{{ end }}</ul>{{ end }}{{ end }}"
        "{{ .Content }}</body></html>\n";
    writeFile(folder + "/layouts/_default/single.html", layout);
    writeFile(folder + "/layouts/_default/list.html", layout);
    writeFile(folder + "/layouts/index.html", layout);
    auto writePage = [&](const QString &bundle, const QString &file, int number) {
        QDir().mkpath(bundle);
        // QFile::copy syncs each copy to disk; ten thousand syncs only slow the setup.
        std::error_code error;
        std::filesystem::copy_file(image.toStdString(), (bundle + "/picture.jpg").toStdString(), error);
        if (error)
            std::fprintf(stderr, "cannot copy the picture into %s\n", qPrintable(bundle));
        writeFile(bundle + '/' + file, (QStringLiteral("---\ntitle: Page %1\n---\n![Picture](picture.jpg)\n\n").arg(number)
                                        + paragraphText(number, padding))
                                           .toUtf8());
    };
    int number = 0;
    for (int s = 0; s < shape.sections; ++s) {
        const QString section = QStringLiteral("%1/content/section%2").arg(folder).arg(s);
        writePage(section, QStringLiteral("_index.md"), number++);
        for (int p = 1; p < shape.perSection; ++p, ++number)
            writePage(QStringLiteral("%1/page%2").arg(section).arg(number), QStringLiteral("index.md"), number);
    }
}

double runHugo(const QString &folder)
{
    const QString hugo = QStandardPaths::findExecutable(QStringLiteral("hugo"));
    if (hugo.isEmpty())
        return -1;
    settleDisk();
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

struct SizeResult {
    Run single, all;  // the fastest of the rounds, with the highest peak
    double hugo = -1;
};

// The second run's time counts if it is faster; the peak is the highest seen.
void keepFastest(Run &best, Run &&run, bool first)
{
    const long peak = first ? run.peakKiB : std::max(best.peakKiB, run.peakKiB);
    if (first || run.seconds < best.seconds)
        best = std::move(run);
    best.peakKiB = peak;
}

// "identical", "identical apart from …" (creation dates are masked only when
// they are all that differs) or the first difference; rank says which.
QString compareTrees(const Run &single, const Run &all, int *rank)
{
    QString verdict = firstDifference(single.tree, single.folder, all.tree, all.folder, &Tree::raw);
    *rank = 0;
    if (verdict == QLatin1String("identical"))
        return verdict;
    verdict = firstDifference(single.tree, single.folder, all.tree, all.folder, &Tree::masked);
    *rank = verdict == QLatin1String("identical") ? 1 : 2;
    return *rank == 1 ? QStringLiteral("identical apart from the manifests' CreationDate") : verdict;
}

SizeResult benchSize(const QString &work, const Shape &shape, int padding, const QString &image, int rounds)
{
    const int pages = shape.pages();
    std::printf("%d pages (%d sections of %d), %s, best of %d\n", pages, shape.sections, shape.perSection,
                padding ? qPrintable(QStringLiteral("text padded by %1 bytes a page").arg(padding)) : "text unpadded",
                rounds);
    SizeResult result;
    QString verdict, digests;
    int worst = -1;
    {
        // One document for every run: its identifier is written into the manifests.
        const std::unique_ptr<QMDocument> document = makeDocument(shape, padding, image);
        for (int round = 0; round < rounds; ++round) {
            const QString base = QStringLiteral("%1/site-%2-%3").arg(work).arg(pages).arg(round);
            Run single = exportSite(*document, base + "-1", 1, true);
            Run all = exportSite(*document, base + "-all", 0, true);
            int rank = 0;
            const QString found = compareTrees(single, all, &rank);
            if (rank > worst) {
                worst = rank;
                verdict = rounds > 1 ? QStringLiteral("%1 (round %2)").arg(found).arg(round + 1) : found;
                digests = QStringLiteral("%1 against %2")
                              .arg(QString::fromLatin1(treeDigest(single.tree.raw)),
                                   QString::fromLatin1(treeDigest(all.tree.raw)));
            }
            // The trees are not needed any more; the next runs need the room, and
            // the digests would count in their peak memory.
            for (Run *run : {&single, &all}) {
                QDir(run->folder).removeRecursively();
                run->tree.raw.clear();
                run->tree.masked.clear();
            }
            keepFastest(result.single, std::move(single), round == 0);
            keepFastest(result.all, std::move(all), round == 0);
        }
    }
    printRun("1 thread", result.single, pages);
    printRun(qPrintable(QStringLiteral("%1 threads").arg(QThread::idealThreadCount())), result.all, pages);
    std::printf("  speed-up %.2f\n", result.single.seconds / result.all.seconds);
    std::printf("  trees (digest %s): %s\n", qPrintable(digests), qPrintable(verdict));
    std::fflush(stdout);

    const QString hugoSite = QStringLiteral("%1/hugo-%2").arg(work).arg(pages);
    writeHugoSite(hugoSite, shape, padding, image);
    for (int round = 0; round < rounds; ++round) {
        QDir(hugoSite + "/public").removeRecursively();
        const double seconds = runHugo(hugoSite);
        if (round == 0 || seconds < result.hugo)
            result.hugo = seconds;
    }
    if (result.hugo < 0) {
        std::printf("  hugo not installed; its input is in %s\n", qPrintable(hugoSite));
        return result;
    }
    const Tree hugoTree = readTree(hugoSite + "/public", false);
    std::printf("  hugo       %8.2f s  ours/hugo %.2f (all cores)  %lld files  %.1f MiB\n", result.hugo,
                result.all.seconds / result.hugo, static_cast<long long>(hugoTree.files),
                double(hugoTree.bytes) / 1048576.0);
    std::fflush(stdout);
    QDir(hugoSite).removeRecursively();
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    QStringList args = app.arguments().mid(1);
    if (args.removeAll(QStringLiteral("--drop-log")))
        platform::setLogSink([](const QString &) {});
    // On a shared machine one run says little: each export is run this many times
    // and the fastest counts.
    int rounds = 3;
    if (const qsizetype at = args.indexOf(QStringLiteral("--rounds")); at >= 0 && at + 1 < args.size()) {
        rounds = std::max(1, args.at(at + 1).toInt());
        args.remove(at, 2);
    }
    QTemporaryDir temporary;
    const QString work = args.isEmpty() ? temporary.path() : args.first();
    QDir().mkpath(work);
    const QString image = work + QStringLiteral("/picture.jpg");
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    picture.save(image, "JPEG", 75);

    const Shape small{20, 50}, large{100, 100};
    const SizeResult big = benchSize(work, large, 0, image, rounds);

    // The gap between the sites' average pages, measured on the unpadded smaller site.
    Run unpadded;
    {
        const std::unique_ptr<QMDocument> document = makeDocument(small, 0, image);
        unpadded = exportSite(*document, work + QStringLiteral("/site-unpadded"), 0, false);
        QDir(unpadded.folder).removeRecursively();
    }
    const int padding = std::max(0, int(big.all.tree.averagePage() - unpadded.tree.averagePage() + 0.5));
    std::printf("unpadded %d-page site: average page %.0f bytes against %.0f\n", small.pages(),
                unpadded.tree.averagePage(), big.all.tree.averagePage());
    const SizeResult little = benchSize(work, small, padding, image, rounds);

    std::printf("average page: %.0f bytes at %d pages, %.0f bytes at %d pages\n", little.all.tree.averagePage(),
                small.pages(), big.all.tree.averagePage(), large.pages());
    const struct {
        const char *label;
        const Run &small, &large;
    } pairs[] = {{"1 thread ", little.single, big.single}, {"all cores", little.all, big.all}};
    for (const auto &pair : pairs)
        std::printf("%s: 10,000 pages took %.2f times as long as 1,000 (linear: 10); per byte written %.2f times "
                    "(linear: 1)\n",
                    pair.label, pair.large.seconds / pair.small.seconds,
                    (pair.large.seconds / double(pair.large.tree.bytes)) / (pair.small.seconds / double(pair.small.tree.bytes)));
    return 0;
}

#include "export_bench.moc"
