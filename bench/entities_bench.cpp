// Converts a 1 MB and a 10 MB text to named entities and to numeric references
// and prints the throughput of each, so that a conversion that is not linear in
// the size of its text shows as a falling rate at 10 MB.

#include "QMCharacterConverter.h"
#include "QMStringUtilities.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>

namespace {

// Mixed prose: ASCII, markup, accented letters, symbols and a character outside
// the BMP, so both conversions do real work on a share of the characters.
QString sampleText(qsizetype megabytes)
{
    const QString paragraph = QString::fromUtf8(
        "<p class=\"intro\">Café & crème brûlée cost 5 € · © 2007 — Ω 😀 plain words follow here.</p>\n");
    const qsizetype target = megabytes * 1024 * 1024;
    QString text;
    text.reserve(target / 2 + paragraph.size());
    // Sizes count UTF-16 units of 2 bytes: 1 MB of text is 512 Ki units.
    while (text.size() * 2 < target)
        text.append(paragraph);
    return text;
}

void measure(const char *what, qsizetype megabytes, const std::function<QString(const QString &)> &convert)
{
    const QString text = sampleText(megabytes);
    convert(QStringLiteral("warm-up: loads the entity table"));
    QElapsedTimer timer;
    timer.start();
    const QString result = convert(text);
    const qint64 ns = timer.nsecsElapsed();
    const double seconds = double(ns) / 1e9;
    const double mb = double(text.size()) * 2 / (1024.0 * 1024.0);
    std::printf("%-22s %3lld MB  %8.3f s  %8.1f MB/s  (output %lld units)\n", what, static_cast<long long>(megabytes),
                seconds, seconds > 0 ? mb / seconds : 0.0, static_cast<long long>(result.size()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const qsizetype megabytes : {1, 10}) {
        measure("named entities", megabytes, [](const QString &text) {
            return QMStringUtilities::convertToEntities(text);
        });
        measure("numeric references", megabytes, [](const QString &text) {
            return QMStringUtilities::convertToNumericalReferences(text, false);
        });
    }
    return 0;
}
