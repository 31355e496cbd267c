/*
 * Edits and renders a page that shows another web page in an inline frame. The settings live in
 * one model: the editor's fields, the archive and the dictionary form enter through
 * updateWithModel(), which corrects unit and width, refreshes the editor when needed and announces
 * the change. The HTML and both stored forms are made from a snapshot of that model.
 */
#include "QMiFramePlugin.h"

#include "Platform/Log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace {

const QString kURLKey = QStringLiteral("URL");
const QString kWidthKey = QStringLiteral("Width");
const QString kHeightKey = QStringLiteral("Height");
const QString kUseFrameKey = QStringLiteral("UseFrame");
const QString kWidthModeKey = QStringLiteral("WidthMode");

QString localized(const char *key)
{
    return QMPluginBundleString(QMiFramePlugin::pluginBundle().get(), QLatin1String(key));
}

// The leading integer of a text, as the width and height fields read it: optional
// spaces and sign, then digits; anything else gives 0.
qint64 integerValue(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        ++i;
    // " 12px" gives 12, "-5" gives -5 and "px" gives 0. At most 18 characters are taken, sign
    // included, which keeps the number within 64 bits.
    while (i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9') && i - start < 18)
        ++i;
    return text.mid(start, i - start).toLongLong();
}

qint64 clampedMode(qint64 mode)
{
    // With two units, 0 and 1 are kept; 2, or a combo box's -1 for no selection, becomes 0.
    return mode >= 0 && mode < QMiFramePlugin::widthUnitTitles().size() ? mode : 0;
}

// What every update re-derives.
QMiFrameModel normalised(QMiFrameModel model)
{
    // The unit comes first, as the limit depends on it: 250 percent becomes 100, while 250 pixels
    // stays. Other texts are kept as typed, so "80px" becomes a number only on output.
    model.widthMode = clampedMode(model.widthMode);
    if (model.widthMode == QMiFramePlugin::kPercentIndex && integerValue(model.width) > 100)
        model.width = QStringLiteral("100");
    return model;
}

}  // namespace

// --- Editor ----------------------------------------------------------------------

QMiFrameEditor::QMiFrameEditor(QMiFramePlugin &plugin, QWidget *parent) : QWidget(parent), m_plugin(plugin)
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_url = new QLineEdit(this);
    form->addRow(localized("URL"), m_url);
    auto *widthRow = new QHBoxLayout;
    m_width = new QLineEdit(this);
    // Qt holds back editingFinished while the text fails the validator, but apply() still reads
    // such a text when another control triggers it.
    m_width->setValidator(new QIntValidator(0, 1000000, m_width));
    m_unit = new QComboBox(this);
    m_unit->addItems(QMiFramePlugin::widthUnitTitles());
    widthRow->addWidget(m_width, 1);
    widthRow->addWidget(m_unit);
    form->addRow(localized("Width"), widthRow);
    m_height = new QLineEdit(this);
    m_height->setValidator(new QIntValidator(0, 1000000, m_height));
    form->addRow(localized("Height"), m_height);
    m_border = new QCheckBox(localized("Border"), this);
    form->addRow(QString(), m_border);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    auto *preview = new QPushButton(localized("Preview"), this);
    auto *settings = new QPushButton(localized("Settings"), this);
    buttons->addWidget(preview);
    buttons->addWidget(settings);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    // Filled before the signals are connected, so opening the editor does not write to the model.
    refresh();

    connect(m_url, &QLineEdit::editingFinished, this, &QMiFrameEditor::apply);
    connect(m_width, &QLineEdit::editingFinished, this, &QMiFrameEditor::apply);
    connect(m_height, &QLineEdit::editingFinished, this, &QMiFrameEditor::apply);
    connect(m_unit, &QComboBox::currentIndexChanged, this, &QMiFrameEditor::apply);
    connect(m_border, &QCheckBox::toggled, this, &QMiFrameEditor::apply);
    connect(preview, &QPushButton::clicked, this, &QMiFrameEditor::updateWebView);
    connect(settings, &QPushButton::clicked, this, [this] { m_plugin.showSettings(); });
}

void QMiFrameEditor::apply()
{
    if (m_refreshing)
        return;
    QMiFrameModel model;
    model.url = m_url->text();
    model.width = m_width->text();
    model.height = m_height->text();
    model.border = m_border->isChecked();
    model.widthMode = m_unit->currentIndex();
    m_plugin.updateWithModel(model);
}

void QMiFrameEditor::refresh()
{
    const QMiFrameModel model = m_plugin.model();
    // setChecked() and setCurrentIndex() signal at once. Without the flag, a changed border would
    // run apply() while the unit box still shows the old unit, and write that back into the model.
    m_refreshing = true;
    m_url->setText(model.url);
    m_width->setText(model.width);
    m_height->setText(model.height);
    m_border->setChecked(model.border);
    m_unit->setCurrentIndex(int(model.widthMode));
    m_refreshing = false;
}

void QMiFrameEditor::updateWebView()
{
    if (!m_preview) {
        m_preview = new QWebEngineView(this);
        layout()->addWidget(m_preview);
    }
    // Loads the address from the model, not from the field; fromUserInput() adds a scheme to a
    // bare host name.
    m_preview->load(QUrl::fromUserInput(m_plugin.model().url));
}

// --- Plug-in ---------------------------------------------------------------------

QMiFramePlugin::QMiFramePlugin() { updateWithModel(model()); }

// The default constructor runs first, so its settings remain when the archive is too short.
QMiFramePlugin::QMiFramePlugin(platform::KeyedUnarchiver &coder) : QMiFramePlugin()
{
    const QVariant stored = coder.containsSequentialValue() ? coder.decodeObject() : QVariant();
    const QVariantList entries = stored.toList();
    if (entries.size() < 4) {
        platform::log(QStringLiteral("An iFrame page archive holds %1 settings instead of 4 or 5; the page keeps its defaults")
                          .arg(entries.size()));
        return;
    }
    QMiFrameModel model;
    model.url = entries.at(0).toString();
    model.width = entries.at(1).toString();
    model.height = entries.at(2).toString();
    model.border = entries.at(3).toString() == QLatin1String("1");
    // Four entries carry no unit and mean pixels. The unit is archived by its title; an unknown
    // title gives -1, which is raised to 0.
    model.widthMode = entries.size() > 4 ? std::max<qint64>(widthUnitTitles().indexOf(entries.at(4).toString()), 0) : 0;
    updateWithModel(model);
}

QMiFramePlugin::~QMiFramePlugin()
{
    // The editor holds a reference to this plug-in, so it must not outlive it. Deleting null does
    // nothing.
    delete m_editor.data();
}

QStringList QMiFramePlugin::widthUnitTitles() { return {localized("Pixels"), localized("Percent")}; }

QStringList QMiFramePlugin::entries() const
{
    // The order is the archive format: the decoding constructor reads these entries by position.
    const QMiFrameModel model = m_model.snapshot();
    return {model.url, model.width, model.height, model.border ? QStringLiteral("1") : QStringLiteral("0"),
            widthUnitTitles().value(model.widthMode)};
}

void QMiFramePlugin::updateWithModel(const QMiFrameModel &model)
{
    // With 100 percent stored and 250 typed, the correction gives 100 again: the model is the
    // same, but the field still reads 250.
    const bool changed = m_model.update([&](QMiFrameModel &stored) { stored = normalised(model); });
    // The editor shows the clamped width even when the model kept its value.
    if (m_editor && (changed || m_editor->widthField()->text() != this->model().width))
        m_editor->refresh();
    broadcastPluginChanged();
}

void QMiFramePlugin::readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &)
{
    // With one of the five keys missing the page keeps all its settings rather than mixing old and
    // new.
    for (const QString &key : {kURLKey, kWidthKey, kHeightKey, kUseFrameKey, kWidthModeKey})
        if (!dictionary.contains(key))
            return;
    QMiFrameModel model;
    model.url = dictionary.value(kURLKey).toString();
    // Reduced to the number: "120px" is stored as "120" and an empty text as "0".
    model.width = QString::number(integerValue(dictionary.value(kWidthKey).toString()));
    model.height = QString::number(integerValue(dictionary.value(kHeightKey).toString()));
    model.border = dictionary.value(kUseFrameKey).toBool();
    model.widthMode = dictionary.value(kWidthModeKey).toLongLong();
    updateWithModel(model);
}

bool QMiFramePlugin::writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &) const
{
    const QMiFrameModel model = m_model.snapshot();
    dictionary.insert(kURLKey, model.url);
    dictionary.insert(kWidthKey, model.width);
    dictionary.insert(kHeightKey, model.height);
    dictionary.insert(kUseFrameKey, model.border);
    // An index here, whereas the archive holds the unit's title.
    dictionary.insert(kWidthModeKey, model.widthMode);
    return true;
}

QWidget *QMiFramePlugin::userInteractionAndEditingView()
{
    // Made on the first request, without a parent; later calls return the same widget.
    if (!m_editor)
        m_editor = new QMiFrameEditor(*this);
    return m_editor;
}

QVariant QMiFramePlugin::contentHTML(const QVariantMap &)
{
    const QMiFrameModel model = m_model.snapshot();
    // The address lands in an attribute; the sizes are written as the numbers they
    // are; every value is quoted, as the themes' XHTML needs.
    return QStringLiteral("<iframe name=\"target\" src=\"%1\" width=\"%2%3\" height=\"%4\" frameborder=\"%5\" scrolling=\"auto\"></iframe>")
        .arg(model.url.toHtmlEscaped(), QString::number(integerValue(model.width)),
             model.widthMode == kPercentIndex ? QStringLiteral("%") : QString(), QString::number(integerValue(model.height)),
             model.border ? QStringLiteral("1") : QStringLiteral("0"));
}

void QMiFramePlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // Wrapped as variants because the decoding constructor reads the object back through toList().
    QVariantList list;
    for (const QString &entry : entries())
        list.append(entry);
    coder.encodeObject(QVariant(list));
}

QM_PLUGIN_BUNDLE_ENTRY(QMiFramePlugin)
