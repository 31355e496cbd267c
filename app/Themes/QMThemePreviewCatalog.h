#pragma once
// For one theme view, the preview image of every theme it shows, keyed by the theme's
// title (two themes with one title share an entry).
//
// Workers make the image objects off the main thread and publish what they have every
// 15 changes and at the end of their list: the published snapshot is what readers see
// (none before the first publication). Any number of publications while a notice waits
// give one catalogDidChange on the main thread, which reads the latest snapshot; the
// delegate is never told under the lock.
//
// Lifetime and threads: made with create() and held by shared_ptr; each worker holds it
// from its start to its last step, and runs as detached work that the application
// joins at quit (a worker cannot be cancelled and finishes its list). Workers run one
// after another in the order they were started, so a later list always has the last
// word. The delegate is a plain pointer: its owner clears it (setDelegate(nullptr),
// under the lock) before it goes, and a notice already queued then tells nobody.
// Everything except the workers runs on the main thread; one re-entrant lock guards
// the dictionaries, the snapshot and the pending mark.

#include "QMThemeViewImage.h"

#include <QHash>
#include <QList>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class QMTheme;
class QMThemePreviewCatalog;

class QMThemePreviewCatalogDelegate {
public:
    virtual ~QMThemePreviewCatalogDelegate() = default;
    // Main thread, never under the catalogue's lock.
    virtual void catalogDidChange(QMThemePreviewCatalog *catalog) = 0;
};

class QMThemePreviewCatalog : public std::enable_shared_from_this<QMThemePreviewCatalog> {
public:
    static std::shared_ptr<QMThemePreviewCatalog> create();
    ~QMThemePreviewCatalog();
    QMThemePreviewCatalog(const QMThemePreviewCatalog &) = delete;
    QMThemePreviewCatalog &operator=(const QMThemePreviewCatalog &) = delete;

    // Start a worker and return at once. Adding skips titles already present and logs
    // "Adding theme titled = %@" for each new one; removing skips absent titles.
    void addThemes(const QList<QMTheme *> &themes);
    void removeThemes(const QList<QMTheme *> &themes);
    // The bound list changed: the themes that left it leave the catalogue (unless a
    // listed theme shares their title), then the new ones are added.
    void setThemes(const QList<QMTheme *> &themes);
    // A worker with no themes: it only publishes and tells the delegate.
    void beginProcessing();

    // The snapshot's entry for the theme's title; null before the first publication or
    // without an entry.
    QMThemeViewImagePtr themeImageForKey(const QMTheme *theme) const;
    // The snapshot's images in no fixed order; none before the first publication.
    std::optional<QList<QMThemeViewImagePtr>> allThemeImages();

    QMThemePreviewCatalogDelegate *delegate() const;
    void setDelegate(QMThemePreviewCatalogDelegate *delegate);

    // Publication (the workers'): a new snapshot, and a notice queued unless one waits.
    void postDidChange();
    // The queued notice, on the main thread.
    void invokeDidChange();

private:
    QMThemePreviewCatalog();

    enum class Work { Add, Remove, Set };
    void start(Work work, QList<QMTheme *> themes);
    void runWork(Work work, const QList<QMTheme *> &themes);
    // Under the lock; answers whether the dictionary changed.
    bool addTheme(QMTheme *theme);
    bool removeTitle(const QString &title);
    void counted(int &changes);

    using Dictionary = QHash<QString, QMThemeViewImagePtr>;

    mutable std::recursive_mutex m_lock;  // guards the fields below
    std::shared_ptr<const Dictionary> m_themeImageDict;  // the published snapshot
    Dictionary m_mutableDict;
    std::optional<QList<QMThemeViewImagePtr>> m_themeImageArray;  // kept while no worker runs
    QMThemePreviewCatalogDelegate *m_delegate = nullptr;
    bool m_pendingDidChange = false;
    int m_threadRunning = 0;  // workers started and not ended

    // Workers take their turn in the order they were started.
    std::mutex m_turnMutex;
    std::condition_variable m_turnChanged;
    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
};
