#pragma once
// Cleans and pretty-prints a page with HTML Tidy: XHTML output in the page's own
// encoding, an XHTML 1.0 Transitional document type, the XML declaration dropped
// unless asked for, and Tidy's messages as diagnostics. Each call has its own
// Tidy document, so any thread may call it.

#include "Platform/Export.h"
#include "QMStringUtilities.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QVariantMap>

// Keys of the result dictionary; each value is its own name.
inline constexpr QLatin1String kQMTidyTidiedDataKey{"kQMTidyTidiedDataKey"};      // QByteArray, in the page's encoding
inline constexpr QLatin1String kQMTidyDiagnosticsKey{"kQMTidyDiagnosticsKey"};    // QVariantList of {"item", "line"}
inline constexpr QLatin1String kQMTidyTidiedStringKey{"kQMTidyTidiedStringKey"};  // QString

class TESSARINE_EXPORT QMTidy {
public:
    QMTidy() = delete;

    // Bit 0 of the options word: the page keeps an XML declaration.
    static constexpr long kKeepXMLDeclaration = 1;

    // The tidied page as bytes in `encoding` and as text, and Tidy's messages, each
    // {"item": the message line, "line": its line number, 0 without one}. Never
    // empty-handed: when Tidy fails the result holds empty data, no diagnostics and
    // an empty string (the reason is logged). The string is left out when the
    // tidied bytes do not decode in `encoding`. `optimise` turns indentation and
    // the line breaks before <br /> off. When Tidy's thread cannot be started
    // (no memory for its stack, no threads left) the page was never tidied, and
    // a platform::Exception named "TidyError" is raised instead.
    static QVariantMap tidy(const QString &html, QMStringEncoding encoding, bool optimise, long options);

    // The name Tidy knows the encoding by: "shiftjis", "latin1", "big5", "utf8",
    // and "ascii" for any other. Tidy writes every character outside them as a
    // character reference.
    static QString tidyEncodingForEncoding(QMStringEncoding encoding);

    // The user default "LogTidyDiagnostics": print Tidy's report to standard output.
    static bool logDiagnostics();

    // The last steps on Tidy's output: an XHTML 1.0 Transitional declaration is
    // put in front when "<!DOCTYPE" occurs nowhere (after the first line when the
    // output starts with an XML declaration), then, unless the options keep it,
    // a leading XML declaration line is dropped.
    static QByteArray finishOutput(const QByteArray &output, long options);
};
