#include "QMWebSnapshot.h"
#include "QMWebScript_p.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringDecoder>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>

namespace {

constexpr int kViewWidth = 800;
constexpr int kViewHeight = 600;
// A document taller or wider than this is cut: the grab is one bitmap in memory.
constexpr int kMaximumHeight = 16384;
constexpr int kMaximumWidth = 16384;
// setHtml goes through a data URL, which the engine limits to about 2 MB.
constexpr qsizetype kLargestInlinePage = 1'500'000;

void logFailure(const QString &what)
{
    platform::log(QStringLiteral("Couldn't generate image from webpage: %1").arg(what));
}

// Runs the event loop until `done` or the time is up.
void waitFor(const std::function<bool()> &done, int milliseconds)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    poll.start(10);
    if (!done())
        loop.exec();
}

QImage snapshotOnMainThread(const QUrl &url, const QString &encoding)
{
    if (!url.isLocalFile()) {
        logFailure(url.toString());
        return {};
    }
    const std::optional<QByteArray> bytes = platform::readFile(url.toLocalFile());
    QStringDecoder decoder(encoding.toUtf8().constData());
    if (!bytes || !decoder.isValid()) {
        logFailure(url.toString());
        return {};
    }
    const QString text = decoder.decode(*bytes);

    QWebEngineView view;
    view.setWindowFlags(Qt::FramelessWindowHint);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(kViewWidth, kViewHeight);
    view.page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    view.page()->settings()->setDefaultTextEncoding(encoding);

    bool finished = false;
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, &view, [&](bool ok) {
        finished = true;
        loaded = ok;
    });
    view.show();
    if (text.size() <= kLargestInlinePage)
        view.setHtml(text, url);
    else
        view.load(url);
    waitFor([&] { return finished; }, 60000);
    if (!loaded) {
        logFailure(finished ? url.toString() : QStringLiteral("%1 (timed out)").arg(url.toString()));
        return {};
    }

    // Grown to the whole document, then given time to paint at that size.
    waitFor([&] { return !view.page()->contentsSize().isEmpty(); }, 2000);
    const QSize document = view.page()->contentsSize().toSize();
    const QSize size(std::clamp(document.width(), kViewWidth, kMaximumWidth),
                     std::clamp(document.height(), kViewHeight, kMaximumHeight));
    view.resize(size);
    // A fixed pause is too short on a busy machine: wait until the renderer has the
    // new size and has drawn two frames at it, so the grab shows the whole page.
    // Scripts run one at a time from here, never from inside another wait's loop.
    const auto waitForScript = [&](const QString &script) {
        const QDeadlineTimer deadline(10000);
        while (!QMWebScript::run(view.page(), script).toBool() && !deadline.hasExpired())
            waitFor([] { return false; }, 20);
    };
    waitForScript(QStringLiteral("window.innerHeight === %1").arg(size.height()));
    QMWebScript::run(view.page(), QStringLiteral("window.qmPainted = false; requestAnimationFrame(() => "
                                                 "requestAnimationFrame(() => { window.qmPainted = true; })); true"));
    waitForScript(QStringLiteral("window.qmPainted === true"));
    // The widget may show the renderer's frame a little later: grab until two grabs
    // in a row agree.
    waitFor([] { return false; }, 100);
    QImage image = view.grab().toImage();
    for (const QDeadlineTimer settled(5000); !image.isNull() && !settled.hasExpired();) {
        waitFor([] { return false; }, 100);
        QImage next = view.grab().toImage();
        if (next == image)
            break;
        image = std::move(next);
    }
    if (image.isNull())
        logFailure(url.toString());
    return image;
}

}  // namespace

namespace QMWebSnapshot {

QImage imageFromWebPageAtURL(const QUrl &url, const QString &encoding)
{
    return platform::MainThread::invokeAndWait([url, encoding] { return snapshotOnMainThread(url, encoding); });
}

}  // namespace QMWebSnapshot
