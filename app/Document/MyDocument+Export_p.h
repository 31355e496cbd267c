#pragma once
// The state of a document's export runs (internal to the document).

#include "MyDocument.h"
#include "QMExporter.h"
#include "QMProgressController.h"
#include "QMSiteSnapshot.h"

#include "Platform/NotificationCenter.h"

#include <QTimer>
#include <QUndoStack>
#include <mutex>
#include <optional>
#include <vector>

struct MyDocument::QueuedStep {
    QString selector;
    CompletionStep perform;
    QVariant param;
    bool mainThread = true;
    bool onFailure = false;
};

struct MyDocument::ExportState {
    std::unique_ptr<QMExporter> exporter;
    std::shared_ptr<const QMSiteSnapshot> snapshot;
    // The live pages in the snapshot's order, for the results of page runs.
    QList<QMPagePtr> snapshotPages;
    std::vector<QueuedStep> steps;
    // Read by the worker and the export notifications on other threads.
    mutable std::mutex modeMutex;
    QString mode;
    // A worker of this document has not yet handed its steps to the main thread.
    bool workerRunning = false;
    // This document started the publish whose upload runs (or ran last).
    bool publishStarted = false;
    // The user's answer to running this document's PHP in previews, once asked.
    std::optional<bool> runsPHPInPreview;
    QTimer webViewUpdateTimer;
    // Where the undo stack stood when the change count last followed it.
    int undoIndex = 0;
    bool clearingUndo = false;
    std::vector<platform::ObserverToken> observers;
};
