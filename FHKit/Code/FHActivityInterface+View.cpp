/*
 * Builds the widget tree on the first request and afterwards feeds it only what is new. view()
 * copies the records gathered so far into the strip and notes their number in shownInView;
 * refreshView, called from flush, appends the records past that mark and redraws. updateViewTexts
 * reads the counts and the delegate's answers afresh each time. Until view() has run, refreshing
 * does nothing, and dropView returns to that state.
 */
#include "FHActivityInterface.h"
#include "FHActivityInterface_p.h"

#include "FHActivityPanelView.h"
#include "FHActivityView.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"

// The panel's view half: it makes the widgets on request and brings them up to date
// from the panel's state. Everything here runs on the main thread.

QWidget *FHActivityInterface::view()
{
    FH_ASSERT(platform::MainThread::isCurrent(), QStringLiteral("The activity panel's view is used off the main thread"));
    if (m_view)
        return m_view;

    m_view = new FHActivityPanelView;
    connect(m_view->activityView(), &FHActivityView::clicked, this,
            [this](FHActivityView *sender) { operationClicked(sender); });

    // Everything watched so far gets its cell now.
    QList<platform::OperationPtr> cells;
    {
        // Only the copying is done under the lock; threads that change operations need the same
        // mutex, so widget work waits until it is released.
        std::lock_guard lock(m_state->mutex);
        for (const State::Record &record : m_state->records)
            cells.append(record.operation);
        // Set under the same lock as the copy, so no record is missed or shown twice: with 3
        // records here and 2 added later, refreshView appends indexes 3 and 4.
        m_state->shownInView = m_state->records.size();
    }
    m_view->activityView()->addOperations(cells);
    // flush remembers the target even while there is no view, so a strip made late still opens at
    // the right operation.
    if (m_scrollTarget)
        m_view->activityView()->scrollToOperation(m_scrollTarget.get());
    updateViewTexts();
    return m_view;
}

FHActivityView *FHActivityInterface::activityView()
{
    view();
    return m_view->activityView();
}

FHProgressIndicator *FHActivityInterface::progressIndicator()
{
    view();
    return m_view->progressIndicator();
}

void FHActivityInterface::refreshView(bool changed, const platform::OperationPtr &scrollTarget)
{
    if (!m_view)
        return;
    QList<platform::OperationPtr> newCells;
    {
        std::lock_guard lock(m_state->mutex);
        for (size_t i = m_state->shownInView; i < m_state->records.size(); ++i)
            newCells.append(m_state->records[i].operation);
        m_state->shownInView = m_state->records.size();
    }
    if (FHActivityView *strip = m_view->activityView()) {
        if (!newCells.isEmpty())
            strip->addOperations(newCells);
        if (scrollTarget)
            strip->scrollToOperation(scrollTarget.get());
        // States changed: the status icons of the visible cells.
        if (changed)
            strip->update();
    }
    if (changed)
        updateViewTexts();
}

void FHActivityInterface::updateViewTexts()
{
    if (!m_view)
        return;
    m_view->setTitle(localisedActivityTitle());
    const float maximum = progressBarMaximumValue();
    const float current = progressBarCurrentValue();
    m_view->setProgress(current, maximum);
    m_view->setProgressText(localisedProgressText());
    std::optional<QString> finished;
    // An empty panel also counts as all finished (0 == 0), hence the test for a total above zero.
    if (totalNumberOfActivities() > 0 && allActivitiesFinished()) {
        const FHFakeOperationPtr information = finishedActivityInformation();
        QString text = information->localizedDescription();
        const QString detail = information->localizedDetailedDescription().string();
        if (!detail.isEmpty())
            text += QLatin1Char('\n') + detail;
        finished = text;
    }
    m_view->setFinishedInformation(finished);
}

void FHActivityInterface::dropView()
{
    if (!m_view)
        return;
    if (FHActivityView *strip = m_view->activityView())
        strip->clear();
    // A view placed in another widget belongs to that parent, which deletes it; otherwise nobody
    // else would.
    if (!m_view->parentWidget())
        m_view->deleteLater();
    m_view = nullptr;
}
