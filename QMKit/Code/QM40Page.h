#pragma once
// What the host's page promises to plug-ins. The host's page class is a QObject
// that implements this interface (Q_INTERFACES(QM40Page)), so the plug-in-to-page
// map can hold pages without keeping them alive.

#include "Platform/Export.h"
#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>

class QM40Document;
class QMPluginProtocol;

class TESSARINE_EXPORT QM40Page {
public:
    virtual ~QM40Page() = default;

    // The document that owns the page; none for a page outside a document.
    virtual QM40Document *document() const = 0;
    virtual QString uniqueID() const = 0;

    // The page's plug-in, which the kit asks to map sub-page links; none by default.
    virtual std::shared_ptr<QMPluginProtocol> plugin() const { return nullptr; }
    // The page's title; empty by default.
    virtual QString pageTitle() const { return QString(); }
    // The page's outside assets a link may point at, in order: {"name": string,
    // "url": URL or string}. None by default.
    virtual QVariantList linkAssets() const { return {}; }
};

#define QM40Page_iid "com.fernhollow.quillmere.QM40Page"
Q_DECLARE_INTERFACE(QM40Page, QM40Page_iid)
