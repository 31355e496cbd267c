/*
 * Logs an error and shows it in an alert within one call on the main thread.
 */
#include "QMErrorReporter.h"

#include "QMAlert.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

void QMErrorReporter::reportError(const QString &error, const QString &context)
{
    // The captures by reference hold because this call returns only after the lambda has run.
    platform::MainThread::invokeAndWait([&error, &context] {
        platform::log(context + QStringLiteral(": ") + error);
        QMAlert::runInfoAlert(context, error);
    });
}
