#pragma once
// The one way an error reaches the user: one log line "<context>: <error>" and an
// informational alert headed by the context with the error as its text.
//
// Callable from any thread. The log line and the alert happen on the main thread; a
// caller on another thread blocks until the alert has been dismissed, so a main
// thread that waits for such a worker must keep its event loop running meanwhile.
// A missing text shows as empty.

#include <QString>

class QMErrorReporter {
public:
    static void reportError(const QString &error, const QString &context);
};
