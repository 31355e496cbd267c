/*
 * Keeps a contact form in m_form and turns a copy of it into a PHP page, its mailer and their
 * pictures. An export calls contentHTML() first, which empties the plug-in folder, writes the
 * header's and footer's pictures and returns the page. extraFilesNeededInExportFolder() then adds
 * the mailer and the sent message's pictures and lists the folder; run the other way round, the
 * mailer would be deleted again. Edits go through updateForm(), which broadcasts, while the
 * constructors and readVavaruvoFilling() write to m_form directly and announce nothing.
 */
#include "QMMailwellPlugin.h"

#include "FHHTML.h"
#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "QMMailwellEditor.h"
#include "QMMailwellPHP.h"
#include "QMMediaExport.h"

#include <QDir>
#include <QThread>

namespace {

const QString kMailerName = QStringLiteral("mailer.php");

// Ends an export call by throwing, so a caller may use a checked optional or path on the next line
// without an else branch.
[[noreturn]] void fail(const QString &reason)
{
    throw platform::Exception(QStringLiteral("Export Error"), reason);
}

QMExportMode exportModeOf(const QVariantMap &params)
{
    // A missing mode and an unknown mode string both count as a plain export, so a bad parameter
    // never stops the page.
    const std::optional<QString> mode = QMExportParams::exportMode(params);
    if (!mode)
        return QMExportModeExport;
    try {
        return QMExportModeEnumFromExportModeString(*mode);
    } catch (const platform::Exception &) {
        return QMExportModeExport;
    }
}

QString pageCharset(const QVariantMap &params)
{
    // Both export calls take the charset from here, because the mailer's byte escapes must match
    // the charset the page is served in. Without a parameter it is iso-8859-1, not the utf-8 that
    // QMMailwellExportTexts starts with.
    const QString charset = params.value(QMExportParameterKeys::kPageCharset).toString();
    return charset.isEmpty() ? QStringLiteral("iso-8859-1") : charset;
}

}  // namespace

QMMailwellPlugin::QMMailwellPlugin()
{
    m_form.update([](QMMailwellForm &form) {
        form.sendTo = defaultDestination();
        form.headerText = platform::AttributedString(localized(QStringLiteral("DefaultHeaderText")));
        form.footerText = platform::AttributedString(localized(QStringLiteral("DefaultFooterText")));
        form.sentMessageText = platform::AttributedString(localized(QStringLiteral("DefaultSentMessageText")));
        form.submitTitle = localized(QStringLiteral("Submit"));
        form.resetTitle = localized(QStringLiteral("Reset"));
        form.requiredSymbol = localized(QStringLiteral("RequiredSymbol"));
        form.requiredMessage = localized(QStringLiteral("RequiredMessage"));
        form.errorMessage = localized(QStringLiteral("ErrorMessage"));
        // These numbers match the positions of YourName, YourEmail and Subject in the list below;
        // whoever reorders the list must change them too.
        form.useElementForName = QStringLiteral("0");
        form.useElementForEmail = QStringLiteral("1");
        form.useElementForSubject = QStringLiteral("2");
        form.fromAddressChoice = 0;
        const std::pair<const char *, QMMailwellFieldType> fields[] = {
            {"YourName", QMMailwellTextField}, {"YourEmail", QMMailwellTextField},
            {"Subject", QMMailwellTextField},  {"Message", QMMailwellTextArea}};
        for (const auto &[key, type] : fields) {
            QMMailwellField field;
            field.label = localized(QString::fromLatin1(key));
            field.type = type;
            field.required = true;
            form.fields.append(field);
        }
    });
}

// The delegated constructor fills in the defaults first, so whatever decodeWithCoder() leaves
// alone keeps its default. As that constructor has finished by then, an exception while decoding
// still runs the destructor.
QMMailwellPlugin::QMMailwellPlugin(platform::KeyedUnarchiver &coder) : QMMailwellPlugin()
{
    m_form.update([&coder](QMMailwellForm &form) { form.decodeWithCoder(coder); });
}

QMMailwellPlugin::~QMMailwellPlugin()
{
    // A page may go on another thread than its views live on.
    for (QWidget *view : {m_editor.data(), m_options.data()}) {
        // A widget may be deleted only on its own thread; from another one, deleteLater() leaves
        // the deletion to that thread's event loop. A view its parent has already deleted reads as
        // null here and is skipped.
        if (view && view->thread() == QThread::currentThread())
            delete view;
        else if (view)
            view->deleteLater();
    }
}

QString QMMailwellPlugin::localized(const QString &key)
{
    return QMPluginBundleString(pluginBundle().get(), key);
}

QString QMMailwellPlugin::defaultDestination()
{
    // Only the "@" is checked: "me@host" is taken, while "me" or an unset variable gives the
    // placeholder.
    const QString address = qEnvironmentVariable("EMAIL").trimmed();
    return address.contains(QLatin1Char('@')) ? address : QStringLiteral("you@example.com");
}

QMMailwellField QMMailwellPlugin::untitledField(qsizetype number)
{
    // Type and required flag stay at QMMailwellField's own defaults. If the bundle's text is
    // "Untitled", number 5 gives the label "Untitled 5:".
    QMMailwellField field;
    field.label = QStringLiteral("%1 %2:").arg(localized(QStringLiteral("UntitledElement"))).arg(number);
    return field;
}

void QMMailwellPlugin::updateForm(const std::function<void(QMMailwellForm &)> &change)
{
    // The broadcast comes after update() has returned, so a listener that calls form() gets the
    // new state. Setting equal values announces nothing.
    if (m_form.update(change))
        broadcastPluginChanged();
}

void QMMailwellPlugin::setForm(const QMMailwellForm &form)
{
    updateForm([&form](QMMailwellForm &current) { current = form; });
}

// --- Stored forms ----------------------------------------------------------------------

void QMMailwellPlugin::readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files)
{
    // Loading is not an edit, so this bypasses updateForm() and its broadcast.
    m_form.update([&](QMMailwellForm &form) { form.readVavaruvoFilling(dictionary, files); });
}

bool QMMailwellPlugin::writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const
{
    return m_form.snapshot().writeVavaruvoFilling(dictionary, files);
}

void QMMailwellPlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    m_form.snapshot().encodeWithCoder(coder);
}

// --- Export ---------------------------------------------------------------------------------

std::optional<QString> QMMailwellPlugin::tempFilesDirectory() const
{
    return QMAbstractPlugin::tempFilesDirectory(kTempFolderName);
}

QString QMMailwellPlugin::exportText(const platform::AttributedString &text, const QVariantMap &params,
                                     const QString &folder, const QString &part) const
{
    // The tag keeps the header, footer and sent message apart in the folder they share. With the
    // ID "7" and the part "header" it is "7-header", the prefix "7-header-" and the marker
    // "%7-header%".
    const QString tag = QStringLiteral("%1-%2").arg(uniqueID(), part);
    FHHTML exporter = exporterWithParams(params);
    return exporter.exportAttributedString(text, folder, folder, tag + QLatin1Char('-'), QStringLiteral("%%1%").arg(tag), tag,
                                           pageForExport(), 0, exportModeOf(params));
}

QVariant QMMailwellPlugin::contentHTML(const QVariantMap &params)
{
    const QMMailwellForm form = m_form.snapshot();
    const std::optional<QString> folder = tempFilesDirectory();
    if (!folder)
        fail(QStringLiteral("The contact form \"%1\" has no folder for its files").arg(uniqueID()));
    // The folder is handed over whole with the mailer: nothing of an earlier export stays.
    for (const QString &entry : directoryContents(*folder)) {
        // One entry that cannot be removed stops the export, since
        // extraFilesNeededInExportFolder() would list it as a file of this one.
        if (const platform::MaybeError error = platform::removeItem(entry))
            fail(QStringLiteral("Could not empty the contact form's folder: %1").arg(error->description));
    }

    QMMailwellExportTexts texts;
    texts.charset = pageCharset(params);
    texts.filesFolderName = QMExportParams::exportFilesFolderName(params).value_or(QStringLiteral("files"));
    texts.headerHTML = exportText(form.headerText, params, *folder, QStringLiteral("header"));
    if (!form.footerText.string().isEmpty())
        texts.footerHTML = exportText(form.footerText, params, *folder, QStringLiteral("footer"));
    return QMMailwellPHP::formPage(form, texts);
}

std::optional<QVariantList> QMMailwellPlugin::extraFilesNeededInExportFolder(const QVariantMap &params)
{
    const QMMailwellForm form = m_form.snapshot();
    const std::optional<QString> folder = tempFilesDirectory();
    if (!folder)
        fail(QStringLiteral("The contact form \"%1\" has no folder for its files").arg(uniqueID()));

    QMMailwellExportTexts texts;
    texts.charset = pageCharset(params);
    texts.pageFileName = QMExportParams::exportFilename(params).value_or(QString());
    texts.sentMessageHTML = exportText(form.sentMessageText, params, *folder, QStringLiteral("sent-message"));
    texts.fillOutRequiredFields = localized(QStringLiteral("FillOutRequiredFields"));
    const QString path = QDir(*folder).filePath(kMailerName);
    // The script is ASCII by the generator's rule, so its UTF-8 bytes are right for any page
    // charset that extends ASCII.
    if (const platform::MaybeError error = platform::writeFileAtomically(path, QMMailwellPHP::mailerScript(form, texts).toUtf8()))
        fail(QStringLiteral("Could not write file to '%1': %2").arg(path, error->description));

    QVariantList files;
    // The list is taken last and covers the whole folder, so it includes the pictures
    // contentHTML() left there as well as the mailer.
    for (const QString &entry : directoryContents(*folder))
        files.append(entry);
    return files;
}

std::optional<QString> QMMailwellPlugin::pageContentPrefix(const QVariantMap &)
{
    // session_start() sends a cookie header, so it has to run before the page's first output. PHP
    // drops the line break right after "?>", so that is no output either.
    return QStringLiteral("<?php session_start(); ?>\n");
}

std::optional<QString> QMMailwellPlugin::overrideFileExtension() const
{
    // The page holds PHP code, which a server normally runs only in a file with this extension.
    return QStringLiteral("php");
}

std::optional<quint64> QMMailwellPlugin::normaliseImages()
{
    // Adds up the pictures changed in the three texts: two in the header and one in the footer
    // give 3. With none changed the form stays equal and updateForm() does not broadcast.
    quint64 count = 0;
    updateForm([&count](QMMailwellForm &form) {
        for (platform::AttributedString *text : {&form.sentMessageText, &form.headerText, &form.footerText})
            count += quint64(QMMediaExport::normaliseImageAttachments(*text));
    });
    return count;
}

// --- Views ------------------------------------------------------------------------------------

QWidget *QMMailwellPlugin::userInteractionAndEditingView()
{
    // Made on first request and then reused. The QPointer turns null when a parent deletes the
    // view, and the next call makes a new one.
    if (!m_editor)
        m_editor = new QMMailwellEditor(this);
    return m_editor;
}

QWidget *QMMailwellPlugin::optionsAndConfigurationView()
{
    if (!m_options)
        m_options = new QMMailwellOptionsView(this);
    return m_options;
}
