/*
 * Keeps preview images by theme title, filled in by detached workers and read through a snapshot.
 * Each request goes through start, which draws a ticket and detaches a worker; runWork then
 * changes the private dictionary item by item, and postDidChange copies it into the snapshot the
 * readers use. A delegate notice is queued to the main thread at publication and delivered by
 * invokeDidChange. Turn order has its own mutex, apart from the lock on the dictionaries, so
 * waiting workers do not block readers.
 */
#include "QMThemePreviewCatalog.h"

#include "QMTheme.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QSet>

namespace {

constexpr int kChangesPerPublication = 15;

QString titleOf(const QMTheme *theme)
{
    return theme->themeTitle().value_or(QString());
}

}  // namespace

QMThemePreviewCatalog::QMThemePreviewCatalog()
{
    m_mutableDict.reserve(100);
}

QMThemePreviewCatalog::~QMThemePreviewCatalog() = default;

std::shared_ptr<QMThemePreviewCatalog> QMThemePreviewCatalog::create()
{
    // The constructor is private, out of reach of std::make_shared. Shared ownership is required,
    // since start and postDidChange call shared_from_this.
    return std::shared_ptr<QMThemePreviewCatalog>(new QMThemePreviewCatalog);
}

void QMThemePreviewCatalog::addThemes(const QList<QMTheme *> &themes)
{
    start(Work::Add, themes);
}

void QMThemePreviewCatalog::removeThemes(const QList<QMTheme *> &themes)
{
    start(Work::Remove, themes);
}

void QMThemePreviewCatalog::setThemes(const QList<QMTheme *> &themes)
{
    start(Work::Set, themes);
}

void QMThemePreviewCatalog::beginProcessing()
{
    start(Work::Add, {});
}

void QMThemePreviewCatalog::start(Work work, QList<QMTheme *> themes)
{
    quint64 ticket = 0;
    {
        std::lock_guard lock(m_lock);
        // Counted before the worker exists, so from here on allThemeImages keeps no list that the
        // coming publication would outdate.
        ++m_threadRunning;
    }
    {
        std::lock_guard turn(m_turnMutex);
        ticket = m_nextTicket++;
    }
    platform::MainThread::detach([self = shared_from_this(), work, themes = std::move(themes), ticket]() mutable {
        {
            std::unique_lock turn(self->m_turnMutex);
            // Tickets and m_serving both start at 0, so the first worker runs at once; ticket 2
            // sleeps until two workers have finished.
            self->m_turnChanged.wait(turn, [&] { return self->m_serving == ticket; });
        }
        self->runWork(work, themes);
        {
            std::lock_guard turn(self->m_turnMutex);
            ++self->m_serving;
        }
        // Each waiter waits for a different ticket, so all must wake to let the right one go on;
        // notify_one could wake only a wrong one.
        self->m_turnChanged.notify_all();
        {
            // Counted down after runWork's last publication: once the count is 0, the snapshot is
            // final and its image list may be kept.
            std::lock_guard lock(self->m_lock);
            --self->m_threadRunning;
        }
        // The worker's hold on the catalogue goes last.
        self.reset();
    });
}

bool QMThemePreviewCatalog::addTheme(QMTheme *theme)
{
    const QString title = titleOf(theme);
    if (m_mutableDict.contains(title))
        return false;
    platform::log(QStringLiteral("Adding theme titled = %1").arg(title));
    m_mutableDict.insert(title, QMThemeViewImage::withTheme(theme));
    return true;
}

bool QMThemePreviewCatalog::removeTitle(const QString &title)
{
    return m_mutableDict.remove(title) > 0;
}

void QMThemePreviewCatalog::counted(int &changes)
{
    // With 32 additions this publishes after the 15th and the 30th; the closing publication in
    // runWork brings the last two.
    if (++changes == kChangesPerPublication) {
        changes = 0;
        postDidChange();
    }
}

void QMThemePreviewCatalog::runWork(Work work, const QList<QMTheme *> &themes)
{
    int changes = 0;
    if (work == Work::Set) {
        QSet<QString> listed;
        for (const QMTheme *theme : themes)
            if (theme)
                listed.insert(titleOf(theme));
        // Titles are collected first and removed afterwards, because removing inside the loop
        // would invalidate the hash iterator.
        QStringList leaving;
        {
            std::lock_guard lock(m_lock);
            for (auto it = m_mutableDict.cbegin(); it != m_mutableDict.cend(); ++it)
                if (!listed.contains(it.key()))
                    leaving.append(it.key());
        }
        for (const QString &title : std::as_const(leaving)) {
            std::lock_guard lock(m_lock);
            if (removeTitle(title))
                counted(changes);
        }
    }
    for (QMTheme *theme : themes) {
        if (!theme)
            continue;
        // Locked per theme, not for the whole list, so the main thread can read between two items.
        std::lock_guard lock(m_lock);
        const bool changed = work == Work::Remove ? removeTitle(titleOf(theme)) : addTheme(theme);
        if (changed)
            counted(changes);
    }
    std::lock_guard lock(m_lock);
    // Unconditional, even if nothing changed: beginProcessing relies on it to publish with an
    // empty list.
    postDidChange();
}

void QMThemePreviewCatalog::postDidChange()
{
    // Workers arrive here already holding this lock, which is why it has to be recursive.
    std::lock_guard lock(m_lock);
    m_themeImageDict = std::make_shared<const Dictionary>(m_mutableDict);
    // The kept list belongs to the snapshot just replaced.
    m_themeImageArray.reset();
    if (m_delegate && !m_pendingDidChange) {
        m_pendingDidChange = true;
        // Only queued here; the delegate is told outside the lock.
        platform::MainThread::invokeLater([self = shared_from_this()] { self->invokeDidChange(); });
    }
}

void QMThemePreviewCatalog::invokeDidChange()
{
    QMThemePreviewCatalogDelegate *delegate = nullptr;
    {
        std::lock_guard lock(m_lock);
        // Cleared before the delegate is called, so a publication during that call queues a fresh
        // notice instead of being lost.
        m_pendingDidChange = false;
        delegate = m_delegate;
    }
    // On the main thread, where the delegate's owner also clears it: it cannot go
    // between the read above and this call.
    if (delegate)
        delegate->catalogDidChange(this);
}

QMThemeViewImagePtr QMThemePreviewCatalog::themeImageForKey(const QMTheme *theme) const
{
    if (!theme)
        return nullptr;
    std::lock_guard lock(m_lock);
    return m_themeImageDict ? m_themeImageDict->value(titleOf(theme)) : nullptr;
}

std::optional<QList<QMThemeViewImagePtr>> QMThemePreviewCatalog::allThemeImages()
{
    std::lock_guard lock(m_lock);
    if (!m_themeImageDict)
        return std::nullopt;
    if (m_themeImageArray)
        return m_themeImageArray;
    QList<QMThemeViewImagePtr> images = m_themeImageDict->values();
    // Kept only while no worker can publish a newer snapshot.
    if (m_threadRunning == 0)
        m_themeImageArray = images;
    return images;
}

QMThemePreviewCatalogDelegate *QMThemePreviewCatalog::delegate() const
{
    std::lock_guard lock(m_lock);
    return m_delegate;
}

void QMThemePreviewCatalog::setDelegate(QMThemePreviewCatalogDelegate *delegate)
{
    std::lock_guard lock(m_lock);
    m_delegate = delegate;
}
