// Pages rendered on several threads give the same run as on one: the same files
// byte for byte, the same notifications in the same order, the same page results
// and, when pages fail, the same first error.

#include "ExportTestSupport.h"

#include "QMMailwellPlugin.h"
#include "QMStyledPlugin.h"
#include "QMiFramePlugin.h"

#include "QMExporter.h"
#include "QMSiteSnapshot.h"

#include "Platform/NotificationCenter.h"

#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

// Every export notification with the title of the page it names (or its kind).
class Sequence {
public:
    Sequence()
    {
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), QVariant(), [this](const platform::Notification &note) {
                static const QString prefix = QStringLiteral("com.fernhollow.quillmere.export.");
                if (!note.name.startsWith(prefix))
                    return;
                QString object = note.object.toString();
                if (auto *page = qobject_cast<QMPage *>(note.object.value<QObject *>()))
                    object = page->title();
                m_events.append(note.name.mid(prefix.size()) + QLatin1Char(' ') + object);
            });
    }
    QStringList events() const { return m_events; }

private:
    QStringList m_events;
    platform::ObserverToken m_token;
};

struct Outcome {
    bool succeeded = false;
    QMap<QString, QString> files;
    QStringList events;
    QList<qsizetype> results;
    QStringList alerts;
};

class ParallelExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        site = fixtureSite(themes.path());
        useLogoAndHiddenEmail(*site);

        // Enough pages in enough shared folders that threads overtake one another.
        site->add(QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("<p>Welcome</p>"));
        for (int s = 0; s < 4; ++s) {
            const QString section = QStringLiteral("section%1").arg(s);
            QMPagePtr parent = site->add(section, QStringLiteral("Section %1").arg(s),
                                         QStringLiteral("<p>Section %1</p>").arg(s));
            for (int p = 0; p < 8; ++p) {
                QMPagePtr page = site->add(QStringLiteral("%1-page%2").arg(section).arg(p),
                                           QStringLiteral("Page %1.%2").arg(s).arg(p),
                                           QStringLiteral("<p>Page %1.%2</p>").arg(s).arg(p).repeated(1 + p * 40),
                                           parent.get());
                if (p == 3)
                    site->plugin(page).extraFiles = QVariantList{attachment()};
            }
        }
        // A page whose file has the name of the theme's export file, which the page
        // writes into its folder first: the page itself, written last, must win.
        site->add(QStringLiteral("extra"), QStringLiteral("Extra"), QStringLiteral("<p>Extra page</p>"));
        auto frame = std::make_shared<QMiFramePlugin>();
        QMiFrameModel settings;
        settings.url = QStringLiteral("http://maps.example.org/?q=fern");
        frame->updateWithModel(settings);
        site->addPlugin(QStringLiteral("map"), QStringLiteral("Map"), frame);
        site->addPlugin(QStringLiteral("notes"), QStringLiteral("Notes"), std::make_shared<QMStyledPlugin>());
        site->addPlugin(QStringLiteral("contact"), QStringLiteral("Contact"), std::make_shared<QMMailwellPlugin>());
    }

    QString attachment()
    {
        const QString path = files.file(QStringLiteral("leaflet.pdf"));
        qmtest::writeFile(path, QByteArray("%PDF-1.4 leaflet\n").repeated(64));
        return path;
    }

    Outcome run(int threads, const QString &mode, const QString &target)
    {
        Outcome outcome;
        Alerts alerts;
        Sequence sequence;
        QMExporter exporter(site->document.get());
        exporter.setRenderThreads(threads);
        exporter.setMergeFolders(mode == QLatin1String("merge"));
        const QString runMode = mode == QLatin1String("merge") ? QStringLiteral("export") : mode;
        outcome.succeeded = exporter.exportSite(site->document->makeSnapshot(), {}, target, runMode);
        outcome.files = listing(target);
        outcome.events = sequence.events();
        for (const QMPageExportResult &result : exporter.results())
            outcome.results.append(result.page);
        for (const platform::Alert &alert : alerts.shown())
            outcome.alerts.append(alert.message);
        return outcome;
    }

    static void expectSame(const Outcome &one, const Outcome &many)
    {
        EXPECT_EQ(one.succeeded, many.succeeded);
        EXPECT_EQ(one.files.keys(), many.files.keys());
        for (auto it = one.files.cbegin(); it != one.files.cend(); ++it)
            EXPECT_EQ(it.value(), many.files.value(it.key())) << it.key().toStdString();
        EXPECT_EQ(one.events, many.events);
        EXPECT_EQ(one.results, many.results);
        EXPECT_EQ(one.alerts, many.alerts);
    }

    qmtest::TempDir themes, files, out;
    std::unique_ptr<Site> site;
};

// A merge run writes into the folder of an earlier export; a preview keeps the
// theme's files beside every page, where pages sharing a folder overwrite them.
TEST_F(ParallelExport, EveryModeWritesTheSameFilesAndNotificationsAsOneThread)
{
    for (const char *mode : {"export", "publish", "merge", "preview"}) {
        SCOPED_TRACE(mode);
        Outcome reference;
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const QString target = out.file(QStringLiteral("%1-%2").arg(QLatin1String(mode)).arg(threads));
            if (QLatin1String(mode) == QLatin1String("merge")) {
                QDir().mkpath(target);
                ASSERT_TRUE(run(1, QStringLiteral("export"), target).succeeded);
            }
            Outcome outcome = run(threads, QString::fromLatin1(mode), target);
            ASSERT_TRUE(outcome.succeeded);
            ASSERT_GT(outcome.files.size(), 40);
            EXPECT_TRUE(qmtest::readFile(target + QStringLiteral("/extra/extra.html")).contains("<p>Extra page</p>"));
            if (threads == 1)
                reference = std::move(outcome);
            else
                expectSame(reference, outcome);
        }
    }
}

// Two pages fail: however far later pages have got, the run reports the first
// failure, posts what one thread posts, and leaves the target as it was.
TEST_F(ParallelExport, TheFirstFailingPageEndsTheRunAsOnOneThread)
{
    for (QMPagePtr &page : site->pages)
        if (page->title() == QLatin1String("Page 1.2") || page->title() == QLatin1String("Page 2.5"))
            site->plugin(page).content = QVariant();
    Outcome reference;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const QString target = out.file(QStringLiteral("failed-%1").arg(threads));
        QDir().mkpath(target);
        qmtest::writeFile(target + QStringLiteral("/.qmmanifest.plist"), QByteArray());
        Outcome outcome = run(threads, QStringLiteral("export"), target);
        EXPECT_FALSE(outcome.succeeded);
        ASSERT_EQ(outcome.alerts.size(), 1);
        EXPECT_TRUE(outcome.alerts[0].contains(QStringLiteral("Page 1.2"))) << outcome.alerts[0].toStdString();
        EXPECT_EQ(outcome.files.keys(), QStringList{QStringLiteral(".qmmanifest.plist")});
        if (threads == 1)
            reference = std::move(outcome);
        else
            expectSame(reference, outcome);
    }
}

}  // namespace
