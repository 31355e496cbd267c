#pragma once
// What the host's site document promises to plug-ins, and the queries the kit
// sends it while resolving links and paths. The host's document class is a
// QObject that implements this interface (Q_INTERFACES(QM40Document)); the kit
// holds documents only through it.
//
// The queries beyond window() and UUIDString() are the ones the host may or may
// not answer: their defaults answer nothing.

#include "Platform/Export.h"
#include "QMPageMenu.h"
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

class QM40Page;
class QWidget;

class TESSARINE_EXPORT QM40Document {
public:
    virtual ~QM40Document() = default;

    // The document window, parent of plug-in sheets; none while the document has
    // no window (headless use).
    virtual QWidget *window() const = 0;
    // The document's UUID, upper case.
    virtual QString UUIDString() const = 0;

    // The document's file path, or the path a running Save As or Save To writes to.
    virtual std::optional<QString> fileNameOrSaveToFileName() const { return std::nullopt; }
    // The page with that unique ID anywhere in the page tree.
    virtual QM40Page *pageFromUniqueID(const QString &uniqueID) const
    {
        (void)uniqueID;
        return nullptr;
    }
    // The relative path from the page "from" to the page "to" (unique IDs), deepened
    // by "correction" folders; none when either page is missing.
    virtual std::optional<QString> pathFromPage(const QVariantMap &fromToCorrection, bool cruftlessLinks) const
    {
        (void)fromToCorrection;
        (void)cruftlessLinks;
        return std::nullopt;
    }
    // The name of the files folder of the page with that unique ID; none when no
    // page has it.
    virtual std::optional<QString> pageFilesFolderName(const QString &uniqueID) const
    {
        (void)uniqueID;
        return std::nullopt;
    }
    // The site's title; empty when none is set.
    virtual QString siteTitle() const { return QString(); }
    // The site's base URL as the user set it; empty when none is set.
    virtual QString siteBaseURL() const { return QString(); }
    // One level of the page menu: the items under `parent` (a page's QObject, or
    // invalid for the top level). Main thread.
    virtual QMPageMenu pageMenuItems(const QVariant &parent) const
    {
        (void)parent;
        return {};
    }
};

#define QM40Document_iid "com.fernhollow.quillmere.QM40Document"
Q_DECLARE_INTERFACE(QM40Document, QM40Document_iid)
