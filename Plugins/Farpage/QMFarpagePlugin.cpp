/*
 * Keeps an address with two switches and answers an export either with a link to that address or
 * with a page body that redirects to it. A user's edit runs from a widget signal to a plug-in
 * setter, which updates the shared model and then refreshes the widgets, announces a change, or
 * both. A refresh can make a checkbox emit toggled again; the cycle ends there, because the switch
 * setters stop when the model reports no change. The archive reader and the dictionary reader both
 * set the redirect flag through that same setter.
 */
#include "QMFarpagePlugin.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace {

const QString kURLKey = QStringLiteral("URL");
const QString kRedirectKey = QStringLiteral("UseRedirectPage");

QString localized(const char *key)
{
    return QMPluginBundleString(QMFarpagePlugin::pluginBundle().get(), QLatin1String(key));
}

// An archived switch counts by its state; a number by its value.
QVariant switchState(platform::KeyedUnarchiver &coder)
{
    // The cell is decoded as an object, and NSButtonCell is registered below to yield its NSState
    // number, so both branches give a plain number: a button whose cell has state 1 decodes to 1.
    if (coder.containsValueForKey(QStringLiteral("NSCell")))
        return coder.decodeObject(QStringLiteral("NSCell"));
    return coder.decodeInt(QStringLiteral("NSState"));
}

}  // namespace

// --- Editor ----------------------------------------------------------------------

QMFarpageEditor::QMFarpageEditor(QMFarpagePlugin &plugin, QWidget *parent) : QWidget(parent), m_plugin(plugin)
{
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(localized("URL"), this));
    m_url = new QLineEdit(this);
    row->addWidget(m_url, 1);
    auto *preview = new QPushButton(localized("Preview"), this);
    row->addWidget(preview);
    layout->addLayout(row);
    m_newWindow = new QCheckBox(localized("OpenInNewWindow"), this);
    layout->addWidget(m_newWindow);
    auto *options = new QPushButton(localized("Options"), this);
    layout->addWidget(options, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // The widgets are filled before the signals are connected, so showing the stored values does
    // not call back into the plug-in.
    refresh();

    // textEdited fires for typing only, not for setText, so a refresh never comes back as an
    // edited address.
    connect(m_url, &QLineEdit::textEdited, this, [this](const QString &text) { m_plugin.urlTextDidChange(text); });
    connect(m_newWindow, &QCheckBox::toggled, this, [this](bool on) { m_plugin.setOpensInNewWindow(on); });
    connect(preview, &QPushButton::clicked, this, &QMFarpageEditor::updateWebView);
    connect(options, &QPushButton::clicked, this, [this] { m_plugin.showOptions(); });
}

void QMFarpageEditor::refresh()
{
    const QMFarpageModel model = m_plugin.model();
    // setText moves the cursor to the end, so a field that already shows the address is left
    // alone.
    if (m_url->text() != model.url)
        m_url->setText(model.url);
    m_newWindow->setChecked(model.opensInNewWindow);
}

void QMFarpageEditor::updateWebView()
{
    if (!m_preview) {
        m_preview = new QWebEngineView(this);
        layout()->addWidget(m_preview);
    }
    // fromUserInput completes an address typed without a scheme, but only for this preview;
    // contentURL and contentHTML hand out the text as it was typed.
    m_preview->load(QUrl::fromUserInput(m_plugin.url()));
}

QMFarpageOptions::QMFarpageOptions(QMFarpagePlugin &plugin, QWidget *parent) : QWidget(parent), m_plugin(plugin)
{
    auto *layout = new QVBoxLayout(this);
    m_redirect = new QCheckBox(localized("AlwaysCreateRedirectPage"), this);
    layout->addWidget(m_redirect);
    layout->addStretch(1);
    refresh();
    connect(m_redirect, &QCheckBox::toggled, this, [this](bool on) { m_plugin.setAlwaysCreateRedirectPage(on); });
}

void QMFarpageOptions::refresh() { m_redirect->setChecked(m_plugin.alwaysCreateRedirectPage()); }

// --- Plug-in ---------------------------------------------------------------------

QMFarpagePlugin::QMFarpagePlugin(platform::KeyedUnarchiver &coder)
{
    // The values have no keys, so they must be read in the order in which encodeWithCoder writes
    // them. A first value that is not a string leaves the address empty but is still consumed,
    // which keeps the next reads in step.
    const QVariant url = coder.containsSequentialValue() ? coder.decodeObject() : QVariant();
    if (url.metaType().id() == QMetaType::QString)
        m_model.update([&](QMFarpageModel &model) { model.url = url.toString(); });
    if (coder.containsSequentialValue()) {
        const QVariant state = coder.decodeObject();
        // Only state 1 means on; a mixed switch, stored as -1, counts as off.
        m_model.update([&](QMFarpageModel &model) { model.opensInNewWindow = state.toLongLong() == 1; });
    }
    if (coder.containsSequentialValue())
        setAlwaysCreateRedirectPage(coder.decodeBool());
}

QMFarpagePlugin::~QMFarpagePlugin()
{
    // Both widgets hold a reference to this plug-in and must not outlive it. If a parent widget
    // has already destroyed one, its QPointer is null and the delete does nothing.
    delete m_editor.data();
    delete m_options.data();
}

QStringList QMFarpagePlugin::archiveClasses()
{
    return {QStringLiteral("NSButton"), QStringLiteral("NSButtonCell")};
}

void QMFarpagePlugin::registerBundleClass()
{
    QMBundlePlugin::registerBundleClass();
    // Archived switches decode to their state.
    platform::ClassRegistry &registry = platform::ClassRegistry::shared();
    // The cell needs a decoder of its own because switchState decodes a button's cell as an object
    // and expects a number back.
    registry.registerValueClass(QStringLiteral("NSButtonCell"), {QStringLiteral("NSActionCell"), QStringLiteral("NSCell")},
                                [](platform::KeyedUnarchiver &coder) { return QVariant(coder.decodeInt(QStringLiteral("NSState"))); });
    registry.registerValueClass(QStringLiteral("NSButton"), {QStringLiteral("NSControl"), QStringLiteral("NSView"), QStringLiteral("NSResponder")},
                                [](platform::KeyedUnarchiver &coder) { return switchState(coder); });
}

void QMFarpagePlugin::setAlwaysCreateRedirectPage(bool redirect)
{
    // An equal value ends here, so the toggled signal that refreshViews may cause does not
    // announce the change a second time.
    if (!m_model.update([&](QMFarpageModel &model) { model.alwaysCreateRedirectPage = redirect; }))
        return;
    refreshViews();
    broadcastPluginChangedInvert();
    broadcastPluginChanged();
}

void QMFarpagePlugin::urlTextDidChange(const QString &url)
{
    bool redirect = false;
    // Address and flag are handled in one update, so the choice below uses the flag that held when
    // the address was stored.
    m_model.update([&](QMFarpageModel &model) {
        model.url = url;
        redirect = model.alwaysCreateRedirectPage;
    });
    // With the flag set, contentURL gives out no address, so a new one alters only this page's own
    // body.
    if (!redirect)
        broadcastPluginChangedInvert();
    broadcastPluginChanged();
}

void QMFarpagePlugin::setOpensInNewWindow(bool opens)
{
    if (m_model.update([&](QMFarpageModel &model) { model.opensInNewWindow = opens; }))
        refreshViews();
}

void QMFarpagePlugin::readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &)
{
    // The address is stored first because the setter on the next line may announce a change, and
    // listeners must then find the new address. A missing key reads as an empty address or as
    // false.
    m_model.update([&](QMFarpageModel &model) { model.url = dictionary.value(kURLKey).toString(); });
    setAlwaysCreateRedirectPage(dictionary.value(kRedirectKey).toBool());
}

bool QMFarpagePlugin::writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &) const
{
    const QMFarpageModel model = m_model.snapshot();
    dictionary.insert(kURLKey, model.url);
    dictionary.insert(kRedirectKey, model.alwaysCreateRedirectPage);
    return true;
}

QWidget *QMFarpagePlugin::userInteractionAndEditingView()
{
    // Made without a parent on the first call. If its owner deletes it, the QPointer becomes null
    // and the next call builds a new one from the model.
    if (!m_editor)
        m_editor = new QMFarpageEditor(*this);
    return m_editor;
}

QWidget *QMFarpagePlugin::optionsAndConfigurationView()
{
    if (!m_options)
        m_options = new QMFarpageOptions(*this);
    return m_options;
}

std::optional<QVariantMap> QMFarpagePlugin::contentURL() const
{
    const QMFarpageModel model = m_model.snapshot();
    if (model.alwaysCreateRedirectPage)
        return std::nullopt;
    return QVariantMap{{QStringLiteral("url"), model.url},
                       {QStringLiteral("target"), model.opensInNewWindow ? QStringLiteral("external") : QStringLiteral("self")}};
}

QVariant QMFarpagePlugin::contentHTML(const QVariantMap &)
{
    // The address is the author's, but it lands in an attribute; the element is
    // closed as the themes' XHTML needs.
    return QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;url=%1\" />").arg(url().toHtmlEscaped());
}

std::optional<QVariantList> QMFarpagePlugin::extraFilesNeededInExportFolder(const QVariantMap &)
{
    return QVariantList();
}

void QMFarpagePlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // One snapshot keeps the three values consistent. Their order and the 0 or 1 for the switch
    // are what the decoding constructor expects, so a change here needs the same change there.
    const QMFarpageModel model = m_model.snapshot();
    coder.encodeObject(QVariant(model.url));
    coder.encodeObject(QVariant(qint64(model.opensInNewWindow ? 1 : 0)));
    coder.encodeBool(model.alwaysCreateRedirectPage);
}

void QMFarpagePlugin::refreshViews()
{
    // Either view may not have been asked for yet, or may already be gone.
    if (m_editor)
        m_editor->refresh();
    if (m_options)
        m_options->refresh();
}

QM_PLUGIN_BUNDLE_ENTRY(QMFarpagePlugin)
