#pragma once

#include <QApplication>

// The application object: defaults, launch and terminate order.
class QMApplication : public QApplication {
    Q_OBJECT
public:
    QMApplication(int &argc, char **argv);
    int run();

    static void registerDefaults();

public slots:
    // The page lists take their row height from "BigIconsInSourceList" again.
    void togglePageTableIconSize();
};
