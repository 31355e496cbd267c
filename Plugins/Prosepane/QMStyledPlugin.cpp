/*
 * Edits, stores and renders a page of styled text. Typed text waits in the editor until a pause in
 * typing or until commitEditor() fetches it, which the reading methods call first. The model then
 * holds it as `edited`, which outranks `text` until styledText() converts it and stores the result
 * there. A body read from a document also keeps its path, and as long as that stands, saving
 * copies the file back instead of writing the text anew. For an export, renderForPage() either
 * returns a package or leaves the text it has read in m_readForContent for contentHTML().
 */
#include "QMStyledPlugin.h"

#include "FHCurrentError.h"
#include "FHTemporaryFilenames.h"
#include "QMMediaExport.h"

#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QString kWebSafeKey = QStringLiteral("EnforceWebSafeFonts");
// Body files in the order they are looked for.
const QStringList kBodyNames{QStringLiteral("Body.htmld"), QStringLiteral("Body.as")};

QString localized(const char *key)
{
    return QMPluginBundleString(QMStyledPlugin::pluginBundle().get(), QLatin1String(key));
}

// Without an application object this is false, and commitEditor() then leaves the editor alone.
bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

// --- Editor ----------------------------------------------------------------------

QMStyledPageEditor::QMStyledPageEditor(QMStyledPlugin &plugin, QWidget *parent) : QWidget(parent), m_plugin(plugin)
{
    auto *layout = new QVBoxLayout(this);
    m_view = new QMStyledTextView(this);
    m_view->setDelegate(this);
    m_text = m_view->textView();
    layout->addWidget(m_view, 1);
    m_webSafe = new QCheckBox(localized("MakeAllFontsWebSafe"), this);
    // Nothing in the page output reads the flag yet, so it is not offered.
    m_webSafe->setHidden(true);
    layout->addWidget(m_webSafe);
    m_pause.setSingleShot(true);
    m_pause.setInterval(kPauseMilliseconds);
    connect(&m_pause, &QTimer::timeout, this, &QMStyledPageEditor::commitText);
    // Runs before the signals below are connected, so showing the model's values is not taken for
    // an edit.
    refresh();

    // A keystroke only marks the text pending; the plug-in client announces it.
    connect(m_text, &QMTextView::textEdited, this, [this] {
        m_pending = true;
        // Each keystroke restarts the timer, so the text is committed once, kPauseMilliseconds
        // after the last one.
        m_pause.start();
    });
    m_plugin.setProsepaneView(m_text);
    connect(&m_plugin, &QMTextViewPluginClient::linkPanelRequested, this, &QMStyledPageEditor::presentLinkPanel);
    connect(m_webSafe, &QCheckBox::toggled, this, [this](bool on) { m_plugin.setMakeAllFontsWebSafe(on); });
}

void QMStyledPageEditor::commitText()
{
    m_pause.stop();
    // Without this check an untouched text would reach keepEditedText(), which clears the stored
    // path, and the next save would rewrite a body nobody changed.
    if (!m_pending)
        return;
    m_pending = false;
    m_plugin.keepEditedText(m_text->attributedString());
}

void QMStyledPageEditor::refresh()
{
    // Uncommitted typing is dropped here, so a caller that wants it must commit before calling. It
    // is also cleared ahead of setChecked() below, whose signal leads to commitEditor() and would
    // otherwise write the old view text over the model.
    m_pending = false;
    m_pause.stop();
    const QMStyledPageModel model = m_plugin.m_model.snapshot();
    // When this changes the box, the signal calls setMakeAllFontsWebSafe() with the value the
    // model already has; that call returns early, so the two do not call each other endlessly.
    m_webSafe->setChecked(model.makeAllFontsWebSafe);
    if (model.edited) {
        m_view->setAttributedString(*model.edited);
        m_view->setEditable(true);
    } else if (model.text && model.text->isAttributedString()) {
        // Reading the string can throw. The view is then empty and read-only, so typing cannot
        // replace a text that is still in the model.
        try {
            m_view->setAttributedString(model.text->attributedString());
            m_view->setEditable(true);
        } catch (const platform::Exception &error) {
            platform::warning(QStringLiteral("The styled text page's text cannot be shown: %1").arg(error.reason()));
            m_view->setAttributedString({});
            m_view->setEditable(false);
        }
    } else if (model.text && model.text->isHTMLPackage()) {
        // An HTML page is shown as it is and kept: edits there would not reach the model.
        m_view->setProsepane(model.text);
        if (m_view->isAttributedStringMode())
            m_view->setAttributedString({});  // the package could not be shown
        m_view->setEditable(false);
    } else {
        m_view->setAttributedString({});
        // With a stored path but no text, the body could not be read. Typing would clear that path
        // and lose the file that is being kept, so only a page without one can be edited.
        m_view->setEditable(model.storedPath.isEmpty());
    }
}

QMStyledPageEditor::~QMStyledPageEditor()
{
    // The panel may sit on the window, which outlives this editor.
    delete m_linkPanel.data();
    // The view is a child widget and is destroyed after this body, in QWidget's destructor;
    // without a delegate it cannot call back into an editor that is already gone.
    m_view->setDelegate(nullptr);
}

QMAbstractPlugin *QMStyledPageEditor::pluginForProsepaneView(QMStyledTextView *)
{
    return &m_plugin;
}

void QMStyledPageEditor::presentLinkPanel(const QMLink &link)
{
    if (!m_linkPanel)
        m_linkPanel = new QMLinkPanel(this, &m_plugin, this);
    // An empty link is the client's request for a new one.
    m_linkPanel->presentPanelWithLink(link == QMLink() ? std::nullopt : std::optional<QMLink>(link), window());
}

void QMStyledPageEditor::panelCompletedWithLink(const QMLink &link)
{
    m_plugin.panelCompletedWithLink(link);
}

// --- Plug-in ---------------------------------------------------------------------

QMStyledPlugin::QMStyledPlugin()
{
    // A new page starts with an empty string rather than none, so styledText() has something to
    // convert and the editor allows typing.
    m_model.update([](QMStyledPageModel &model) { model.edited = platform::AttributedString(); });
    setMakeAllFontsWebSafe(true);
}

QMStyledPlugin::QMStyledPlugin(platform::KeyedUnarchiver &coder) : QMStyledPlugin()
{
    // The archive is positional: text first, then the flag, as encodeWithCoder() writes them. One
    // that ends early keeps the empty text and the flag at true; a first value of another type is
    // reported as a failure.
    const QVariant text = coder.containsSequentialValue() ? coder.decodeObject() : QVariant();
    if (text.metaType() == QMetaType::fromType<platform::AttributedString>())
        setEditedText(text.value<platform::AttributedString>());
    else if (text.isValid())
        coder.failWithReason(QStringLiteral("the styled text page's text is no styled string"));
    setMakeAllFontsWebSafe(coder.containsSequentialValue() ? coder.decodeBool() : true);
}

QMStyledPlugin::~QMStyledPlugin() { delete m_editor.data(); }

QStringList QMStyledPlugin::archiveClasses() { return {QStringLiteral("NSTextStorage")}; }

void QMStyledPlugin::registerBundleClass()
{
    QMBundlePlugin::registerBundleClass();
    // The editor's text storage is archived as a styled string of its own class.
    platform::ClassRegistry &registry = platform::ClassRegistry::shared();
    // The decoder is borrowed from NSMutableAttributedString, so that class has to be registered
    // already; if it is not, NSTextStorage is left unregistered.
    if (const auto string = registry.classInfo(QStringLiteral("NSMutableAttributedString")))
        registry.registerValueClass(QStringLiteral("NSTextStorage"),
                                    {QStringLiteral("NSMutableAttributedString"), QStringLiteral("NSAttributedString")},
                                    string->valueDecoder);
}

void QMStyledPlugin::commitEditor() const
{
    // Widgets may be touched only on the main thread. A reader on another thread gets the text as
    // last committed, without the keystrokes still pending.
    if (onMainThread() && m_editor && m_editor->hasPendingText())
        m_editor->commitText();
}

void QMStyledPlugin::commitPendingEdits()
{
    commitEditor();
}

QMStyledPageModel QMStyledPlugin::model() const
{
    commitEditor();
    return m_model.snapshot();
}

QMStyledTextPtr QMStyledPlugin::styledText() const
{
    commitEditor();
    const QMStyledPageModel model = m_model.snapshot();
    if (!model.edited)
        return model.text;
    const QMStyledTextPtr made = QMStyledText::styledTextWithAttributedString(*model.edited);
    // Kept unless the user typed more meanwhile.
    m_model.update([&](QMStyledPageModel &stored) {
        // If "ab" was converted while "abc" was being committed, the two differ and "abc" stays in
        // `edited` for the next call. Otherwise the result is stored, and later calls return the
        // same pointer, which contentHTML() relies on in its comparison.
        if (stored.edited == model.edited) {
            stored.text = made;
            stored.edited.reset();
        }
    });
    return made;
}

void QMStyledPlugin::setProsepane(const QMStyledTextPtr &text)
{
    // The new text replaces typed text and stored file alike, so a caller that wants to record a
    // stored name must do so afterwards.
    m_model.update([&](QMStyledPageModel &model) {
        model.text = text;
        model.edited.reset();
        model.storedName.clear();
        model.storedPath.clear();
    });
    if (m_editor)
        m_editor->refresh();
}

void QMStyledPlugin::setEditedText(const platform::AttributedString &text)
{
    // The stored name and path go because that file no longer matches the text; the next save
    // writes a new body. The editor is not refreshed here, which is left to the caller.
    const bool changed = m_model.update([&](QMStyledPageModel &model) {
        model.edited = text;
        model.storedName.clear();
        model.storedPath.clear();
    });
    if (changed)
        broadcastPluginChanged();
}

void QMStyledPlugin::keepEditedText(const platform::AttributedString &text)
{
    // Does the same as setEditedText() but without the broadcast, since the keystrokes have
    // already been announced.
    m_model.update([&](QMStyledPageModel &model) {
        model.edited = text;
        model.storedName.clear();
        model.storedPath.clear();
    });
}

void QMStyledPlugin::setMakeAllFontsWebSafe(bool safe)
{
    // The editor shows the model again: what was typed goes in first.
    commitEditor();
    if (!m_model.update([&](QMStyledPageModel &model) { model.makeAllFontsWebSafe = safe; }))
        return;
    if (m_editor)
        m_editor->refresh();
    broadcastPluginChanged();
}

void QMStyledPlugin::readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files)
{
    // The first name present wins: with both files there, "Body.htmld" is read and "Body.as" is
    // ignored.
    for (const QString &name : kBodyNames) {
        if (!files.contains(name))
            continue;
        const QString path = files.value(name);
        platform::Error error;
        const QMStyledTextPtr text = QMStyledText::thawFromPath(path, &error);
        setProsepane(text);
        if (!text)
            platform::warning(QStringLiteral("The styled text page's body %1 cannot be read (%2); it is kept as it is")
                                  .arg(path, error.toString()));
        // Has to follow setProsepane(), which clears both values. They are set for an unreadable
        // body too, so that saving can copy the file back untouched.
        m_model.update([&](QMStyledPageModel &model) {
            model.storedName = name;
            model.storedPath = path;
        });
        break;
    }
    // Without the key the flag stays as it is. Changing it leaves the stored path alone, so the
    // body still counts as unchanged.
    if (dictionary.contains(kWebSafeKey))
        setMakeAllFontsWebSafe(dictionary.value(kWebSafeKey).toBool());
}

bool QMStyledPlugin::writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const
{
    try {
        // Comes before the snapshot because it commits pending typing, which clears the stored
        // path. In the other order the snapshot could still name the old file, and the save would
        // put that back in place of the new text.
        const QMStyledTextPtr text = styledText();
        const QMStyledPageModel model = m_model.snapshot();
        dictionary.insert(kWebSafeKey, model.makeAllFontsWebSafe);
        platform::Error error;
        if (!model.storedPath.isEmpty()) {
            // Unchanged since it was read: the same file goes back. The sandwich
            // removes its name after the save, so a link does, and a save over the
            // document can tell the file it read and keep its stored one.
            const FHOptionalString copy = TemporaryFilenames::temporaryPathname();
            // A failed copy and a missing temporary name end the same way: the error is set and
            // the save returns false.
            const platform::MaybeError failure =
                copy ? platform::duplicateItem(model.storedPath, *copy)
                     : platform::Error::make(QStringLiteral("Quillmere"), 0, QStringLiteral("No temporary name"));
            if (failure) {
                FHErrorSetError(*failure);
                return false;
            }
            files.insert(model.storedName, *copy);
            return true;
        }
        // A page with neither text nor stored file is no failure; it saves just the flag.
        if (!text)
            return true;
        const QString extension = text->frozenPathExtension();
        const FHOptionalString path = TemporaryFilenames::temporaryPathname();
        if (!path || extension.isEmpty()) {
            FHErrorSetError(platform::Error::make(QStringLiteral("Quillmere"), 0,
                                                  QStringLiteral("The styled text page's text cannot be written")));
            return false;
        }
        if (!text->freezeToPath(*path, false, &error)) {
            FHErrorSetError(error);
            return false;
        }
        // An extension of "as" gives "Body.as". Reading looks only for the names in kBodyNames, so
        // a new frozen format needs its name added there.
        files.insert(QStringLiteral("Body.") + extension, *path);
        return true;
    } catch (const platform::Exception &exception) {
        FHErrorSetError(platform::Error::make(exception.name(), 0, exception.reason()));
        return false;
    }
}

QWidget *QMStyledPlugin::userInteractionAndEditingView()
{
    if (!m_editor)
        m_editor = new QMStyledPageEditor(*this);
    return m_editor;
}

// There are three results: a null package when there is no text, nullopt when contentHTML() is to
// supply the HTML, and otherwise the package rendered by the text itself.
std::optional<std::shared_ptr<FHHTMLPackage>> QMStyledPlugin::renderForPage(const QMExportParameters &params)
{
    const QMStyledTextPtr text = styledText();
    if (!text)
        return FHHTMLPackagePtr();
    // Text without attachments needs no folder: contentHTML() hands its HTML over.
    if (text->isAttributedString()) {
        platform::AttributedString string = text->attributedString();
        if (!QMHTMLRenderingSupport::needsFiles(string)) {
            std::lock_guard lock(m_readForContentLock);
            // The string is kept together with the text it came from, so contentHTML() need not
            // read it again and can tell whether it still belongs to the current text.
            m_readForContent = ReadForContent{text, std::move(string)};
            return std::nullopt;
        }
    }
    return text->renderWithPage(pageForExport(), params);
}

QVariant QMStyledPlugin::contentHTML(const QVariantMap &params)
{
    const QMStyledTextPtr text = styledText();
    std::optional<ReadForContent> read;
    {
        std::lock_guard lock(m_readForContentLock);
        // The kept string is taken out even if it turns out not to fit, so it serves one call at
        // most and does not linger until a later export.
        read.swap(m_readForContent);
    }
    if (!text || !text->isAttributedString())
        return {};
    // The pointers are compared, not the contents: if the text was replaced after renderForPage(),
    // they differ and the string is read from the current text.
    const std::optional<QString> html = QMHTMLRenderingSupport::HTMLWithPage(
        read && read->text == text ? read->string : text->attributedString(), pageForExport(), QMExportParameters(params));
    return html ? QVariant(*html) : QVariant();
}

std::optional<quint64> QMStyledPlugin::normaliseImages()
{
    // Must come first, because the refresh below would throw away typing that is still pending.
    commitEditor();
    std::optional<platform::AttributedString> text = editableText(m_model.snapshot());
    if (!text)
        return 0;
    const int count = QMMediaExport::normaliseImageAttachments(*text);
    // With nothing changed the model is left alone; setEditedText() would clear the stored path
    // and make the next save rewrite the body.
    if (count > 0) {
        setEditedText(*text);
        if (m_editor)
            m_editor->refresh();
    }
    return quint64(count);
}

void QMStyledPlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    commitEditor();
    const QMStyledPageModel model = m_model.snapshot();
    // A page without a styled string still writes an empty one, since the decoder expects the flag
    // in second place.
    coder.encodeObject(QVariant::fromValue(editableText(model).value_or(platform::AttributedString())));
    coder.encodeBool(model.makeAllFontsWebSafe);
}

std::optional<platform::AttributedString> QMStyledPlugin::editableText(const QMStyledPageModel &model)
{
    // `edited` is looked at first because it is newer than `text` whenever both are set. An HTML
    // package has no editable string and gives nullopt.
    if (model.edited)
        return *model.edited;
    if (model.text && model.text->isAttributedString())
        return model.text->attributedString();
    return std::nullopt;
}

QM_PLUGIN_BUNDLE_ENTRY(QMStyledPlugin)
