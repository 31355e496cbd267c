#include "QMErrorReporter.h"

#include "Platform/AlertPresenter.h"
#include "Platform/Log.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Records the alerts and whether each was shown on the main thread.
class RecordingPresenter : public platform::AlertPresenter {
public:
    int present(const platform::Alert &alert) override
    {
        std::lock_guard lock(m_mutex);
        m_alerts.push_back(alert);
        m_onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        return 0;
    }
    std::mutex m_mutex;
    std::vector<platform::Alert> m_alerts;
    std::vector<bool> m_onMainThread;
};

class ErrorReporter : public ::testing::Test {
protected:
    void SetUp() override { m_previous = platform::AlertPresenter::setCurrent(m_presenter); }
    void TearDown() override { platform::AlertPresenter::setCurrent(m_previous); }
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    std::shared_ptr<platform::AlertPresenter> m_previous;
};

}  // namespace

TEST_F(ErrorReporter, LogsAndShowsOnTheMainThread)
{
    platform::LogCapture log;
    QMErrorReporter::reportError("The file is damaged", "Error saving document");
    EXPECT_TRUE(log.lines().contains("Error saving document: The file is damaged"));

    // From a worker: it waits for the alert, which the main thread shows while it
    // keeps serving its events.
    ASSERT_TRUE(qmtest::runOnWorker([] { QMErrorReporter::reportError(QString(), "Could not find theme"); }));

    ASSERT_EQ(m_presenter->m_alerts.size(), 2u);
    EXPECT_EQ(m_presenter->m_alerts[0].title, "Error saving document");
    EXPECT_EQ(m_presenter->m_alerts[0].message, "The file is damaged");
    EXPECT_EQ(m_presenter->m_alerts[1].title, "Could not find theme");
    EXPECT_EQ(m_presenter->m_alerts[1].message, "");  // a missing text shows as empty
    EXPECT_EQ(m_presenter->m_onMainThread, std::vector<bool>({true, true}));
    EXPECT_TRUE(log.lines().contains("Could not find theme: "));
}
