/*
 * Renders local HTML files to images through QMWebSnapshot and judges them by size and by the
 * colour of a few pixels. The pages are written to a temporary folder with fixed heights and plain
 * backgrounds, so the expected values can be worked out by hand. Calls come from the main thread
 * and from a worker, and failures must give a null image.
 */
#include "QMWebSnapshot.h"
#include "Platform/Log.h"
#include "TestSupport.h"

#include <QtConcurrent>
#include <gtest/gtest.h>

namespace {

// The blocks are 1500 and 100 pixels high, red above blue, which makes a page of 1600.
QByteArray latin1Page()
{
    // "é" in ISO-8859-1 is one byte, 0xE9, which is no valid UTF-8.
    return "<html><head><style>body{margin:0;background:#ff0000}#tall{height:1500px}"
           "#foot{height:100px;background:#0000ff}</style></head>"
           "<body><div id=\"tall\">caf\xe9</div><div id=\"foot\"></div></body></html>";
}

TEST(WebSnapshotWebEngine, GrabsTheWholePage)
{
    qmtest::TempDir dir;
    const QString path = dir.file("Preview.html");
    ASSERT_TRUE(qmtest::writeFile(path, latin1Page()));

    const QImage image = QMWebSnapshot::imageFromWebPageAtURL(QUrl::fromLocalFile(path), "ISO-8859-1");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 800);
    // Must hold before the pixel at y 1550 is read, which would otherwise lie outside the image.
    ASSERT_GE(image.height(), 1600);
    const QColor top = image.pixelColor(400, 300);
    // Row 1550 falls in the blue block from 1500 to 1600, which is present only if the picture
    // reaches beyond the first screenful.
    const QColor bottom = image.pixelColor(400, 1550);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);
}

TEST(WebSnapshotWebEngine, AVeryWidePageIsCut)
{
    qmtest::TempDir dir;
    const QString path = dir.file("Wide.html");
    ASSERT_TRUE(qmtest::writeFile(path, "<html><body style=\"margin:0\"><div style=\"width:100000px;height:10px\">"
                                        "</div></body></html>"));
    const QImage image = QMWebSnapshot::imageFromWebPageAtURL(QUrl::fromLocalFile(path), "UTF-8");
    ASSERT_FALSE(image.isNull());
    // The 100000 pixels asked for are cut to 16384. The height is 600 although the content is only
    // 10 high, so a short page still fills a minimum height.
    EXPECT_EQ(image.width(), 16384);
    EXPECT_EQ(image.height(), 600);
}

TEST(WebSnapshotWebEngine, FromAWorkerThreadAndFailures)
{
    qmtest::TempDir dir;
    const QString path = dir.file("Preview.html");
    ASSERT_TRUE(qmtest::writeFile(path, latin1Page()));
    // A worker waits while the main thread's loop makes the picture.
    QFuture<QImage> future = QtConcurrent::run(
        [&] { return QMWebSnapshot::imageFromWebPageAtURL(QUrl::fromLocalFile(path), "ISO-8859-1"); });
    ASSERT_TRUE(qmtest::waitUntil([&] { return future.isFinished(); }));
    // Read only once the worker has finished: waiting in result() would block the main thread,
    // whose loop the worker depends on.
    EXPECT_EQ(future.result().width(), 800);

    platform::LogCapture capture;
    const QUrl missing = QUrl::fromLocalFile(dir.file("missing.html"));
    EXPECT_TRUE(QMWebSnapshot::imageFromWebPageAtURL(missing, "ISO-8859-1").isNull());
    EXPECT_TRUE(capture.contains(QStringLiteral("Couldn't generate image from webpage: %1").arg(missing.toString())));
    // The file exists and was rendered above, so only the encoding name can cause this failure.
    EXPECT_TRUE(QMWebSnapshot::imageFromWebPageAtURL(QUrl::fromLocalFile(path), "no-such-encoding").isNull());
}

}  // namespace
