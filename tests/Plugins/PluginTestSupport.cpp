#include "PluginTestSupport.h"

#include "QMPage.h"
#include "QMSiteTheme.h"

#include <gtest/gtest.h>

namespace {

class PlainTheme : public QMSiteTheme {
public:
    QString themeName() const override { return QStringLiteral("Plain"); }
    QString themeTitle() const override { return QStringLiteral("Plain Theme"); }
    QSet<QString> styleVariationEnabledPaths() const override { return {}; }
};

}  // namespace

PluginTestEnvironment::PluginTestEnvironment() : alerts(std::make_shared<platform::ScriptedAlertPresenter>())
{
    const QMSiteThemePtr theme = std::make_shared<PlainTheme>();
    QMSiteThemes::setThemeLookup([theme](const QString &name) { return name == theme->themeName() ? theme : nullptr; });
    m_previousAlerts = platform::AlertPresenter::setCurrent(alerts);
}

PluginTestEnvironment::~PluginTestEnvironment()
{
    QMSiteThemes::setThemeLookup({});
    platform::AlertPresenter::setCurrent(m_previousAlerts);
}

std::unique_ptr<MyDocument> saveAndReopen(const QMPluginPtr &plugin, const QString &path, const QString &uniqueID)
{
    platform::Error error;
    {
        MyDocument document;
        document.setUserInterface(std::make_shared<MyDocumentUserInterface>());
        document.setTheme(QMSiteThemes::themeForName(QStringLiteral("Plain")));
        plugin->setUniqueID(uniqueID);
        QMPagePtr page = QMPage::withPlugin(plugin, &document);
        page->setTitle(QStringLiteral("Page"));
        document.addPage(page, nullptr);
        if (!document.saveToPath(path, &error)) {
            ADD_FAILURE() << "saving failed: " << error.toString().toStdString();
            return nullptr;
        }
    }
    auto reopened = std::make_unique<MyDocument>();
    reopened->setUserInterface(std::make_shared<MyDocumentUserInterface>());
    if (!reopened->readFromPath(path, &error)) {
        ADD_FAILURE() << "reading failed: " << error.toString().toStdString();
        return nullptr;
    }
    return reopened;
}
