/*
 * Feeds a page to the PHP command-line interpreter and keeps what came back for error reporting.
 * create() hands out a controller only if the configured command is an executable file;
 * pipeDataToPHP then runs it within a time and an output limit, and records status, result and
 * failure text. errors() and lineAndItemDictionaryOfErrors() only read that record, so they
 * describe the latest run and answer nothing before the first.
 */
#include "QMPHPController.h"

#include "QMExportStrings.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <mutex>

namespace {

const QString kPHPCommand = QStringLiteral("PHPCommand");
const QString kPHPCommandArguments = QStringLiteral("PHPCommandArguments");

void registerDefaults()
{
    // Both getters come through here before reading, so the fallback command is in place whichever
    // is called first.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::UserDefaults::standard().registerDefaults({{kPHPCommand, QStringLiteral("/usr/bin/php")}});
    });
}

QString decodeOutput(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion happens on assignment to QString, so hasError() means something only after
    // this line.
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // Latin-1 has a character for each byte value, so this fallback cannot fail.
    return QString::fromLatin1(bytes);
}

}  // namespace

QString QMPHPController::phpCommand()
{
    registerDefaults();
    return platform::UserDefaults::standard().objectForKey(kPHPCommand).toString();
}

QString QMPHPController::phpCommandArguments()
{
    registerDefaults();
    return platform::UserDefaults::standard().objectForKey(kPHPCommandArguments).toString();
}

std::unique_ptr<QMPHPController> QMPHPController::create()
{
    const QString command = phpCommand();
    const QFileInfo info(command);
    if (command.isEmpty() || !info.isFile() || !info.isExecutable()) {
        platform::log(QStringLiteral("The file at '%1' is not an executable command line tool").arg(command));
        return nullptr;
    }
    return std::unique_ptr<QMPHPController>(new QMPHPController());
}

void QMPHPController::setLimits(int timeLimitMs, qint64 outputLimit)
{
    m_timeLimitMs = timeLimitMs;
    m_outputLimit = outputLimit;
}

std::optional<QByteArray> QMPHPController::pipeDataToPHP(const QByteArray &input)
{
    m_status = 0;
    m_result.reset();
    // Set before the start is attempted, so that errors() reports a failed start instead of
    // answering as if nothing had run.
    m_ran = true;
    m_failure.clear();

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(phpCommand(), {QStringLiteral("-d"), QStringLiteral("display_errors=stdout"), QStringLiteral("-d"),
                                 QStringLiteral("log_errors=0")});
    if (!process.waitForStarted(m_timeLimitMs)) {
        m_status = -1;
        m_failure = process.errorString();
        return std::nullopt;
    }
    // Written while the output is read, so a page larger than a pipe cannot block both sides.
    process.write(input);
    // Qt closes the channel once the pending input is written. PHP reads its script to the end of
    // input, so without this it would wait until the deadline.
    process.closeWriteChannel();

    // Starts after the launch, which had its own wait of the same length.
    const QDeadlineTimer deadline(m_timeLimitMs);
    QByteArray output;
    bool stopped = false;
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            m_failure = QStringLiteral("PHP did not finish within %1 seconds").arg(m_timeLimitMs / 1000.0);
            stopped = true;
            break;
        }
        // Waits at most 100 ms at a time, or less when the deadline is nearer (60 ms left gives
        // 60), so the limits are checked regularly even while PHP is silent.
        process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
        output += process.readAllStandardOutput();
        if (output.size() > m_outputLimit) {
            m_failure = QStringLiteral("PHP wrote more than %1 bytes").arg(m_outputLimit);
            stopped = true;
            break;
        }
    }
    if (stopped) {
        process.kill();
        // Waits for the killed process to be gone before `process` is destroyed.
        process.waitForFinished(-1);
        m_status = -1;
        return std::nullopt;
    }
    // Picks up output that arrived between the last read and the exit; it counts towards the limit
    // too, hence the second check.
    output += process.readAllStandardOutput();
    if (output.size() > m_outputLimit) {
        m_failure = QStringLiteral("PHP wrote more than %1 bytes").arg(m_outputLimit);
        m_status = -1;
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        m_failure = QStringLiteral("PHP ended abnormally: %1").arg(process.errorString());
        m_status = -1;
        return std::nullopt;
    }
    // A non-zero exit code still yields output here; callers must look at status() to tell success
    // from a script error.
    m_status = process.exitCode();
    m_result = output;
    return m_result;
}

std::optional<QStringList> QMPHPController::errors() const
{
    if (!m_ran)
        return std::nullopt;
    if (!m_result)
        return m_failure.isEmpty() ? QStringList() : QStringList{m_failure};
    // Lines are not filtered for error messages: ordinary page text comes back too, so this is of
    // use mainly after a non-zero status.
    return decodeOutput(*m_result).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<QVariantList> QMPHPController::lineAndItemDictionaryOfErrors(int outputMode) const
{
    const std::optional<QStringList> lines = errors();
    if (!lines)
        return std::nullopt;
    const QString format = QMExportStrings::localized("PHPProcessingErrorMessageFormat");
    const QString tidied = (outputMode == 1 || outputMode == 2)
                               ? QMExportStrings::localized("PHPProcessingErrorMessageFormatInTidiedHTML")
                               : QString();
    QVariantList entries;
    // The two-argument arg() fills both places in one pass, so a "%2" inside a PHP message is not
    // taken for a placeholder.
    for (const QString &line : *lines)
        entries.append(QVariantMap{{QStringLiteral("line"), QStringLiteral("1")},
                                   {QStringLiteral("item"), format.arg(line, tidied)}});
    return entries;
}
