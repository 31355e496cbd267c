#pragma once
// What the activity panel shares between its logic and its view half; not part of
// the library's interface.

#include "FHActivityInterface.h"

#include <QHash>
#include <QMetaObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// What the operations' observers share with the panel. Observers hold it weakly, so
// a notification that races with the panel's end finds it gone or finds `owner`
// cleared; everything here is under `mutex`.
struct FHActivityInterface::State {
    struct Record {
        platform::OperationPtr operation;
        QMetaObject::Connection connection;
        bool countedFinished = false;
    };

    std::mutex mutex;
    FHActivityInterface *owner = nullptr;
    bool observing = true;
    std::vector<Record> records;
    QHash<const platform::Operation *, int> indexOf;
    unsigned finished = 0;
    unsigned pendingKeys = 0;
    int lastChanged = -1;      // the operation the strip should move to
    size_t shownInView = 0;    // records already handed to the strip
    std::atomic<bool> flushQueued{false};

    static void observe(const std::shared_ptr<State> &state, const platform::OperationPtr &root);
    static void operationChanged(const std::shared_ptr<State> &state, int index, const QString &key, bool initial);
    static void scheduleFlush(const std::shared_ptr<State> &state);
};
