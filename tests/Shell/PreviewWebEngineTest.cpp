// The preview in a real web view: what it shows, the links it follows, and what
// it refuses to read.

#include "PreviewTestSupport.h"

#include "QMPage.h"
#include "QMPreviewPage.h"

#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

namespace {

// Runs a script in the page and waits for its value.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    std::optional<QVariant> result;
    page->runJavaScript(script, [&](const QVariant &value) { result = value; });
    EXPECT_TRUE(qmtest::waitUntil([&] { return result.has_value(); })) << script.toStdString();
    return result.value_or(QVariant());
}

QString plainText(QWebEnginePage *page)
{
    std::optional<QString> text;
    page->toPlainText([&](const QString &value) { text = value; });
    EXPECT_TRUE(qmtest::waitUntil([&] { return text.has_value(); }));
    return text.value_or(QString());
}

// "complete:naturalWidth:failed" of the image with the id.
QString imageState(QWebEnginePage *page, const QString &id)
{
    return evaluate(page, QStringLiteral("(function (i) { return i.complete + ':' + i.naturalWidth + ':' + "
                                         "(i.dataset.failed || 'no'); })(document.getElementById('%1'))")
                              .arg(id))
        .toString();
}

class PreviewWebEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<QMPreviewView>(*site.document);
        view->resize(1000, 700);
        view->show();
        site.ui->view = view.get();
        QObject::connect(view->page(), &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo &info) {
            if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                ended.append({info.url(), info.status()});
        });
        // As the window does: the page list's selection is the document's.
        QObject::connect(site.document.get(), &MyDocument::selectPageRequested, [this](QMPage *page) {
            selected.append(page);
            site.document->pageTableSelectionDidChange(page);
        });
    }
    void TearDown() override
    {
        view.reset();
        ASSERT_TRUE(idle());
    }

    bool idle()
    {
        return qmtest::waitUntil([this] { return !site.document->busy() && site.document->pendingExportCompletionActions() == 0; });
    }
    // Waits for the end of a load of a URL whose path ends so; answers whether it succeeded.
    bool waitForLoad(const QString &pathEnd)
    {
        std::optional<bool> succeeded;
        qmtest::waitUntil([&] {
            for (const auto &[url, status] : std::as_const(ended))
                if (url.path().endsWith(pathEnd))
                    succeeded = status == QWebEngineLoadingInfo::LoadSucceededStatus;
            return succeeded.has_value();
        });
        ended.clear();
        return succeeded.value_or(false);
    }
    // Shows the page as the window's preview mode does, and waits for its load.
    bool preview(QMPage *page, const QString &pathEnd)
    {
        site.document->pageTableSelectionDidChange(page);
        site.document->setInterfaceMode(1);
        site.document->updateWebView();
        return waitForLoad(pathEnd);
    }
    QString previewFolder() { return site.document->previewDirectory(); }

    PreviewSite site;
    std::unique_ptr<QMPreviewView> view;
    QList<std::pair<QUrl, QWebEngineLoadingInfo::LoadStatus>> ended;
    QList<QMPage *> selected;
};

TEST_F(PreviewWebEngine, ShowsAPageAndFollowsANavigationLinkToAnother)
{
    EXPECT_EQ(view->page(), view->previewPage());
    EXPECT_EQ(view->page()->profile()->httpCacheType(), QWebEngineProfile::NoCache);
    EXPECT_TRUE(view->page()->profile()->isOffTheRecord());
    ASSERT_TRUE(preview(site.home, "/index.html"));
    EXPECT_EQ(view->url().scheme(), "qm-preview");
    EXPECT_EQ(view->url().host(), QStringLiteral("document-%1").arg(site.document->documentNumber()));
    EXPECT_TRUE(plainText(view->page()).contains("text of Home"));
    ASSERT_EQ(site.ui->loads.size(), 1);

    // A click on the navigation link: the request is cancelled, the page exported
    // and loaded, then selected, and the selection exports nothing again.
    const QVariant clicked = evaluate(view->page(), "(function () { var a = Array.from(document.links).find("
                                                    "function (l) { return /walks\\/index\\.html$/.test(l.href); });"
                                                    " if (a) a.click(); return !!a; })()");
    ASSERT_TRUE(clicked.toBool()) << plainText(view->page()).toStdString();
    ASSERT_TRUE(qmtest::waitUntil([&] { return !selected.isEmpty(); }));
    EXPECT_EQ(selected, QList<QMPage *>{site.walks});
    EXPECT_EQ(site.document->currentlySelectedPage(), site.walks);
    EXPECT_FALSE(site.document->busy());
    EXPECT_EQ(site.ui->loads.size(), 2);
    EXPECT_TRUE(view->url().path().endsWith("/walks/index.html"));
    EXPECT_TRUE(plainText(view->page()).contains("text of Walks"));
    EXPECT_EQ(view->previewPage()->lastLivePreviewedPage(), site.walks);

    // The page last followed, still there: it loads without another export.
    ended.clear();
    evaluate(view->page(), "location.href = location.href.replace(/#.*$/, '') + '?again'; true");
    EXPECT_TRUE(waitForLoad("/walks/index.html"));
    EXPECT_EQ(site.ui->loads.size(), 2);
    EXPECT_EQ(selected.size(), 1);
}

TEST_F(PreviewWebEngine, APathHoldingPlusLoads)
{
    ASSERT_TRUE(preview(site.plus, "/index.html"));
    EXPECT_TRUE(view->url().toString(QUrl::FullyEncoded).contains("fish%2Bchips")) << view->url().toString().toStdString();
    EXPECT_TRUE(plainText(view->page()).contains("text of Fish+Chips"));
    // A "+" as the page writes it passes the interceptor too.
    ASSERT_TRUE(qmtest::writeFile(previewFolder() + "fish+chips/more+info.html", "<p>more info</p>"));
    evaluate(view->page(), "location.href = 'more+info.html'; true");
    EXPECT_TRUE(waitForLoad("info.html"));
    EXPECT_TRUE(view->url().toString(QUrl::FullyEncoded).endsWith("/more%2Binfo.html")) << view->url().toString().toStdString();
    EXPECT_TRUE(plainText(view->page()).contains("more info"));
}

TEST_F(PreviewWebEngine, RefusesWhatLiesOutsideThisDocumentsPreview)
{
    // Another document, with a preview of its own.
    PreviewSite other;
    QMPreviewView otherView(*other.document);
    const QByteArray png = qmtest::pngBytes(3, 3);
    ASSERT_TRUE(qmtest::writeFile(other.document->previewDirectory() + "pic.png", png));
    // Its own view shows it, so what follows is refused for being another's.
    std::optional<bool> otherLoaded;
    QObject::connect(otherView.previewPage(), &QWebEnginePage::loadFinished, [&](bool ok) { otherLoaded = ok; });
    otherView.loadURL(QUrl::fromLocalFile(other.document->previewDirectory() + "pic.png"));
    ASSERT_TRUE(qmtest::waitUntil([&] { return otherLoaded.has_value(); }));
    ASSERT_TRUE(*otherLoaded);
    const QString folder = previewFolder();
    ASSERT_TRUE(qmtest::writeFile(folder + "pic.png", png));
    ASSERT_TRUE(qmtest::writeFile(QDir::cleanPath(folder + "..") + "/secret.png", png));
    ASSERT_TRUE(QFile::link(QDir::cleanPath(folder + "..") + "/secret.png", folder + "link.png"));
    const QString otherPic = QStringLiteral("qm-preview://document-%1/pic.png").arg(other.document->documentNumber());
    const QString failed = QStringLiteral(" onerror='this.dataset.failed=1'>");
    ASSERT_TRUE(qmtest::writeFile(folder + "probe.html",
                                  ("<html><body><img id='own' src='pic.png'>"
                                   "<img id='dots' src='..%2Fsecret.png'" + failed +
                                   "<img id='link' src='link.png'" + failed +
                                   "<img id='other' src='" + otherPic + "'" + failed + "</body></html>")
                                      .toUtf8()));
    view->loadURL(QUrl::fromLocalFile(folder + "probe.html"));
    ASSERT_TRUE(waitForLoad("/probe.html"));
    EXPECT_EQ(imageState(view->page(), "own"), "true:3:no");
    EXPECT_EQ(imageState(view->page(), "dots"), "true:0:1");
    EXPECT_EQ(imageState(view->page(), "link"), "true:0:1");
    EXPECT_EQ(imageState(view->page(), "other"), "true:0:1");

    // A page of the web reads nothing of the preview.
    const QString own = QStringLiteral("qm-preview://document-%1/pic.png").arg(site.document->documentNumber());
    // Its image has an id the preview page has not, so the wait ends on the new page.
    view->page()->setHtml("<html><body><img id='web' src='" + own + "'" + failed + "</body></html>", QUrl("http://127.0.0.1/"));
    ASSERT_TRUE(qmtest::waitUntil([&] {
        return evaluate(view->page(), "document.getElementById('web') !== null && document.readyState").toString()
               == "complete";
    }));
    EXPECT_EQ(imageState(view->page(), "web"), "true:0:1");

    // A load that fails is logged.
    platform::LogCapture capture;
    view->loadURL(QUrl::fromLocalFile(folder + "missing.html"));
    EXPECT_FALSE(waitForLoad("/missing.html"));
    EXPECT_TRUE(capture.contains("into web view: ")) << "no failure logged";
}

TEST_F(PreviewWebEngine, PHPShowsAsHTMLAndTheEmptySiteItsPlaceholder)
{
    ASSERT_TRUE(qmtest::writeFile(previewFolder() + "page.php", "<html><body><p>served as <b>HTML</b></p></body></html>"));
    view->loadURL(QUrl::fromLocalFile(previewFolder() + "page.php"));
    ASSERT_TRUE(waitForLoad("/page.php"));
    EXPECT_EQ(evaluate(view->page(), "document.querySelector('b') ? document.querySelector('b').textContent : ''").toString(),
              "HTML");

    view->showPlaceholder();
    ASSERT_TRUE(qmtest::waitUntil([&] { return plainText(view->page()).contains("no pages yet"); }));
}

TEST_F(PreviewWebEngine, OnlyPreviewFilesAndWebAddressesLoad)
{
    ASSERT_TRUE(preview(site.home, "/index.html"));
    const QUrl shown = view->url();
    platform::LogCapture capture;
    // An offsite page whose address is a file: the document hands it over, and
    // nothing loads.
    QMPage *offsite = site.addPage("Offsite", "offsite", "file:///etc/hostname");
    site.document->previewPageAndLoad(offsite);
    ASSERT_EQ(site.ui->loads.size(), 2);
    EXPECT_EQ(site.ui->loads.last(), QUrl("file:///etc/hostname"));
    // Nor does a file outside the preview folder.
    view->loadURL(QUrl::fromLocalFile(QDir::cleanPath(previewFolder() + "..") + "/elsewhere.html"));
    // A load already under way would have ended by the time a script answers.
    evaluate(view->page(), "true");
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_EQ(view->url(), shown);
    EXPECT_TRUE(capture.contains("not loading 'file:///etc/hostname'"));
}

}  // namespace
