// The launch scan over the build tree's plug-in folder activates every page
// plug-in bundle the program ships, each with its name, author and version.

#include "TestSupport.h"

#include "Platform/Bundle.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

TEST(QMPluginLaunchScan, ActivatesTheBuiltInPageTypes)
{
    // Bundle folder -> the name its strings give.
    const QMap<QString, QString> shipped{{"Farpage.qmplugin", "Offsite Page"},
                                         {"iFrame.qmplugin", "iFrame Page"},
                                         {"Prosepane.qmplugin", "Styled Text"},
                                         {"Mailwell.qmplugin", "Contact Form"},
                                         {"Reelshelf.qmplugin", "Movie Album"},
                                         {"Snapshelf.qmplugin", "Photo Album"},
                                         {"Blog.qmplugin", "Blog"}};
    QProcess child;
    child.start(qmtest::childProgram(QStringLiteral("plugin_scan")), {qmtest::pluginsPath()});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();

    QMap<QString, QStringList> records;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) {
            const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
            ASSERT_EQ(fields.size(), 4) << line.toStdString();
            records.insert(fields[0], fields.mid(1));
        }
    // Every bundle of the seven that is built must activate; nothing else is there.
    int built = 0;
    for (auto it = shipped.cbegin(); it != shipped.cend(); ++it) {
        if (!QFileInfo::exists(qmtest::pluginsPath(it.key())))
            continue;
        ++built;
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(records.contains(it.key()));
        const auto bundle = platform::Bundle::withPath(qmtest::pluginsPath(it.key()));
        const QString version = bundle->objectForInfoDictionaryKey("CFBundleVersion").toString();
        EXPECT_FALSE(version.isEmpty());
        EXPECT_EQ(records[it.key()], (QStringList{it.value(), "Fernhollow Software", version}));
    }
    EXPECT_EQ(records.size(), built) << QStringList(records.keys()).join(' ').toStdString();
    for (const char *bundle : {"Farpage.qmplugin", "iFrame.qmplugin", "Prosepane.qmplugin", "Blog.qmplugin", "Snapshelf.qmplugin"})
        EXPECT_TRUE(records.contains(bundle)) << bundle;
}

}  // namespace
