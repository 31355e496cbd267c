#pragma once
// Fixtures of the exporter tests: a page plug-in whose answers a test sets, a
// theme package written from a property list, a small site built in code and a
// recorder of export notifications.

#include "QMAbstractPlugin.h"
#include "QMDocument.h"
#include "QMExportTheme.h"
#include "QMPage.h"

#include "Platform/AlertPresenter.h"
#include "Platform/NotificationCenter.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace exporttest {

class ExportTestPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    static std::optional<QString> pluginName() { return QStringLiteral("Export Test Page"); }
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<ExportTestPlugin>::shared(); }

    QVariant contentHTML(const QVariantMap &params) override
    {
        ++contentCalls;
        lastParams = params;
        return content;
    }
    std::optional<QString> sidebarHTML(const QVariantMap &) override { return sidebar; }
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &) override { return extraFiles; }
    std::optional<QVariantMap> contentURL() const override { return url; }

    QVariant content;
    std::optional<QString> sidebar;
    std::optional<QVariantList> extraFiles;
    std::optional<QVariantMap> url;
    int contentCalls = 0;
    QVariantMap lastParams;
};

// Writes <folder>/<name>.qmtheme with Contents/Theme.plist and `files` (relative to
// Contents); answers the package path.
QString writeTheme(const QString &folder, const QString &name, const QVariantMap &plist,
                   const QMap<QString, QByteArray> &files);

// The fixture theme: XHTML page template using the placeholders, navigation and
// breadcrumb templates, a style sheet with a colour tag, a copied folder, an
// export-file template, and one colour and one style-sheet variation.
QVariantMap fixtureThemePlist(const QString &name);
QMap<QString, QByteArray> fixtureThemeFiles();

// A site of pages over one theme; pages are made with ExportTestPlugin.
struct Site {
    explicit Site(QMSiteThemePtr theme);
    QMPagePtr add(const QString &id, const QString &title, const QVariant &content, QMPage *parent = nullptr);
    // A page of any plug-in.
    QMPagePtr addPlugin(const QString &id, const QString &title, const QMPluginPtr &plugin, QMPage *parent = nullptr);
    ExportTestPlugin &plugin(const QMPagePtr &page) const;
    // The position of a page in the snapshot's outline order.
    qsizetype position(const QMPagePtr &page) const;

    std::unique_ptr<QMDocument> document;
    QList<QMPagePtr> pages;
};

// A site over the fixture theme (written into `themesFolder`) with its title,
// copyright, address with a mailto link and breadcrumb trail set, and no pages.
std::unique_ptr<Site> fixtureSite(const QString &themesFolder);
// Gives the site the whole-site tests' logo (an 8 by 8 PNG) and its e-mail
// address "fern@example.org", hidden from harvesters in the pages.
void useLogoAndHiddenEmail(Site &site);

// Records export notifications (names without the common prefix).
class Recorder {
public:
    Recorder();
    QStringList names() const;
    std::function<void(const QString &)> onEvent;

private:
    QStringList m_names;
    std::vector<platform::ObserverToken> m_tokens;
};

// Relative path -> SHA-256 (hex) of every file below `folder`, sorted; ".qmmanifest.plist"
// with its "CreationDate" masked.
QMap<QString, QString> listing(const QString &folder);

// The built-in theme packages of the source tree, by name (at least one).
QStringList builtInThemePackages();

// Fails the running test unless Tidy reports no error in the exported XHTML page at
// `path` (read as Latin 1) and libxml2's xmllint parses it as XML.
void expectCleanXHTML(const QString &path);
// The same for many pages at once.
void expectCleanXHTML(const QStringList &paths);

// The first stretch of `text` from `from` through the next `to`, both included; ""
// when either is missing.
QString between(const QString &text, const QString &from, const QString &to);

// Makes a scripted alert presenter current while it lives.
class Alerts {
public:
    Alerts();
    ~Alerts();
    std::vector<platform::Alert> shown() const { return m_presenter->shown(); }

private:
    std::shared_ptr<platform::ScriptedAlertPresenter> m_presenter;
    std::shared_ptr<platform::AlertPresenter> m_previous;
};

}  // namespace exporttest
