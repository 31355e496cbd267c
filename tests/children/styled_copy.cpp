// Copies a styled selection with a link from a text view of its own and stays up,
// so that another program pastes it from the clipboard it holds. Prints "copied"
// once the clipboard is taken; ends when its standard input closes.

#include "QMLink.h"
#include "QMTextView.h"

#include "Platform/AttributedString.h"

#include <QApplication>
#include <QClipboard>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMTextView view;
    platform::AttributedString text(QStringLiteral("Plain "));
    text.append(QStringLiteral("bold"), {{platform::kFontAttributeName,
                                          QVariant::fromValue(platform::Font{QStringLiteral("Georgia-Bold"),
                                                                             QStringLiteral("Georgia"), 18, true})}});
    QMLink link(QStringLiteral("http://example.org/harbour"), false);
    link.setName(QStringLiteral("Harbour"));
    text.append(QStringLiteral(" link"), {{platform::kLinkAttributeName, QVariant::fromValue(link)},
                                          {platform::kToolTipAttributeName, QStringLiteral("Harbour")}});
    view.setAttributedString(text);
    view.show();
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(6);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    QTimer::singleShot(0, &view, [&view] {
        view.copy();
        std::printf("copied\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return app.exec();
}
