/*
 * Turns a page template into the final bytes of an exported page. process() replaces placeholders,
 * then theme file paths, adds the analytics code, and encodes the text either through Tidy or
 * directly. Prefixes are put in front of the encoded bytes, and a PHP preview is finally run
 * through the interpreter. The order matters, since each stage works on the previous one's result.
 * Cancellation answers nullopt, unusable page data or prefixes raise "Export Error", and PHP
 * trouble is only logged or added to the result's warnings.
 */
#include "QMPageTemplate.h"

#include "QMPHPController.h"

#include "QMPageCharset.h"

#include "QMTidy.h"

#include "Platform/Error.h"
#include "Platform/Log.h"


namespace QMPageTemplate {

namespace {

[[noreturn]] void fail(const QString &reason)
{
    throw platform::Exception(QStringLiteral("Export Error"), reason);
}

const QString kNoPageData = QStringLiteral("It wasn't possible to generate the valid page data");

// With a correction of 2, common files in `common` and the file `a.css`, a consolidated export
// gives `../../common/a.css`, any other `../../a.css`. A negative correction adds no `../`.
QString pathtoValue(const QMPageTemplateInput &input, const QString &file)
{
    QString value = file;
    if (input.consolidate) {
        value = input.themeCommonFiles;
        if (!value.endsWith(QLatin1Char('/')))
            value += QLatin1Char('/');
        value += file;
    }
    return QStringLiteral("../").repeated(std::max<qint64>(0, input.themeCommonFilesCorrection)) + value;
}

// Tidy knows only some charsets; the others are tidied as UTF-8 and converted after.
bool tidyHasCharset(QMStringEncoding encoding)
{
    // "ascii" is also the answer for encodings without a Tidy name of their own, so real ASCII has
    // to be accepted before the comparison.
    return encoding == QMStringEncoding::ASCII
           || QMTidy::tidyEncodingForEncoding(encoding) != QLatin1String("ascii");
}

}  // namespace

std::optional<QMPageTemplateResult> process(const QMPageTemplateInput &input)
{
    // section() returns the whole name when there is no dot, so a file called just `php` would
    // pass the extension test; the last condition rules it out.
    const bool phpPreview = input.previewMode && input.processPHP
                            && input.filename.section(QLatin1Char('.'), -1).toLower() == QLatin1String("php")
                            && input.filename.contains(QLatin1Char('.'));

    // Placeholders, recursively: values may hold placeholders of their own.
    TextSearch::Replacements table;
    table.reserve(input.substitutions.size());
    for (const auto &[key, value] : input.substitutions)
        table.append({QLatin1Char('%') + key + QLatin1Char('%'), value});
    QString text = TextSearch::replaceSubstrings(input.templateCode, table, true);

    // Every pathto key begins alike: a page without that beginning has none of them.
    if (input.supportsPathTo && !input.themeFiles.isEmpty() && text.contains(QLatin1String("%pathto("))) {
        TextSearch::Replacements pathto;
        pathto.reserve(input.themeFiles.size());
        for (const QString &file : input.themeFiles)
            pathto.append({QStringLiteral("%pathto(%1)%").arg(file), pathtoValue(input, file)});
        // Runs after the first pass so that %pathto(...)% keys brought in by substituted values
        // are found as well. The inserted paths need no further scan.
        text = TextSearch::replaceSubstrings(text, pathto, false);
    }

    // The only point where cancelling is noticed: after the replacements, before tidying, encoding
    // and PHP.
    if (input.cancelled && input.cancelled->load())
        return std::nullopt;

    // The match is case-sensitive and covers each `</body>`; a page without one gets no analytics
    // code. Done before the HTML copies are taken, so they show it too.
    if (!input.analyticsCode.isEmpty())
        text.replace(QLatin1String("</body>"),
                     QStringLiteral("<!-- Start Google Analytics -->\n%1<!-- End Google Analytics --></body>")
                         .arg(input.analyticsCode));

    QMPageTemplateResult result;
    result.untidiedHTML = text.toUtf8();
    // Stands as the tidied text when the output mode does not call for Tidy.
    result.tidiedHTML = result.untidiedHTML;

    if (input.outputMode == 1 || input.outputMode == 2) {
        const bool direct = tidyHasCharset(input.encoding);
        const QVariantMap tidied =
            QMTidy::tidy(text, direct ? input.encoding : QMStringEncoding::UTF8, input.outputMode == 2, 0);
        result.errorsAndWarnings += tidied.value(kQMTidyDiagnosticsKey).toList();
        const QString tidiedText = tidied.value(kQMTidyTidiedStringKey).toString();
        result.tidiedHTML = tidiedText.toUtf8();
        std::optional<QByteArray> bytes = tidied.value(kQMTidyTidiedDataKey).toByteArray();
        // Tidy's own bytes are UTF-8 in this case, so the page is encoded again from the tidied
        // text into the charset it was meant for.
        if (!direct && !tidiedText.isEmpty())
            bytes = QMPageCharset::encodeWithReferences(tidiedText, input.charset);
        if (!bytes || bytes->isEmpty())
            fail(kNoPageData);
        result.data = *bytes;
    } else {
        // A UTF-8 page is the code view's text as it is.
        const bool same = QMPageCharset::isUTF8(input.charset) && !QMPageCharset::hasLoneSurrogate(text);
        // A lone surrogate has no UTF-8 form and toUtf8() would replace it, so such a page takes
        // the encoder's route even when its charset is UTF-8.
        const std::optional<QByteArray> bytes = same ? result.untidiedHTML : QMPageCharset::encodeWithReferences(text, input.charset);
        // No value means the encoding failed; an empty value means there was no page to encode.
        // The two get different messages.
        if (!bytes)
            fail(QStringLiteral("It wasn't possible to encode the page '%1' as %2").arg(input.pageTitle, input.charset));
        if (bytes->isEmpty())
            fail(kNoPageData);
        result.data = *bytes;
    }

    // Added after tidying, so Tidy never sees a prefix and the two HTML copies do not contain it.
    // Encoding is strict: a character the page encoding lacks stops the export.
    if (input.pluginPrefix) {
        const std::optional<QByteArray> prefix = QMStringUtilities::encodedStrictly(*input.pluginPrefix, input.encoding);
        if (!prefix)
            fail(QStringLiteral("It wasn't possible to encode the plugin's page prefix using the current page encoding"));
        result.data.prepend(*prefix);
    }
    // Prepended second and therefore first in the file: page prefix, plugin prefix, page.
    if (!input.pagePrefix.isEmpty()) {
        const std::optional<QByteArray> prefix = QMStringUtilities::encodedStrictly(input.pagePrefix, input.encoding);
        if (!prefix)
            fail(QStringLiteral("It wasn't possible to encode the page prefix using the current page encoding"));
        result.data.prepend(*prefix);
    }

    // PHP receives the bytes with both prefixes, so code in them runs too. Its output replaces the
    // page only when the exit status is 0; otherwise `data` keeps the unprocessed source, and a
    // run that failed adds its messages to the warnings.
    if (phpPreview) {
        const std::unique_ptr<QMPHPController> php = QMPHPController::create();
        if (!php) {
            platform::log(QStringLiteral("Couldn't create php controller; php might not be installed"));
        } else if (const std::optional<QByteArray> output = php->pipeDataToPHP(result.data); !output) {
            platform::log(QStringLiteral("pipeDataToPHP returned nil"));
            result.errorsAndWarnings += php->lineAndItemDictionaryOfErrors(input.outputMode).value_or(QVariantList());
        } else if (php->status() == 0) {
            result.data = *output;
        } else {
            result.errorsAndWarnings += php->lineAndItemDictionaryOfErrors(input.outputMode).value_or(QVariantList());
        }
    }
    return result;
}

}  // namespace QMPageTemplate
