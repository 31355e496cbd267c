#pragma once
// A small site that converted and rendered text links within, and the attached
// pictures it shows.
//
// Pages "a" (the one exported), "b" (a blog whose entries are sub-pages, files named
// "*.php") and "c" (a link to another site), each in its own folder.

#include "FHHTML.h"
#include "QM40Document.h"
#include "QM40Page.h"
#include "QMAbstractPlugin.h"

#include "Platform/AttributedString.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace pagefixtures {

class TestPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<TestPlugin>::shared(); }
    std::optional<QVariantMap> contentURL() const override { return m_contentURL; }
    std::optional<QString> internalPageLinkFileMapper(const QString &subpageID) const override
    {
        if (!m_mapsSubpages)
            return std::nullopt;
        return subpageID == QLatin1String("entry-7") ? QStringLiteral("entry7") : QString();
    }

    std::optional<QVariantMap> m_contentURL;
    bool m_mapsSubpages = false;
};

class TestPage : public QObject, public QM40Page, public FHHTMLPageAttributes {
    Q_OBJECT
    Q_INTERFACES(QM40Page)
public:
    TestPage(QM40Document *document, const QString &uniqueID) : m_document(document), m_uniqueID(uniqueID) {}
    QM40Document *document() const override { return m_document; }
    QString uniqueID() const override { return m_uniqueID; }
    std::shared_ptr<QMPluginProtocol> plugin() const override { return m_plugin; }
    QString imageFormat() const override { return m_imageFormat; }
    QString imageQuality() const override { return QStringLiteral("High"); }
    QString filenameExt() const override { return m_filenameExt; }

    QM40Document *m_document;
    QString m_uniqueID;
    std::shared_ptr<TestPlugin> m_plugin = std::make_shared<TestPlugin>();
    QString m_imageFormat = QStringLiteral("Original");
    QString m_filenameExt = QStringLiteral("html");
};

// Pages "a" (the one exported), "b" (a blog whose entries are sub-pages, files
// named "*.php") and "c" (a link to another site), each in its own folder.
class TestSite : public QObject, public QM40Document {
    Q_OBJECT
    Q_INTERFACES(QM40Document)
public:
    TestSite()
    {
        b.m_plugin->m_mapsSubpages = true;
        b.m_filenameExt = QStringLiteral("php");
        c.m_plugin->m_contentURL = QVariantMap{{QStringLiteral("url"), QStringLiteral("http://elsewhere.example/")}};
    }
    QWidget *window() const override { return nullptr; }
    QString UUIDString() const override { return QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0"); }
    QM40Page *pageFromUniqueID(const QString &uniqueID) const override
    {
        for (TestPage *page : {&a, &b, &c})
            if (page->uniqueID() == uniqueID)
                return page;
        return nullptr;
    }
    std::optional<QString> pathFromPage(const QVariantMap &fromTo, bool) const override
    {
        const QString to = fromTo.value(QStringLiteral("to")).toString();
        if (!pageFromUniqueID(fromTo.value(QStringLiteral("from")).toString()) || !pageFromUniqueID(to))
            return std::nullopt;
        return QStringLiteral("../").repeated(fromTo.value(QStringLiteral("correction")).toInt() + 1) + to
               + QStringLiteral("/index.html");
    }
    std::optional<QString> pageFilesFolderName(const QString &uniqueID) const override
    {
        return pageFromUniqueID(uniqueID) ? std::optional(QStringLiteral("files")) : std::nullopt;
    }

    mutable TestPage a{this, QStringLiteral("a")};
    mutable TestPage b{this, QStringLiteral("b")};
    mutable TestPage c{this, QStringLiteral("c")};
};

// A 40 x 30 picture in the format `suffix` names (".png", ".tif").
QByteArray imageBytes(const char *suffix);
// imageBytes(".png"), made once.
const QByteArray &pngBytes();

// The attributes of an attachment run holding `wrapper` with these media attributes.
QVariantMap attachment(const platform::FileWrapper &wrapper, const QVariantMap &mediaAttributes = {});
QVariantMap image(const QByteArray &bytes, const QString &name, const QVariantMap &mediaAttributes = {});

// The text of one attachment run.
inline const QString kObject = QString(QChar(platform::kAttachmentCharacter));

}  // namespace pagefixtures
