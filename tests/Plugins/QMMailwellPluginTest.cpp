// The contact form plug-in: a new page's form, what export asks of it (the form
// page, the mailer in the plug-in folder, the page prefix and extension), a site
// exported with a contact page taking a post under php -S, and its editors,
// offscreen.

#include "ExportTestSupport.h"
#include "MailFormServer.h"
#include "TestSupport.h"

#include "QMExporter.h"
#include "QMMailwellEditor.h"
#include "QMMailwellPlugin.h"
#include "QMTheme.h"

#include "Platform/NotificationCenter.h"

#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// The arguments the export calls below share. The space in the page name is there to show up as
// %20 in the mailer's redirect, and the folder name comes back in the form's action.
QVariantMap exportParams()
{
    return {{QStringLiteral("mode"), QStringLiteral("export")},
            {QStringLiteral("name"), QStringLiteral("contact us.php")},
            {QStringLiteral("filesfoldername"), QStringLiteral("contact_files")},
            {QStringLiteral("pagecharset"), QStringLiteral("utf-8")}};
}

}  // namespace

TEST(QMMailwellPlugin, NewPageForm)
{
    const QMMailwellForm form = QMMailwellPlugin().form();
    ASSERT_EQ(form.fields.size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_TRUE(form.fields.at(i).required);
        // Fields 0 to 2 are single text fields and field 3, the last, is the text area.
        EXPECT_EQ(form.fields.at(i).type, i < 3 ? QMMailwellTextField : QMMailwellTextArea);
    }
    // These hold the index of a field as a string, so "1" picks the second field for the sender's
    // address.
    EXPECT_EQ(form.useElementForName, QStringLiteral("0"));
    EXPECT_EQ(form.useElementForEmail, QStringLiteral("1"));
    EXPECT_EQ(form.useElementForSubject, QStringLiteral("2"));
    EXPECT_EQ(form.fromAddressChoice, 0);
    EXPECT_TRUE(form.sendTo.contains(QLatin1Char('@')));
}

TEST(QMMailwellPlugin, BundleIdentity)
{
    const auto bundle = platform::Bundle::withPath(qmtest::pluginsPath(QStringLiteral("Mailwell.qmplugin")));
    ASSERT_TRUE(bundle);
    // Initialising takes once only: a second call with the same bundle answers false. The state
    // belongs to the class, so an earlier call in the same process would make the first
    // expectation fail.
    EXPECT_TRUE(QMMailwellPlugin::initializeClass(bundle));
    EXPECT_FALSE(QMMailwellPlugin::initializeClass(bundle));
    EXPECT_EQ(QMMailwellPlugin::pluginName(), QStringLiteral("Contact Form"));
    EXPECT_EQ(QMMailwellPlugin::pluginAuthor(), QStringLiteral("Fernhollow Software"));
    EXPECT_FALSE(QMMailwellPlugin::pluginIcon().isNull());
    EXPECT_EQ(QMMailwellPlugin().pluginClass().className(), QStringLiteral("QMMailwellPlugin"));
    // The bundle's texts: a new page has no footer.
    const QMMailwellForm form = QMMailwellPlugin().form();
    EXPECT_EQ(form.fields.first().label, QStringLiteral("Your Name:"));
    EXPECT_EQ(form.footerText.string(), QString());
}

TEST(QMMailwellPlugin, ExportWritesPageAndMailer)
{
    QMMailwellPlugin plugin;
    plugin.setUniqueID(QStringLiteral("FORM-1"));
    const std::optional<QString> folder = plugin.tempFilesDirectory();
    ASSERT_TRUE(folder);
    // A leftover from an earlier export. It has to be in the folder before the page is made, as
    // making the page is what clears it away.
    qmtest::writeFile(QDir(*folder).filePath(QStringLiteral("stale.jpg")), "old");

    const QVariant page = plugin.contentHTML(exportParams());
    ASSERT_EQ(page.typeId(), QMetaType::QString);
    EXPECT_TRUE(page.toString().contains(QStringLiteral("<form action=\"./contact_files/mailer.php\"")));
    // Checked before the extra files are asked for, so the clearing can only have come from
    // contentHTML().
    EXPECT_FALSE(qmtest::exists(QDir(*folder).filePath(QStringLiteral("stale.jpg"))));

    const std::optional<QVariantList> files = plugin.extraFilesNeededInExportFolder(exportParams());
    ASSERT_TRUE(files);
    const QString mailer = QDir(*folder).filePath(QStringLiteral("mailer.php"));
    // The list holds the mailer alone, by its full path in the plug-in's own folder.
    EXPECT_EQ(*files, QVariantList{mailer});
    const QString script = QString::fromUtf8(qmtest::readFile(mailer));
    // The mailer runs inside contact_files, so the way back to the page goes up one folder, with
    // the space in its name encoded.
    EXPECT_TRUE(script.contains(QStringLiteral("header(\"Location: ../contact%20us.php\");")));
    QProcess php;
    php.start(QStringLiteral("php"), {QStringLiteral("-l"), mailer});
    // With -l php only parses the script and runs nothing. The wait also fails when php cannot be
    // started, so the test needs it on the path.
    ASSERT_TRUE(php.waitForFinished(60'000));
    EXPECT_EQ(php.exitCode(), 0) << php.readAllStandardOutput().toStdString();

    // PHP sends the session cookie as a header, so this has to stand before any other output of
    // the page.
    EXPECT_EQ(plugin.pageContentPrefix(exportParams()), QStringLiteral("<?php session_start(); ?>\n"));
    EXPECT_EQ(plugin.overrideFileExtension(), QStringLiteral("php"));
    EXPECT_EQ(plugin.sidebarHTML(exportParams()), std::nullopt);
    EXPECT_EQ(plugin.normaliseImages(), 0u);
}

TEST(QMMailwellPlugin, DropTargets)
{
    struct Case {
        qsizetype from, dropRow, count, to;
    };
    // dropRow is the gap dropped into, counted while the dragged row is still in place. From 0 to
    // gap 3, taking row 0 out moves the gap up to 2; from 3 to gap 0 nothing shifts. A gap past
    // the end (9) or -1 counts as the end, 4, which less the row itself gives 3.
    for (const Case &c : {Case{0, 3, 4, 2}, Case{3, 0, 4, 0}, Case{1, 9, 4, 3}, Case{2, -1, 4, 3}, Case{2, 2, 4, 2}})
        EXPECT_EQ(QMMailwellDropTarget(c.from, c.dropRow, c.count), c.to) << c.from << " " << c.dropRow;
}

TEST(QMMailwellPlugin, EditorChangesTheForm)
{
    auto plugin = std::make_shared<QMMailwellPlugin>();
    // Declared before the token, so the counter the callback writes to outlives it.
    int changes = 0;
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        kQMPluginChangedNotification, {}, [&changes](const platform::Notification &) { ++changes; });

    auto *editor = qobject_cast<QMMailwellEditor *>(plugin->userInteractionAndEditingView());
    ASSERT_TRUE(editor);
    QMMailwellRowsModel *fields = editor->fieldsModel();
    ASSERT_EQ(fields->rowCount(), 4);

    // A new field, made a pop-up menu: the choices open up for it.
    fields->addRow();
    EXPECT_EQ(plugin->form().fields.size(), 5);
    // The new label is numbered by its place, here the fifth; the words before the number are left
    // open.
    EXPECT_TRUE(plugin->form().fields.last().label.endsWith(QStringLiteral(" 5:")));
    EXPECT_FALSE(plugin->form().fields.last().required);
    // Column 1 is the type, column 2 the required tick and column 0 the label; each edit has to
    // reach the plug-in's form.
    EXPECT_TRUE(fields->setData(fields->index(4, 1), qint64(QMMailwellPopupMenu), Qt::EditRole));
    EXPECT_TRUE(fields->setData(fields->index(4, 2), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(fields->setData(fields->index(4, 0), QStringLiteral("Colour"), Qt::EditRole));
    // The choices model works on the selected field, so the row is selected before a choice is
    // added.
    editor->fieldsView()->selectRow(4);
    EXPECT_TRUE(editor->optionsEnabled());
    editor->choicesModel()->addRow();
    EXPECT_TRUE(editor->choicesModel()->setData(editor->choicesModel()->index(0, 0), QStringLiteral("Red"), Qt::EditRole));
    EXPECT_EQ(plugin->form().fields.at(4),
              (QMMailwellField{QStringLiteral("Colour"), QMMailwellPopupMenu, true, {}, {{QStringLiteral("Red"), {}}}}));
    // Row 0 is a text field, which has no choices to edit.
    editor->fieldsView()->selectRow(0);
    EXPECT_FALSE(editor->optionsEnabled());

    // Dragging the first row below the third puts it third.
    const QString first = plugin->form().fields.at(0).label;
    // The caller owns what mimeData() returns, and the drop below only borrows it.
    std::unique_ptr<QMimeData> data(fields->mimeData({fields->index(0, 0)}));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(kContactRowsPasteBoardType));
    // Qt reports a drop right on an item as row and column -1 with that item as the parent.
    EXPECT_FALSE(fields->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, fields->index(1, 0)));  // onto a row
    // Gap 3 with no parent lies between the third and fourth rows, so row 0 ends at index 2.
    fields->dropMimeData(data.get(), Qt::MoveAction, 3, 0, {});
    EXPECT_EQ(plugin->form().fields.at(2).label, first);
    EXPECT_EQ(fields->data(fields->index(2, 0), Qt::DisplayRole).toString(), first);

    // Both numbers refer to the rows as they stand before the call. With row 2 gone first, row 4
    // would no longer exist.
    fields->removeRows({2, 4});
    EXPECT_EQ(plugin->form().fields.size(), 3);
    // One for each edit above: a field added, three cells set, a choice added and named, a drag
    // and a removal make eight. More are allowed, fewer are not.
    EXPECT_GE(changes, 8);

    auto *options = qobject_cast<QMMailwellOptionsView *>(plugin->optionsAndConfigurationView());
    ASSERT_TRUE(options);
    // QLineEdit sends textEdited only for typing, not for setText(), so the signal is sent by
    // hand.
    emit options->destinationField()->textEdited(QStringLiteral("new@example.com"));
    EXPECT_EQ(plugin->form().sendTo, QStringLiteral("new@example.com"));
}

TEST(QMMailwellPluginServers, ExportedSiteMailsAPost)
{
    exporttest::Alerts alerts;
    const QStringList themes = QDir(qmtest::sourcePath(QStringLiteral("Resources/Themes"))).entryList({"*.qmtheme"}, QDir::Dirs);
    ASSERT_FALSE(themes.isEmpty());
    QMTheme theme(qmtest::sourcePath(QStringLiteral("Resources/Themes/")) + themes.first());
    exporttest::Site site(QMExportTheme::fromTheme(theme));
    site.add(QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("<p>Welcome</p>"));
    auto plugin = std::make_shared<QMMailwellPlugin>();
    plugin->updateForm([](QMMailwellForm &form) {
        form.sendTo = QStringLiteral("owner@example.com");
        form.sentMessageText = platform::AttributedString(QStringLiteral("Thank you, it's on its way"));
    });
    site.addPlugin(QStringLiteral("contact"), QStringLiteral("Contact"), plugin);

    // Declared before the server, so the server is gone before its folder is removed.
    qmtest::TempDir out;
    QMExporter exporter(site.document.get());
    ASSERT_TRUE(exporter.exportSite(site.document->makeSnapshot(), {}, out.file(QStringLiteral("site")), QStringLiteral("export")));
    EXPECT_TRUE(alerts.shown().empty());

    QStringList scripts;
    QDirIterator it(out.file(QStringLiteral("site")), {QStringLiteral("*.php")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        scripts.append(QDir(out.file(QStringLiteral("site"))).relativeFilePath(it.next()));
    scripts.sort();
    ASSERT_EQ(scripts.size(), 2) << scripts.join(QLatin1Char(' ')).toStdString();
    // The sorted order depends on the folder names, so the mailer is told from the page by its
    // file name.
    const QString page = scripts.at(0).endsWith(QStringLiteral("/mailer.php")) ? scripts.at(1) : scripts.at(0);
    const QString mailer = scripts.at(0) == page ? scripts.at(1) : scripts.at(0);
    EXPECT_TRUE(qmtest::readFile(out.file(QStringLiteral("site/") + page)).startsWith("<?php session_start(); ?>\n"));
    // The mailer is in the page's files folder, beside the page.
    EXPECT_EQ(QFileInfo(QFileInfo(mailer).path()).path(), QFileInfo(page).path()) << mailer.toStdString();

    // The exported folder is the web root, hence the leading slash on both paths.
    mailtest::MailFormServer server(out.file(QStringLiteral("site")), QLatin1Char('/') + page, QLatin1Char('/') + mailer);
    ASSERT_TRUE(server.isReady()) << server.log().toStdString();
    const mailtest::Reply form = server.page();
    EXPECT_EQ(form.status, 200);
    // Numbering starts at 0, so form_element3 is the fourth and last field.
    EXPECT_TRUE(form.body.contains(QStringLiteral("name=\"form_element3\""))) << form.body.toStdString();
    const mailtest::Reply reply = server.post({{QStringLiteral("form_element0"), QStringLiteral("Ann")},
                                               {QStringLiteral("form_element1"), QStringLiteral("ann@example.org")},
                                               {QStringLiteral("form_element2"), QStringLiteral("Ferns")},
                                               {QStringLiteral("form_element3"), QStringLiteral("How much light?")}});
    EXPECT_EQ(reply.status, 302) << reply.body.toStdString();
    EXPECT_TRUE(reply.location.endsWith(QLatin1Char('/') + QFileInfo(page).fileName())) << reply.location.toStdString();
    // Stops here when no mail came, as first() needs a mail to return.
    ASSERT_EQ(server.mails().size(), 1) << server.log().toStdString();
    // The sender is put together from elements 0 and 1, the ones a new form picks for name and
    // address.
    EXPECT_EQ(mailtest::parseMail(server.mails().first()).header(QStringLiteral("From")), QStringLiteral("\"Ann\" <ann@example.org>"));
    // Fetched after the post, since the thank-you text belongs on the page the redirect leads back
    // to.
    EXPECT_TRUE(server.page().body.contains(QStringLiteral("Thank you, it's on its way")));
}
