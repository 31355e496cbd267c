#pragma once
// Running a script in a web page and waiting for its answer; shared by the web
// halves of the kit, not part of the library's interface.

#include <QString>
#include <QVariant>

class QWebEnginePage;

namespace QMWebScript {

// Runs `script` in the page's application world and waits for its value (invalid
// when the page or its renderer went away first). Main thread.
QVariant run(QWebEnginePage *page, const QString &script);

}  // namespace QMWebScript
