// Files handed to the program: add-ons are installed, anything else opens as a site.

#include "QMApplication.h"

#include "DocumentWindow.h"
#include "QMAlert.h"
#include "QMDocumentController.h"
#include "QMErrorReporter.h"
#include "QMThemeInstaller.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"

#include <QFileInfo>

namespace {

// One kind of installable file: the extension that selects it, the function that installs it and
// reports success, and the parts of the success alert. The title is used as it stands, while the
// two keys are looked up and placed before and after the file's name.
struct AddOnKind {
    const char *extension;
    bool (*install)(const QString &path);
    const char *title;  // literal
    const char *firstKey;
    const char *lastKey;
};

// Compared with a lowercased suffix, so the extensions must be lower case and without the dot.
const AddOnKind kAddOnKinds[] = {
    {"qmtheme", &QMThemeInstaller::installTheme, "Theme Installed", "TheTheme", "InstallSuccessful"},
    {"qmplugin", &QMThemeInstaller::installPlugin, "Plugin Installed", "ThePlugin", "InstallSuccessful"},
    {"qmstyle", &QMThemeInstaller::installStyle, "Theme Style Installed", "TheThemeStyle", "ThemeStyleInstallSuccessful"},
    {"qmsnippet", &QMThemeInstaller::installSnippet, "Snippet Installed", "CodeSnippet", "CodeSnippetInstallSuccessful"},
};

QString localized(const char *key)
{
    return platform::Bundle::main().localizedString(QString::fromLatin1(key), QString());
}

// A plug-in is code that runs with the user's rights: it is installed only on consent.
bool userAgreesToInstallPlugin(const QString &path)
{
    const platform::Bundle bundle(path);
    const QVariantMap info = bundle.infoDictionary();
    QString name = info.value(QStringLiteral("CFBundleName")).toString();
    // A bundle without a name is called after its file: Gallery.qmplugin becomes "Gallery".
    if (name.isEmpty())
        name = QFileInfo(path).completeBaseName();
    // The short version string is preferred; the bundle version stands in when it is empty.
    QString version = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
    if (version.isEmpty())
        version = info.value(QStringLiteral("CFBundleVersion")).toString();
    const QString question = localized("InstallPluginQuestion").replace(QStringLiteral("%1"), name).replace(QStringLiteral("%2"), version);
    return QMAlert::runInfoAlert(question, localized("InstallPluginQuestionInformative"), localized("InstallPluginButton"),
                                 localized("CancelButton"))
        == QMAlert::kDefaultReturn;
}

}  // namespace

// True means that the path was an add-on and is dealt with, even when the user declined or the
// installation failed, so openPaths() does not go on to open it as a site. False means that no
// kind matched.
bool QMApplication::openFile(const QString &path, QMDocumentController &controller)
{
    const QFileInfo info(path);
    // suffix() is the part after the last dot, so "Blue.2.QMTheme" gives "qmtheme".
    const QString extension = info.suffix().toLower();
    for (const AddOnKind &kind : kAddOnKinds) {
        if (extension != QLatin1String(kind.extension))
            continue;
        if (extension == QLatin1String("qmplugin") && !userAgreesToInstallPlugin(path))
            return true;
        // A failed installation ends here, before the themes are updated and success is announced.
        if (!kind.install(path))
            return true;
        // Documents already open take up the new add-on before the alert holds things up.
        for (MyDocument *document : controller.documents())
            document->updateThemes();
        QMAlert::runInfoAlert(QString::fromLatin1(kind.title),
                              QStringLiteral("%1 \"%2\" %3").arg(localized(kind.firstKey), info.completeBaseName(),
                                                                 localized(kind.lastKey)));
        return true;
    }
    return false;
}

void QMApplication::openPaths(const QStringList &paths, QMDocumentController &controller)
{
    for (const QString &path : paths) {
        if (openFile(path, controller))
            continue;
        // A fresh error for each path; a site that fails to open is reported, and the loop carries
        // on with the next.
        platform::Error error;
        if (!controller.openDocumentAtPath(path, &error)) {
            platform::log(QStringLiteral("Could not open %1: %2").arg(path, error.description));
            QMErrorReporter::reportError(error.toString(), QStringLiteral("Error opening document"));
        }
    }
}

void QMApplication::raiseWindows(QMDocumentController &controller)
{
    for (MyDocument *document : controller.documents())
        if (DocumentWindow *window = DocumentWindow::windowForDocument(document)) {
            // showNormal() brings back a minimised window, which raise() alone would not do. The
            // last document's window is raised last.
            window->showNormal();
            window->raise();
            window->activateWindow();
        }
}
