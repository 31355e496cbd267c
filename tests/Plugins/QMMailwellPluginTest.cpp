// The contact form plug-in: a new page's form, what export asks of it (the form
// page, the mailer in the plug-in folder, the page prefix and extension), and its
// editors, offscreen.

#include "TestSupport.h"

#include "QMMailwellEditor.h"
#include "QMMailwellPlugin.h"

#include "Platform/NotificationCenter.h"

#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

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
        EXPECT_EQ(form.fields.at(i).type, i < 3 ? QMMailwellTextField : QMMailwellTextArea);
    }
    EXPECT_EQ(form.useElementForName, QStringLiteral("0"));
    EXPECT_EQ(form.useElementForEmail, QStringLiteral("1"));
    EXPECT_EQ(form.useElementForSubject, QStringLiteral("2"));
    EXPECT_EQ(form.fromAddressChoice, 0);
    EXPECT_TRUE(form.sendTo.contains(QLatin1Char('@')));
}

TEST(QMMailwellPlugin, ExportWritesPageAndMailer)
{
    QMMailwellPlugin plugin;
    plugin.setUniqueID(QStringLiteral("FORM-1"));
    const std::optional<QString> folder = plugin.tempFilesDirectory();
    ASSERT_TRUE(folder);
    qmtest::writeFile(QDir(*folder).filePath(QStringLiteral("stale.jpg")), "old");

    const QVariant page = plugin.contentHTML(exportParams());
    ASSERT_EQ(page.typeId(), QMetaType::QString);
    EXPECT_TRUE(page.toString().contains(QStringLiteral("<form action=\"./contact_files/mailer.php\"")));
    EXPECT_FALSE(qmtest::exists(QDir(*folder).filePath(QStringLiteral("stale.jpg"))));

    const std::optional<QVariantList> files = plugin.extraFilesNeededInExportFolder(exportParams());
    ASSERT_TRUE(files);
    const QString mailer = QDir(*folder).filePath(QStringLiteral("mailer.php"));
    EXPECT_EQ(*files, QVariantList{mailer});
    const QString script = QString::fromUtf8(qmtest::readFile(mailer));
    EXPECT_TRUE(script.contains(QStringLiteral("header(\"Location: ../contact%20us.php\");")));
    QProcess php;
    php.start(QStringLiteral("php"), {QStringLiteral("-l"), mailer});
    ASSERT_TRUE(php.waitForFinished(60'000));
    EXPECT_EQ(php.exitCode(), 0) << php.readAllStandardOutput().toStdString();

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
    for (const Case &c : {Case{0, 3, 4, 2}, Case{3, 0, 4, 0}, Case{1, 9, 4, 3}, Case{2, -1, 4, 3}, Case{2, 2, 4, 2}})
        EXPECT_EQ(QMMailwellDropTarget(c.from, c.dropRow, c.count), c.to) << c.from << " " << c.dropRow;
}

TEST(QMMailwellPlugin, EditorChangesTheForm)
{
    auto plugin = std::make_shared<QMMailwellPlugin>();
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
    EXPECT_TRUE(plugin->form().fields.last().label.endsWith(QStringLiteral(" 5:")));
    EXPECT_FALSE(plugin->form().fields.last().required);
    EXPECT_TRUE(fields->setData(fields->index(4, 1), qint64(QMMailwellPopupMenu), Qt::EditRole));
    EXPECT_TRUE(fields->setData(fields->index(4, 2), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(fields->setData(fields->index(4, 0), QStringLiteral("Colour"), Qt::EditRole));
    editor->fieldsView()->selectRow(4);
    EXPECT_TRUE(editor->optionsEnabled());
    editor->choicesModel()->addRow();
    EXPECT_TRUE(editor->choicesModel()->setData(editor->choicesModel()->index(0, 0), QStringLiteral("Red"), Qt::EditRole));
    EXPECT_EQ(plugin->form().fields.at(4),
              (QMMailwellField{QStringLiteral("Colour"), QMMailwellPopupMenu, true, {}, {{QStringLiteral("Red"), {}}}}));
    editor->fieldsView()->selectRow(0);
    EXPECT_FALSE(editor->optionsEnabled());

    // Dragging the first row below the third puts it third.
    const QString first = plugin->form().fields.at(0).label;
    std::unique_ptr<QMimeData> data(fields->mimeData({fields->index(0, 0)}));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(kContactRowsPasteBoardType));
    EXPECT_FALSE(fields->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, fields->index(1, 0)));  // onto a row
    fields->dropMimeData(data.get(), Qt::MoveAction, 3, 0, {});
    EXPECT_EQ(plugin->form().fields.at(2).label, first);
    EXPECT_EQ(fields->data(fields->index(2, 0), Qt::DisplayRole).toString(), first);

    fields->removeRows({2, 4});
    EXPECT_EQ(plugin->form().fields.size(), 3);
    EXPECT_GE(changes, 8);

    auto *options = qobject_cast<QMMailwellOptionsView *>(plugin->optionsAndConfigurationView());
    ASSERT_TRUE(options);
    emit options->destinationField()->textEdited(QStringLiteral("new@example.com"));
    EXPECT_EQ(plugin->form().sendTo, QStringLiteral("new@example.com"));
}
