/*
 * Keeps the counts of the watched operations and turns their changes into spaced display updates.
 * A change signal runs operationChanged on the thread that made the change; it corrects the
 * finished count and marks keys as pending in the shared State. scheduleFlush then queues one call
 * to the panel's thread, where flushSoon keeps the minimum interval and flush takes the pending
 * keys, refreshes the view and emits the signals. The State functions lock the mutex themselves
 * and it is not recursive, so they must be called without holding it.
 */
#include "FHActivityInterface.h"
#include "FHActivityInterface_p.h"

#include "Platform/Bundle.h"

#include <QCoreApplication>
#include <array>

namespace {

const QString kStringsTable = QStringLiteral("Activity");

// The keys the panel announces, in the order they are announced.
enum Key : unsigned {
    TotalKey = 1u << 0,
    FinishedKey = 1u << 1,
    ProgressTextKey = 1u << 2,
    AllFinishedKey = 1u << 3,
    BarCurrentKey = 1u << 4,
    BarMaximumKey = 1u << 5,
    TitleKey = 1u << 6,
    FinishedInformationKey = 1u << 7,
};

// The order of this array, not the bit values, decides the order in which flush emits the signals.
// A new key needs its bit in Key and its entry here, with the array size raised to match.
const std::array<std::pair<unsigned, QString>, 8> &keyNames()
{
    static const std::array<std::pair<unsigned, QString>, 8> names{{
        {TotalKey, QStringLiteral("totalNumberOfActivities")},
        {FinishedKey, QStringLiteral("numberOfFinishedActivities")},
        {ProgressTextKey, QStringLiteral("localisedProgressText")},
        {AllFinishedKey, QStringLiteral("allActivitiesFinished")},
        {BarCurrentKey, QStringLiteral("progressBarCurrentValue")},
        {BarMaximumKey, QStringLiteral("progressBarMaximumValue")},
        {TitleKey, QStringLiteral("localisedActivityTitle")},
        {FinishedInformationKey, QStringLiteral("finishedActivityInformation")},
    }};
    return names;
}

// The delegate's own names for the bar values. valueChangedForKey maps them to BarCurrentKey and
// BarMaximumKey, so listeners hear them as "progressBarCurrentValue" and
// "progressBarMaximumValue".
const QString kDelegateCurrentValueKey = QStringLiteral("activityInterfaceProgressBarCurrentValue");
const QString kDelegateMaximumValueKey = QStringLiteral("activityInterfaceProgressBarMaximumValue");

// The keys that change with the counts.
constexpr unsigned kCountDependents = ProgressTextKey | AllFinishedKey | BarCurrentKey | BarMaximumKey;

bool isWatchedKey(const QString &key)
{
    return key == platform::Operation::kIsCancelledKey || key == platform::Operation::kIsExecutingKey
           || key == platform::Operation::kIsFinishedKey || key == platform::Operation::kIsReadyKey
           || key == platform::Operation::kDependenciesKey;
}

// At most this many display updates per second.
constexpr qint64 kFlushIntervalMs = 33;

}  // namespace

void FHActivityInterface::State::scheduleFlush(const std::shared_ptr<State> &state)
{
    // Ten changes before the panel's thread gets to run queue a single call: the first sets the
    // flag, the other nine return here. flushSoon clears it again.
    if (state->flushQueued.exchange(true))
        return;
    std::lock_guard lock(state->mutex);
    if (FHActivityInterface *owner = state->owner) {
        // Queued to the panel: dropped unrun if the panel is gone by then.
        QMetaObject::invokeMethod(owner, [owner] { owner->flushSoon(); }, Qt::QueuedConnection);
    }
}

// The list serves as a stack, with dependencies pushed in reverse so that the first one comes off
// first. If A depends on B and C, and B on D, the records are A, B, D, C, which is also the order
// of the cells.
void FHActivityInterface::State::observe(const std::shared_ptr<State> &state, const platform::OperationPtr &root)
{
    // Depth first, each operation before its dependencies, without recursion: a
    // long chain of dependencies must not exhaust the stack.
    QList<platform::OperationPtr> pending{root};
    bool added = false;
    while (!pending.isEmpty()) {
        const platform::OperationPtr operation = pending.takeLast();
        if (!operation)
            continue;
        int index;
        {
            // Lookup and insertion share one lock, so two threads handing over the same operation
            // cannot both add it. As the entry exists before the dependencies are walked, a cycle
            // of dependencies ends here too.
            std::lock_guard lock(state->mutex);
            if (!state->observing)
                return;
            if (state->indexOf.contains(operation.get()))
                continue;
            // The index stays valid for the life of the state because records are only appended.
            // The record also keeps the operation alive, so its address, the key in indexOf,
            // cannot be reused by another one.
            index = int(state->records.size());
            state->records.push_back({operation, {}, false});
            state->indexOf.insert(operation.get(), index);
            state->pendingKeys |= TotalKey | kCountDependents;
        }
        added = true;
        // A strong pointer in the lambda would form a ring: the state holds the operation, whose
        // connection would hold the state, and neither would be freed.
        const std::weak_ptr<State> weak = state;
        // Direct: counts are kept on the thread that changes the operation.
        const QMetaObject::Connection connection = QObject::connect(
            operation.get(), &platform::Operation::keyDidChange, operation.get(),
            [weak, index](const QString &key) {
                if (const std::shared_ptr<State> live = weak.lock())
                    operationChanged(live, index, key, false);
            },
            Qt::DirectConnection);
        // uninit may have run between adding the record and storing the connection. It then found
        // only an empty connection to cut, so the real one has to be cut here.
        bool keep;
        {
            std::lock_guard lock(state->mutex);
            state->records[size_t(index)].connection = connection;
            keep = state->observing;
        }
        if (!keep) {
            QObject::disconnect(connection);
            return;
        }
        // It may have finished before it was handed over.
        operationChanged(state, index, QString(), true);

        // Read after connecting, so a dependency added meanwhile is either in this list or
        // reported by the signal. One that arrives both ways is dropped by the indexOf check.
        const QList<platform::OperationPtr> dependencies = operation->dependencies();
        for (auto it = dependencies.crbegin(); it != dependencies.crend(); ++it)
            pending.append(*it);
    }
    if (added)
        scheduleFlush(state);
}

// Compares the operation's present state with what was last counted instead of trusting the key.
// If an operation finishes while observe is connecting to it, both the signal and the initial call
// get here, yet the count rises by one only. An initial call neither moves the strip nor queues a
// flush; observe does the latter once for the whole walk.
void FHActivityInterface::State::operationChanged(const std::shared_ptr<State> &state, int index, const QString &key,
                                                  bool initial)
{
    if (!initial && !isWatchedKey(key))
        return;
    // Carried out of the locked block because observe takes the same mutex.
    platform::OperationPtr withNewDependencies;
    {
        std::lock_guard lock(state->mutex);
        if (!state->observing)
            return;
        Record &record = state->records[size_t(index)];
        const bool finished = record.operation->isFinished();
        if (finished != record.countedFinished) {
            record.countedFinished = finished;
            finished ? ++state->finished : --state->finished;
            state->pendingKeys |= FinishedKey | kCountDependents;
        }
        if (!initial) {
            // Any change counts as a change of the finished count, and the strip
            // follows whichever operation changed last.
            state->pendingKeys |= FinishedKey | kCountDependents;
            state->lastChanged = index;
            if (key == platform::Operation::kDependenciesKey)
                withNewDependencies = record.operation;
        }
    }
    // The whole list is passed on, and those already known are skipped. Dependencies that were
    // removed from the operation stay watched and counted.
    if (withNewDependencies) {
        for (const platform::OperationPtr &dependency : withNewDependencies->dependencies())
            observe(state, dependency);
    }
    if (!initial)
        scheduleFlush(state);
}

// ---- construction -----------------------------------------------------------------

FHActivityInterface::FHActivityInterface(FHActivityInterfaceDelegate *delegate)
    : FHActivityInterface(QList<platform::OperationPtr>(), delegate)
{
}

FHActivityInterface::FHActivityInterface(const QList<platform::OperationPtr> &operations,
                                         FHActivityInterfaceDelegate *delegate)
    : m_state(std::make_shared<State>()), m_delegate(delegate)
{
    // Made before the move below: a child made afterwards on a worker thread would
    // get no parent and stay on that thread, where it can never be started.
    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    connect(m_flushTimer, &QTimer::timeout, this, &FHActivityInterface::flush);

    // Display work happens on the main thread, whoever makes the panel; the timer
    // moves with it.
    if (QCoreApplication *app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
    // Must come before the operations are observed: scheduleFlush raises flushQueued first, and
    // without an owner no call would be queued to lower it, so later changes would never reach the
    // display.
    m_state->owner = this;

    // The delegate type is no QObject itself, so the cast finds out whether this one is. If so,
    // the QPointer notices its destruction.
    if (auto *object = dynamic_cast<QObject *>(delegate)) {
        m_delegateIsObject = true;
        m_delegateObject = object;
        // The delegate's class is unknown here, so the signal is looked up and connected by name;
        // connecting to one that does not exist would fail with a runtime warning.
        if (object->metaObject()->indexOfSignal("keyDidChange(QString)") >= 0)
            connect(object, SIGNAL(keyDidChange(QString)), this, SLOT(delegateKeyDidChange(QString)),
                    Qt::DirectConnection);
    }
    observeOperations(operations);
}

FHActivityInterface::~FHActivityInterface()
{
    uninit();
    // Waits for a scheduleFlush that is just using the owner on another thread; later ones find
    // null. Calls already queued to the panel are discarded by QObject's destructor.
    std::lock_guard lock(m_state->mutex);
    m_state->owner = nullptr;
}

std::unique_ptr<FHActivityInterface> FHActivityInterface::activityInterfaceWithOperations(
    const QList<platform::OperationPtr> &operations, FHActivityInterfaceDelegate *delegate)
{
    return std::make_unique<FHActivityInterface>(operations, delegate);
}

std::unique_ptr<FHActivityInterface> FHActivityInterface::activityInterfaceWithDelegate(
    FHActivityInterfaceDelegate *delegate)
{
    return std::make_unique<FHActivityInterface>(delegate);
}

void FHActivityInterface::observeOperation(const platform::OperationPtr &operation)
{
    State::observe(m_state, operation);
}

void FHActivityInterface::observeOperations(const QList<platform::OperationPtr> &operations)
{
    for (const platform::OperationPtr &operation : operations)
        observeOperation(operation);
}

// Ends the watching for good, as nothing here sets observing again. Records and counts remain, so
// the totals can still be read. A second call, as from the destructor after the owner's own, finds
// nothing left to release.
void FHActivityInterface::uninit()
{
    std::vector<QMetaObject::Connection> connections;
    {
        std::lock_guard lock(m_state->mutex);
        // Under the lock, so a notification already on its way sees it and leaves. With the
        // pending keys and the scroll target cleared as well, a flush still queued has nothing to
        // announce.
        m_state->observing = false;
        m_state->pendingKeys = 0;
        m_state->lastChanged = -1;
        for (const State::Record &record : m_state->records)
            connections.push_back(record.connection);
    }
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    if (m_delegateObject)
        disconnect(m_delegateObject, nullptr, this, nullptr);
    m_delegate = nullptr;
    m_delegateObject = nullptr;
    m_delegateIsObject = false;

    dropView();
}

// m_delegate alone would dangle once a QObject delegate is destroyed. The flag tells that case
// from a delegate that never was a QObject, for which m_delegateObject is null from the start.
FHActivityInterfaceDelegate *FHActivityInterface::delegate() const
{
    if (m_delegateIsObject && !m_delegateObject)
        return nullptr;
    return m_delegate;
}

void FHActivityInterface::operationClicked(QObject *)
{
    if (FHActivityInterfaceDelegate *d = delegate())
        d->didClickOnOperation();
}

void FHActivityInterface::selectAndScrollToRowForActivityIfNecessary(const platform::OperationPtr &operation)
{
    {
        std::lock_guard lock(m_state->mutex);
        // A null or unwatched operation gives -1 and is ignored, since observe records neither.
        const int index = m_state->indexOf.value(operation.get(), -1);
        if (index < 0 || !m_state->observing)
            return;
        // No key is marked, so the flush moves the strip without announcing anything. An operation
        // that changes before that flush takes the target over.
        m_state->lastChanged = index;
    }
    State::scheduleFlush(m_state);
}

// ---- counts and texts ---------------------------------------------------------------

unsigned FHActivityInterface::totalNumberOfActivities() const
{
    std::lock_guard lock(m_state->mutex);
    return unsigned(m_state->records.size());
}

unsigned FHActivityInterface::numberOfFinishedActivities() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

bool FHActivityInterface::allActivitiesFinished() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished == m_state->records.size();
}

QList<platform::OperationPtr> FHActivityInterface::observedOperations() const
{
    std::lock_guard lock(m_state->mutex);
    QList<platform::OperationPtr> operations;
    operations.reserve(qsizetype(m_state->records.size()));
    for (const State::Record &record : m_state->records)
        operations.append(record.operation);
    return operations;
}

// Scans once from left to right. With 3 and 7, "%u of %u" gives "3 of 7" and "%2$u/%1$u" gives
// "7/3". The text is never handed to a printf function, so a wrong placeholder in a translation or
// a delegate's format can't read a missing argument.
QString FHActivityInterface::fillCountFormat(const QString &format, unsigned first, unsigned second)
{
    QString out;
    out.reserve(format.size() + 8);
    int sequential = 0;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            out.append(c);
            continue;
        }
        if (i + 1 < n && format.at(i + 1) == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        int position = 0;
        qsizetype k = j;
        while (k < n && format.at(k).isDigit())
            ++k;
        // Digits count as a position only when "$" follows. In "%5u" j stays on the 5, no
        // placeholder matches, and the text is copied unchanged.
        if (k > j && k < n && format.at(k) == QLatin1Char('$')) {
            position = format.mid(j, k - j).toInt();
            j = k + 1;
        }
        while (j < n && QStringLiteral("lqzh").contains(format.at(j)))
            ++j;
        if (j < n && QStringLiteral("udi@").contains(format.at(j))) {
            // Placeholders with a position don't advance the sequence: "%2$u %u" with 3 and 7
            // gives "7 3". A third "%u" has no value and is left as written.
            const int which = position > 0 ? position : ++sequential;
            if (which == 1)
                out.append(QString::number(first));
            else if (which == 2)
                out.append(QString::number(second));
            else
                out.append(format.mid(i, j - i + 1));
            i = j;
            continue;
        }
        // Anything else stays as written.
        out.append(c);
    }
    return out;
}

QString FHActivityInterface::localisedProgressText()
{
    std::optional<QString> format;
    if (FHActivityInterfaceDelegate *d = delegate())
        format = d->localisedProgressTextFormatString();
    // Only a missing answer falls back to the bundle's string; an empty format from the delegate
    // is kept and gives an empty text.
    if (!format)
        format = platform::Bundle::framework().localizedString(QStringLiteral("DefaultProgressTextFormatString"), {},
                                                               kStringsTable);
    return fillCountFormat(*format, numberOfFinishedActivities(), totalNumberOfActivities());
}

// Current value and maximum are asked for separately, and each falls back to its count alone. A
// delegate that answers only with a maximum of 1 would have it paired with the finished count, say
// 3.
float FHActivityInterface::progressBarCurrentValue()
{
    if (FHActivityInterfaceDelegate *d = delegate()) {
        if (const std::optional<float> value = d->activityInterfaceProgressBarCurrentValue())
            return *value;
    }
    return float(numberOfFinishedActivities());
}

float FHActivityInterface::progressBarMaximumValue()
{
    if (FHActivityInterfaceDelegate *d = delegate()) {
        if (const std::optional<float> value = d->activityInterfaceProgressBarMaximumValue())
            return *value;
    }
    return float(totalNumberOfActivities());
}

QString FHActivityInterface::localisedActivityTitle()
{
    if (FHActivityInterfaceDelegate *d = delegate()) {
        if (std::optional<QString> title = d->localisedActivityTitle())
            return *title;
    }
    return QString();
}

// The delegate is asked once and the result kept, so a name or detail it changes afterwards does
// not show. A styled detail wins over a plain one, which is then not asked for.
FHFakeOperationPtr FHActivityInterface::finishedActivityInformation()
{
    if (m_finishedActivityInformation)
        return m_finishedActivityInformation;
    FHActivityInterfaceDelegate *d = delegate();
    std::optional<QString> name = d ? d->activityInterfaceFinishedTaskName() : std::nullopt;
    if (!name)
        name = platform::Bundle::framework().localizedString(QStringLiteral("ActivityTasksFinished"), {}, kStringsTable);
    platform::AttributedString detail;
    if (d) {
        if (std::optional<platform::AttributedString> styled = d->activityInterfaceFinishedTaskDetailedAttributedString())
            detail = *styled;
        else if (std::optional<QString> plain = d->activityInterfaceFinishedTaskDetailedString())
            detail = platform::AttributedString(*plain);
    }
    m_finishedActivityInformation = FHFakeOperation::fakeOperationWithLocalizedDescription(*name);
    m_finishedActivityInformation->setLocalizedDetailedDescription(detail);
    m_finishedActivityInformation->finish();
    return m_finishedActivityInformation;
}

// Translates the name into key bits and lets the usual flush announce them; an unknown name gives
// no bits and is ignored. The counts themselves are not touched.
void FHActivityInterface::valueChangedForKey(const QString &key)
{
    unsigned keys = 0;
    if (key == kDelegateCurrentValueKey)
        keys = BarCurrentKey;
    else if (key == kDelegateMaximumValueKey)
        keys = BarMaximumKey;
    for (const auto &[bit, name] : keyNames()) {
        if (key == name)
            keys = bit;
    }
    // "numberOfFinishedActivities" (2) becomes 2 | 4 | 8 | 16 | 32 = 62, the same set a finishing
    // operation marks.
    if (keys & (TotalKey | FinishedKey))
        keys |= kCountDependents;
    if (!keys)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->observing)
            return;
        m_state->pendingKeys |= keys;
    }
    State::scheduleFlush(m_state);
}

// Runs on whichever thread the delegate emits from, because the connection is direct; it marks
// keys and queues a flush without touching widgets.
void FHActivityInterface::delegateKeyDidChange(const QString &key)
{
    if (key == kDelegateCurrentValueKey || key == kDelegateMaximumValueKey)
        valueChangedForKey(key);
}

// ---- display ------------------------------------------------------------------------

void FHActivityInterface::flushSoon()
{
    // Cleared before flushing, so that a change arriving during the flush queues a new call and is
    // not lost.
    m_state->flushQueued.store(false);
    // The timer already waiting will pick up these changes too.
    if (m_flushTimer->isActive())
        return;
    // The first flush runs at once, as an unstarted clock counts as a full interval. Later, 10 ms
    // after a flush, the timer is set to the remaining 23 ms.
    const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFlushIntervalMs;
    if (since >= kFlushIntervalMs)
        flush();
    else
        m_flushTimer->start(int(kFlushIntervalMs - since));
}

void FHActivityInterface::flush()
{
    m_sinceFlush.start();
    unsigned keys;
    platform::OperationPtr scrollTarget;
    {
        // Keys and target are taken and reset in one step; what changes afterwards goes to the
        // next flush. The lock is released before the view is refreshed and the signals go out,
        // because both lead to methods that lock it again.
        std::lock_guard lock(m_state->mutex);
        keys = std::exchange(m_state->pendingKeys, 0u);
        const int lastChanged = std::exchange(m_state->lastChanged, -1);
        if (lastChanged >= 0)
            scrollTarget = m_state->records[size_t(lastChanged)].operation;
        if (scrollTarget)
            m_scrollTarget = scrollTarget;
    }
    // The widgets come first, so listeners find them up to date. The counts have changed by then
    // as well: a handler of keyWillChange already reads the new values. All those signals precede
    // the first keyDidChange.
    refreshView(keys != 0, scrollTarget);
    for (const auto &[bit, name] : keyNames()) {
        if (keys & bit)
            emit keyWillChange(name);
    }
    for (const auto &[bit, name] : keyNames()) {
        if (keys & bit)
            emit keyDidChange(name);
    }
}
