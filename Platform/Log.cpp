/*
 * Sends each line to one process-wide sink, or to stderr while that sink is empty. Writers hold
 * the sink lock shared for the whole call, and whoever swaps the sink holds it exclusively. A
 * capture installs itself as the sink, chains to the one it replaced and guards its lines with its
 * own mutex. Failed soft checks are reported along the same path.
 */
#include "Platform/Log.h"

#include <QFile>
#include <csignal>
#include <cstdio>
#include <shared_mutex>
#include <utility>

Q_LOGGING_CATEGORY(quillmereDebug, "quillmere.debug", QtWarningMsg)

namespace platform {

namespace {
std::shared_mutex g_sinkMutex;
LogSink g_sink;

void writeLine(const QString &line)
{
    // Held while the sink runs: several threads can be inside it at once, and a sink must not log
    // or replace the sink itself.
    std::shared_lock lock(g_sinkMutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
}  // namespace

void log(const QString &line) { writeLine(line); }

void warning(const QString &line) { writeLine(QStringLiteral("warning: ") + line); }

bool debugLoggingEnabled() { return quillmereDebug().isDebugEnabled(); }

void debugLog(const QString &line)
{
    if (debugLoggingEnabled())
        writeLine(line);
}

LogSink setLogSink(LogSink sink)
{
    // Waits for calls in progress, so no thread is still inside the old sink on return.
    std::unique_lock lock(g_sinkMutex);
    LogSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

// The previous sink is taken and given back under the sink lock: other threads
// may be logging through this capture at any moment, and read m_previous.
LogCapture::LogCapture()
{
    LogSink sink = [this](const QString &line) {
        {
            std::lock_guard lock(m_mutex);
            m_lines.append(line);
        }
        // Empty when stderr was the target; the line is then only collected.
        if (m_previous)
            m_previous(line);
    };
    std::unique_lock lock(g_sinkMutex);
    m_previous = std::exchange(g_sink, std::move(sink));
}

LogCapture::~LogCapture()
{
    // Captures must end in reverse order of creation, as each puts back the sink it found.
    std::unique_lock lock(g_sinkMutex);
    g_sink = std::move(m_previous);
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString &fragment) const
{
    std::lock_guard lock(m_mutex);
    for (const QString &line : m_lines)
        if (line.contains(fragment))
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

bool debuggerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    while (!status.atEnd()) {
        const QByteArray line = status.readLine();
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed().toLongLong() != 0;
    }
    return false;
}

void verifyFailed(const char *expression, const char *function, const char *file, int line)
{
    warning(QStringLiteral("FHVerifyExpression failed check for `%1' in %2 (%3:%4), breaking into debugger if one is attached.")
                .arg(QString::fromUtf8(expression), QString::fromUtf8(function), QString::fromUtf8(file))
                .arg(line));
    // Without a debugger, SIGTRAP would by default end the process.
    if (debuggerAttached())
        std::raise(SIGTRAP);
}

}  // namespace platform
