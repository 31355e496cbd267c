/*
 * Sets up the web views and drives in-place editing by script. The edit view holds two flags,
 * editability and smart quotes; a change to either rebuilds one named script, which is registered
 * for later documents and also run at once in the current one. Commands are sent to the page
 * without waiting for a result, whereas showing a package and reading it back go through
 * FHHTMLPackageSupport.
 */
#include "QMWebView.h"

#include "FHHTMLPackage+Web.h"
#include "Platform/Log.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

QMWebView::QMWebView(QWidget *parent) : QWebEngineView(parent)
{
    FHHTMLPackageURLProtocol::installOnProfile(page()->profile());
}

// MARK: - QMWebEditView

namespace {

// The key by which applyEditingState() finds its previous script in the page's collection and
// takes it out.
const QString kEditingScriptName = QStringLiteral("QMWebEditView editing");

// Sets the body's editability and the quote state, and (once per document) types
// curly quotes in place of straight ones while the state says so. Runs in the
// application world, so the page's own scripts see none of it.
const char *const kEditingScript = R"JS((function (editable, smartQuotes) {
    var state = window.qmEditing || (window.qmEditing = {});
    state.smartQuotes = smartQuotes;
    if (document.body)
        document.body.contentEditable = editable ? 'true' : 'false';
    if (state.listening)
        return;
    state.listening = true;
    document.addEventListener('beforeinput', function (event) {
        if (!state.smartQuotes || event.inputType !== 'insertText' || (event.data !== "'" && event.data !== '"'))
            return;
        var selection = window.getSelection();
        var before = '';
        if (selection.rangeCount) {
            var range = selection.getRangeAt(0);
            if (range.startContainer.nodeType === Node.TEXT_NODE && range.startOffset > 0)
                before = range.startContainer.data.charAt(range.startOffset - 1);
        }
        // Opening after the start, a space or an opening bracket or quote.
        var opening = before === '' || /[\s([{<\u2018\u201C]/.test(before);
        var curled = event.data === "'" ? (opening ? '\u2018' : '\u2019') : (opening ? '\u201C' : '\u201D');
        event.preventDefault();
        document.execCommand('insertText', false, curled);
    }, true);
})(%1, %2))JS";

// A caret or a missing selection leaves the page untouched. The quotes are straightened before the
// insertion because HTML delimits attribute values with straight quotes only.
const char *const kIgnoreFormattingScript = R"JS((function () {
    var selection = window.getSelection();
    if (!selection.rangeCount || selection.isCollapsed)
        return;
    var markup = selection.toString().replace(/[\u2018\u2019]/g, "'").replace(/[\u201C\u201D]/g, '"');
    document.execCommand('insertHTML', false, markup);
})())JS";

}  // namespace

QMWebEditView::QMWebEditView(QWidget *parent) : QMWebView(parent)
{
    applyEditingState();
}

void QMWebEditView::loadHTMLPackage(const FHHTMLPackagePtr &package)
{
    // The load runs a nested event loop in which the view can be deleted; without this check the
    // emit would touch a destroyed object.
    const QPointer<QMWebEditView> alive(this);
    m_shownPackage = package ? package : FHHTMLPackage::emptyHTMLPackage();
    FHHTMLPackageSupport::loadHTMLPackage(page(), m_shownPackage);
    if (alive)
        emit progressFinished();
}

FHHTMLPackagePtr QMWebEditView::htmlPackage() const
{
    return FHHTMLPackageSupport::HTMLPackage(page());
}

void QMWebEditView::setEditable(bool editable)
{
    m_editable = editable;
    applyEditingState();
}

void QMWebEditView::setAutomaticQuoteSubstitutionEnabled(bool on)
{
    m_smartQuotes = on;
    applyEditingState();
}

void QMWebEditView::toggleAutomaticQuoteSubstitution(QAction *)
{
    setAutomaticQuoteSubstitutionEnabled(!m_smartQuotes);
}

void QMWebEditView::applyEditingState()
{
    const QString source = QString::fromLatin1(kEditingScript)
                               .arg(m_editable ? QStringLiteral("true") : QStringLiteral("false"),
                                    m_smartQuotes ? QStringLiteral("true") : QStringLiteral("false"));
    QWebEngineScriptCollection &scripts = page()->scripts();
    // Inserting does not replace a script of the same name. Left in, the old copy would run in
    // later documents too, with outdated flags.
    for (const QWebEngineScript &old : scripts.find(kEditingScriptName))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(kEditingScriptName);
    script.setSourceCode(source);
    // The same world as the direct run below: both must see one window.qmEditing, or its listening
    // flag would not stop a second beforeinput listener from being added.
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
    // The collection acts on documents loaded from now on; this call brings the current one up to
    // date.
    page()->runJavaScript(source, QWebEngineScript::ApplicationWorld);
}

// True means that the command was known and sent, not that the page carried it out, since
// runJavaScript() returns before the script has run.
bool QMWebEditView::performEditingCommand(const QString &name)
{
    static const QStringList execCommands = {QStringLiteral("justifyLeft"), QStringLiteral("justifyCenter"),
                                             QStringLiteral("justifyRight"), QStringLiteral("removeFormat")};
    // These names are also execCommand's own, so they go into the script unchanged; the list keeps
    // other text out of it.
    if (execCommands.contains(name)) {
        page()->runJavaScript(QStringLiteral("document.execCommand('%1', false, null)").arg(name),
                              QWebEngineScript::ApplicationWorld);
        return true;
    }
    if (name == QLatin1String("ignoreFormatting")) {
        page()->runJavaScript(QString::fromLatin1(kIgnoreFormattingScript), QWebEngineScript::ApplicationWorld);
        return true;
    }
    if (name == QLatin1String("toggleSmartQuotes")) {
        toggleAutomaticQuoteSubstitution();
        return true;
    }
    platform::warning(QStringLiteral("QMWebEditView has no editing command \"%1\"").arg(name));
    return false;
}

void QMWebEditView::applyMarkupAttributeToSelection(QObject *)
{
    platform::log(QStringLiteral("applyMarkupAttributeToSelection"));
}
