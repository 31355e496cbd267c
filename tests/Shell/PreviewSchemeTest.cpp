// The confined preview without a web view: which URLs the preview loads, what
// the qm-preview scheme serves from a real folder, and the link decision over
// a real site's exported paths.

#include "PreviewTestSupport.h"

#include "QMPreviewPage.h"
#include "QMPreviewScheme.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

namespace {

using Error = QWebEngineUrlRequestJob::Error;

// Maps a URL from the document to the one the view loads, with 7 as document number. A file below
// the preview folder keeps its relative path and gets the host document-7, while an http or https
// address with a host stays itself apart from its plus signs. The other cases give no URL at all.
TEST(PreviewScheme, LoadsOnlyPreviewFilesAndWebPages)
{
    // The final slash marks a folder boundary: "QMDocumentPagePreviewX" begins with the same name
    // yet lies outside, while the bare folder name without a slash still maps to the preview's
    // root.
    const QString preview = QStringLiteral("/tmp/root/document-7/QMDocumentPagePreview/");
    const struct {
        const char *given;
        const char *loaded;  // "" loads nothing
    } cases[] = {
        {"file:///tmp/root/document-7/QMDocumentPagePreview/index.html", "qm-preview://document-7/index.html"},
        {"file:///tmp/root/document-7/QMDocumentPagePreview/walks/index.html", "qm-preview://document-7/walks/index.html"},
        {"file:///tmp/root/document-7/QMDocumentPagePreview/a%20b/c+d%23e.html", "qm-preview://document-7/a%20b/c%2Bd%23e.html"},
        {"file:///tmp/root/document-7/QMDocumentPagePreview", "qm-preview://document-7/"},
        // Outside the folder, however it is spelt.
        {"file:///tmp/root/document-7/other.html", ""},
        {"file:///tmp/root/document-7/QMDocumentPagePreviewX/index.html", ""},
        {"file:///tmp/root/document-7/QMDocumentPagePreview/../secret.html", ""},
        {"file:///etc/passwd", ""},
        // Offsite pages: the web only.
        {"http://example.com/a+b/page.html?q=1", "http://example.com/a%2Bb/page.html?q=1"},
        {"https://example.com/", "https://example.com/"},
        {"ftp://example.com/file", ""},
        {"javascript:alert(1)", ""},
        {"data:text/html,<p>x</p>", ""},
        {"qm-preview://document-7/index.html", ""},
        {"http:///no-host", ""},
    };
    for (const auto &c : cases) {
        const std::optional<QUrl> loaded = QMPreviewPage::urlToLoad(QUrl(QString::fromUtf8(c.given)), preview, 7);
        // Compared in fully encoded form, so that "%20" and "%2B" are seen as they are sent and
        // not as Qt would show them. No URL becomes a null string, which QString holds equal to
        // the empty one in the table.
        EXPECT_EQ(loaded ? loaded->toString(QUrl::FullyEncoded) : QString(), QString::fromUtf8(c.loaded)) << c.given;
    }
}

// Path and query are both escaped, so the one URL below has three plus signs to change.
TEST(PreviewScheme, EscapesPlusOnlyWhereARedirectIsAllowed)
{
    EXPECT_EQ(QMPreviewScheme::plusEscapedURL(QUrl("qm-preview://document-1/a+b/x+y.html?q=c+d")).toString(QUrl::FullyEncoded),
              "qm-preview://document-1/a%2Bb/x%2By.html?q=c%2Bd");
    // An escape already there stays "%2B" and does not become "%252B", so a URL that has been
    // through once comes out unchanged the second time.
    EXPECT_EQ(QMPreviewScheme::plusEscapedURL(QUrl("https://example.com/a%2Bb")).toString(QUrl::FullyEncoded),
              "https://example.com/a%2Bb");
    // The engine refuses redirects to data: URLs, whose "+" means itself anyway.
    const QUrl data("data:image/png;base64,iVBO+w0=");
    EXPECT_EQ(QMPreviewScheme::plusEscapedURL(data), data);
}

// A preview folder of document 7 beside document 8's, with a secret next to them
// and links that lead out.
class PreviewServing : public ::testing::Test {
protected:
    // Each file of document 7 holds its own relative path as content, so an answer such as
    // "sub/page.html text/html" names the file that was really read.
    void SetUp() override
    {
        const QString seven = folder(7);
        for (const char *path : {"index.html", "sub/page.html", "a+b.html", "page.php", "style.css", "folder/index.html",
                                 "outside/file.html"})
            ASSERT_TRUE(write(seven + QString::fromUtf8(path), path));
        // The content differs from document 7's index.html, so an answer taken from the wrong
        // folder shows up.
        ASSERT_TRUE(write(folder(8) + "index.html", "eight"));
        ASSERT_TRUE(write(dir.file("root/secret.html"), "secret"));
        ASSERT_TRUE(QFile::link(dir.file("root/secret.html"), seven + "link.html"));
        ASSERT_TRUE(QFile::link(dir.file("root"), seven + "linkdir"));
    }
    // Ends in a slash because callers append file names directly.
    QString folder(qint64 number) const
    {
        return dir.file(QStringLiteral("root/document-%1/QMDocumentPagePreview/").arg(number));
    }
    // Makes the parent folders first, so "sub/page.html" can be written before there is a "sub".
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        return qmtest::writeFile(path, bytes);
    }
    // "404", or the body and type served.
    QString serve(const char *url, const char *initiator = "")
    {
        // The lookup turns the number in the host into a folder, and an empty string means there
        // is no such document. Only 7 and 8 are known here, which is why document-9 gets a 404.
        QMPreviewScheme::Response response = QMPreviewScheme::responseForRequest(
            QUrl(QString::fromUtf8(url)), QUrl(QString::fromUtf8(initiator)),
            [this](qint64 number) { return number == 7 || number == 8 ? folder(number) : QString(); });
        // Other errors are told apart from "404", so a request refused with a different code fails
        // its case instead of passing as not found.
        if (response.error != Error::NoError)
            return response.error == Error::UrlNotFound ? QStringLiteral("404") : QStringLiteral("error");
        return QString::fromUtf8(response.body->readAll() + " " + response.mimeType);
    }

    qmtest::TempDir dir;
};

// The initiator is the origin that asks. An empty one and the document's own are served; another
// document, a web origin and the opaque "null" get the same 404 as a missing file.
TEST_F(PreviewServing, ServesTheDocumentsOwnFilesAndNothingElse)
{
    // Some pairs mark a fine line. "folder/" serves its index.html but "folder" does not;
    // "sub/page.html" exists, yet "sub%2Fpage.html" is refused because an escaped slash does not
    // separate folders; and "document-07" is refused although its number reads as 7, while QUrl
    // itself lowers the case of "DOCUMENT-7".
    const struct {
        const char *url;
        const char *initiator;
        const char *served;
    } cases[] = {
        {"qm-preview://document-7/", "", "index.html text/html"},
        {"qm-preview://document-7/sub/page.html", "qm-preview://document-7", "sub/page.html text/html"},
        {"qm-preview://document-7/sub/./page.html", "", "sub/page.html text/html"},
        {"qm-preview://document-7//sub//page.html", "", "sub/page.html text/html"},
        {"qm-preview://DOCUMENT-7/folder/", "", "folder/index.html text/html"},
        {"qm-preview://document-7/a+b.html", "", "a+b.html text/html"},
        {"qm-preview://document-7/a%2Bb.html", "", "a+b.html text/html"},
        {"qm-preview://document-7/page.php", "", "page.php text/html"},
        {"qm-preview://document-7/style.css", "", "style.css text/css"},
        {"qm-preview://document-8/", "", "eight text/html"},
        // Folders, missing files.
        {"qm-preview://document-7/folder", "", "404"},
        {"qm-preview://document-7/missing.html", "", "404"},
        // Ways out of the folder.
        {"qm-preview://document-7/../secret.html", "", "404"},
        {"qm-preview://document-7/sub/../../secret.html", "", "404"},
        {"qm-preview://document-7/..%2Fsecret.html", "", "404"},
        {"qm-preview://document-7/%2E%2E/secret.html", "", "404"},
        {"qm-preview://document-7/sub%2Fpage.html", "", "404"},
        {"qm-preview://document-7/link.html", "", "404"},
        {"qm-preview://document-7/linkdir/secret.html", "", "404"},
        {"qm-preview://document-7/index.html%00.png", "", "404"},
        // Another document's preview, pages of the web, documents that are not.
        {"qm-preview://document-8/", "qm-preview://document-7", "404"},
        {"qm-preview://document-7/", "https://example.com", "404"},
        {"qm-preview://document-7/", "null", "404"},
        {"qm-preview://document-9/", "", "404"},
        {"qm-preview://document-07/", "", "404"},
        {"qm-preview://elsewhere/index.html", "", "404"},
        {"file:///etc/passwd", "", "404"},
    };
    // The initiator is printed too, since the same URL stands in several cases with different
    // answers.
    for (const auto &c : cases)
        EXPECT_EQ(serve(c.url, c.initiator), QString::fromUtf8(c.served)) << c.url << " from " << c.initiator;
}

// A decision to follow means the page has to be exported before it is shown; any other decision
// leaves the navigation to the engine. The decision depends on the requested URL, the load the
// document itself asked for, and the page last followed.
TEST(PreviewLinks, FollowsLinksToPagesOfThisDocumentsPreview)
{
    PreviewSite site;
    MyDocument &document = *site.document;
    // The number is known only once the document exists, so the URLs are built from it and the
    // other document's is this one plus 1000.
    const qint64 n = document.documentNumber();
    const QString root = QStringLiteral("qm-preview://document-%1/").arg(n);
    // Stands for the files on disk. The page with "+" in its folder is left out on purpose: even
    // as the page last followed it must be followed again, because its file is not there.
    const QSet<QString> exported{QStringLiteral("index.html"), QStringLiteral("walks/index.html")};
    const struct {
        QString url;
        QString documentLoad;
        QMPage *lastFollowed;
        QMPage *followed;  // none: the navigation passes
    } cases[] = {
        // The document's own load passes, fragment and "+" escapes aside.
        {root + "walks/index.html", root + "walks/index.html", nullptr, nullptr},
        {root + "walks/index.html#top", root + "walks/index.html", nullptr, nullptr},
        {root + "fish+chips/index.html", root + "fish%2Bchips/index.html", nullptr, nullptr},
        // Another page of the site: exported afresh, unless it was the page last
        // followed and its file is there.
        {root + "walks/index.html", root + "index.html", nullptr, site.walks},
        {root + "walks/index.html", root + "index.html", site.home, site.walks},
        {root + "walks/index.html", root + "index.html", site.walks, nullptr},
        {root + "fish+chips/index.html", root + "index.html", site.plus, site.plus},
        {root + "fish%2Bchips/index.html", root + "index.html", nullptr, site.plus},
        {root + "index.html", root + "walks/index.html", site.walks, site.home},
        // Not a page, another document's preview, the web: they pass (and the
        // scheme answers what is not this document's).
        {root + "walks/photo.jpg", root + "index.html", nullptr, nullptr},
        {root + "..%2Fwalks/index.html", root + "index.html", nullptr, nullptr},
        {QStringLiteral("qm-preview://document-%1/walks/index.html").arg(n + 1000), root + "index.html", nullptr, nullptr},
        {QStringLiteral("https://example.com/walks/index.html"), root + "index.html", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        // The two callbacks are the only way to the site and its files: the first finds the page
        // for a path, or null for "walks/photo.jpg", and the second tells whether the file has
        // been exported.
        const QMPreviewLinkDecision decision = QMPreviewPage::decideNavigation(
            QUrl(c.url), QUrl(c.documentLoad), n,
            [&](const QString &path) { return document.siteLayout().pageFromIndexFilePath(path, QString(), document); },
            [&](const QString &path) { return exported.contains(path); }, c.lastFollowed);
        // A decision that does not follow counts as null, so a null expectation means that the
        // navigation passes, whatever page the decision may hold.
        EXPECT_EQ(decision.action == QMPreviewLinkDecision::Follow ? decision.page : nullptr, c.followed)
            << c.url.toStdString() << " after " << c.documentLoad.toStdString();
    }
}

}  // namespace
