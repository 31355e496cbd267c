#pragma once
// Runs an exported page through the command-line PHP interpreter, so that a PHP
// page previews as the server would send it.
//
// The interpreter is the user default "PHPCommand" (registered "/usr/bin/php"),
// started directly (no shell) with `-d display_errors=stdout -d log_errors=0`, so
// its error messages arrive on standard output; "PHPCommandArguments" is read but
// never passed. A run is bounded: past kTimeLimitMs or kOutputLimit bytes of output
// the interpreter is killed and the run answers no output, with one error entry
// saying why.
//
// A controller is made for one page and used on one thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>

class QMPHPController {
public:
    static constexpr int kTimeLimitMs = 15000;
    static constexpr qint64 kOutputLimit = qint64(64) << 20;

    static QString phpCommand();
    static QString phpCommandArguments();
    // None, with "The file at '<path>' is not an executable command line tool"
    // logged, when phpCommand() is no executable file.
    static std::unique_ptr<QMPHPController> create();

    // The interpreter's standard output for `input` on its standard input; none when
    // it could not be started or was stopped at a limit. status() holds its exit
    // status afterwards (-1 when it did not end by itself).
    std::optional<QByteArray> pipeDataToPHP(const QByteArray &input);

    int status() const { return m_status; }
    // The non-empty lines of the last output; none before a run.
    std::optional<QStringList> errors() const;
    // One {"line": "1", "item": message} per error line; for `outputMode` 1 and 2
    // (tidied, optimised) the message says that line numbers refer to the tidied page.
    std::optional<QVariantList> lineAndItemDictionaryOfErrors(int outputMode) const;

    // Tests only: the limits of the next runs.
    void setLimits(int timeLimitMs, qint64 outputLimit);

private:
    QMPHPController() = default;

    int m_status = 0;
    std::optional<QByteArray> m_result;
    bool m_ran = false;
    QString m_failure;  // why the last run gave no output
    int m_timeLimitMs = kTimeLimitMs;
    qint64 m_outputLimit = kOutputLimit;
};
