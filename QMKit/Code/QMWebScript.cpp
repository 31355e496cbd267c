/*
 * Turns the engine's asynchronous script call into a blocking one: a nested event loop spins until
 * the value, the page's destruction or the renderer's end arrives.
 */
#include "QMWebScript_p.h"

#include <QEventLoop>
#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>

QVariant QMWebScript::run(QWebEnginePage *page, const QString &script)
{
    struct State {
        QEventLoop loop;
        QVariant value;
        bool done = false;
    };
    // Shared, because the engine may still hold its callback after run() has returned.
    auto state = std::make_shared<State>();
    const auto finish = [state] {
        state->done = true;
        state->loop.quit();
    };
    QObject context;
    QObject::connect(page, &QObject::destroyed, &context, finish);
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &context, finish);
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [state](const QVariant &value) {
        state->value = value;
        state->done = true;
        state->loop.quit();
    });
    // A quit() sent before exec() has no effect, so an answer that is already in must skip the
    // loop.
    if (!state->done)
        state->loop.exec();
    return state->value;
}
