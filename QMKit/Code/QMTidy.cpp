#include "QMTidy.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QVariantList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <pthread.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

namespace {

const char *const kDocumentType = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
                                  "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n\n";

// How a page goes through Tidy: the bytes it reads, the encodings it is told,
// and whether its UTF-8 output is still to be written in the page's encoding.
struct TidyPlan {
    std::optional<QByteArray> bytes;
    QByteArray inputEncoding;
    QByteArray outputEncoding;
    bool convertOutput = false;
};

TidyPlan planFor(const QString &html, QMStringEncoding encoding)
{
    TidyPlan plan;
    const QByteArray name = QMTidy::tidyEncodingForEncoding(encoding).toLatin1();
    plan.inputEncoding = plan.outputEncoding = name;
    const bool hasInput = !html.isNull();
    switch (encoding) {
    case QMStringEncoding::UTF8:
        if (hasInput)
            plan.bytes = html.toUtf8();
        break;
    case QMStringEncoding::ISOLatin1:
        if (hasInput)
            plan.bytes = QMStringUtilities::encodedStrictly(html, encoding);
        // A page Latin 1 cannot hold is read as UTF-8; Tidy still writes Latin 1,
        // with references for the rest.
        if (hasInput && !plan.bytes) {
            plan.bytes = html.toUtf8();
            plan.inputEncoding = "utf8";
        }
        break;
    case QMStringEncoding::ShiftJIS:
    case QMStringEncoding::Big5:
        // Tidy does not decode these: it passes their bytes through, breaks
        // character references in them and cannot write them from other input.
        // It works in UTF-8 instead, and its output is converted here.
        if (hasInput)
            plan.bytes = html.toUtf8();
        plan.inputEncoding = plan.outputEncoding = "utf8";
        plan.convertOutput = true;
        break;
    default:
        // Tidy knows these only as ASCII: it reads UTF-8 and writes every other
        // character as a reference, which reads back the same in any of them.
        if (hasInput)
            plan.bytes = html.toUtf8();
        plan.inputEncoding = "utf8";
        break;
    }
    return plan;
}

// Tidy's UTF-8 output written in `encoding`, with references for what it lacks
// and an XML declaration that names the encoding.
std::optional<QByteArray> convertOutput(const QByteArray &utf8, QMStringEncoding encoding)
{
    std::optional<QByteArray> bytes =
        QMStringUtilities::dataUsingHTMLEscapesWithCFStringEncoding(QString::fromUtf8(utf8), encoding);
    if (bytes && bytes->startsWith("<?xml")) {
        const qsizetype lineEnd = bytes->indexOf('\n');
        const qsizetype length = lineEnd < 0 ? bytes->size() : lineEnd;
        QByteArray declaration = bytes->left(length);
        const QByteArray name = encoding == QMStringEncoding::ShiftJIS ? "shift_jis" : "big5";
        const qsizetype attribute = declaration.indexOf(" encoding=\"");
        if (attribute >= 0) {
            const qsizetype valueEnd = declaration.indexOf('"', attribute + 11);
            declaration.replace(attribute, (valueEnd < 0 ? declaration.size() : valueEnd + 1) - attribute,
                                " encoding=\"" + name + '"');
        } else if (declaration.endsWith("?>")) {
            declaration.insert(declaration.size() - 2, " encoding=\"" + name + '"');
        }
        bytes->replace(0, length, declaration);
    }
    return bytes;
}

struct Collector {
    QVariantList diagnostics;
};

Bool TIDY_CALL collectMessage(TidyMessage message)
{
    auto *collector = static_cast<Collector *>(tidyGetAppData(tidyGetMessageDoc(message)));
    const TidyReportLevel level = tidyGetMessageLevel(message);
    // Reports only; the dialogue (summary, footnotes) is no diagnostic.
    if (collector && level >= TidyInfo && level <= TidyFatal) {
        QString item = QString::fromUtf8(tidyGetMessageOutput(message));
        while (item.endsWith(QLatin1Char('\n')))
            item.chop(1);
        collector->diagnostics.append(
            QVariantMap{{QStringLiteral("item"), item}, {QStringLiteral("line"), qint64(tidyGetMessageLine(message))}});
    }
    return yes;  // also into the report buffer
}

QVariantMap emptyResult()
{
    return {{kQMTidyTidiedDataKey, QByteArray()}, {kQMTidyDiagnosticsKey, QVariantList()}, {kQMTidyTidiedStringKey, QString()}};
}

// Tidy parses, cleans and prints by recursion, up to about 250 bytes of stack
// for each tag of a nested page, so a deeply nested page would overflow an
// ordinary thread's stack. Each page gets a stack that grows with its tags.
size_t stackSizeForTags(qsizetype tags)
{
    constexpr size_t base = size_t(8) << 20;
    constexpr size_t perTag = 1024;
    const size_t limit = std::numeric_limits<size_t>::max() / 2;
    return size_t(tags) > (limit - base) / perTag ? limit : base + size_t(tags) * perTag;
}

// Runs `work` on a new thread with the given stack and waits for it. A thread
// that cannot be made raises "TidyError": the page was never tidied.
void runWithStack(size_t stackSize, const std::function<void()> &work)
{
    const auto fail = [stackSize](int error) {
        throw platform::Exception(QStringLiteral("TidyError"),
                                  QStringLiteral("Couldn't start libtidy's thread (stack of %1 bytes): %2")
                                      .arg(qulonglong(stackSize))
                                      .arg(QString::fromLocal8Bit(std::strerror(error))));
    };
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes))
        fail(error);
    int error = ::pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    const auto body = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    if (!error)
        error = ::pthread_create(&thread, &attributes, body, const_cast<std::function<void()> *>(&work));
    ::pthread_attr_destroy(&attributes);
    if (error)
        fail(error);
    ::pthread_join(thread, nullptr);
}

// Tidy indents every line by two spaces a level, so a deeply nested page would
// print in space that grows with the square of its depth (and Tidy's buffer
// stops growing at 2 GB without failing). A generous estimate of the spaces
// indenting would take, without walking into Tidy's recursion.
double indentationEstimate(TidyDoc document)
{
    constexpr double spaces = 2;
    constexpr double wrap = 68;
    double total = 0;
    double depth = 0;
    TidyNode node = tidyGetRoot(document);
    while (node) {
        const double indent = spaces * depth;
        if (tidyNodeGetType(node) == TidyNode_Text) {
            // A fresh buffer each time: Tidy wipes all the memory a buffer holds
            // before it reuses it.
            TidyBuffer text;
            tidyBufInit(&text);
            tidyNodeGetValue(document, node, &text);
            const double length = double(text.size);
            tidyBufFree(&text);
            // Each wrapped line holds at least one word and its space.
            const double width = std::max(2.0, (wrap - indent) / 2);
            total += indent * (length / width + 1);
        } else {
            double lines = 2;  // start and end tag
            for (TidyAttr attribute = tidyAttrFirst(node); attribute; attribute = tidyAttrNext(attribute))
                lines += 1;
            total += indent * lines;
        }
        if (TidyNode child = tidyGetChild(node)) {
            node = child;
            depth += 1;
            continue;
        }
        while (node && !tidyGetNext(node)) {
            node = tidyGetParent(node);
            depth -= 1;
        }
        if (node)
            node = tidyGetNext(node);
    }
    return total;
}

}  // namespace

QString QMTidy::tidyEncodingForEncoding(QMStringEncoding encoding)
{
    switch (encoding) {
    case QMStringEncoding::ShiftJIS: return QStringLiteral("shiftjis");
    case QMStringEncoding::ISOLatin1: return QStringLiteral("latin1");
    case QMStringEncoding::Big5: return QStringLiteral("big5");
    case QMStringEncoding::UTF8: return QStringLiteral("utf8");
    default: return QStringLiteral("ascii");
    }
}

bool QMTidy::logDiagnostics()
{
    return platform::UserDefaults::standard().boolForKey(QStringLiteral("LogTidyDiagnostics"));
}

QByteArray QMTidy::finishOutput(const QByteArray &output, long options)
{
    QByteArray result = output;
    if (!result.contains("<!DOCTYPE")) {
        if (result.startsWith("<?xml")) {
            const qsizetype lineEnd = result.indexOf('\n');
            if (lineEnd < 0)
                result += '\n' + QByteArray(kDocumentType);
            else
                result.insert(lineEnd + 1, kDocumentType);
        } else {
            result.prepend(kDocumentType);
        }
    }
    if (!(options & kKeepXMLDeclaration) && result.startsWith("<?xml")) {
        const qsizetype lineEnd = result.indexOf('\n');
        result = lineEnd < 0 ? QByteArray() : result.mid(lineEnd + 1);
    }
    return result;
}

namespace {

QVariantMap tidyOnThisThread(const QString &html, QMStringEncoding encoding, bool optimise, long options)
{
    Collector collector;
    TidyDoc document = tidyCreate();
    tidySetAppData(document, &collector);
    tidySetMessageCallback(document, collectMessage);

    bool accepted = tidyOptSetBool(document, TidyXhtmlOut, yes);
    accepted = tidyOptSetBool(document, TidyXmlDecl, (options & QMTidy::kKeepXMLDeclaration) ? yes : no) && accepted;
    const TidyPlan plan = planFor(html, encoding);
    accepted = accepted && tidySetInCharEncoding(document, plan.inputEncoding.constData()) == 0
               && tidySetOutCharEncoding(document, plan.outputEncoding.constData()) == 0;
    accepted = accepted && tidyOptSetBool(document, TidyMark, no);
    accepted = accepted && tidyOptParseValue(document, "indent", optimise ? "no" : "auto");
    const Bool pretty = optimise ? no : yes;
    accepted = accepted && tidyOptSetBool(document, TidyBreakBeforeBR, pretty)
               && tidyOptSetBool(document, TidyIndentAttributes, pretty) && tidyOptSetBool(document, TidyIndentCdata, pretty);
    // Tidy would write the HTML 5 type (and check the page against HTML 5); the
    // pages are XHTML 1.0 Transitional.
    const bool addsDocumentType = !html.contains(QLatin1String("<!DOCTYPE"));
    if (accepted && addsDocumentType)
        accepted = tidyOptParseValue(document, "doctype", "transitional");

    if (!accepted) {
        platform::log(QStringLiteral("Couldn't set required parameters libtidy"));
        tidyRelease(document);
        return emptyResult();
    }

    TidyBuffer output;
    TidyBuffer report;
    tidyBufInit(&output);
    tidyBufInit(&report);
    const auto release = [&] {
        tidyBufFree(&output);
        tidyBufFree(&report);
        tidyRelease(document);
    };
    const auto fail = [&](int status) {
        platform::log(QStringLiteral("Error tidying document %1").arg(status));
        release();
        return emptyResult();
    };

    int status = tidySetErrorBuffer(document, &report);
    if (status < 0)
        return fail(status);
    if (!plan.bytes) {
        // Tidy cannot clean a document it never parsed, and a page made from no
        // input would pass for a tidied one: the result stays empty.
        platform::log(QStringLiteral("Couldn't prepare input for libtidy"));
        release();
        return emptyResult();
    }
    if (plan.bytes->size() > qsizetype(std::numeric_limits<int>::max())) {
        // Tidy counts in 32 bits.
        platform::log(QStringLiteral("Couldn't prepare input for libtidy: the page has %1 bytes").arg(plan.bytes->size()));
        release();
        return emptyResult();
    }
    // From a buffer, so that a NUL in the page cannot cut it short.
    TidyBuffer source;
    tidyBufInit(&source);
    tidyBufAttach(&source, reinterpret_cast<byte *>(const_cast<char *>(plan.bytes->constData())),
                  uint(plan.bytes->size()));
    status = tidyParseBuffer(document, &source);
    tidyBufDetach(&source);
    if (status < 0)
        return fail(status);
    status = tidyCleanAndRepair(document);
    if (status < 0)
        return fail(status);
    status = tidyRunDiagnostics(document);
    if (status > 1 && !tidyOptSetBool(document, TidyForceOutput, yes))
        status = -1;
    if (status < 0)
        return fail(status);
    // Beyond any real page; such a page is written without indentation.
    constexpr double indentationBudget = 256.0 * 1024 * 1024;
    if (!optimise && indentationEstimate(document) > indentationBudget) {
        platform::log(QStringLiteral("Tidy: the page is nested too deeply to indent; it is written without indentation"));
        if (!tidyOptParseValue(document, "indent", "no"))
            return fail(-1);
    }
    status = tidySaveBuffer(document, &output);
    if (status < 0)
        return fail(status);

    QVariantList diagnostics;
    if (status > 0) {
        if (QMTidy::logDiagnostics()) {
            const QByteArray text = "\nDiagnostics:\n\n"
                                    + QByteArray(reinterpret_cast<const char *>(report.bp), qsizetype(report.size));
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
        }
        diagnostics = collector.diagnostics;
    }

    QByteArray bytes(reinterpret_cast<const char *>(output.bp), qsizetype(output.size));
    release();
    const qsizetype end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    if (plan.convertOutput) {
        const std::optional<QByteArray> converted = convertOutput(bytes, encoding);
        if (!converted) {
            platform::log(QStringLiteral("Error tidying document %1").arg(-1));
            return emptyResult();
        }
        bytes = *converted;
    }
    if (addsDocumentType) {
        // Tidy ends the declaration with one line break; it is followed by two.
        const QByteArray written = QByteArray(kDocumentType).chopped(1);
        const qsizetype at = bytes.indexOf(written);
        if (at >= 0 && bytes.mid(at + written.size(), 1) != "\n")
            bytes.insert(at + written.size(), '\n');
    }
    bytes = QMTidy::finishOutput(bytes, options);

    QVariantMap result{{kQMTidyTidiedDataKey, bytes}, {kQMTidyDiagnosticsKey, diagnostics}};
    if (const std::optional<QString> text = QMStringUtilities::decodedStrictly(bytes, encoding))
        result.insert(kQMTidyTidiedStringKey, *text);
    return result;
}

}  // namespace

QVariantMap QMTidy::tidy(const QString &html, QMStringEncoding encoding, bool optimise, long options)
{
    QVariantMap result;
    std::exception_ptr failure;
    runWithStack(stackSizeForTags(html.count(QLatin1Char('<'))), [&] {
        try {
            result = tidyOnThisThread(html, encoding, optimise, options);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    return result;
}
