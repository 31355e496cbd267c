/*
 * Sets up what a site document needs in a test and builds documents in two ways.
 * PluginTestEnvironment installs a theme lookup and scripted alerts for as long as it lives, and
 * saveAndReopen() relies on that lookup for its theme. writeArchivedPageDocument() instead lets
 * Python lay out the package, so that reading is tested against files our writer didn't make.
 */
#include "PluginTestSupport.h"
#include "TestSupport.h"

#include "QMPage.h"
#include "QMSiteTheme.h"

#include <gtest/gtest.h>

namespace {

// The one theme the lookup knows. Its name is what the Python scripts write as ThemeName and what
// saveAndReopen() asks for.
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
    // The lambda holds its own shared pointer, so the theme lives as long as the lookup does.
    // Names other than "Plain" give null.
    QMSiteThemes::setThemeLookup([theme](const QString &name) { return name == theme->themeName() ? theme : nullptr; });
    m_previousAlerts = platform::AlertPresenter::setCurrent(alerts);
}

PluginTestEnvironment::~PluginTestEnvironment()
{
    // The lookup is cleared, not put back to an earlier one as the presenter is, so two
    // environments shouldn't overlap.
    QMSiteThemes::setThemeLookup({});
    platform::AlertPresenter::setCurrent(m_previousAlerts);
}

std::unique_ptr<MyDocument> saveAndReopen(const QMPluginPtr &plugin, const QString &path, const QString &uniqueID)
{
    platform::Error error;
    {
        // This document lives in an inner block, so it is gone before the second one reads the
        // path; the result comes from the disk.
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

bool writeArchivedPageDocument(const QString &root, const QByteArray &archive, const QString &className,
                               const QString &uniqueID, const QString &title)
{
    // Takes root, class name, page ID and title as arguments, in the order of the list passed
    // below, and the archive through stdin, which carries its bytes unchanged. A title of "Blog"
    // gives the folder "1-Blog", which is also the home page.
    static const char *script = R"PY(
import os, plistlib, sys
root, class_name, page_id, title = sys.argv[1:5]
archive = sys.stdin.buffer.read()
def sandwich(path, type_, dictionary=None, files=None, subs=None):
    os.makedirs(path, exist_ok=True)
    index = {"Type": type_, "VavaruvoFillings": [{"Subsandwiches": sorted(subs or [], key=str.lower),
             "Files": sorted((files or {}).keys(), key=str.lower), "Dictionary": dictionary or {}}]}
    for name, data in (files or {}).items():
        open(os.path.join(path, name), "wb").write(data)
    plistlib.dump(index, open(os.path.join(path, "Contents.plist"), "wb"))
folder = "1-" + title
sandwich(root, "Quillmere Document", {"SiteAttributes": {"TitleText": "Old", "ThemeName": "Plain"}}, subs=["Pages"])
sandwich(root + "/Pages", "Pages", {"HomePage": folder}, subs=[folder])
sandwich(root + "/Pages/" + folder, "Page", {"PageTitle": title, "ID": page_id, "PluginClassName": class_name},
         files={"Data.archive": archive}, subs=["PageAttributes"])
sandwich(root + "/Pages/" + folder + "/PageAttributes", "Page Attributes", {})
)PY";
    const qmtest::ProcessResult made = qmtest::runPython(QString::fromUtf8(script), {root, className, uniqueID, title}, archive);
    if (made.exitCode != 0)
        ADD_FAILURE() << made.err.toStdString();
    return made.exitCode == 0;
}
