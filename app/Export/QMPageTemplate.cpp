#include "QMPageTemplate.h"

#include "QMPHPController.h"

#include "QMTidy.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

#include <cstdio>

namespace QMPageTemplate {

namespace {

[[noreturn]] void fail(const QString &reason)
{
    throw platform::Exception(QStringLiteral("Export Error"), reason);
}

const QString kNoPageData = QStringLiteral("It wasn't possible to generate the valid page data");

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
    return encoding == QMStringEncoding::ASCII
           || QMTidy::tidyEncodingForEncoding(encoding) != QLatin1String("ascii");
}

bool isSurrogate(char16_t unit)
{
    return (unit & 0xF800) == 0xD800;
}

// The length of the surrogate pair at `i`: 2, or 0 for a lone surrogate.
qsizetype pairAt(const char16_t *units, qsizetype length, qsizetype i)
{
    return units[i] < 0xDC00 && i + 1 < length && (units[i + 1] & 0xFC00) == 0xDC00 ? 2 : 0;
}

bool hasLoneSurrogate(QStringView text)
{
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isSurrogate(units[i]))
            continue;
        if (pairAt(units, text.size(), i) == 0)
            return true;
        ++i;
    }
    return false;
}

void appendReference(QByteArray &out, char32_t codePoint)
{
    char digits[16];
    const int count = std::snprintf(digits, sizeof digits, "&#%u;", unsigned(codePoint));
    out.append(digits, count);
}

// The charsets whose conversion is done here, byte for byte as iconv does it
// (a lone surrogate, which iconv refuses, becomes a reference to itself); the
// others go through iconv.
enum class Direct { None, ASCII, Latin1, UTF8 };

Direct directCharset(const QString &charset)
{
    if (charset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0)
        return Direct::UTF8;
    if (charset.compare(QLatin1String("iso-8859-1"), Qt::CaseInsensitive) == 0)
        return Direct::Latin1;
    if (charset.compare(QLatin1String("us-ascii"), Qt::CaseInsensitive) == 0)
        return Direct::ASCII;
    return Direct::None;
}

QByteArray singleByteWithReferences(QStringView text, char16_t limit)
{
    if (limit == 0x100 ? QtPrivate::isLatin1(text) : QtPrivate::isAscii(text))
        return text.toLatin1();
    const char16_t *units = text.utf16();
    const qsizetype length = text.size();
    QByteArray out;
    out.reserve(length);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = units[i];
        if (c < limit) {
            out.append(char(c));
        } else if (isSurrogate(c) && pairAt(units, length, i) == 2) {
            appendReference(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            appendReference(out, c);
        }
    }
    return out;
}

QByteArray utf8WithReferences(QStringView text)
{
    if (!hasLoneSurrogate(text))
        return text.toUtf8();
    const char16_t *units = text.utf16();
    QByteArray out;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isSurrogate(units[i]))
            continue;
        if (pairAt(units, text.size(), i) == 2) {
            ++i;
            continue;
        }
        out.append(text.mid(run, i - run).toUtf8());
        appendReference(out, units[i]);
        run = i + 1;
    }
    out.append(text.mid(run).toUtf8());
    return out;
}

}  // namespace

std::optional<QByteArray> encodeWithReferences(const QString &text, const QString &charset)
{
    switch (directCharset(charset)) {
    case Direct::UTF8: return utf8WithReferences(text);
    case Direct::Latin1: return singleByteWithReferences(text, 0x100);
    case Direct::ASCII: return singleByteWithReferences(text, 0x80);
    case Direct::None: break;
    }
    return QMStringUtilities::dataUsingHTMLEscapesWithCharset(text, charset.toUpper().toLatin1().constData());
}

std::optional<QMPageTemplateResult> process(const QMPageTemplateInput &input)
{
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
        text = TextSearch::replaceSubstrings(text, pathto, false);
    }

    if (input.cancelled && input.cancelled->load())
        return std::nullopt;

    if (!input.analyticsCode.isEmpty())
        text.replace(QLatin1String("</body>"),
                     QStringLiteral("<!-- Start Google Analytics -->\n%1<!-- End Google Analytics --></body>")
                         .arg(input.analyticsCode));

    QMPageTemplateResult result;
    result.untidiedHTML = text.toUtf8();
    result.tidiedHTML = result.untidiedHTML;

    if (input.outputMode == 1 || input.outputMode == 2) {
        const bool direct = tidyHasCharset(input.encoding);
        const QVariantMap tidied =
            QMTidy::tidy(text, direct ? input.encoding : QMStringEncoding::UTF8, input.outputMode == 2, 0);
        result.errorsAndWarnings += tidied.value(kQMTidyDiagnosticsKey).toList();
        const QString tidiedText = tidied.value(kQMTidyTidiedStringKey).toString();
        result.tidiedHTML = tidiedText.toUtf8();
        std::optional<QByteArray> bytes = tidied.value(kQMTidyTidiedDataKey).toByteArray();
        if (!direct && !tidiedText.isEmpty())
            bytes = encodeWithReferences(tidiedText, input.charset);
        if (!bytes || bytes->isEmpty())
            fail(kNoPageData);
        result.data = *bytes;
    } else {
        // A UTF-8 page is the code view's text as it is.
        const bool same = directCharset(input.charset) == Direct::UTF8 && !hasLoneSurrogate(text);
        const std::optional<QByteArray> bytes = same ? result.untidiedHTML : encodeWithReferences(text, input.charset);
        if (!bytes)
            fail(QStringLiteral("It wasn't possible to encode the page '%1' as %2").arg(input.pageTitle, input.charset));
        if (bytes->isEmpty())
            fail(kNoPageData);
        result.data = *bytes;
    }

    if (input.pluginPrefix) {
        const std::optional<QByteArray> prefix = QMStringUtilities::encodedStrictly(*input.pluginPrefix, input.encoding);
        if (!prefix)
            fail(QStringLiteral("It wasn't possible to encode the plugin's page prefix using the current page encoding"));
        result.data.prepend(*prefix);
    }
    if (!input.pagePrefix.isEmpty()) {
        const std::optional<QByteArray> prefix = QMStringUtilities::encodedStrictly(input.pagePrefix, input.encoding);
        if (!prefix)
            fail(QStringLiteral("It wasn't possible to encode the page prefix using the current page encoding"));
        result.data.prepend(*prefix);
    }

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
