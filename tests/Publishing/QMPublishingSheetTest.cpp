/*
 * Puts the real sheet widgets in front of the controller and works them as a user would, by typing
 * into fields and clicking buttons, while the FTP side stays scripted. The controller and the
 * fixture share one sheet, so a test can act on a widget and then read the outcome from the sheet,
 * the document or the server folder. The test stands in for the exporter by reporting the finished
 * export itself.
 */
#include "PublishingTestSupport.h"

#include "QMFTPPublisherPane.h"
#include "QMPublishingSheet.h"

#include "TestSupport.h"

#include "QMKeychain.h"
#include "Platform/MainThread.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace pubtest;

namespace {

QString L(const char *key) { return QMPublishingStrings::localized(key); }

struct PublishingSheet : ::testing::Test {
    Environment env;
    qmtest::TempDir dir;
    Site site{3};
    std::shared_ptr<QMPublishingSheet> sheet = std::make_shared<QMPublishingSheet>();
    // Declared after the site and the sheet, so the controller is destroyed before them; the plain
    // pointer below is only a shorthand for it.
    std::unique_ptr<QMPublishingController> owned;
    QMPublishingController *controller = nullptr;

    void SetUp() override
    {
        site.exportFolder = dir.file("QMPublishing");
        env.script->remoteRoot = dir.file("server");
        site.writeWholeExport(1);
        owned = std::make_unique<QMPublishingController>(site, sheet);
        controller = owned.get();
    }
};

}  // namespace

TEST_F(PublishingSheet, DrivesAPublishFromTheSettingsToTheFinishedActivity)
{
    EXPECT_EQ(sheet->tabs()->count(), 2);
    EXPECT_EQ(sheet->tabs()->tabText(0), QStringLiteral("FTP"));
    EXPECT_EQ(sheet->tabs()->tabText(1), QStringLiteral(".Mac"));

    controller->setPublishMode(QMPublishingControl::kPublishMode);
    controller->showSheetForDocument(site, {site.page(1)});
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->titleLabel()->text(), L("Publishing1Page"));
    EXPECT_EQ(sheet->defaultButton()->text(), L("Publish"));
    EXPECT_TRUE(sheet->defaultButton()->isEnabled());

    // The user fills in the pane; the edits mark the document edited.
    auto *pane = qobject_cast<QMFTPPublisherPane *>(sheet->tabs()->widget(0));
    ASSERT_NE(pane, nullptr);
    const qint64 before = site.document->changeCount();
    // setText does not emit editingFinished, which Qt sends when the user leaves the field or
    // presses Return, so it is emitted by hand to make the pane take the value.
    for (auto [field, text] : {std::pair{pane->serverField, "ftp.example.com"}, std::pair{pane->userField, "me"},
                               std::pair{pane->passwordField, "pw"}, std::pair{pane->pathField, "site"}}) {
        field->setText(QString::fromLatin1(text));
        emit field->editingFinished();
    }
    EXPECT_GT(site.document->changeCount(), before);
    EXPECT_TRUE(controller->areSettingsConfigured());

    sheet->defaultButton()->click();
    // The click asks for an export and sends nothing yet; the upload starts when the export is
    // reported complete below.
    ASSERT_EQ(site.requests.size(), 1);
    EXPECT_EQ(site.requests[0].value("path").toString(), QStringLiteral("site"));
    controller->publishExportComplete(site.exportFolder, true);
    EXPECT_TRUE(sheet->isActivityViewShown());
    ASSERT_TRUE(qmtest::waitUntil([&] { return !controller->isPublishing(); }));
    EXPECT_EQ(sheet->defaultButton()->text(), L("PublishingFinishedButtonTitle"));
    EXPECT_EQ(controller->activityInterface()->numberOfFinishedActivities(),
              controller->activityInterface()->totalNumberOfActivities());
    // Three pages of two files each, although the sheet was opened for page1 alone: nothing had
    // been published to this place before.
    EXPECT_EQ(filesBelow(env.script->remoteRoot + "/site").size(), 6);

    // The finished default button closes the sheet and keeps the settings.
    sheet->defaultButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(controller->publishingSettings().value("settings").toMap().value("server").toString(),
              QStringLiteral("ftp.example.com"));
}

TEST_F(PublishingSheet, CancelShowsCancellingAtOnceAndTheCancelledFormatAfterwards)
{
    QMKeychain::addInternetPassword("pw", "h", "u", kSecProtocolTypeFTP);
    controller->setPublishingSettings(ftpSettings("h", "u", "/site"));
    QString cancellingFormat;
    // One upload is already counted when the second file begins, so the cancel falls into the
    // second. The format is read here because it changes again once the run has stopped.
    env.script->beforeUpload = [&](const QString &) {
        if (env.script->uploads.load() == 1)
            platform::MainThread::invokeAndWait([&] {
                sheet->cancelButton()->click();
                EXPECT_EQ(sheet->progressLabel()->text(), QStringLiteral("Cancelling..."));
                cancellingFormat = *controller->localisedProgressTextFormatString();
            });
    };
    ASSERT_TRUE(publish(site, *controller, {}));
    EXPECT_EQ(cancellingFormat, L("PublishingActivityProgressTextCancellingFormatString"));
    EXPECT_EQ(*controller->localisedProgressTextFormatString(), L("PublishingActivityProgressTextCancelledFormatString"));
    EXPECT_EQ(env.script->uploads.load(), 2);  // the file in progress finished, no more
    // The message after the check is evaluated only when the check fails, and then the list has a
    // first element.
    EXPECT_TRUE(env.alerts->shown().empty()) << env.alerts->shown().front().message.toStdString();
}
