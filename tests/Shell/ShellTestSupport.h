#pragma once
// The window tests' world: the built-in themes and the built page plug-in bundles
// installed once, scripted alerts, swaps without animation, and documents made
// from the example site or in code.

#include "DocumentWindow.h"
#include "MyDocument.h"
#include "TestSupport.h"

#include "Platform/AlertPresenter.h"

#include <gtest/gtest.h>
#include <memory>

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A copy of the example site, read.
    std::unique_ptr<MyDocument> openExample();
    // A new site with a page of each class named (a styled-text page when none).
    std::unique_ptr<MyDocument> newSite(const QStringList &pluginClasses = {QStringLiteral("QMStyledPlugin")});
    static QMPagePtr makePage(MyDocument &document, const QString &pluginClass, const QString &title);

    qmtest::TempDir dir;
    std::shared_ptr<platform::ScriptedAlertPresenter> alerts;

private:
    std::shared_ptr<platform::AlertPresenter> m_previousAlerts;
};

// The five bundles' page classes.
inline const QStringList kBundleClasses{QStringLiteral("QMStyledPlugin"), QStringLiteral("QMFarpagePlugin"),
                                        QStringLiteral("QMiFramePlugin"), QStringLiteral("QMMailwellPlugin"),
                                        QStringLiteral("QMReelshelfPlugin")};
