#pragma once
// What the plug-in tests share: a document environment (a theme to choose,
// scripted alerts) and the round trip of a plug-in through a saved and reopened
// site document.

#include "MyDocument.h"
#include "QMPluginProtocol.h"

#include "Platform/AlertPresenter.h"

#include <QString>
#include <memory>

class PluginTestEnvironment {
public:
    PluginTestEnvironment();
    ~PluginTestEnvironment();
    std::shared_ptr<platform::ScriptedAlertPresenter> alerts;

private:
    std::shared_ptr<platform::AlertPresenter> m_previousAlerts;
};

// Saves a document at `path` whose one page holds `plugin` (unique ID `uniqueID`)
// and opens it again; answers the reopened document (none, with a test failure,
// when saving or reading fails).
std::unique_ptr<MyDocument> saveAndReopen(const QMPluginPtr &plugin, const QString &path,
                                          const QString &uniqueID = QStringLiteral("PAGE"));

// Writes, independently of our writer, a site document at `root` whose one page
// (folder "1-<title>") stores its plug-in of class `className` as the old keyed
// archive `archive`. Answers whether Python wrote it (a test failure when not).
bool writeArchivedPageDocument(const QString &root, const QByteArray &archive, const QString &className,
                               const QString &uniqueID, const QString &title);
