#pragma once
// What the blog's tests share: the class installed with the built bundle's
// resources, and a fixture that counts a page's change announcements.

#include "PluginTestSupport.h"
#include "QMBlogPlugin.h"
#include "TestSupport.h"
#include "Platform/Bundle.h"
#include "Platform/NotificationCenter.h"

#include <gtest/gtest.h>

// Registers the blog's classes; its strings and templates come from the built bundle.
inline void installBlogClass()
{
    QMBlogPlugin::registerBundleClass();
    QMBlogPlugin::initializeClass(platform::Bundle::withPath(qmtest::pluginsPath(QStringLiteral("Blog.qmplugin"))));
}

class BlogFixture : public ::testing::Test {
protected:
    void SetUp() override { installBlogClass(); }

    // Counts the plug-in's change announcements.
    void watch(const QMBlogPlugin &plugin)
    {
        m_changes = 0;
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            kQMPluginChangedNotification, QVariant::fromValue(static_cast<QObject *>(const_cast<QMBlogPlugin *>(&plugin))),
            [this](const platform::Notification &) { ++m_changes; });
    }
    int changes() const { return m_changes; }

    PluginTestEnvironment environment;
    qmtest::TempDir dir;

private:
    int m_changes = 0;
    platform::ObserverToken m_token;
};
