#pragma once
// A small site for the preview tests: three pages of a plug-in that shows a line
// of text, on the built-in Plain theme, with a user interface that hands the
// document's loads to a preview view as the window does.

#include "MyDocument.h"
#include "QMAbstractPlugin.h"
#include "QMPreviewView.h"
#include "TestSupport.h"

#include "Platform/AlertPresenter.h"

#include <QPointer>
#include <QUrl>
#include <memory>

class PreviewTestPlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<PreviewTestPlugin>::shared(); }
    QVariant contentHTML(const QVariantMap &) override { return QStringLiteral("<p>%1</p>").arg(text); }
    std::optional<QVariantMap> contentURL() const override
    {
        if (externalURL.isEmpty())
            return std::nullopt;
        return QVariantMap{{QStringLiteral("url"), externalURL}};
    }
    QString text;
    QString externalURL;  // set: an offsite page
};

// Records the document's loads and hands them to `view` when there is one.
class PreviewUserInterface : public MyDocumentHeadlessUserInterface {
public:
    void loadURLIntoWebView(const QUrl &url) override
    {
        loads.append(url);
        if (view)
            view->loadURL(url);
    }
    QList<QUrl> loads;
    QPointer<QMPreviewView> view;
};

// "Home" (index.html at the top), "Walks" (walks/index.html) and "Fish+Chips"
// (fish+chips/index.html), each showing "text of <title>".
class PreviewSite {
public:
    PreviewSite();
    ~PreviewSite();
    QMPage *addPage(const QString &title, const QString &folder, const QString &externalURL = {});

    std::shared_ptr<PreviewUserInterface> ui = std::make_shared<PreviewUserInterface>();
    std::unique_ptr<MyDocument> document;
    QMPage *home = nullptr;
    QMPage *walks = nullptr;
    QMPage *plus = nullptr;
    std::shared_ptr<platform::ScriptedAlertPresenter> alerts = std::make_shared<platform::ScriptedAlertPresenter>();

private:
    std::shared_ptr<platform::AlertPresenter> m_previousAlerts;
};
