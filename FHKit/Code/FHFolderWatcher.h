#pragma once
// Watches one folder and tells its delegate what changed there.
//
// Changes anywhere below the folder are coalesced over one second into a batch. For
// each batch the delegate hears, first, of every chosen file inside the folder whose
// modification date moved forward, then of every folder path the batch reports.
// Chosen files that do not exist when watching starts are never reported. Messages
// arrive on the thread that made the watcher, from its event loop.
//
// The delegate is held weakly: once it is destroyed it gets no message.

#include "Platform/Export.h"
#include "Platform/FileEventStream.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <concepts>

class FHFolderWatcher;

class TESSARINE_EXPORT FHFolderWatcherDelegate {
public:
    virtual ~FHFolderWatcherDelegate() = default;
    // `path` is the full path of a chosen file whose modification date moved forward.
    virtual void folderWatcherFileInsidePathChanged(FHFolderWatcher *watcher, const QString &path) = 0;
    // `path` is a folder in which something changed.
    virtual void folderWatcherPathChanged(FHFolderWatcher *watcher, const QString &path) = 0;
};

class TESSARINE_EXPORT FHFolderWatcher : public QObject {
    Q_OBJECT

public:
    // `filenames` are relative to `directory` ("Contents/Theme.plist").
    FHFolderWatcher(const QString &directory, const QStringList &filenamesToWatchInsideDirectory,
                    QObject *parent = nullptr);
    ~FHFolderWatcher() override;

    template<class D>
        requires std::derived_from<D, QObject> && std::derived_from<D, FHFolderWatcherDelegate>
    void setDelegate(D *delegate)
    {
        m_delegateObject = delegate;
        m_delegate = delegate;
    }
    // None once the delegate has been destroyed.
    FHFolderWatcherDelegate *delegate() const;

    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    // File name -> the last modification date seen, for the chosen files being watched.
    QMap<QString, QDateTime> filesToWatch() const { return m_filesToWatch; }
    const platform::FileEventStream *eventStream() const { return m_eventStream; }

private:
    void handleEvents(const QStringList &paths);

    QString m_path;
    QMap<QString, QDateTime> m_filesToWatch;
    QPointer<QObject> m_delegateObject;
    FHFolderWatcherDelegate *m_delegate = nullptr;
    platform::FileEventStream *m_eventStream = nullptr;
};
