// Saves and opens site documents with one blog page of 5,000 and 50,000 posts
// (about 1 KB of styled text each, one in ten with a summary, three categories
// and five tags each) and prints, per size, the time of a first save, an open and
// a save after editing one post, with the files and bytes of the document, the
// styled texts frozen by each save and peak memory. Then imports the same
// numbers of posts from a generated Movable Type export file (an extended body in
// one post in ten, comments in one in five) and prints the import time, entries
// per second and peak memory. Other sizes: give them as arguments; "--import"
// first measures the import alone.

#include "QMBlogMovableTypeImporter.h"
#include "QMBlogPlugin.h"

#include "MyDocument.h"
#include "QMPage.h"
#include "QMSiteTheme.h"

#include "PeakMemory.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Bundle.h"
#include "Platform/Files.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

struct Usage {
    qint64 files = 0;
    qint64 bytes = 0;
};

// Sums plain file sizes, not disk blocks, over the whole tree. Hidden files are included; folders
// themselves are not counted. A missing root gives zeros, since the iterator then finds nothing.
Usage usageOf(const QString &root)
{
    Usage usage;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++usage.files;
        usage.bytes += it.fileInfo().size();
    }
    return usage;
}

void report(int posts, const char *step, const QElapsedTimer &timer, const QString &path, qint64 frozen, bool ok)
{
    const Usage usage = usageOf(path);
    std::printf("%6d posts  %-22s %8.3f s  files %7lld  bytes %11lld  frozen %6lld  peak %8ld KiB%s\n", posts, step,
                double(timer.nsecsElapsed()) / 1e9, (long long)usage.files, (long long)usage.bytes, (long long)frozen,
                peakMemoryKiB(), ok ? "" : "  FAILED");
    // Flushes at once so that a finished step shows up in a pipe or log while a long next one is
    // still running.
    std::fflush(stdout);
    resetPeakMemory();
    // The caller starts its next timer only after this function returns, so the wait here is
    // charged to no step.
    platform::DirectorySwap::waitForRemovals();
}

std::shared_ptr<QMBlogPlugin> makeBlog(int count)
{
    auto blog = std::make_shared<QMBlogPlugin>();
    const QList<QMBlogCategoryPtr> categories = blog->categories();
    // About 1 KB: alternating plain and bold runs.
    platform::AttributedString body;
    for (int i = 0; i < 8; ++i)
        body.append(QStringLiteral("Words of a post's paragraph, run %1 of eight; ").arg(i).repeated(2),
                    i % 2 ? QVariantMap{{QStringLiteral("NSFont"), QStringLiteral("Bold")}} : QVariantMap());
    QList<QMBlogEntryPtr> posts;
    posts.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto post = QMBlogEntry::blogEntryWithBlogPlugin(blog.get());
        post->setID(blog->nextID());
        post->setTitle(QStringLiteral("Post %1").arg(i));
        post->setStatus(1);
        // One post an hour from noon on 1 January 2007: post 24 falls on noon of the 2nd, and
        // 50,000 posts span about 5.7 years.
        post->setDate(QDateTime(QDate(2007, 1, 1), QTime(12, 0)).addSecs(qint64(i) * 3600));
        post->setEntry(body);
        if (i % 10 == 0)
            post->setEntrySummaryString(QStringLiteral("The summary of post %1.").arg(i));
        QList<qint32> IDs;
        // Index 0 of the new blog's own categories is skipped and the rest are used in rotation.
        // With six categories, post 4 gets indexes 5, 1 and 2. At least two categories are needed,
        // or the modulus is zero, and at least four for the three to differ.
        for (int c = 0; c < 3; ++c)
            IDs.append(categories.at(1 + (i + c) % (categories.size() - 1))->categoryID());
        post->setCategoryIDs(IDs);
        QList<QMBlogTag> tags;
        // Five neighbouring tags from a pool of 50, so a post never repeats one: post 48 gets
        // tag48, tag49, tag0, tag1 and tag2.
        for (int t = 0; t < 5; ++t)
            tags.append(QMBlogTag(QStringLiteral("tag%1").arg((i + t) % 50)));
        post->setTags(tags);
        posts.append(post);
    }
    blog->addBlogEntries(posts);
    return blog;
}

void run(int count, const QString &folder)
{
    const QString path = QStringLiteral("%1/Blog-%2.qmsw").arg(folder).arg(count);
    {
        // This document and its blog live only in this block. They are destroyed before the open
        // below, which fills a second document from what was saved at the path.
        MyDocument document;
        document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
        document.setTheme(QMSiteThemes::themeForName(QStringLiteral("Plain")));
        const std::shared_ptr<QMBlogPlugin> blog = makeBlog(count);
        // The open below looks the page up by this same ID, so the two strings must match.
        blog->setUniqueID(QStringLiteral("BLOG"));
        QMPagePtr page = QMPage::withPlugin(blog, &document);
        page->setTitle(QStringLiteral("Blog"));
        document.addPage(page, nullptr);
        resetPeakMemory();
        // The count is static and runs on across saves, so each save reports the difference from a
        // value taken just before it.
        const qint64 frozen = QMBlogPlugin::frozenTextCount();
        QElapsedTimer timer;
        timer.start();
        platform::Error error;
        const bool ok = document.saveToPath(path, &error);
        report(count, "save (new)", timer, path, QMBlogPlugin::frozenTextCount() - frozen, ok);
    }
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
    QElapsedTimer timer;
    timer.start();
    platform::Error error;
    bool ok = document.readFromPath(path, &error);
    QMPage *page = document.pageForUniqueID(QStringLiteral("BLOG"));
    auto blog = page ? std::dynamic_pointer_cast<QMBlogPlugin>(page->plugin()) : nullptr;
    // An open passes only if the read succeeded, the page was found, its plugin is a blog and no
    // post was lost or added. The frozen count is a fixed 0 here, not a measurement.
    report(count, "open", timer, path, 0, ok && blog && blog->blogEntries().size() == count);
    if (!blog)
        return;
    // Changes the middle post, index 2500 of 5,000, before the timer restarts, so the edit itself
    // is not timed. The save then goes over the document already at the path.
    blog->blogEntries().at(count / 2)->setEntryString(QStringLiteral("Edited text."));
    const qint64 frozen = QMBlogPlugin::frozenTextCount();
    timer.start();
    ok = document.saveToPath(path, &error);
    report(count, "save after one edit", timer, path, QMBlogPlugin::frozenTextCount() - frozen, ok);
}

// An export file of `count` posts of about 1 KB each.
QString writeMovableTypeFile(int count, const QString &folder)
{
    const QString path = QStringLiteral("%1/export-%2.txt").arg(folder).arg(count);
    QFile file(path);
    // The path is returned even when the file cannot be opened, so the caller gets no separate
    // sign of it.
    if (!file.open(QIODevice::WriteOnly))
        return path;
    // 62 bytes repeated 16 times, 992 in all.
    const QByteArray paragraph = QByteArray("Words of a post's paragraph, with <em>some</em> markup in it. ").repeated(16);
    for (int i = 0; i < count; ++i) {
        QByteArray entry;
        // The remainders mix the header values. Post 21 is a Draft with markdown_with_smartypants,
        // in Category 1 and Topic 0, dated 22 January at 04:31:05 PM. The day stays within 1 to 28
        // and the hour within 1 to 9, so each date is valid.
        entry += "AUTHOR: Ann\nTITLE: Post " + QByteArray::number(i) + "\nSTATUS: " + (i % 7 ? "Publish" : "Draft")
            + "\nALLOW COMMENTS: 1\nCONVERT BREAKS: " + (i % 3 ? "__default__" : "markdown_with_smartypants")
            + "\nCATEGORY: Category " + QByteArray::number(i % 20) + "\nCATEGORY: Topic " + QByteArray::number(i % 7)
            + "\nDATE: 01/" + QByteArray::number(1 + i % 28) + "/2007 0" + QByteArray::number(1 + i % 9) + ":31:05 PM\n-----\n";
        entry += "BODY:\n" + paragraph + "\n-----\n";
        if (i % 10 == 0)
            entry += "EXTENDED BODY:\n" + paragraph + "\n\n" + paragraph + "\n-----\n";
        entry += "EXCERPT:\n\n-----\nKEYWORDS:\n\n-----\n";
        if (i % 5 == 0)
            entry += "COMMENT:\nAUTHOR: Bob\nDATE: 02/01/2007 09:00:00 AM\nNice post.\n-----\n"
                     "COMMENT:\nAUTHOR: Cy\nDATE: 02/02/2007 10:00:00 AM\nAgreed.\n-----\n";
        // Five hyphens close a section, eight close the entry.
        entry += "--------\n";
        file.write(entry);
    }
    return path;
}

void runImport(int count, const QString &folder)
{
    // Written before the timer starts, so generating the file is not part of the import time.
    const QString path = writeMovableTypeFile(count, folder);
    QMBlogPlugin blog;
    resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    const auto importer = QMBlogMovableTypeImporter::withExportedTextPath(path, &blog);
    if (importer) {
        QHash<QString, qint64> mapping;
        // Every imported category name is mapped to the same value, 1, and the mapping is applied
        // before the import runs.
        for (const QString &name : importer->movableTypeCategories())
            mapping.insert(name, 1);
        importer->applyCategoryMapping(mapping);
        importer->importToBlog();
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // A null importer skips the import and is reported as FAILED, as is a wrong number of posts.
    const bool ok = importer && blog.blogEntries().size() == count;
    std::printf("%6d posts  %-22s %8.3f s  entries/s %9.0f  file bytes %11lld  peak %8ld KiB%s\n", count,
                "Movable Type import", seconds, count / std::max(seconds, 1e-9), (long long)QFileInfo(path).size(),
                peakMemoryKiB(), ok ? "" : "  FAILED");
    std::fflush(stdout);
    // Removed only after its size has been printed, so export files do not pile up from one size
    // to the next.
    QFile::remove(path);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::AlertPresenter::setCurrent(std::make_shared<platform::ScriptedAlertPresenter>());
    QMBlogPlugin::registerBundleClass();
    // Found from the executable's folder, not the working directory, so the program depends on the
    // build's folder layout.
    const QString bundle = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/quillmere/PlugIns/Blog.qmplugin");
    QMBlogPlugin::initializeClass(platform::Bundle::withPath(bundle));
    QList<int> sizes;
    bool importOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QStringLiteral("--import"))
            importOnly = true;
        else
            sizes.append(QString::fromLocal8Bit(argv[i]).toInt());
    }
    // Also applies when "--import" is the only argument.
    if (sizes.isEmpty())
        sizes = {5000, 50000};
    // A relative template puts the folder in the working directory, so that disk is the one
    // measured. The folder is deleted with its saved documents when main returns.
    QTemporaryDir folder(QStringLiteral("blog-document-bench-XXXXXX"));
    for (int count : sizes)
        if (!importOnly)
            run(count, folder.path());
    for (int count : sizes)
        runImport(count, folder.path());
    return 0;
}
