#pragma once
// Plug-ins, a theme and document helpers for the document format tests.

#include "MyDocument.h"
#include "TestSupport.h"
#include "QMAbstractPlugin.h"

#include "Platform/AlertPresenter.h"

#include <QString>
#include <memory>

// Stores its text in a sandwich of its own type, with one data file.
class SandwichTestPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    static inline const QString kType = QStringLiteral("Quillmere Test Page Data");
    const QMPluginClass &pluginClass() const override;
    static std::optional<QString> pluginName() { return QStringLiteral("Sandwich Test"); }
    static std::optional<QString> pluginAuthor() { return QStringLiteral("Tests"); }
    FHVavaruvoPtr vavaruvo() const override;
    static QMPluginPtr createWithVavaruvo(const FHVavaruvoPtr &vavaruvo);
    QString text;
    int loadedCount = 0;
    // What documentPath() answered each time the page was written.
    mutable QStringList documentPathsWritten;
    void documentWasLoaded() override { ++loadedCount; }
};

// Stores its text in its keyed archive ("Data.archive").
class ArchiveTestPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    ArchiveTestPlugin() = default;
    explicit ArchiveTestPlugin(platform::KeyedUnarchiver &coder);
    const QMPluginClass &pluginClass() const override;
    QString archiveClassName() const override { return QStringLiteral("ArchiveTestPlugin"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    QString text;
};

// Registers the two plug-in classes and a theme lookup answering "Plain" and
// "Harbour"; undoes the lookup when it goes.
class DocumentTestEnvironment {
public:
    DocumentTestEnvironment();
    ~DocumentTestEnvironment();
    std::shared_ptr<platform::ScriptedAlertPresenter> alerts;

private:
    std::shared_ptr<platform::AlertPresenter> m_previousAlerts;
};

// A user interface that records what it was asked and answers as scripted.
class ScriptedDocumentUserInterface : public MyDocumentUserInterface {
public:
    void showInfo(const QString &title, const QString &message) override { infos.append({title, message}); }
    bool confirmReplacingIncompleteOriginal(const QString &, const FHVavaruvoSkippedEntries &skipped) override
    {
        askedToReplace = skipped.size();
        return replaceOriginal;
    }
    QString chooseSaveLocation(const QString &) override { return chosenLocation; }
    void showActivity(FHActivityInterface &, const QString &title) override { activityTitles.append(title); }
    void hideActivity(FHActivityInterface &activity) override
    {
        activityCounts.append({activity.numberOfFinishedActivities(), activity.totalNumberOfActivities()});
    }
    QStringList activityTitles;
    QList<QPair<unsigned, unsigned>> activityCounts;
    QList<QPair<QString, QString>> infos;
    bool replaceOriginal = false;
    qsizetype askedToReplace = -1;
    QString chosenLocation;
};

// A page with a plug-in of either kind.
QMPagePtr makeSandwichPage(MyDocument &document, const QString &title, const QString &uniqueID);
QMPagePtr makeArchivePage(MyDocument &document, const QString &title, const QString &uniqueID);

// Runs a Python script that writes sandwiches apart from the C++ writer: it sees
// `root` (the package path given) and plistlib, os and sys imported, and calls
// sandwich(path, type_, dictionary=None, files=None, subs=None, creator=None), which
// writes one folder with its index (names sorted as the container sorts them) and
// its files (name -> bytes).
qmtest::ProcessResult writeSandwichesWithPython(const char *script, const QString &root);

// Every file below `root` (relative path -> bytes), links resolved.
QMap<QString, QByteArray> packageFiles(const QString &root);
