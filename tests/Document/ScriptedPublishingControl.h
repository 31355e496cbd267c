#pragma once
// A publishing controller for document tests: records what the document asks of
// it and, on the default button, starts the publish export as a real publisher
// would once its settings are valid. The folder handed back at the end of the
// export is kept with its file list, as an uploader would read it.

#include "QMPublishingControl.h"

#include "Platform/Error.h"

#include <QDir>
#include <QDirIterator>
#include <QStringList>

class ScriptedPublishingControl : public QMPublishingControl {
public:
    explicit ScriptedPublishingControl(QMPublishingDocument &document) : m_document(&document) {}

    // --- Script -------------------------------------------------------------
    bool settingsConfigured = true;
    // The publish request the default button sends (its "pages" are filled in).
    QVariantMap request{{QStringLiteral("path"), QStringLiteral("/site")},
                        {QStringLiteral("forcePublishAllPages"), false}};
    // What publishExportComplete raises, when set.
    QString raiseOnComplete;

    // --- Record -------------------------------------------------------------
    QStringList calls;
    QList<QMPagePtr> preparedPages;
    bool shownSheet = false;
    bool startResult = false;
    QString completedFolder;
    bool completedSuccess = false;
    QStringList completedFiles;  // relative to the folder, sorted
    bool publishing = false;

    int publishMode() const override { return m_mode; }
    void setPublishMode(int mode) override
    {
        calls << QStringLiteral("setPublishMode:%1").arg(mode);
        m_mode = mode;
    }
    bool areSettingsConfigured() override { return settingsConfigured; }
    void prepareToPublishDocument(QMPublishingDocument &document, const QList<QMPagePtr> &pages, bool show) override
    {
        calls << QStringLiteral("prepare");
        m_document = &document;
        preparedPages = pages;
        shownSheet = show;
    }
    void onDefaultButton() override
    {
        calls << QStringLiteral("defaultButton");
        QVariantList pages;
        for (const QMPagePtr &page : preparedPages)
            pages.append(QVariant::fromValue(static_cast<QObject *>(page.get())));
        QVariantMap publish = request;
        publish.insert(QStringLiteral("pages"), pages);
        startResult = m_document->startPublishExport(publish);
    }
    QVariantMap publishingSettings() override { return m_settings; }
    void setPublishingSettings(const QVariantMap &settings) override
    {
        calls << QStringLiteral("setPublishingSettings");
        m_settings = settings;
    }
    void publishExportComplete(const QString &folder, bool success) override
    {
        calls << QStringLiteral("publishExportComplete");
        completedFolder = folder;
        completedSuccess = success;
        completedFiles.clear();
        for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            completedFiles << QDir(folder).relativeFilePath(it.next());
        completedFiles.sort();
        if (!raiseOnComplete.isEmpty())
            throw platform::Exception(QStringLiteral("Publishing Error"), raiseOnComplete);
    }
    bool isPublishing() const override { return publishing; }
    void cancelPublishing() override
    {
        calls << QStringLiteral("cancel");
        publishing = false;
    }
    void hide() override { calls << QStringLiteral("hide"); }

private:
    QMPublishingDocument *m_document;
    int m_mode = kSettingsMode;
    QVariantMap m_settings;
};
