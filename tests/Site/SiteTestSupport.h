#pragma once
// Shared fixtures of the site model tests: a page plug-in whose optional answers
// a test sets, a theme, a small document builder and a notification recorder.

#include "QMAbstractPlugin.h"
#include "QMDocument.h"
#include "QMPage.h"
#include "QMSiteTheme.h"

#include "Platform/NotificationCenter.h"

#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace sitetest {

class TestPagePlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    TestPagePlugin() = default;
    // Archived with its unique ID only (the page stores it beside the plug-in).
    explicit TestPagePlugin(platform::KeyedUnarchiver &coder);

    static std::optional<QString> pluginName() { return QStringLiteral("Test Page"); }
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<TestPagePlugin>::shared(); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

    std::optional<QString> overrideFileExtension() const override { return extension; }
    std::optional<QVariantMap> contentURL() const override { return content; }
    std::optional<QVariantList> internalPageLinks() const override { return links; }

    std::optional<QString> extension;
    std::optional<QVariantMap> content;
    std::optional<QVariantList> links;
    QString note;
};

class TestTheme : public QMSiteTheme {
public:
    TestTheme(QString name, QString title, QSet<QString> paths)
        : m_name(std::move(name)), m_title(std::move(title)), m_paths(std::move(paths)) {}
    QString themeName() const override { return m_name; }
    QString themeTitle() const override { return m_title; }
    QSet<QString> styleVariationEnabledPaths() const override { return m_paths; }

private:
    QString m_name;
    QString m_title;
    QSet<QString> m_paths;
};

// Installs the themes as the installed ones while it lives.
class InstalledThemes {
public:
    explicit InstalledThemes(QList<QMSiteThemePtr> themes);
    ~InstalledThemes();
};

std::shared_ptr<TestPagePlugin> makePlugin(const QString &uniqueID);
// A page of `document` (none allowed) whose plug-in has the ID; titled with the ID.
QMPagePtr makePage(QMDocument *document, const QString &uniqueID);
std::shared_ptr<TestPagePlugin> pluginOf(const QMPage &page);

// The unique IDs of the pages, in order.
QStringList ids(const QList<QMPagePtr> &pages);
// The whole tree as "a(b,c),d".
QString outline(const QList<QMPagePtr> &pages);

// Records every notification of the names while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const QStringList &names);
    struct Record {
        QString name;
        QVariant object;
    };
    const std::vector<Record> &records() const { return m_records; }
    // The object's dictionary keys, sorted, for one record.
    static QStringList keys(const Record &record);
    void clear() { m_records.clear(); }

private:
    std::vector<Record> m_records;
    std::vector<platform::ObserverToken> m_tokens;
};

}  // namespace sitetest
