#pragma once
// Plain-line logging, the soft check and the hard assertion.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

// "quillmere.debug", off by default. Qt reads a trailing ".debug" in a rule as the
// message type, so the rule that enables it is "quillmere.debug.debug=true".
Q_DECLARE_LOGGING_CATEGORY(quillmereDebug)

namespace platform {

using LogSink = std::function<void(const QString &line)>;

TESSARINE_EXPORT void log(const QString &line);
TESSARINE_EXPORT void warning(const QString &line);  // adds the "warning: " prefix
// Logged only when the "quillmere.debug" category is enabled.
TESSARINE_EXPORT void debugLog(const QString &line);
TESSARINE_EXPORT bool debugLoggingEnabled();

// Replaces where lines go (stderr by default); returns the previous sink.
// An empty sink restores stderr.
TESSARINE_EXPORT LogSink setLogSink(LogSink sink);

// Collects every logged line while it lives; lines still reach the previous sink.
class TESSARINE_EXPORT LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &fragment) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
    LogSink m_previous;
};

// Logs the failed soft check and, when a debugger is attached, stops in it.
TESSARINE_EXPORT void verifyFailed(const char *expression, const char *function, const char *file, int line);
TESSARINE_EXPORT bool debuggerAttached();

}  // namespace platform

// Soft check: logs and goes on. Evaluates to the condition's truth.
#define FH_VERIFY(expr) \
    (static_cast<bool>(expr) ? true : (::platform::verifyFailed(#expr, __func__, __FILE__, __LINE__), false))

// Hard assertion for impossible states.
#define FH_ASSERT(cond, text)                                                                 \
    do {                                                                                      \
        if (!(cond))                                                                          \
            throw ::platform::Exception(QStringLiteral("InternalInconsistency"), (text));     \
    } while (0)
