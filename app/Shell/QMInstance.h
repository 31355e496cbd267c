#pragma once
// One instance per user: the first launch owns "com.fernhollow.quillmere" on the
// session bus; a later launch hands its paths over and exits before it makes any
// temporary folder. Without a session bus every launch runs on its own.
//
// Paths that arrive before the first instance has finished launching wait until
// listen(). Main thread.

#include <QObject>
#include <QStringList>

class QMDocumentController;

class QMInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.fernhollow.quillmere.Instance")
public:
    static constexpr const char *kObjectPath = "/com/fernhollow/quillmere";

    // Claims the name, or hands `paths` (made absolute) to the instance that owns
    // it: true when that instance took them and this launch is to exit. With no
    // paths the other instance raises its windows.
    static bool handOverToRunningInstance(const QStringList &paths);
    // Paths handed over from now on open through the controller, those that came
    // earlier first.
    static void listen(QMDocumentController &controller);

public slots:
    Q_SCRIPTABLE void openPaths(const QStringList &paths);

private:
    explicit QMInstance(QObject *parent) : QObject(parent) {}
    static QMInstance *shared();

    QMDocumentController *m_controller = nullptr;
    QList<QStringList> m_pending;
};
