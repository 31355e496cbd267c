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
// With --saved-document it measures the user's path instead, on the 10,000-page
// site made of styled text pages (four paragraphs of about 500 characters each)
// with the built-in theme and the plug-in bundles of the build: the site is
// exported from memory, saved as a document, then opened and exported in a fresh
// process (with a loading cache of its own, as on a first open). It prints the
// save, open and export times beside the in-memory export and Hugo on the same
// pages, the system calls per exported page (counted by strace, when installed,
// as those of an open and export less those of an open alone), and the floor: the
// exported tree's folders and files made with plain mkdir/open/write from one
// thread and read back.
//
// Usage: export_bench [--rounds N] [--drop-log] [--saved-document] [work folder]  (default: a fresh folder under /tmp)
//   --rounds N        runs each export (and Hugo) N times and keeps the fastest (default 3)
//   --drop-log        discards the exporter's log lines instead of writing them to stderr
//   --saved-document  measures the saved document's open and export (see above)

#include "MyDocument.h"
#include "QMAbstractPlugin.h"
#include "QMDocument.h"
#include "QMExportTheme.h"
#include "QMManifestGenerator.h"
#include "QMPage.h"
#include "QMStyledText.h"
#include "QMThemeInstaller.h"
#include "QMThemeManager.h"

#include "BenchExport.h"
#include "FileFloor.h"
#include "Hugo.h"

#include "Platform/AlertPresenter.h"
#include "Platform/AttributedString.h"
#include "Platform/Files.h"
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
#include <QTextStream>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <optional>
#include <sys/resource.h>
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
    const TimedExport timed = timedExport(document, target, threads);
    Run run;
    run.folder = target;
    run.seconds = timed.seconds;
    run.peakKiB = timed.peakKiB;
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

// Each page is a bundle holding its own copy of the picture (when there is one),
// as each exported page carries one; the layout has the same menus: the sections,
// and the pages of the open section. `body` gives each page's text by number.
void writeHugoSite(const QString &folder, const Shape &shape, const QString &image,
                   const std::function<QString(int)> &body)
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
        QString front = QStringLiteral("---\ntitle: Page %1\n---\n").arg(number);
        if (!image.isEmpty()) {
            // QFile::copy syncs each copy to disk; ten thousand syncs only slow the setup.
            std::error_code error;
            std::filesystem::copy_file(image.toStdString(), (bundle + "/picture.jpg").toStdString(), error);
            if (error)
                std::fprintf(stderr, "cannot copy the picture into %s\n", qPrintable(bundle));
            front += QStringLiteral("![Picture](picture.jpg)\n\n");
        }
        writeFile(bundle + '/' + file, (front + body(number)).toUtf8());
    };
    int number = 0;
    for (int s = 0; s < shape.sections; ++s) {
        const QString section = QStringLiteral("%1/content/section%2").arg(folder).arg(s);
        writePage(section, QStringLiteral("_index.md"), number++);
        for (int p = 1; p < shape.perSection; ++p, ++number)
            writePage(QStringLiteral("%1/page%2").arg(section).arg(number), QStringLiteral("index.md"), number);
    }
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
    writeHugoSite(hugoSite, shape, image, [padding](int number) { return paragraphText(number, padding); });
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


// ---- The saved document --------------------------------------------------------

const QString kStyledPageType = QStringLiteral("Quillmere Styled Text Page Data");

// The built-in themes and the plug-in bundles of the build, installed as the
// program installs its own at launch.
void installBundles()
{
    QMThemeInstaller::SearchPaths paths = QMThemeInstaller::SearchPaths::standard();
    paths.builtInPlugins = QStringLiteral(QM_PLUGINS_DIR);
    paths.scanUserFolder = false;
    QMThemeInstaller::installAllObjects(paths);
    QMSiteThemes::setThemeLookup(
        QMExportTheme::lookupOver([](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));
}

// Four paragraphs of about 500 characters, a few words of each in bold.
platform::AttributedString styledText(int page)
{
    const QVariantMap bold{{QStringLiteral("NSFont"), QStringLiteral("Bold")}};
    platform::AttributedString text;
    for (int paragraph = 0; paragraph < 4; ++paragraph) {
        text.append(platform::AttributedString(QStringLiteral("Page %1, part %2. ").arg(page).arg(paragraph + 1), bold));
        QString words;
        while (words.size() < 480)
            words += QStringLiteral("Ferns and mosses grow best in indirect light and keep their colour through the winter. ");
        text.append(platform::AttributedString(words + QStringLiteral("\n")));
    }
    return text;
}

// The same paragraphs as the exported page shows them, for Hugo.
QString styledTextHTML(int page)
{
    QString html;
    for (const QString &paragraph : styledText(page).string().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        html += QStringLiteral("<p>%1</p>\n").arg(paragraph.toHtmlEscaped());
    return html;
}

// A styled text page as the page type stores it, made through its own factory
// over a body file in `bodies`.
QMPluginPtr makeStyledPage(int number, const QString &bodies)
{
    const QString body = QStringLiteral("%1/%2.as").arg(bodies).arg(number);
    platform::Error error;
    if (!QMStyledText::styledTextWithAttributedString(styledText(number))->freezeToPath(body, false, &error))
        return nullptr;
    auto data = FHVavaruvo::vavaruvoWithType(kStyledPageType);
    data->setVavaruvoFilling(FHVavaruvoFilling::vavaruvoFillingWithDictionary(
                                 {{QStringLiteral("EnforceWebSafeFonts"), true}}, {{QStringLiteral("Body.as"), body}}, {}),
                             0);
    const QVariant made = FHVavaruvo::createWithVavaruvo(data);
    return made.metaType() == QMetaType::fromType<QMPluginPtr>() ? made.value<QMPluginPtr>() : nullptr;
}

// The site of styled text pages, numbered and named as the in-memory site's.
std::unique_ptr<MyDocument> makeSavedSite(const Shape &shape, const QString &bodies)
{
    QDir().mkpath(bodies);
    auto document = std::make_unique<MyDocument>();
    document->setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    const QMTheme *theme = QMThemeManager::themeForName(QStringLiteral("Plain"));
    if (!theme)
        return nullptr;
    document->setTheme(QMExportTheme::fromTheme(*theme));
    document->setSiteTitle(QStringLiteral("Bench"));
    document->setUseSiteTitle(true);
    QList<QMPagePtr> top;
    for (int number = 0; number < shape.pages(); ++number) {
        const QMPluginPtr plugin = makeStyledPage(number, bodies);
        if (!plugin)
            return nullptr;
        plugin->setUniqueID(QStringLiteral("page%1").arg(number));
        QMPagePtr page = QMPage::withPlugin(plugin, document.get());
        page->setTitle(QStringLiteral("Page %1").arg(number));
        page->attributes()->setFilename(QStringLiteral("page%1.html").arg(number));
        page->attributes()->setFoldername(QStringLiteral("p%1").arg(number));
        if (number % shape.perSection == 0)
            top.append(page);
        else
            top.last()->addChild(page);
    }
    document->tree()->set_pages(top);
    document->setIndex(top.first().get());
    return document;
}

// Processor time of the whole process (all threads), in seconds: on a busy
// machine the steadier measure.
double cpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child's side: opens the document and, unless `openOnly`, exports it to
// `target`; prints "open <seconds> export <seconds> cpu <open's> <export's>".
int openAndExport(const QString &path, const QString &target, bool openOnly)
{
    installBundles();
    QElapsedTimer timer;
    timer.start();
    double cpu = cpuSeconds();
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    platform::Error error;
    if (!document.readFromPath(path, &error)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(error.toString()));
        return 1;
    }
    const double open = double(timer.nsecsElapsed()) / 1e9;
    const double openCpu = cpuSeconds() - cpu;
    double exported = 0;
    cpu = cpuSeconds();
    if (!openOnly) {
        timer.start();
        const bool done = exportWholeSite(document, target);
        exported = double(timer.nsecsElapsed()) / 1e9;
        if (!done) {
            std::fprintf(stderr, "export failed\n");
            return 1;
        }
    }
    std::printf("open %.6f export %.6f cpu %.6f %.6f\n", open, exported, openCpu, cpuSeconds() - cpu);
    return 0;
}

struct ChildRun {
    double open = -1;
    double exported = -1;
    double openCpu = 0;
    double exportCpu = 0;
};

// Runs this program's child side in a fresh process with a loading cache of its
// own; `wrapper` (strace) goes in front when given.
ChildRun runChild(const QString &work, const QString &document, const QString &target, bool openOnly,
                  const QStringList &wrapper = {})
{
    static int count = 0;
    settleDisk();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("%1/cache-%2").arg(work).arg(++count));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments = wrapper;
    arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--drop-log")
              << (openOnly ? QStringLiteral("--open-only") : QStringLiteral("--open-and-export")) << document << target;
    process.start(arguments.takeFirst(), arguments);
    process.waitForFinished(-1);
    ChildRun run;
    const QStringList words = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char(' '));
    if (process.exitCode() != 0 || words.size() < 7) {
        std::fprintf(stderr, "the child's open and export failed\n");
        return run;
    }
    run.open = words.at(1).toDouble();
    run.exported = words.at(3).toDouble();
    run.openCpu = words.at(5).toDouble();
    run.exportCpu = words.at(6).toDouble();
    return run;
}

struct SystemCalls {
    QMap<QString, qint64> calls, errors;
    qint64 total() const { return std::accumulate(calls.cbegin(), calls.cend(), qint64(0)); }
    qint64 failing() const { return std::accumulate(errors.cbegin(), errors.cend(), qint64(0)); }
};

// strace -c's table: "% time seconds usecs/call calls [errors] syscall".
SystemCalls readStraceSummary(const QString &path)
{
    SystemCalls counted;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return counted;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().simplified().split(QLatin1Char(' '));
        bool numeric = false;
        fields.value(0).toDouble(&numeric);
        if (!numeric || fields.size() < 5 || fields.last() == QLatin1String("total"))
            continue;
        counted.calls[fields.last()] += fields.at(3).toLongLong();
        if (fields.size() >= 6)
            counted.errors[fields.last()] += fields.at(4).toLongLong();
    }
    return counted;
}

// The system calls of an open and export less those of an open alone.
std::optional<SystemCalls> countExportCalls(const QString &work, const QString &document)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        return std::nullopt;
    SystemCalls counts[2];
    for (int exporting = 0; exporting < 2; ++exporting) {
        const QString summary = QStringLiteral("%1/strace-%2.txt").arg(work).arg(exporting);
        const QString target = work + QStringLiteral("/site-counted");
        const ChildRun run = runChild(work, document, target, !exporting,
                                      {strace, QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-o"), summary});
        QDir(target).removeRecursively();
        if (run.open < 0)
            return std::nullopt;
        counts[exporting] = readStraceSummary(summary);
    }
    SystemCalls difference = counts[1];
    for (auto it = counts[0].calls.cbegin(); it != counts[0].calls.cend(); ++it)
        difference.calls[it.key()] -= it.value();
    for (auto it = counts[0].errors.cbegin(); it != counts[0].errors.cend(); ++it)
        difference.errors[it.key()] -= it.value();
    return difference;
}

double bestHugo(const QString &site, int rounds)
{
    double best = -1;
    for (int round = 0; round < rounds; ++round) {
        QDir(site + "/public").removeRecursively();
        const double seconds = runHugo(site);
        if (seconds >= 0 && (best < 0 || seconds < best))
            best = seconds;
    }
    return best;
}

int benchSavedDocument(const QString &work, const Shape &shape, int rounds)
{
    const int pages = shape.pages();
    std::printf("saved document: %d styled text pages (%d sections of %d), best of %d\n", pages, shape.sections,
                shape.perSection, rounds);
    std::fflush(stdout);
    installBundles();
    const QString path = work + QStringLiteral("/Bench.qmsw");
    Run memory;
    double save = 0;
    {
        const std::unique_ptr<MyDocument> document = makeSavedSite(shape, work + QStringLiteral("/bodies"));
        if (!document) {
            std::fprintf(stderr, "the styled text page or the theme \"Plain\" is not installed\n");
            return 1;
        }
        // The first round's tree is kept, to be compared with the one exported after the open.
        for (int round = 0; round < rounds; ++round) {
            const QString target = QStringLiteral("%1/memory-%2").arg(work).arg(round);
            Run run = exportSite(*document, target, 0, round == 0);
            if (round == 0) {
                memory = std::move(run);
                continue;
            }
            memory.seconds = std::min(memory.seconds, run.seconds);
            QDir(target).removeRecursively();
        }
        settleDisk();
        QElapsedTimer timer;
        timer.start();
        platform::Error error;
        if (!document->saveToPath(path, &error)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error.toString()));
            return 1;
        }
        save = double(timer.nsecsElapsed()) / 1e9;
        platform::DirectorySwap::waitForRemovals();
    }

    ChildRun best;
    int rank = 0;
    QString verdict;
    for (int round = 0; round < rounds; ++round) {
        const QString target = QStringLiteral("%1/opened-%2").arg(work).arg(round);
        const ChildRun run = runChild(work, path, target, false);
        if (run.open < 0)
            return 1;
        if (round == 0) {
            Run after;
            after.folder = target;
            after.tree = readTree(target, true);
            verdict = compareTrees(memory, after, &rank);
        }
        QDir(target).removeRecursively();
        if (round == 0 || run.open + run.exported < best.open + best.exported)
            best = run;
    }

    const QString hugoSite = work + QStringLiteral("/hugo-saved");
    writeHugoSite(hugoSite, shape, QString(), styledTextHTML);
    const double hugo = bestHugo(hugoSite, rounds);
    QDir(hugoSite).removeRecursively();

    const FloorShape floorShape = floorShapeOf(memory.folder);
    const FloorTimes floor = measureFloor(floorShape, work + QStringLiteral("/floor"));
    QDir(memory.folder).removeRecursively();
    const std::optional<SystemCalls> calls = countExportCalls(work, path);

    std::printf("  save (new)           %8.2f s\n", save);
    std::printf("  open                 %8.2f s  cpu %.2f s  (fresh process)\n", best.open, best.openCpu);
    std::printf("  export after open    %8.2f s  cpu %.2f s  in memory %.2f s  ratio %.2f\n", best.exported,
                best.exportCpu, memory.seconds, best.exported / memory.seconds);
    if (hugo >= 0)
        std::printf("  open + export        %8.2f s  hugo %.2f s  ratio %.2f\n", best.open + best.exported, hugo,
                    (best.open + best.exported) / hugo);
    else
        std::printf("  open + export        %8.2f s  (hugo not installed)\n", best.open + best.exported);
    std::printf("  trees (in memory against after open): %s\n", qPrintable(verdict));
    if (calls) {
        std::printf("  system calls         %8.1f a page, %.1f failing a page:", double(calls->total()) / pages,
                    double(calls->failing()) / pages);
        QList<std::pair<qint64, QString>> ranked;
        for (auto it = calls->calls.cbegin(); it != calls->calls.cend(); ++it)
            ranked.append({it.value(), it.key()});
        std::sort(ranked.rbegin(), ranked.rend());
        for (const auto &[count, name] : ranked.mid(0, 10)) {
            std::printf(" %s %.1f", qPrintable(name), double(count) / pages);
            if (const qint64 failing = calls->errors.value(name))
                std::printf(" (%.1f failing)", double(failing) / pages);
        }
        std::printf("\n");
    } else {
        std::printf("  system calls: strace not installed\n");
    }
    std::printf("  floor: %lld folders and %lld files (%.1f MiB) made with mkdir/open/write in %.2f s, read back in %.2f s\n",
                static_cast<long long>(floorShape.folders.size()), static_cast<long long>(floorShape.files.size()),
                double(floorShape.bytes) / 1048576.0, floor.create, floor.read);
    std::fflush(stdout);
    return 0;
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
    for (const QString &mode : {QStringLiteral("--open-and-export"), QStringLiteral("--open-only")})
        if (const qsizetype at = args.indexOf(mode); at >= 0 && at + 2 < args.size())
            return openAndExport(args.at(at + 1), args.at(at + 2), mode == QLatin1String("--open-only"));
    const bool saved = args.removeAll(QStringLiteral("--saved-document"));
    QTemporaryDir temporary;
    const QString work = args.isEmpty() ? temporary.path() : args.first();
    if (saved) {
        QDir().mkpath(work);
        return benchSavedDocument(work, Shape{100, 100}, rounds);
    }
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
