#pragma once
// A site's settings in one plain holder: its texts and images (title, slogan,
// copyright, logo, icons), the site theme, the page tree, the default page
// attributes, export and publishing destinations, the site's UUID and a set of
// flags, some of which only describe the state of loading. The model stores
// values and nothing else: it posts nothing and checks nothing.
//
// Strings, data and images are values (a caller's later change of its copy never
// reaches the model). The tree, the theme and the default attributes are shared
// objects that callers change in place. Every accessor is atomic for its one
// value; the export works from a snapshot, never from the model.

#include "QMPageAttributes.h"
#include "QMPageTree.h"
#include "QMSiteTheme.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariantMap>
#include <mutex>
#include <optional>

#define QM_MODEL_SETTING(Type, getter, setter, initial)   \
public:                                                    \
    Type getter() const                                    \
    {                                                      \
        std::lock_guard lock(m_mutex);                     \
        return m_##getter;                                 \
    }                                                      \
    void setter(const Type &value)                         \
    {                                                      \
        std::lock_guard lock(m_mutex);                     \
        m_##getter = value;                                \
    }                                                      \
                                                           \
private:                                                   \
    Type m_##getter = initial;

class QMDocumentModel {
public:
    QMDocumentModel() = default;
    QMDocumentModel(const QMDocumentModel &) = delete;
    QMDocumentModel &operator=(const QMDocumentModel &) = delete;

    // The bytes of an old single-file document, kept until its window is loaded.
    QM_MODEL_SETTING(std::optional<QByteArray>, dataFromFile, setDataFromFile, std::nullopt)
    // Texts: null when absent.
    QM_MODEL_SETTING(QString, siteTitle, setSiteTitle, QString())
    QM_MODEL_SETTING(QString, siteGoogleAnalyticsCode, setSiteGoogleAnalyticsCode, QString())
    QM_MODEL_SETTING(QString, siteCopyright, setSiteCopyright, QString())
    QM_MODEL_SETTING(QString, siteEmail, setSiteEmail, QString())
    QM_MODEL_SETTING(QString, siteSlogan, setSiteSlogan, QString())
    QM_MODEL_SETTING(QImage, siteLogo, setSiteLogo, QImage())
    QM_MODEL_SETTING(QString, siteLogoFilename, setSiteLogoFilename, QString())
    QM_MODEL_SETTING(QByteArray, siteLogoData, setSiteLogoData, QByteArray())
    QM_MODEL_SETTING(QString, siteContactText, setSiteContactText, QString())
    QM_MODEL_SETTING(QMSiteThemePtr, siteTheme, setSiteTheme, nullptr)
    QM_MODEL_SETTING(QMPageTreePtr, tree, setTree, std::make_shared<QMPageTree>())
    QM_MODEL_SETTING(QString, siteDefaultExportDestination, setSiteDefaultExportDestination, QString())
    QM_MODEL_SETTING(QString, siteDefaultPublishDestination, setSiteDefaultPublishDestination, QString())
    QM_MODEL_SETTING(QMPageAttributesPtr, defaultPageAttributes, setDefaultPageAttributes, nullptr)
    QM_MODEL_SETTING(QString, siteBaseURL, setSiteBaseURL, QString())
    // {"Format": "Original" | "JPEG" | "PNG", "Quality": "Best" | "High" | "Medium" | "Low"}.
    QM_MODEL_SETTING(QVariantMap, imageExportSettings, setImageExportSettings, QVariantMap())
    QM_MODEL_SETTING(QByteArray, faviconData, setFaviconData, QByteArray())
    QM_MODEL_SETTING(QByteArray, webClipIconData, setWebClipIconData, QByteArray())
    // Published manifests of the site's document-level files, by file key.
    QM_MODEL_SETTING(QVariantMap, documentManifests, setDocumentManifests, QVariantMap())
    QM_MODEL_SETTING(QString, guid, setGuid, QString())
    // 0 paths relative to the page, 1 from the site root, 2 under the base URL.
    QM_MODEL_SETTING(qint32, commonFileConsolidationMode, setCommonFileConsolidationMode, 0)
    QM_MODEL_SETTING(bool, useSiteTitle, setUseSiteTitle, false)
    QM_MODEL_SETTING(bool, useSiteCopyright, setUseSiteCopyright, false)
    QM_MODEL_SETTING(bool, addCopyrightMailto, setAddCopyrightMailto, false)
    QM_MODEL_SETTING(bool, obfuscateSiteEmailAddress, setObfuscateSiteEmailAddress, false)
    QM_MODEL_SETTING(bool, useSiteSlogan, setUseSiteSlogan, false)
    QM_MODEL_SETTING(bool, useSiteLogo, setUseSiteLogo, false)
    QM_MODEL_SETTING(bool, showBreadcrumbTrail, setShowBreadcrumbTrail, false)
    QM_MODEL_SETTING(bool, previewAfterExportRelativeToBaseURL, setPreviewAfterExportRelativeToBaseURL, false)
    QM_MODEL_SETTING(bool, useFavicon, setUseFavicon, false)
    QM_MODEL_SETTING(bool, useWebClipIcon, setUseWebClipIcon, false)
    QM_MODEL_SETTING(bool, processPHP, setProcessPHP, false)
    QM_MODEL_SETTING(bool, showTidiedCode, setShowTidiedCode, false)
    QM_MODEL_SETTING(bool, publishSettingsConfigured, setPublishSettingsConfigured, false)
    // While set, the document's setters count changes without marking pages, and
    // page notifications are ignored.
    QM_MODEL_SETTING(bool, loadingDocument, setLoadingDocument, false)
    QM_MODEL_SETTING(bool, documentWillBeUpgradedOnSave, setDocumentWillBeUpgradedOnSave, false)
    QM_MODEL_SETTING(bool, forcedDocumentModification, setForcedDocumentModification, false)
    QM_MODEL_SETTING(bool, forcedThemeSelectionChange, setForcedThemeSelectionChange, false)

public:
    // One entry of the image export settings.
    void setImageExportSetting(const QString &key, const QString &value)
    {
        std::lock_guard lock(m_mutex);
        m_imageExportSettings.insert(key, value);
    }

private:
    mutable std::mutex m_mutex;
};

#undef QM_MODEL_SETTING
