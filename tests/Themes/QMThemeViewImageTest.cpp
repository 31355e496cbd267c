#include "QMThemeViewImage.h"
#include "QMThemeViewImage_p.h"
#include "PreviewFixtures.h"

#include "Platform/MainThread.h"
#include "Platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QHash>
#include <gtest/gtest.h>

using previewtest::PreviewThemes;
using previewtest::pngOfColour;

namespace {

// Counts "themeImageDidLoadNotification" per image, and checks each arrives on the
// main thread.
class LoadCounter {
public:
    LoadCounter()
    {
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            themeImageDidLoadNotification, {}, [this](const platform::Notification &n) {
                EXPECT_TRUE(platform::MainThread::isCurrent());
                ++m_posts[n.object.value<QMThemeViewImagePtr>().get()];
                ++m_total;
            });
    }
    int posts(const QMThemeViewImagePtr &image) const { return m_posts.value(image.get()); }
    int total() const { return m_total; }

private:
    QHash<const QMThemeViewImage *, int> m_posts;
    int m_total = 0;
    platform::ObserverToken m_token;
};

QColor colourOf(int i)
{
    return QColor(i % 256, 255 - i % 256, (i * 7) % 256);
}

}  // namespace

// 1,000 requests for 200 themes in ten passes, each ended by a sweep: the first 100
// images are dropped by the sweeps before the worker runs, the other 100 change size
// while queued and are rendered once each, at the size asked last, from their picture.
TEST(QMThemeViewImage, PassesRenderWhatStaysRequestedOnce)
{
    PreviewThemes themes;
    std::vector<QMThemeViewImagePtr> images;
    for (int i = 0; i < 200; ++i)
        images.push_back(QMThemeViewImage::withTheme(
            themes.add(QStringLiteral("Theme %1").arg(i, 3, 10, QLatin1Char('0')), pngOfColour({32, 24}, colourOf(i)))));
    const auto finalSize = [](int i) { return i % 2 ? QSizeF(120, 90) : QSizeF(160, 160); };

    LoadCounter loads;
    const qint64 renderedBefore = qmthemeviewimage::renderedCount();
    qmthemeviewimage::holdImageThread(true);
    int requests = 0;
    for (int pass = 0; pass < 10; ++pass) {
        const int first = pass < 5 ? 0 : 100;
        for (int i = first; i < first + 100; ++i) {
            const QSizeF size = pass < 5 ? QSizeF(100, 100) : pass == 5 ? QSizeF(80, 60) : finalSize(i);
            EXPECT_TRUE(images[i]->requestImageOfSize(size));
            ++requests;
        }
        QMThemeViewImage::sweepImageQueue();
        // The worker starts while the last passes still request.
        if (pass == 7)
            qmthemeviewimage::holdImageThread(false);
    }
    EXPECT_EQ(requests, 1000);

    ASSERT_TRUE(qmtest::waitUntil([&] {
        for (int i = 100; i < 200; ++i)
            if (images[i]->imageOfSize(finalSize(i)).isNull() || loads.posts(images[i]) == 0)
                return false;
        return true;
    }));
    EXPECT_EQ(qmthemeviewimage::renderedCount() - renderedBefore, 100);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        if (i < 100) {
            EXPECT_EQ(loads.posts(images[i]), 0);
            EXPECT_TRUE(images[i]->imageOfSize(QSizeF(100, 100)).isNull());
            continue;
        }
        const QImage bitmap = images[i]->imageOfSize(finalSize(i));
        EXPECT_EQ(bitmap.size(), finalSize(i).toSize());
        EXPECT_EQ(bitmap.format(), QImage::Format_RGB32);
        EXPECT_EQ(bitmap.pixelColor(bitmap.width() / 2, bitmap.height() / 2), colourOf(i));
        EXPECT_TRUE(images[i]->imageOfSize(QSizeF(finalSize(i).width(), 1)).isNull());
        EXPECT_GE(loads.posts(images[i]), 1);
    }

    // A request at the stored size posts at once, on this thread, and renders nothing.
    const int postsBefore = loads.posts(images[150]);
    EXPECT_TRUE(images[150]->requestImageOfSize(finalSize(150)));
    EXPECT_EQ(loads.posts(images[150]), postsBefore + 1);
    QMThemeViewImage::sweepImageQueue();
    QMThemeViewImage::sweepImageQueue();
    EXPECT_EQ(qmthemeviewimage::renderedCount() - renderedBefore, 100);

    // A request dropped by a sweep is queued again by the next one.
    ASSERT_TRUE(images[7]->requestImageOfSize(QSizeF(100, 100)));
    ASSERT_TRUE(qmtest::waitUntil([&] { return loads.posts(images[7]) == 1; }));
    EXPECT_EQ(images[7]->imageOfSize(QSizeF(100, 100)).pixelColor(50, 50), colourOf(7));
}

// Requests that come before the worker reaches an image (or while it renders it) queue
// it once: it is rendered once, at the size asked last, and posts once. FIFO order
// makes the later image's post the sign that the earlier one is done.
TEST(QMThemeViewImage, AnImageStandsInTheQueueOnce)
{
    PreviewThemes themes;
    const QMThemeViewImagePtr first = QMThemeViewImage::withTheme(themes.add("First", pngOfColour({8, 8}, Qt::red)));
    const QMThemeViewImagePtr later = QMThemeViewImage::withTheme(themes.add("Later", pngOfColour({8, 8}, Qt::blue)));
    LoadCounter loads;
    const qint64 before = qmthemeviewimage::renderedCount();
    qmthemeviewimage::holdImageThread(true);
    for (const QSizeF size : {QSizeF(40, 40), QSizeF(64, 48), QSizeF(64, 48)})
        first->requestImageOfSize(size);
    later->requestImageOfSize(QSizeF(40, 40));
    qmthemeviewimage::holdImageThread(false);
    ASSERT_TRUE(qmtest::waitUntil([&] { return loads.posts(later) == 1; }));
    EXPECT_EQ(loads.posts(first), 1);
    EXPECT_EQ(qmthemeviewimage::renderedCount() - before, 2);
    EXPECT_EQ(first->imageOfSize(QSizeF(64, 48)).size(), QSize(64, 48));
    EXPECT_TRUE(first->imageOfSize(QSizeF(40, 40)).isNull());
}

// A picture that does not decode is drawn as the title on a faint white ground; the
// next request renders again (and picks up a repaired picture). A size that gives no
// bitmap stores nothing, still posts, and is queued again by the next request.
TEST(QMThemeViewImage, FailedRendersAreRetried)
{
    PreviewThemes themes;
    QMTheme *broken = themes.add(QStringLiteral("Broken Preview"), "this is no picture");
    const QMThemeViewImagePtr image = QMThemeViewImage::withTheme(broken);
    LoadCounter loads;
    const QSizeF size(160, 120);

    const qint64 before = qmthemeviewimage::renderedCount();
    ASSERT_TRUE(image->requestImageOfSize(size));
    ASSERT_TRUE(qmtest::waitUntil([&] { return loads.posts(image) == 1; }));
    const QImage title = image->imageOfSize(size);
    ASSERT_FALSE(title.isNull());
    EXPECT_EQ(title.format(), QImage::Format_ARGB32_Premultiplied);
    const QColor ground = title.pixelColor(159, 119);
    EXPECT_NEAR(ground.alphaF(), 0.1, 0.01);
    EXPECT_EQ(ground.red(), 255);
    int brightest = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x)
            brightest = std::max(brightest, title.pixelColor(x, y).alpha());
    EXPECT_GT(brightest, 128) << "the title's text along the top left";

    ASSERT_TRUE(image->requestImageOfSize(size));
    ASSERT_TRUE(qmtest::waitUntil([&] { return loads.posts(image) == 2; }));
    EXPECT_EQ(qmthemeviewimage::renderedCount() - before, 2);

    themes.setPreview(broken, pngOfColour({10, 10}, Qt::red));
    ASSERT_TRUE(image->requestImageOfSize(size));
    ASSERT_TRUE(qmtest::waitUntil([&] { return loads.posts(image) == 3; }));
    const QImage picture = image->imageOfSize(size);
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
    EXPECT_EQ(picture.pixelColor(80, 60), QColor(Qt::red));

    // No bitmap of 0 x 0: nothing stored, a post all the same, and queued again next time.
    const QMThemeViewImagePtr empty = QMThemeViewImage::withTheme(themes.add("Empty", pngOfColour({4, 4}, Qt::blue)));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(empty->requestImageOfSize(QSizeF(0, 0)));
        ASSERT_TRUE(qmtest::waitUntil([&] { return loads.posts(empty) == attempt; }));
        EXPECT_TRUE(empty->imageOfSize(QSizeF(0, 0)).isNull());
    }
}

// Stopping the worker while it renders ends at once, posts nothing more, and leaves
// what was queued unrendered; a later request starts a new worker.
TEST(QMThemeViewImage, StopDuringRendering)
{
    PreviewThemes themes;
    std::vector<QMThemeViewImagePtr> images;
    const QByteArray large = pngOfColour({1200, 900}, Qt::darkGreen);
    for (int i = 0; i < 60; ++i)
        images.push_back(QMThemeViewImage::withTheme(themes.add(QStringLiteral("Large %1").arg(i), large)));
    LoadCounter loads;
    for (const QMThemeViewImagePtr &image : images)
        image->requestImageOfSize(QSizeF(160, 160));
    ASSERT_TRUE(qmtest::waitUntil([&] { return loads.total() >= 1; }));

    QMThemeViewImage::stopImageThread();
    const qint64 rendered = qmthemeviewimage::renderedCount();
    QCoreApplication::processEvents();  // posts scheduled before the stop
    const int posts = loads.total();
    EXPECT_LT(posts, 60);
    QCoreApplication::processEvents();
    EXPECT_EQ(loads.total(), posts);
    EXPECT_EQ(qmthemeviewimage::renderedCount(), rendered);

    const QMThemeViewImagePtr &last = images.back();
    EXPECT_TRUE(last->imageOfSize(QSizeF(160, 160)).isNull());
    ASSERT_TRUE(last->requestImageOfSize(QSizeF(160, 160)));
    ASSERT_TRUE(qmtest::waitUntil([&] { return !last->imageOfSize(QSizeF(160, 160)).isNull(); }));
}

// Title order, ignoring case; keys other than 1 end the comparison; the description.
TEST(QMThemeViewImage, OrderAndDescription)
{
    PreviewThemes themes;
    const QByteArray png = pngOfColour({4, 4}, Qt::gray);
    const QMThemeViewImagePtr alpha = QMThemeViewImage::withTheme(themes.add("Alpha", png));
    const QMThemeViewImagePtr beta = QMThemeViewImage::withTheme(themes.add("beta", png));
    const QMThemeViewImagePtr gamma = QMThemeViewImage::withTheme(themes.add("gamma", png));
    const QList<int> keys{1, 0};
    EXPECT_EQ(alpha->compareWithThemeImage(beta.get(), keys), -1);
    EXPECT_EQ(gamma->compareWithThemeImage(beta.get(), keys), 1);
    EXPECT_EQ(beta->compareWithThemeImage(beta.get(), keys), 0);
    EXPECT_EQ(alpha->compareWithThemeImage(beta.get(), {0, 1}), 0);
    EXPECT_EQ(alpha->compareWithThemeImage(nullptr, keys), 1);
    EXPECT_EQ(beta->description(), QString::asprintf("<ThemeImage: %p; beta>", static_cast<const void *>(beta.get())));
}
