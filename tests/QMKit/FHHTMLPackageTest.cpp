/*
 * Checks how a folder with an index.html becomes a package with its own duplicate on disk, how a
 * package is looked up by UUID, and how its files are answered under x-htmlpackage: URLs. The
 * HTMLPackage tests call the package and the URL protocol directly, two of them from several
 * threads at once. The HTMLPackageWebEngine tests load pages into a QMWebView and read the outcome
 * back by script, through helpers that run an event loop until the page answers. Folders are made
 * per test, but the registry and the empty package are shared by the whole process.
 */
#include "FHHTMLPackage+Web.h"
#include "FHThawFactory.h"
#include "Platform/Log.h"
#include "QMWebView.h"
#include "TestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWebEnginePage>
#include <QDeadlineTimer>
#include <gtest/gtest.h>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Error = QWebEngineUrlRequestJob::Error;

// A package folder: index.html, images/a.png (7 x 5) and "my page.html".
QString makePackageFolder(const QString &path, const QByteArray &html = "<html><body><p>Hi</p></body></html>")
{
    // Making "images" also makes the package folder above it, so this has to come before the
    // writes.
    QDir().mkpath(path + "/images");
    qmtest::writeFile(path + "/index.html", html);
    qmtest::writeFile(path + "/images/a.png", qmtest::pngBytes(7, 5));
    // The space in the name gives the URL tests a file that is reached as my%20page.html.
    qmtest::writeFile(path + "/my page.html", "<p>other</p>");
    return path;
}

// Comparing as sets leaves the order of a listing open; it also means that a name listed twice
// would go unnoticed.
QSet<QString> asSet(const QStringList &list) { return QSet<QString>(list.begin(), list.end()); }

QUrl packageURL(const FHHTMLPackagePtr &package, const QString &rest)
{
    // The UUID is the first path segment, not a host, hence the single slash after the scheme.
    // `rest` comes without a leading slash. Both values go in through one arg() call, so a "%1"
    // inside `rest` would not be replaced in turn.
    return QUrl(QStringLiteral("x-htmlpackage:/%1/%2").arg(package->UUID().UUIDString(), rest));
}

// A refused request has no body, which reads here as empty bytes and so matches the {} of the
// table below. readAll() moves the device to its end, so the body can be read once per response.
QByteArray bodyOf(FHHTMLPackageURLProtocol::Response &response)
{
    return response.body ? response.body->readAll() : QByteArray();
}

TEST(HTMLPackage, WorksOnItsOwnDuplicateOfTheFolder)
{
    qmtest::TempDir dir;
    const QString source = makePackageFolder(dir.file("page.htmld"));
    FHHTMLPackagePtr package = FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(source);
    ASSERT_TRUE(package);
    EXPECT_NE(package->path(), source);
    EXPECT_TRUE(package->resourcesDirectory()->deleteOnDisposal());

    // With the source gone, the reads below can succeed only from the duplicate.
    QDir(source).removeRecursively();
    EXPECT_EQ(package->HTMLForMainResource(), QStringLiteral("<html><body><p>Hi</p></body></html>"));
    EXPECT_EQ(package->dataForResourceAtPath("images/a.png"), qmtest::pngBytes(7, 5));
    EXPECT_EQ(package->dataForResourceAtPath("images/missing.png"), std::nullopt);
    // The closing slash matters: "images/a.png" resolved against /UUID/ stays beneath the UUID,
    // while against /UUID it would replace it.
    EXPECT_EQ(package->baseURL().toString(), "x-htmlpackage:/" + package->UUID().UUIDString() + "/");

    // Its own duplicate goes with it.
    const QString duplicate = package->path();
    // The weak pointer, the path and the UUID are taken before reset(), because the package cannot
    // be asked afterwards.
    std::weak_ptr<FHHTMLPackage> weak = package;
    const FHUUID uuid = package->UUID();
    package.reset();
    // Expiry shows that the registry holds no owning reference; with one, the package and its
    // folder would outlive their last user.
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(QFileInfo::exists(duplicate));
    EXPECT_FALSE(FHHTMLPackage::packageForUUID(uuid));
}

TEST(HTMLPackage, RefusesFoldersThatAreNoPackage)
{
    qmtest::TempDir dir;
    QDir().mkpath(dir.file("empty"));
    // Here index.html exists but is a folder, so a bare check for existence would wrongly accept
    // it.
    QDir().mkpath(dir.file("indexIsFolder/index.html"));
    qmtest::writeFile(dir.file("file.html"), "x");
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {dir.file("file.html"), "FHHTMLPackage initialised with non-directory path: " + dir.file("file.html")},
        {dir.file("missing"), "FHHTMLPackage initialised with non-directory path: " + dir.file("missing")},
        {dir.file("empty"), "FHHTMLPackage initialised with HTML directory at " + dir.file("empty")
                                + " that doesn't contain an index.html file"},
        {dir.file("indexIsFolder"), "FHHTMLPackage initialised with HTML directory at " + dir.file("indexIsFolder")
                                        + " that doesn't contain an index.html file"},
    };
    for (const auto &c : cases) {
        try {
            FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(c.path);
            // Reached only when the call above returned instead of throwing.
            ADD_FAILURE() << "no exception for " << c.path.toStdString();
        } catch (const platform::Exception &exception) {
            EXPECT_EQ(exception.name(), "GenericException");
            EXPECT_EQ(exception.reason(), c.reason);
        }
    }
    // A thaw gives the reason as an error instead.
    QDir().mkpath(dir.file("empty.htmld"));
    platform::Error error;
    // The missing index.html has to arrive through `error` with an invalid result; an exception
    // that got out of the thaw would fail the test.
    EXPECT_FALSE(FHThawFactory::thawFromPath(dir.file("empty.htmld"), &error).isValid());
    EXPECT_TRUE(error.description.contains("doesn't contain an index.html file"));
}

TEST(HTMLPackage, ListsEverySubresourceExceptTheTopLevelIndex)
{
    qmtest::TempDir dir;
    const QString source = dir.file("p");
    // The folder "img/index" and the file "img/index.html" come close to the one name that is left
    // out. Both must stay in the list, so the match has to be on the whole top-level path, not on
    // a file name or a prefix.
    QDir().mkpath(source + "/img/index");
    qmtest::writeFile(source + "/index.html", "x");
    qmtest::writeFile(source + "/a.png", "a");
    qmtest::writeFile(source + "/img/b.png", "b");
    qmtest::writeFile(source + "/img/index.html", "nested index stays");
    const FHHTMLPackagePtr package = FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(source);
    // The listing gives full paths inside the duplicate, so the expected names are built on
    // package->path() and not on `source`.
    const QString root = package->path();
    EXPECT_EQ(asSet(package->subresourcesFullPathFilenames()),
              (QSet<QString>{root + "/a.png", root + "/img", root + "/img/b.png", root + "/img/index.html",
                             root + "/img/index"}));
}

TEST(HTMLPackage, EqualityCopiesAndTheRegistry)
{
    qmtest::TempDir dir;
    const QString source = makePackageFolder(dir.file("p"));
    const FHHTMLPackagePtr first = FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(source);
    const FHHTMLPackagePtr second = FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(source);
    EXPECT_TRUE(*first == *first);
    // Two packages made from one source have separate folders and UUIDs, so they differ although
    // their files are the same.
    EXPECT_FALSE(*first == *second);

    const FHHTMLPackagePtr copy = first->copy();
    EXPECT_FALSE(*copy == *first);
    EXPECT_NE(copy->UUID(), first->UUID());
    EXPECT_TRUE(QFileInfo(copy->path()).fileName().startsWith("HTMLPackage-"));
    EXPECT_TRUE(copy->path().endsWith(".htmld"));
    EXPECT_EQ(copy->dataForResourceAtPath("images/a.png"), first->dataForResourceAtPath("images/a.png"));

    // Same folder and same UUID: equal, with equal hashes.
    const FHHTMLPackagePtr over = FHHTMLPackage::HTMLPackageWithFilesystemObject(
        std::make_shared<FHFilesystemObject>(first->path(), false));
    // The folder is the same but the UUID is still its own, so equality needs both to match.
    EXPECT_FALSE(*over == *first);
    over->setUUID(first->UUID());
    EXPECT_TRUE(*over == *first);
    EXPECT_EQ(over->hash(), first->hash());

    // The registry follows the UUID; the package that took a UUID last answers it.
    EXPECT_EQ(FHHTMLPackage::packageForUUID(second->UUID()), second);
    // `first` still carries this UUID, but `over` took it later and is the one answered.
    EXPECT_EQ(FHHTMLPackage::packageForUUID(first->UUID()), over);
    const FHUUID fresh;
    over->setUUID(fresh);
    EXPECT_EQ(FHHTMLPackage::packageForUUID(fresh), over);
    // Moving `over` to another UUID empties the old entry. It does not go back to `first`, which
    // still has that UUID but can no longer be found by it.
    EXPECT_FALSE(FHHTMLPackage::packageForUUID(first->UUID()));
}

TEST(HTMLPackage, EmptyPackageIsSharedAndEmptiedOnEveryCall)
{
    const FHHTMLPackagePtr empty = FHHTMLPackage::emptyHTMLPackage();
    EXPECT_EQ(empty->UUID(), FHUUID::nullUUID());
    EXPECT_TRUE(QFileInfo(empty->path()).fileName().startsWith("FHHTMLPackageEmpty-"));
    EXPECT_EQ(empty->HTMLForMainResource(), QString());
    // Writes into the shared folder, to show below that the next call wipes it.
    qmtest::writeFile(empty->path() + "/index.html", "<p>edited</p>");
    // The same object comes back with index.html emptied again, so whatever a holder wrote into it
    // is lost for every other holder too. Code that wants to keep edits needs a package of its
    // own.
    EXPECT_EQ(FHHTMLPackage::emptyHTMLPackage(), empty);
    EXPECT_EQ(empty->HTMLForMainResource(), QString());
    EXPECT_EQ(FHHTMLPackage::packageForUUID(FHUUID::nullUUID()), empty);
}

TEST(HTMLPackage, FreezesAsAFolderAndThawsIntoFreshDuplicates)
{
    qmtest::TempDir dir;
    const FHHTMLPackagePtr package = FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(makePackageFolder(dir.file("p")));
    EXPECT_EQ(package->frozenPathExtension(), "htmld");
    const QString frozen = dir.file("stored.htmld");
    platform::Error error;
    ASSERT_TRUE(package->freezeToPath(frozen, true, &error)) << error.description.toStdString();
    // The frozen form is an ordinary folder whose files can be read without a thaw.
    EXPECT_EQ(qmtest::readFile(frozen + "/images/a.png"), qmtest::pngBytes(7, 5));

    const auto one = FHFreezingObject<FHHTMLPackage>(FHThawFactory::thawFromPath(frozen));
    const auto two = FHFreezingObject<FHHTMLPackage>(FHThawFactory::thawFromPath(frozen));
    ASSERT_TRUE(one && two);
    // Thawing one stored folder twice gives two packages with their own UUIDs and folders, and
    // neither works in the stored folder itself.
    EXPECT_NE(one->UUID(), two->UUID());
    EXPECT_NE(one->path(), two->path());
    EXPECT_NE(one->path(), frozen);
    EXPECT_EQ(one->HTMLForMainResource(), package->HTMLForMainResource());
}

TEST(HTMLPackage, ServesFilesOfLivePackagesAndRefusesEverythingElse)
{
    qmtest::TempDir dir;
    const FHHTMLPackagePtr package = FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(
        makePackageFolder(dir.file("p"), "<p>caf\xc3\xa9</p>"));
    const QString root = package->path();
    qmtest::writeFile(dir.file("outside.png"), "secret");
    // The link lies inside the package but its target does not, so a check of the path text alone
    // would let it through.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("outside.png")).constData(),
                        QFile::encodeName(root + "/images/link.png").constData()), 0);
    // Here the link is a folder in the middle of the path: /up/outside.png ends in a regular file
    // and only its parent leads out.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path()).constData(), QFile::encodeName(root + "/up").constData()), 0);
    // A plain open of a FIFO for reading waits until a writer comes, and none does here. The file
    // type therefore has to be checked first, or the request would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/images/fifo.png").constData(), 0600), 0);
    // A sibling of the package folder, which ".." would reach.
    qmtest::writeFile(QFileInfo(root).path() + "/sibling-" + package->UUID().UUIDString() + ".png", "secret");

    const QString uuid = package->UUID().UUIDString();
    const QUrl own("x-htmlpackage:");
    // A bare UUID, with or without a slash, answers index.html; the case of scheme and UUID, the
    // query and the fragment make no difference. Dot segments, plain or as %2e, an encoded slash
    // (%2F), an encoded NUL (%00) and links out of the folder are denied. An encoded backslash
    // (%5C) is just a character in a file name here, so that path is merely not found. The
    // absolute path of outside.png is looked up beneath the package and not found either.
    const struct {
        QString url;
        // The origin of the asking page. An empty one and the package scheme itself are served;
        // http, file and "null" are denied even for an image that exists.
        QUrl initiator;
        Error error;
        QByteArray body;
        QByteArray mimeType;
    } cases[] = {
        {"x-htmlpackage:/" + uuid + "/images/a.png", {}, Error::NoError, qmtest::pngBytes(7, 5), "image/png"},
        {"X-HTMLPACKAGE:/" + uuid + "/images/a.png", {}, Error::NoError, qmtest::pngBytes(7, 5), "image/png"},
        {"x-htmlpackage:/" + uuid.toLower() + "/images/a.png", own, Error::NoError, qmtest::pngBytes(7, 5), "image/png"},
        {"x-htmlpackage:/" + uuid + "/images/a.png?v=2#top", own, Error::NoError, qmtest::pngBytes(7, 5), "image/png"},
        {"x-htmlpackage:/" + uuid + "/my%20page.html", own, Error::NoError, "<p>other</p>", "text/html; charset=utf-8"},
        {"x-htmlpackage:/" + uuid + "/", {}, Error::NoError, "<p>caf\xc3\xa9</p>", "text/html; charset=utf-8"},
        {"x-htmlpackage:/" + uuid, {}, Error::NoError, "<p>caf\xc3\xa9</p>", "text/html; charset=utf-8"},
        {"x-htmlpackage:/" + uuid + "/images/missing.png", {}, Error::UrlNotFound, {}, {}},
        {"x-htmlpackage:/" + uuid + "/images", {}, Error::UrlNotFound, {}, {}},
        {"x-htmlpackage:/" + uuid + "/images/", {}, Error::UrlNotFound, {}, {}},  // no images/index.html
        {"x-htmlpackage:/" + uuid + "/images/fifo.png", {}, Error::UrlNotFound, {}, {}},
        {"x-htmlpackage:/" + FHUUID().UUIDString() + "/images/a.png", {}, Error::UrlNotFound, {}, {}},
        {"x-htmlpackage:/not-a-uuid/images/a.png", {}, Error::UrlNotFound, {}, {}},
        {"x-htmlpackage:/" + uuid + "/../sibling-" + uuid + ".png", own, Error::RequestDenied, {}, {}},
        {"x-htmlpackage:/" + uuid + "/images/%2e%2e/%2E%2E/sibling-" + uuid + ".png", own, Error::RequestDenied, {}, {}},
        {"x-htmlpackage:/" + uuid + "/./index.html", own, Error::RequestDenied, {}, {}},
        {"x-htmlpackage:/" + uuid + "/images%2Fa.png", own, Error::RequestDenied, {}, {}},
        {"x-htmlpackage:/" + uuid + "/images/a.png%00.txt", own, Error::RequestDenied, {}, {}},
        {"x-htmlpackage:/" + uuid + "/..%5C..%5Csibling-" + uuid + ".png", own, Error::UrlNotFound, {}, {}},
        {"x-htmlpackage:/" + uuid + "/" + QUrl::toPercentEncoding(dir.file("outside.png"), "/"), own, Error::UrlNotFound, {}, {}},
        {"x-htmlpackage:/" + uuid + "/images/link.png", own, Error::RequestDenied, {}, {}},
        {"x-htmlpackage:/" + uuid + "/up/outside.png", own, Error::RequestDenied, {}, {}},
        {"x-htmlpackage:/" + uuid + "/images/a.png", QUrl("http://127.0.0.1"), Error::RequestDenied, {}, {}},
        {"x-htmlpackage:/" + uuid + "/images/a.png", QUrl("file:///"), Error::RequestDenied, {}, {}},
        {"x-htmlpackage:/" + uuid + "/images/a.png", QUrl("null"), Error::RequestDenied, {}, {}},
        {"http://127.0.0.1/" + uuid + "/images/a.png", {}, Error::UrlInvalid, {}, {}},
    };
    for (const auto &c : cases) {
        // Names the row in a failure message, since all rows share the same three checks.
        SCOPED_TRACE(c.url.toStdString() + " from " + c.initiator.toString().toStdString());
        FHHTMLPackageURLProtocol::Response response = FHHTMLPackageURLProtocol::responseForRequest(QUrl(c.url), c.initiator);
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(bodyOf(response), c.body);
        EXPECT_EQ(response.mimeType, c.mimeType);
    }
    // QUrl lowercases the scheme, so the mixed case matches; the second URL lacks the "x-" and is
    // a different scheme.
    EXPECT_TRUE(FHHTMLPackageURLProtocol::canInitWithRequest(QUrl("X-HtmlPackage:/x/y")));
    EXPECT_FALSE(FHHTMLPackageURLProtocol::canInitWithRequest(QUrl("htmlpackage:/x/y")));

    // Reading through the package refuses the same ways out.
    EXPECT_EQ(package->dataForResourceAtPath("images/link.png"), std::nullopt);
    EXPECT_EQ(package->dataForResourceAtPath("../sibling-" + uuid + ".png"), std::nullopt);
    // An absolute path is refused even when it points at a file inside the package: resource paths
    // are relative to its folder.
    EXPECT_EQ(package->dataForResourceAtPath(root + "/images/a.png"), std::nullopt);
}

TEST(HTMLPackage, AURLWithoutALeadingSlashIsASoftCheckFailure)
{
    // The capture has to be in place before the request, as it is the request that logs the failed
    // check.
    platform::LogCapture capture;
    const FHHTMLPackageURLProtocol::Response response =
        FHHTMLPackageURLProtocol::responseForRequest(QUrl("x-htmlpackage:ABC/a.png"), {});
    // "ABC/a.png" has no slash in front, so the check is logged and the caller still gets an
    // ordinary error response; the process goes on.
    EXPECT_EQ(response.error, Error::UrlInvalid);
    EXPECT_TRUE(capture.contains("startsWith")) << capture.lines().join('\n').toStdString();
}

TEST(HTMLPackage, RegistryStaysConsistentWhilePackagesComeAndGoOnManyThreads)
{
    qmtest::TempDir dir;
    const QString folder = makePackageFolder(dir.file("shared"));
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    // Stays alive for the whole test, so the reader has one package that can be found at any
    // moment while others are registered and dropped around it.
    const FHHTMLPackagePtr fixed =
        FHHTMLPackage::HTMLPackageWithFilesystemObject(std::make_shared<FHFilesystemObject>(folder, false));
    std::thread reader([&] {
        // On a loaded machine the makers may be done before this thread first runs:
        // it goes on until it has been served once, within a bound.
        const QDeadlineTimer bound(std::chrono::seconds(20));
        // Before `stop` the loop runs freely. After it, the loop ends at the first served request,
        // or after 20 seconds if none was served, so a broken lookup fails the count below instead
        // of hanging the test.
        while (!stop || (served == 0 && !bound.hasExpired())) {
            FHHTMLPackageURLProtocol::Response response =
                FHHTMLPackageURLProtocol::responseForRequest(packageURL(fixed, "images/a.png"), {});
            if (response.error == Error::NoError)
                ++served;
        }
    });
    std::vector<std::thread> makers;
    // Four threads making 200 packages each put 800 entries into the registry and take them out
    // again, all on the one folder.
    for (int t = 0; t < 4; ++t) {
        makers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                FHHTMLPackagePtr package =
                    FHHTMLPackage::HTMLPackageWithFilesystemObject(std::make_shared<FHFilesystemObject>(folder, false));
                const FHUUID uuid = package->UUID();
                EXPECT_EQ(FHHTMLPackage::packageForUUID(uuid), package);
                package.reset();
                // The reader asks only for `fixed`, so this thread held the last reference and the
                // package ended inside reset(). Its entry must be gone by the time reset()
                // returns.
                EXPECT_FALSE(FHHTMLPackage::packageForUUID(uuid));
            }
        });
    }
    for (std::thread &maker : makers)
        maker.join();
    // Set only after the makers are joined, so that the reader keeps asking for as long as they
    // change the registry.
    stop = true;
    reader.join();
    // Zero would mean that no lookup succeeded and the test had shown nothing about reading during
    // changes.
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(FHHTMLPackage::packageForUUID(fixed->UUID()), fixed);
}

TEST(HTMLPackage, AUUIDChangedOnSeveralThreadsAtOnceLeavesOnlyTheLastRegistered)
{
    qmtest::TempDir dir;
    const QString folder = makePackageFolder(dir.file("shared"));
    int stale = 0;
    // A race may stay hidden in a single run, so it is tried 50 times, each with a new package and
    // 400 UUID changes.
    for (int round = 0; round < 50; ++round) {
        const FHHTMLPackagePtr package =
            FHHTMLPackage::HTMLPackageWithFilesystemObject(std::make_shared<FHFilesystemObject>(folder, false));
        // One list per thread, so the threads share nothing but the package and need no lock of
        // their own.
        std::vector<FHUUID> given[2];
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            // `t` is captured by value because the loop changes it while the thread runs. The rest
            // is captured by reference, which holds because both threads are joined before the
            // round ends.
            threads[t] = std::thread([&, t] {
                for (int i = 0; i < 200; ++i) {
                    given[t].push_back(FHUUID());
                    package->setUUID(given[t].back());
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        // Which thread came last is open, but the UUID that the package ended with must be the one
        // it is registered under.
        EXPECT_EQ(FHHTMLPackage::packageForUUID(package->UUID()), package);
        for (const std::vector<FHUUID> &uuids : given) {
            // The ?: takes the whole && expression as its condition. Of the 400 UUIDs of a round,
            // the one still in use is skipped and the other 399 must find nothing; each that does
            // adds 1.
            for (const FHUUID &uuid : uuids)
                stale += uuid != package->UUID() && FHHTMLPackage::packageForUUID(uuid) ? 1 : 0;
        }
    }
    EXPECT_EQ(stale, 0);
}

// MARK: - In a web view

// Runs a script in the page and waits for its value.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // runJavaScript() returns at once and the value comes later through the event loop. The
    // callback writes to locals by reference, so the function must not return before it has run.
    QEventLoop loop;
    QVariant result;
    page->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        loop.quit();
    });
    loop.exec();
    return result;
}

void setHtmlAndWait(QWebEnginePage *page, const QString &html, const QUrl &base)
{
    QEventLoop loop;
    // Connected before setHtml(), so the signal cannot be missed. Its success flag is dropped, so
    // a failed load ends the wait as well and callers have to check the page themselves.
    QObject::connect(page, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
    page->setHtml(html, base);
    loop.exec();
}

// A function in brackets, to be called with an id. It answers "complete:naturalWidth:failed":
// "true:7:no" is a loaded image 7 pixels wide, "true:0:1" one whose onerror handler ran. An image
// without that handler says "no" even when it fails, so there the width decides.
const char *const kImageState = "(function (id) { var i = document.getElementById(id);"
                                " return i.complete + ':' + i.naturalWidth + ':' + (i.dataset.failed || 'no'); })";

QString imageState(QWebEnginePage *page, const QString &id)
{
    // The id goes into a quoted script string unescaped, so it must not contain a quote.
    return evaluate(page, QStringLiteral("%1('%2')").arg(QLatin1String(kImageState), id)).toString();
}

TEST(HTMLPackageWebEngine, ShowsAPackageWithItsImagesAndNothingOutsideIt)
{
    qmtest::TempDir dir;
    // SIBLING.png stands in for a name that includes the package's UUID, which is not known until
    // the package exists. The finished page is therefore written into the package's folder further
    // down, before the load.
    const QByteArray html =
        "<html><head><title>T</title></head><body>"
        "<img id='own' src='images/a.png'>"
        "<img id='dots' src='../SIBLING.png' onerror='this.dataset.failed=1'>"
        "<img id='encoded' src='images/%2e%2e/../SIBLING.png' onerror='this.dataset.failed=1'>"
        "</body></html>";
    const FHHTMLPackagePtr package =
        FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(makePackageFolder(dir.file("p"), html));
    // A real image beside the package's folder: what ".." would reach if allowed.
    const QString sibling = "sibling-" + package->UUID().UUIDString() + ".png";
    qmtest::writeFile(QFileInfo(package->path()).path() + "/" + sibling, qmtest::pngBytes(3, 3));
    const QString withSibling = QString::fromUtf8(html).replace("SIBLING.png", sibling);
    qmtest::writeFile(package->path() + "/index.html", withSibling.toUtf8());

    QMWebView view;
    platform::LogCapture capture;
    // Returns when the load is over, which is why the state can be checked on the very next line
    // without a wait.
    FHHTMLPackageSupport::loadHTMLPackage(view.page(), package);
    EXPECT_FALSE(FHHTMLPackageSupport::isLoadingHTMLPackage(view.page()));
    EXPECT_TRUE(capture.contains("Load HTML string started!"));
    EXPECT_EQ(view.page()->url(), package->baseURL().resolved(QUrl("index.html")));
    EXPECT_EQ(imageState(view.page(), "own"), "true:7:no");
    // The sibling is a real image 3 pixels wide, so reaching it would read "true:3:no". The
    // handler having run shows a refusal and not an image that is still loading.
    EXPECT_EQ(imageState(view.page(), "dots"), "true:0:1");
    EXPECT_EQ(imageState(view.page(), "encoded"), "true:0:1");
    const QString body = FHHTMLPackageSupport::innerHTMLString(view.page()).value_or(QString());
    // Only the inside of the body comes back, written out anew by the engine: the single quotes of
    // the source are double quotes here.
    EXPECT_TRUE(body.startsWith("<img id=\"own\" src=\"images/a.png\"><img id=\"dots\"")) << body.toStdString();
}

TEST(HTMLPackageWebEngine, PagesOfOtherSchemesCannotReadPackages)
{
    qmtest::TempDir dir;
    const FHHTMLPackagePtr package = FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(makePackageFolder(dir.file("p")));
    QMWebView view;
    const QString image = packageURL(package, "images/a.png").toString();
    // The base URL gives the page an http origin. The data: image needs no request to a package,
    // so it tells a page that failed to load from one that was refused the package image.
    setHtmlAndWait(view.page(),
                   "<html><body><img id='package' src='" + image + "' onerror='this.dataset.failed=1'>"
                   "<img id='inline' src='data:image/png;base64," + qmtest::pngBytes(2, 2).toBase64() + "'></body></html>",
                   QUrl("http://127.0.0.1/"));
    EXPECT_EQ(imageState(view.page(), "inline"), "true:2:no");  // the page itself did load
    EXPECT_EQ(imageState(view.page(), "package"), "true:0:1");
}

TEST(HTMLPackageWebEngine, LoadingEndsWhenThePageMovesOnWhileItLoads)
{
    qmtest::TempDir dir;
    const FHHTMLPackagePtr package = FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(
        makePackageFolder(dir.file("p"), "<html><body><script>location.replace('my%20page.html')</script></body></html>"));
    // Held by a QPointer because the timer below may delete the view while the load is still
    // waiting. The pointer then turns null, which the ASSERT after the load detects.
    QPointer<QMWebView> view = new QMWebView;
    // Were the end of the load missed, the page going away would still end the wait.
    QObject guard;
    // `guard` is the context of the timer: once the test has returned and `guard` is gone, the
    // call is dropped.
    QTimer::singleShot(20000, &guard, [view] { delete view.data(); });
    // The script in index.html replaces the location while that page is still loading, and the
    // call must return all the same.
    FHHTMLPackageSupport::loadHTMLPackage(view->page(), package);
    ASSERT_TRUE(view) << "the load did not end";
    EXPECT_FALSE(FHHTMLPackageSupport::isLoadingHTMLPackage(view->page()));
    delete view.data();
}

TEST(HTMLPackageWebEngine, CapturesTheBodyWithThePackageFilesAndInlineImages)
{
    qmtest::TempDir dir;
    const FHHTMLPackagePtr package = FHHTMLPackage::HTMLPackageWithHTMLDirectoryAtPath(makePackageFolder(
        dir.file("p"), "<html><head><title>Kept out</title></head><body><p>Hi</p><img src='images/a.png'></body></html>"));
    // Takes the first name that the capture would give to an inline image, so that one has to
    // become image-2.png and must not overwrite this file.
    qmtest::writeFile(package->path() + "/image-1.png", "taken name");
    QMWebView view;
    FHHTMLPackageSupport::loadHTMLPackage(view.page(), package);
    const QByteArray inlinePNG = qmtest::pngBytes(4, 4);
    // Changes only the live document; index.html on disk still says "Hi", so "Edited" in the
    // capture proves that it comes from the page. The closing 1 gives evaluate() a plain value to
    // return.
    evaluate(view.page(), "var i = document.createElement('img'); i.src = 'data:image/png;base64," + inlinePNG.toBase64()
                              + "'; document.body.appendChild(i); document.querySelector('p').textContent = 'Edited'; 1");

    const FHHTMLPackagePtr captured = FHHTMLPackageSupport::HTMLPackage(view.page());
    ASSERT_TRUE(captured);
    EXPECT_NE(captured->UUID(), package->UUID());
    EXPECT_TRUE(QFileInfo(captured->path()).fileName().startsWith("FHHTMLPackageFromWebDataSource-"));
    // The main resource is the body's content alone, without the title. The relative image keeps
    // its path, while the data: URL has become the name of a file holding the decoded bytes.
    EXPECT_EQ(captured->HTMLForMainResource(),
              "<p>Edited</p><img src=\"images/a.png\"><img src=\"image-2.png\">");
    EXPECT_EQ(captured->dataForResourceAtPath("images/a.png"), qmtest::pngBytes(7, 5));
    EXPECT_EQ(captured->dataForResourceAtPath("image-1.png"), QByteArray("taken name"));
    EXPECT_EQ(captured->dataForResourceAtPath("image-2.png"), inlinePNG);
    // The page never mentions this file, yet it is carried over: the capture takes the package's
    // files, not just those in use.
    EXPECT_EQ(captured->dataForResourceAtPath("my page.html"), QByteArray("<p>other</p>"));
    // The live document keeps its inline image.
    EXPECT_TRUE(evaluate(view.page(), "document.body.lastChild.src.indexOf('data:') === 0").toBool());
}

}  // namespace
