#pragma once
// One instance per user: the first launch owns "com.fernhollow.quillmere" on the
// session bus; a later launch hands its paths over and exits before it makes any
// temporary folder. Without a session bus every launch runs on its own.
//
// The bus object answers on a thread of its own, so a later launch is let go at
// once even while the first instance is busy (launching, reading a site); the
// paths then wait for the main thread, and those that arrive before the first
// instance has finished launching wait until listen(). Everything else runs on the
// main thread.

#include <QObject>
#include <QStringList>

class QMDocumentController;

class QMInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.fernhollow.quillmere.Instance")
public:
    static constexpr const char *kObjectPath = "/com/fernhollow/quillmere";

    // Before the application object exists: hands `paths` (made absolute) to an
    // instance that already runs, true when it took them and this launch is to
    // exit. Only a bus call: a later launch never pays for the program's start.
    static bool handOverBeforeLaunch(const QStringList &paths);
    // With the application object: claims the name, or hands `paths` over to the
    // instance that won it meanwhile: true when that instance took them. With no
    // paths the other instance raises its windows.
    static bool handOverToRunningInstance(const QStringList &paths);
    // Paths handed over from now on open through the controller, those that came
    // earlier first.
    static void listen(QMDocumentController &controller);

public slots:
    // On the bus object's thread: passes the paths to the main thread and answers.
    Q_SCRIPTABLE void openPaths(const QStringList &paths);

private:
    QMInstance() = default;
};
