// Builds styled texts of 2,500 to 20,000 paragraphs run by run, styles them range
// by range, archives them as ".as" does and reads them back, and prints paragraphs
// per second for each step, so that a step that is not linear in the size of its
// text shows as a rate that falls as the text grows. Every paragraph holds a link
// of its own and every tenth an attachment, so the archive has as many distinct
// attribute dictionaries as a long linked text.
//
//   styled_text_bench

#include "QMLink.h"
#include "QMTextAttachment.h"

#include "Platform/AttributedString.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

using platform::AttributedString;
using platform::Font;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QVariantMap body{{platform::kFontAttributeName,
                            QVariant::fromValue(Font{QStringLiteral("Helvetica"), QStringLiteral("Helvetica"), 12})}};
    const QMTextAttachment picture(platform::FileWrapper::regularFile("not an image", QStringLiteral("p.png")));

    std::printf("%10s %14s %14s %14s %14s\n", "paragraphs", "append/s", "style/s", "archive/s", "unarchive/s");
    for (int count : {2500, 5000, 10000, 20000}) {
        QElapsedTimer timer;
        timer.start();
        AttributedString text;
        for (int i = 0; i < count; ++i) {
            text.append(QStringLiteral("Paragraph %1 says something about ").arg(i), body);
            QMLink link(QStringLiteral("https://example.com/%1").arg(i), false);
            text.append(QStringLiteral("this"), {{platform::kLinkAttributeName, QVariant::fromValue(link)},
                                                 {platform::kToolTipAttributeName, link.name()}});
            if (i % 10 == 0)
                text.append(QString(platform::kAttachmentCharacter),
                            {{platform::kAttachmentAttributeName, QVariant::fromValue(picture)}});
            text.append(QStringLiteral(".\n"), body);
        }
        const double append = double(timer.nsecsElapsed()) / 1e9;

        timer.restart();
        qsizetype start = 0;
        for (int i = 0; i < count; ++i) {
            const qsizetype end = text.string().indexOf(QLatin1Char('\n'), start);
            text.addAttribute(platform::kForegroundColorAttributeName, QColor(i % 3 ? Qt::black : Qt::darkRed), start,
                              9);
            start = end + 1;
        }
        const double style = double(timer.nsecsElapsed()) / 1e9;

        timer.restart();
        const QByteArray archive = text.archive();
        const double archiving = double(timer.nsecsElapsed()) / 1e9;

        timer.restart();
        const std::optional<AttributedString> back = AttributedString::unarchive(archive);
        const double unarchiving = double(timer.nsecsElapsed()) / 1e9;
        if (!back || back->runs().size() != text.runs().size()) {
            std::fprintf(stderr, "the archive of %d paragraphs did not read back\n", count);
            return 1;
        }
        std::printf("%10d %14.0f %14.0f %14.0f %14.0f\n", count, count / append, count / style, count / archiving,
                    count / unarchiving);
    }
    return 0;
}
