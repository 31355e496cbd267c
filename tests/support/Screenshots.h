#pragma once
// Screenshots of the whole screen for the real-window tests, into $QM_SCREENSHOTS or
// <build>/tests/screenshots.

#include "BuildPaths.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

namespace qmtest {

inline bool grabScreen(const QString &name)
{
    const QString folder = qEnvironmentVariableIsSet("QM_SCREENSHOTS") ? qEnvironmentVariable("QM_SCREENSHOTS")
                                                                        : binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    QTest::qWait(300);  // painted
    return QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace qmtest
