#pragma once
// How a site document and its publishing controller talk to each other.
//
// Every document owns one controller, made when the document is made, through the
// factory the program installs at start (the publishing layer sits above the
// document layer, so the document never names the controller's class). Without an
// installed factory the document gets an inert controller that keeps the stored
// settings and publishes nothing.
//
// Everything here runs on the main thread.
//
// A publish goes:
//   document: setPublishMode(2), then prepareToPublishDocument(document, pages, show)
//             and, when the settings were configured and no sheet is shown,
//             onDefaultButton() at once;
//   controller (once its publisher has validated): document.startPublishExport(request)
//             with the publish request {"path", "pages", "forcePublishAllPages", "base"}
//             ("pages": the pages as QObject values, empty for the whole site);
//   document: exports the site into publishDirectory() and, at the end of that export
//             (success or not), publishExportComplete(folder, success);
//   controller: selects the changed files and uploads them; it posts the page-complete
//             and upload-complete notifications, which the document answers by storing
//             the manifests.
//
// The stored settings ("PublishingSettings" among the site attributes, {"publisher",
// "settings"}) travel on the main thread: the document hands what it read to
// setPublishingSettings() when loading ends, and takes publishingSettings() before
// it writes.

#include "QMPage.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

// The online disk's user defaults: the disk's address, the home-page URL prefix
// and the default member name. The document reads them for a new site's base URL
// and its publish checks; the online-disk publisher for everything else.
namespace QMOnlineDiskDefaults {
inline const QString kURL = QStringLiteral("OnlineDiskURL");
inline const QString kHomePagePrefix = QStringLiteral("OnlineDiskHomePagePrefix");
inline const QString kDefaultAccount = QStringLiteral("OnlineDiskDefaultAccount");
}  // namespace QMOnlineDiskDefaults

class QMDocument;

// What the controller asks of its document. The document itself implements it.
class QMPublishingDocument {
public:
    virtual ~QMPublishingDocument() = default;

    // The site: title, base URL, pages, manifests, layout, window, change count and
    // the "publish settings configured" flag.
    virtual QMDocument &siteDocument() = 0;
    // Exports the site into the publishing folder for this publish request. False
    // when the user stopped at a base-URL question; raises platform::Exception
    // ("Export In Progress") when the document is busy, before anything changed.
    virtual bool startPublishExport(const QVariantMap &request) = 0;
    // The document's private publishing folder (made when missing); empty when it
    // cannot be made.
    virtual QString publishDirectory() = 0;
    // Takes down the document's progress sheet (publishing begins its own).
    virtual void hideProgressSheet() = 0;
    // Forgets every stored manifest, so that the next publish sends the whole site.
    virtual void performClearPublishingCache() = 0;
};

// The document's publishing controller, as the document sees it.
class QMPublishingControl {
public:
    static constexpr int kSettingsMode = 1;
    static constexpr int kPublishMode = 2;

    virtual ~QMPublishingControl() = default;

    // 1: the default button tests and saves the settings; 2: it publishes.
    virtual int publishMode() const = 0;
    virtual void setPublishMode(int mode) = 0;
    // Whether a publish may start without showing the sheet.
    virtual bool areSettingsConfigured() = 0;

    // Prepares a publish of `pages` (empty: the whole site) for `document`, showing
    // the sheet on the document's window when asked.
    virtual void prepareToPublishDocument(QMPublishingDocument &document, const QList<QMPagePtr> &pages,
                                          bool showPublishingSheet) = 0;
    // The sheet's default button, also pressed by the document to publish without
    // the sheet. Reports its own failures through the error reporter.
    virtual void onDefaultButton() = 0;

    // The stored settings {"publisher", "settings"}; empty when there are none.
    virtual QVariantMap publishingSettings() = 0;
    virtual void setPublishingSettings(const QVariantMap &settings) = 0;

    // The publish export into `publishingFolder` ended. May raise
    // platform::Exception; the document reports it ("Publishing Error").
    virtual void publishExportComplete(const QString &publishingFolder, bool success) = 0;

    // An upload is running.
    virtual bool isPublishing() const = 0;
    // Stops a running upload between files (as the sheet's cancel button); the
    // upload then ends on its own and isPublishing() turns false.
    virtual void cancelPublishing() = 0;
    // Closes the sheet when it is up.
    virtual void hide() = 0;
};

namespace QMPublishingControls {
// Makes the controller of `document`, which outlives it.
using Factory = std::function<std::unique_ptr<QMPublishingControl>(QMPublishingDocument &document)>;
// Installs the maker of every new document's controller (none restores the inert one).
void setFactory(Factory factory);
// A new controller for `document` from the installed factory, else an inert one.
std::unique_ptr<QMPublishingControl> make(QMPublishingDocument &document);
}  // namespace QMPublishingControls
