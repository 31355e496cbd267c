// The site settings the window binds to, beyond those of the site document base:
// each setter stores a different value, then counts a change and marks every
// page changed where the exported pages show the setting.

#include "MyDocument+Export_p.h"

#include "Platform/UserDefaults.h"

#include <QFile>
#include <QImage>

// Connects the window's bindings to the site settings in the document model. Plain settings go
// through changeSetting, which is given the model's getter and setter and tells whether a
// different value was stored. Settings with side effects, such as the logo, the tidied code view
// and theme watching, are written out by hand. The manifest methods keep records by key for the
// document and one per page, where an absent record is distinct from an empty one.
QString MyDocument::siteSlogan() const
{
    return orEmpty(model().siteSlogan());
}

void MyDocument::setSiteSlogan(const QString &slogan)
{
    changeSetting(slogan, &QMDocumentModel::siteSlogan, &QMDocumentModel::setSiteSlogan);
}

QString MyDocument::siteEmail() const
{
    return orEmpty(model().siteEmail());
}

void MyDocument::setSiteEmail(const QString &email)
{
    changeSetting(email, &QMDocumentModel::siteEmail, &QMDocumentModel::setSiteEmail);
}

QString MyDocument::siteLogoFilename() const
{
    return orEmpty(model().siteLogoFilename());
}

void MyDocument::setSiteLogoFilename(const QString &path)
{
    model().setSiteLogoFilename(path);
    QFile file(path);
    // The path is stored in any case, but the logo data is replaced only when the file can be
    // opened; otherwise the model keeps the data it had.
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
        model().setSiteLogoData(file.readAll());
}

void MyDocument::setSiteLogo(const QString &path)
{
    if (path.isEmpty())
        return;
    model().setSiteLogo(QImage(path));
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The image is already set at this point. The check decides only whether the path and the
    // file's bytes are stored as well; an unreadable file is checked as empty bytes.
    if (!checkAndWarnIfTIFF(bytes, false))
        setSiteLogoFilename(path);
}

void MyDocument::setAddCopyrightMailto(bool add)
{
    changeSetting(add, &QMDocumentModel::addCopyrightMailto, &QMDocumentModel::setAddCopyrightMailto);
}

void MyDocument::setObfuscateSiteEmailAddress(bool obfuscate)
{
    changeSetting(obfuscate, &QMDocumentModel::obfuscateSiteEmailAddress, &QMDocumentModel::setObfuscateSiteEmailAddress,
                  false);
}

void MyDocument::setSiteDefaultExportDestination(const QString &path)
{
    changeSetting(path, &QMDocumentModel::siteDefaultExportDestination, &QMDocumentModel::setSiteDefaultExportDestination);
}

void MyDocument::setSiteDefaultPublishDestination(const QString &destination)
{
    changeSetting(destination, &QMDocumentModel::siteDefaultPublishDestination,
                  &QMDocumentModel::setSiteDefaultPublishDestination);
}

void MyDocument::setShowBreadcrumbTrail(bool show)
{
    // The preview is refreshed only for a real change, so setting the same value again costs
    // nothing.
    if (changeSetting(show, &QMDocumentModel::showBreadcrumbTrail, &QMDocumentModel::setShowBreadcrumbTrail))
        updateWebViewIfRequiredNow();
}

void MyDocument::setPreviewAfterExportRelativeToBaseURL(bool relative)
{
    changeSetting(relative, &QMDocumentModel::previewAfterExportRelativeToBaseURL,
                  &QMDocumentModel::setPreviewAfterExportRelativeToBaseURL, false);
}

void MyDocument::setCommonFileConsolidationMode(qint32 mode)
{
    changeSetting(mode, &QMDocumentModel::commonFileConsolidationMode, &QMDocumentModel::setCommonFileConsolidationMode);
}

void MyDocument::setProcessPHP(bool process)
{
    changeSetting(process, &QMDocumentModel::processPHP, &QMDocumentModel::setProcessPHP, false);
}

void MyDocument::setUseSiteLogo(bool use)
{
    changeSetting(use, &QMDocumentModel::useSiteLogo, &QMDocumentModel::setUseSiteLogo);
}

void MyDocument::setShowTidiedCode(bool show)
{
    // Stops a bound control that writes back the same value from setting off both signals again.
    if (show == model().showTidiedCode())
        return;
    model().setShowTidiedCode(show);
    // Sent after the model is updated, so a receiver that reads the setting sees the new value.
    emit errorsPanelRefreshRequested(currentlySelectedPage());
    emit codeViewBindingChanged(show);
}

void MyDocument::setWatchCurrentThemeFiles(bool watch)
{
    if (watch == m_watchCurrentThemeFiles)
        return;
    m_watchCurrentThemeFiles = watch;
    // Switching off drops the watcher at once. Switching on creates none here: watchTheme does
    // that, and it returns early while the flag is off.
    if (!watch)
        setCurrentThemeFileWatcher(nullptr);
    updateChangeCount();
}

std::optional<QVariantMap> MyDocument::manifestForKey(const QString &key) const
{
    const QVariantMap manifests = model().documentManifests();
    const auto found = manifests.constFind(key);
    // An unknown key gives no value, while a key stored with an empty manifest gives an empty map.
    if (found == manifests.constEnd())
        return std::nullopt;
    return found->toMap();
}

void MyDocument::setManifestForKey(const std::optional<QVariantMap> &manifest, const QString &key)
{
    // This is a copy of the model's map, so the edit takes effect only when the whole map is set
    // again below. Passing no manifest removes the key, and removing an unknown key does no harm.
    QVariantMap manifests = model().documentManifests();
    if (manifest)
        manifests.insert(key, *manifest);
    else
        manifests.remove(key);
    model().setDocumentManifests(manifests);
    updateChangeCount();
}

void MyDocument::clearDocumentManifests()
{
    // Only the document's own manifests are emptied; the pages keep theirs, unlike in
    // clearPublishingCache.
    model().setDocumentManifests({});
}

void MyDocument::clearPageManifest(QMPage *page)
{
    if (!page)
        return;
    page->setManifest(std::nullopt);
    updateChangeCount();
}

QString MyDocument::newSiteBaseURL()
{
    const platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const QString member = defaults.stringForKey(QMOnlineDiskDefaults::kDefaultAccount).value_or(QString());
    // Without an account name there is no home page to point to, so no address is built from the
    // prefix alone.
    if (member.isEmpty())
        return QString(QLatin1String(""));
    // Prefix P and account "demo" give "P/demo/". Both values are filled in by one call, so a "%1"
    // inside the prefix is not replaced in turn. With a prefix set, isOnHomePageHost recognises
    // the result.
    return QStringLiteral("%1/%2/").arg(defaults.stringForKey(QMOnlineDiskDefaults::kHomePagePrefix).value_or(QString()),
                                       member);
}
