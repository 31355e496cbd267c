#include "QMStyledPlugin.h"

#include "FHCurrentError.h"
#include "FHTemporaryFilenames.h"
#include "QMMediaExport.h"

#include "Platform/Files.h"
#include "Platform/Log.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kWebSafeKey = QStringLiteral("EnforceWebSafeFonts");
// Body files in the order they are looked for.
const QStringList kBodyNames{QStringLiteral("Body.htmld"), QStringLiteral("Body.as")};
// Where a character format keeps the attributes of the run it was made from.
constexpr int kRunAttributesProperty = QTextFormat::UserProperty + 1;

QString localized(const char *key)
{
    return QMPluginBundleString(QMStyledPlugin::pluginBundle().get(), QLatin1String(key));
}

// What the editor shows of a run.
QTextCharFormat formatForAttributes(const QVariantMap &attributes)
{
    QTextCharFormat format;
    const QVariant font = attributes.value(platform::kFontAttributeName);
    if (font.canConvert<platform::Font>()) {
        const auto value = font.value<platform::Font>();
        if (!value.familyName.isEmpty())
            format.setFontFamilies({value.familyName});
        if (value.pointSize > 0)
            format.setFontPointSize(value.pointSize);
        format.setFontWeight(value.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(value.italic);
    }
    const QVariant colour = attributes.value(platform::kForegroundColorAttributeName);
    if (colour.metaType() == QMetaType::fromType<QColor>())
        format.setForeground(colour.value<QColor>());
    if (attributes.value(platform::kUnderlineStyleAttributeName).toLongLong() != 0)
        format.setFontUnderline(true);
    const QVariant link = attributes.value(platform::kLinkAttributeName);
    if (link.metaType() == QMetaType::fromType<QUrl>() || link.metaType().id() == QMetaType::QString) {
        format.setAnchor(true);
        format.setAnchorHref(link.metaType() == QMetaType::fromType<QUrl>() ? link.toUrl().toString() : link.toString());
    }
    format.setProperty(kRunAttributesProperty, attributes);
    return format;
}

// The run's attributes with what the user changed in the editor.
QVariantMap attributesForFormat(const QTextCharFormat &format)
{
    QVariantMap attributes = format.property(kRunAttributesProperty).toMap();
    const QTextCharFormat shown = formatForAttributes(attributes);
    const bool bold = format.fontWeight() >= QFont::Bold;
    const QStringList families = format.fontFamilies().toStringList();
    if (bold != (shown.fontWeight() >= QFont::Bold) || format.fontItalic() != shown.fontItalic()
        || families != shown.fontFamilies().toStringList() || format.fontPointSize() != shown.fontPointSize()) {
        platform::Font font = attributes.value(platform::kFontAttributeName).value<platform::Font>();
        if (!families.isEmpty())
            font.familyName = families.first();
        if (font.familyName.isEmpty())
            font.familyName = QStringLiteral("Helvetica");
        font.pointSize = format.fontPointSize() > 0 ? format.fontPointSize() : (font.pointSize > 0 ? font.pointSize : 12);
        font.bold = bold;
        font.italic = format.fontItalic();
        const QString face = QString(bold ? QStringLiteral("Bold") : QString()) + (font.italic ? QStringLiteral("Italic") : QString());
        font.postScriptName = face.isEmpty() ? font.familyName : font.familyName + QLatin1Char('-') + face;
        font.postScriptName.remove(QLatin1Char(' '));
        attributes.insert(platform::kFontAttributeName, QVariant::fromValue(font));
    }
    if (format.foreground() != shown.foreground()) {
        if (format.foreground().style() == Qt::NoBrush)
            attributes.remove(platform::kForegroundColorAttributeName);
        else
            attributes.insert(platform::kForegroundColorAttributeName, format.foreground().color());
    }
    if (format.fontUnderline() != shown.fontUnderline()) {
        if (format.fontUnderline())
            attributes.insert(platform::kUnderlineStyleAttributeName, qint64(1));
        else
            attributes.remove(platform::kUnderlineStyleAttributeName);
    }
    if (format.anchorHref() != shown.anchorHref()) {
        if (format.anchorHref().isEmpty())
            attributes.remove(platform::kLinkAttributeName);
        else
            attributes.insert(platform::kLinkAttributeName, QUrl(format.anchorHref()));
    }
    return attributes;
}

}  // namespace

// --- Editor ----------------------------------------------------------------------

QMStyledPageEditor::QMStyledPageEditor(QMStyledPlugin &plugin, QWidget *parent) : QWidget(parent), m_plugin(plugin)
{
    auto *layout = new QVBoxLayout(this);
    auto *tools = new QHBoxLayout;
    const auto addTool = [&](const QString &title, const std::function<void(QTextCharFormat &, const QTextCharFormat &)> &apply) {
        auto *button = new QToolButton(this);
        button->setText(title);
        tools->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, apply] {
            QTextCharFormat format;
            apply(format, m_text->currentCharFormat());
            m_text->mergeCurrentCharFormat(format);
        });
    };
    addTool(QStringLiteral("B"), [](QTextCharFormat &f, const QTextCharFormat &current) {
        f.setFontWeight(current.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
    });
    addTool(QStringLiteral("I"), [](QTextCharFormat &f, const QTextCharFormat &current) { f.setFontItalic(!current.fontItalic()); });
    addTool(QStringLiteral("U"), [](QTextCharFormat &f, const QTextCharFormat &current) { f.setFontUnderline(!current.fontUnderline()); });
    tools->addStretch(1);
    layout->addLayout(tools);
    m_text = new QTextEdit(this);
    m_text->setAcceptRichText(true);
    layout->addWidget(m_text, 1);
    m_webSafe = new QCheckBox(localized("MakeAllFontsWebSafe"), this);
    // Nothing in the page output reads the flag yet, so it is not offered.
    m_webSafe->setHidden(true);
    layout->addWidget(m_webSafe);
    refresh();

    connect(m_text->document(), &QTextDocument::contentsChanged, this, [this] {
        if (!m_refreshing)
            m_plugin.setEditedText(documentText(*m_text));
    });
    connect(m_webSafe, &QCheckBox::toggled, this, [this](bool on) { m_plugin.setMakeAllFontsWebSafe(on); });
}

void QMStyledPageEditor::refresh()
{
    m_refreshing = true;
    const QMStyledPageModel model = m_plugin.model();
    m_webSafe->setChecked(model.makeAllFontsWebSafe);
    if (model.edited) {
        setDocumentText(*m_text, *model.edited);
        m_text->setReadOnly(false);
    } else if (model.text && model.text->isAttributedString()) {
        try {
            setDocumentText(*m_text, model.text->attributedString());
            m_text->setReadOnly(false);
        } catch (const platform::Exception &error) {
            platform::warning(QStringLiteral("The styled text page's text cannot be shown: %1").arg(error.reason()));
            m_text->setPlainText(QString());
            m_text->setReadOnly(true);
        }
    } else if (model.text && model.text->isHTMLPackage()) {
        // An HTML page is kept as it is; this editor shows its source only.
        const FHHTMLPackagePtr package = model.text->htmlPackage();
        m_text->setPlainText(package ? package->HTMLForMainResource().value_or(QString()) : QString());
        m_text->setReadOnly(true);
    } else {
        m_text->clear();
        m_text->setReadOnly(!model.storedPath.isEmpty());
    }
    m_refreshing = false;
}

void QMStyledPageEditor::setDocumentText(QTextEdit &edit, const platform::AttributedString &text)
{
    edit.clear();
    QTextCursor cursor(edit.document());
    for (const platform::AttributedString::Run &run : text.runs()) {
        // Paragraph breaks become blocks; the rest goes in as typed.
        QString part = text.string().mid(run.location, run.length);
        part.replace(QChar::LineSeparator, QChar::LineFeed);
        cursor.insertText(part, formatForAttributes(run.attributes));
    }
}

platform::AttributedString QMStyledPageEditor::documentText(const QTextEdit &edit)
{
    platform::AttributedString text;
    const QTextDocument *document = edit.document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QVariantMap last = attributesForFormat(block.charFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            last = attributesForFormat(fragment.charFormat());
            QString part = fragment.text();
            part.replace(QChar::LineSeparator, QChar::LineFeed);
            text.append(part, last);
        }
        if (block.next().isValid())
            text.append(QStringLiteral("\n"), last);
    }
    return text;
}

// --- Plug-in ---------------------------------------------------------------------

QMStyledPlugin::QMStyledPlugin()
{
    m_model.update([](QMStyledPageModel &model) { model.edited = platform::AttributedString(); });
    setMakeAllFontsWebSafe(true);
}

QMStyledPlugin::QMStyledPlugin(platform::KeyedUnarchiver &coder) : QMStyledPlugin()
{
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
    if (const auto string = registry.classInfo(QStringLiteral("NSMutableAttributedString")))
        registry.registerValueClass(QStringLiteral("NSTextStorage"),
                                    {QStringLiteral("NSMutableAttributedString"), QStringLiteral("NSAttributedString")},
                                    string->valueDecoder);
}

QMStyledTextPtr QMStyledPlugin::styledText() const
{
    const QMStyledPageModel model = m_model.snapshot();
    if (!model.edited)
        return model.text;
    const QMStyledTextPtr made = QMStyledText::styledTextWithAttributedString(*model.edited);
    // Kept unless the user typed more meanwhile.
    m_model.update([&](QMStyledPageModel &stored) {
        if (stored.edited == model.edited) {
            stored.text = made;
            stored.edited.reset();
        }
    });
    return made;
}

void QMStyledPlugin::setProsepane(const QMStyledTextPtr &text)
{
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
    const bool changed = m_model.update([&](QMStyledPageModel &model) {
        model.edited = text;
        model.storedName.clear();
        model.storedPath.clear();
    });
    if (changed)
        broadcastPluginChanged();
}

void QMStyledPlugin::setMakeAllFontsWebSafe(bool safe)
{
    if (!m_model.update([&](QMStyledPageModel &model) { model.makeAllFontsWebSafe = safe; }))
        return;
    if (m_editor)
        m_editor->refresh();
    broadcastPluginChanged();
}

void QMStyledPlugin::readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files)
{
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
        m_model.update([&](QMStyledPageModel &model) {
            model.storedName = name;
            model.storedPath = path;
        });
        break;
    }
    if (dictionary.contains(kWebSafeKey))
        setMakeAllFontsWebSafe(dictionary.value(kWebSafeKey).toBool());
}

bool QMStyledPlugin::writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const
{
    try {
        const QMStyledTextPtr text = styledText();
        const QMStyledPageModel model = m_model.snapshot();
        dictionary.insert(kWebSafeKey, model.makeAllFontsWebSafe);
        platform::Error error;
        if (!model.storedPath.isEmpty()) {
            // Unchanged since it was read: the same file goes back. The sandwich
            // removes its name after the save, so a link does, and a save over the
            // document can tell the file it read and keep its stored one.
            const FHOptionalString copy = TemporaryFilenames::temporaryPathname();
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

std::optional<std::shared_ptr<FHHTMLPackage>> QMStyledPlugin::renderForPage(const QMExportParameters &params)
{
    const QMStyledTextPtr text = styledText();
    if (!text)
        return FHHTMLPackagePtr();
    // Text without attachments needs no folder: contentHTML() hands its HTML over.
    if (text->isAttributedString() && !QMHTMLRenderingSupport::needsFiles(text->attributedString()))
        return std::nullopt;
    return text->renderWithPage(pageForExport(), params);
}

QVariant QMStyledPlugin::contentHTML(const QVariantMap &params)
{
    const QMStyledTextPtr text = styledText();
    if (!text || !text->isAttributedString())
        return {};
    const std::optional<QString> html =
        QMHTMLRenderingSupport::HTMLWithPage(text->attributedString(), pageForExport(), QMExportParameters(params));
    return html ? QVariant(*html) : QVariant();
}

std::optional<quint64> QMStyledPlugin::normaliseImages()
{
    std::optional<platform::AttributedString> text = editableText(m_model.snapshot());
    if (!text)
        return 0;
    const int count = QMMediaExport::normaliseImageAttachments(*text);
    if (count > 0) {
        setEditedText(*text);
        if (m_editor)
            m_editor->refresh();
    }
    return quint64(count);
}

void QMStyledPlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    const QMStyledPageModel model = m_model.snapshot();
    coder.encodeObject(QVariant::fromValue(editableText(model).value_or(platform::AttributedString())));
    coder.encodeBool(model.makeAllFontsWebSafe);
}

std::optional<platform::AttributedString> QMStyledPlugin::editableText(const QMStyledPageModel &model)
{
    if (model.edited)
        return *model.edited;
    if (model.text && model.text->isAttributedString())
        return model.text->attributedString();
    return std::nullopt;
}

QM_PLUGIN_BUNDLE_ENTRY(QMStyledPlugin)
