/*
 * Builds the three-page document that the preview tests share and takes it down again. The
 * constructor installs the alert presenter and the theme lookup before it makes the document, and
 * the destructor drops the document before it withdraws them, so the document never outlives
 * either. Themes are registered once per process, however many sites a test makes.
 */
#include "PreviewTestSupport.h"

#include "QMExportTheme.h"
#include "QMPage.h"
#include "QMPageAttributes.h"
#include "QMThemeManager.h"

namespace {

// Web views learn custom schemes only before the application object exists,
// which the shared test main makes.
const bool schemeRegistered = [] {
    QMPreviewView::registerURLScheme();
    return true;
}();

}  // namespace

// The new presenter can be passed here because `alerts` is declared before m_previousAlerts and so
// already exists.
PreviewSite::PreviewSite() : m_previousAlerts(platform::AlertPresenter::setCurrent(alerts))
{
    static const bool themesRegistered = [] {
        QMThemeManager::registerObjectAtPath(qmtest::sourcePath(QStringLiteral("Resources/Themes/Plain.qmtheme")), false);
        QMThemeManager::registrationComplete();
        return true;
    }();
    (void)themesRegistered;
    (void)schemeRegistered;
    QMSiteThemes::setThemeLookup(QMExportTheme::lookupOver(
        [](const QString &name) -> const QMTheme * { return QMThemeManager::themeForName(name); }));
    document = std::make_unique<MyDocument>();
    document->setUserInterface(ui);
    document->setUpNewSite();
    home = addPage(QStringLiteral("Home"), QString());
    walks = addPage(QStringLiteral("Walks"), QStringLiteral("walks"));
    plus = addPage(QStringLiteral("Fish+Chips"), QStringLiteral("fish+chips"));
    document->observeNotifications();
}

PreviewSite::~PreviewSite()
{
    document.reset();
    QMSiteThemes::setThemeLookup({});
    platform::AlertPresenter::setCurrent(m_previousAlerts);
}

// The pointer returned is borrowed: it is good only while the document keeps the page.
QMPage *PreviewSite::addPage(const QString &title, const QString &folder, const QString &externalURL)
{
    auto plugin = std::make_shared<PreviewTestPlugin>();
    plugin->text = QStringLiteral("text of ") + title;
    plugin->externalURL = externalURL;
    plugin->setUniqueID(title.toLower());
    QMPagePtr page = QMPage::withPlugin(plugin, document.get());
    page->setTitle(title);
    page->attributes()->setFilename(QStringLiteral("index.html"));
    if (!folder.isEmpty())
        page->attributes()->setFoldername(folder);
    const QList<QMPagePtr> pages = document->pages();
    document->addPage(page, pages.isEmpty() ? nullptr : pages.last().get());
    return page.get();
}
