#pragma once
// The last step of a page's export: the template, already holding its colours,
// becomes the bytes of the page file. Placeholders are filled in one recursive
// pass (QMMultiPatternReplace: it always ends), pathto placeholders resolved in a
// second, plain pass, the analytics code put before "</body>", the page tidied
// when it asks for it, encoded in its charset (characters the charset lacks as
// numeric references), the prefixes put in front and, for a PHP page in a preview
// of a document that processes PHP, piped through the bounded PHP filter.
//
// The step reads only its input and reports the page's diagnostics in its result;
// the caller stores them on the page on the main thread.

#include "QMMultiPatternReplace.h"
#include "QMStringUtilities.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <atomic>
#include <optional>

struct QMPageTemplateInput {
    QString templateCode;
    TextSearch::Replacements substitutions;  // keys without percent signs
    bool supportsPathTo = false;
    QStringList themeFiles;   // relative to the theme's Contents folder
    QString themeCommonFiles;  // the common folder as the page sees it
    qint64 themeCommonFilesCorrection = 0;
    bool consolidate = false;
    bool previewMode = false;

    QString pageTitle;
    QString charset = QStringLiteral("utf-8");  // one of the page charsets
    QMStringEncoding encoding = QMStringEncoding::UTF8;  // the same charset
    QString filename;  // the page's own file name, whose extension decides on PHP in a preview
    int outputMode = 0;  // 0 default, 1 tidied, 2 optimised
    QString pagePrefix;
    std::optional<QString> pluginPrefix;
    QString analyticsCode;
    bool processPHP = false;
    const std::atomic<bool> *cancelled = nullptr;
};

struct QMPageTemplateResult {
    QByteArray data;
    // What the window's code view and errors panel show, as UTF-8.
    QByteArray untidiedHTML;
    QByteArray tidiedHTML;
    QVariantList errorsAndWarnings;  // {"line", "item"}
};

namespace QMPageTemplate {

// None when the export was cancelled before the page was finished. Raises
// "Export Error" with the reason of the step that failed.
std::optional<QMPageTemplateResult> process(const QMPageTemplateInput &input);

}  // namespace QMPageTemplate
