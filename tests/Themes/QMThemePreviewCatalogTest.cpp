#include "QMThemePreviewCatalog.h"
#include "PreviewFixtures.h"

#include "Platform/Log.h"
#include "Platform/MainThread.h"

#include <QSet>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

using previewtest::PreviewThemes;
using previewtest::pngOfColour;

namespace {

// Counts its notices; clears itself from the catalogue when it goes, as the view does.
class CountingDelegate : public QMThemePreviewCatalogDelegate {
public:
    CountingDelegate(std::shared_ptr<QMThemePreviewCatalog> catalog, std::shared_ptr<int> calls)
        : m_catalog(std::move(catalog)), m_calls(std::move(calls))
    {
        m_catalog->setDelegate(this);
    }
    ~CountingDelegate() override { m_catalog->setDelegate(nullptr); }
    void catalogDidChange(QMThemePreviewCatalog *catalog) override
    {
        EXPECT_TRUE(platform::MainThread::isCurrent());
        EXPECT_EQ(catalog, m_catalog.get());
        ++*m_calls;
    }

private:
    std::shared_ptr<QMThemePreviewCatalog> m_catalog;
    std::shared_ptr<int> m_calls;
};

QSet<QString> titles(const std::optional<QList<QMThemeViewImagePtr>> &images)
{
    QSet<QString> set;
    for (const QMThemeViewImagePtr &image : images.value_or(QList<QMThemeViewImagePtr>()))
        set.insert(image->name());
    return set;
}

QList<QMTheme *> makeThemes(PreviewThemes &themes, int count, const QString &prefix = QStringLiteral("Theme"))
{
    const QByteArray png = pngOfColour({4, 4}, Qt::gray);
    QList<QMTheme *> list;
    for (int i = 0; i < count; ++i)
        list.append(themes.add(QStringLiteral("%1 %2").arg(prefix).arg(i, 3, 10, QLatin1Char('0')), png));
    return list;
}

// Waits for the catalogue's workers and queued notices to end: only then are the
// test's `holders` references the last ones.
bool waitForWorkers(const std::shared_ptr<QMThemePreviewCatalog> &catalog, long holders = 1)
{
    return qmtest::waitUntil([&] { return catalog.use_count() == holders; });
}

}  // namespace

// Publications every 15 changes and at the end, coalesced into notices on the main
// thread; nothing before the first publication; titles already present are skipped
// without a log line; an empty list publishes once.
TEST(QMThemePreviewCatalog, PublishesInBatchesWithCoalescedNotices)
{
    PreviewThemes themes;
    const QList<QMTheme *> list = makeThemes(themes, 31);
    std::shared_ptr<QMThemePreviewCatalog> catalog = QMThemePreviewCatalog::create();
    auto calls = std::make_shared<int>(0);
    CountingDelegate delegate(catalog, calls);
    EXPECT_FALSE(catalog->allThemeImages());
    EXPECT_EQ(catalog->themeImageForKey(list[0]), nullptr);

    platform::LogCapture log;
    catalog->addThemes(list);
    // Three publications (after 15, 30 and at the end): at most three notices, and the
    // last sees all 31.
    ASSERT_TRUE(qmtest::waitUntil([&] { return *calls >= 1 && titles(catalog->allThemeImages()).size() == 31; }));
    ASSERT_TRUE(waitForWorkers(catalog, 2));
    EXPECT_LE(*calls, 3);
    EXPECT_EQ(log.lines().filter("Adding theme titled = ").size(), 31);
    EXPECT_TRUE(log.contains("Adding theme titled = Theme 030"));
    EXPECT_EQ(catalog->themeImageForKey(list[7])->theme(), list[7]);
    // Kept between calls while no worker runs.
    EXPECT_EQ(*catalog->allThemeImages(), *catalog->allThemeImages());

    // Overlapping lists from two workers: one entry per title, no new line for the old ones.
    const QList<QMTheme *> more = makeThemes(themes, 3, "More");
    const int before = *calls;
    catalog->addThemes(list.mid(20) + more);
    catalog->addThemes(more + list.mid(0, 5));
    ASSERT_TRUE(waitForWorkers(catalog, 2));
    ASSERT_TRUE(qmtest::waitUntil([&] { return *calls > before; }));
    EXPECT_EQ(titles(catalog->allThemeImages()).size(), 34);
    EXPECT_EQ(log.lines().filter("Adding theme titled = ").size(), 34);

    // An empty list publishes once and tells the delegate once.
    const int beforeEmpty = *calls;
    catalog->beginProcessing();
    ASSERT_TRUE(waitForWorkers(catalog, 2));
    ASSERT_TRUE(qmtest::waitUntil([&] { return *calls == beforeEmpty + 1; }));
}

// A theme that leaves the bound list leaves the catalogue, unless a listed theme
// shares its title; remove and add given one after the other apply in that order.
TEST(QMThemePreviewCatalog, ThemesLeavingTheListLeaveTheCatalogue)
{
    PreviewThemes themes;
    const QList<QMTheme *> list = makeThemes(themes, 40);
    QMTheme *twin = themes.add("Theme 005", pngOfColour({4, 4}, Qt::gray));
    std::shared_ptr<QMThemePreviewCatalog> catalog = QMThemePreviewCatalog::create();
    catalog->setThemes(list);

    QList<QMTheme *> remaining = list.mid(10);
    remaining.append(twin);
    catalog->setThemes(remaining);
    ASSERT_TRUE(waitForWorkers(catalog));
    QSet<QString> expected;
    for (const QMTheme *theme : remaining)
        expected.insert(*theme->themeTitle());
    EXPECT_EQ(titles(catalog->allThemeImages()), expected);
    EXPECT_EQ(catalog->themeImageForKey(list[0]), nullptr);

    // Removed and added again in quick succession: present at the end.
    catalog->removeThemes(list.mid(10, 5));
    catalog->addThemes(list.mid(10, 5));
    catalog->removeThemes({list[20]});
    ASSERT_TRUE(waitForWorkers(catalog));
    EXPECT_NE(catalog->themeImageForKey(list[12]), nullptr);
    EXPECT_EQ(catalog->themeImageForKey(list[20]), nullptr);

    // Removing everything ends with an empty snapshot, not none.
    catalog->setThemes({});
    ASSERT_TRUE(waitForWorkers(catalog));
    ASSERT_TRUE(catalog->allThemeImages());
    EXPECT_TRUE(catalog->allThemeImages()->isEmpty());
}

// The delegate's owner goes while a notice waits and workers still publish: no notice
// reaches it, and the workers end, letting go of the catalogue.
TEST(QMThemePreviewCatalog, DelegateGoesWithNoticesPending)
{
    PreviewThemes themes;
    const QList<QMTheme *> list = makeThemes(themes, 100);
    std::shared_ptr<QMThemePreviewCatalog> catalog = QMThemePreviewCatalog::create();
    auto calls = std::make_shared<int>(0);
    auto delegate = std::make_unique<CountingDelegate>(catalog, calls);
    catalog->addThemes(list);
    catalog->addThemes(list);
    // The first publication queues a notice that this thread has not served yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!catalog->allThemeImages() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(catalog->allThemeImages());
    delegate.reset();
    const std::weak_ptr<QMThemePreviewCatalog> weak = catalog;
    catalog.reset();
    ASSERT_TRUE(qmtest::waitUntil([&] { return weak.expired(); }));
    EXPECT_EQ(*calls, 0);
}
