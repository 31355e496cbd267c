#pragma once
// Keystrokes timed one at a time (the key event and the events it posts), and the
// long styled text the typing benchmarks type into.

#include "Platform/AttributedString.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <algorithm>

struct KeystrokeFigures {
    double median = 0;  // milliseconds
    double p99 = 0;
};

// Types `count` keys into `view`, each with the events it posts.
inline KeystrokeFigures typeKeys(QWidget *view, int count = 1000)
{
    QList<qint64> times;
    QElapsedTimer timer;
    const QString keys = QStringLiteral("the quick brown fox jumps over the lazy dog ");
    for (int i = 0; i < count; ++i) {
        const QString key(keys.at(i % keys.size()));
        timer.start();
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
        QApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, key);
        QApplication::sendEvent(view, &release);
        QApplication::processEvents();
        times.append(timer.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    return {double(times.at(times.size() / 2)) / 1e6, double(times.at(times.size() * 99 / 100)) / 1e6};
}

// `paragraphs` paragraphs of plain words with a bold run in each.
inline platform::AttributedString benchLongText(int paragraphs)
{
    platform::AttributedString text;
    const QVariantMap plain{{platform::kFontAttributeName,
                             QVariant::fromValue(platform::Font{QStringLiteral("Helvetica"), QStringLiteral("Helvetica"), 12})}};
    const QVariantMap bold{{platform::kFontAttributeName,
                            QVariant::fromValue(platform::Font{QStringLiteral("Helvetica-Bold"), QStringLiteral("Helvetica"), 12, true})}};
    for (int i = 0; i < paragraphs; ++i) {
        text.append(QStringLiteral("Paragraph %1 of the long page, with ").arg(i), plain);
        text.append(QStringLiteral("a bold run"), bold);
        text.append(QStringLiteral(" and the rest of its words.\n"), plain);
    }
    return text;
}
