#pragma once
// Records the key announcements of an operation, as "will isFinished" / "did
// isFinished", from whichever thread makes them.

#include "Platform/Operation.h"

#include <QObject>
#include <QStringList>
#include <mutex>
#include <utility>

namespace qmtest {

class OperationKeys {
public:
    explicit OperationKeys(platform::Operation &operation)
    {
        QObject::connect(&operation, &platform::Operation::keyWillChange, &m_context,
                         [this](const QString &key) { add(QStringLiteral("will ") + key); }, Qt::DirectConnection);
        QObject::connect(&operation, &platform::Operation::keyDidChange, &m_context,
                         [this](const QString &key) { add(QStringLiteral("did ") + key); }, Qt::DirectConnection);
    }
    // What was announced since the last call.
    QStringList take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    void add(const QString &line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    }
    QObject m_context;
    std::mutex m_mutex;
    QStringList m_lines;
};

}  // namespace qmtest
