/*
 * Builds the fixtures the document tests share: two plug-ins that store their text in different
 * ways, a scoped environment that makes them known, page builders, and helpers that write and read
 * packages on disk. The environment comes first, since it registers the plug-in classes, the
 * factory for the sandwich type and the theme lookup that reading a document relies on.
 * SandwichTestPlugin then writes its text through vavaruvo() and gets it back through
 * createWithVavaruvo(), while ArchiveTestPlugin passes the same kind of text through a keyed
 * coder. Process-wide state is changed here, so an environment has to outlive the documents used
 * under it.
 */
#include "DocumentTestSupport.h"

#include "QMSiteTheme.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

class TestTheme : public QMSiteTheme {
public:
    explicit TestTheme(QString name) : m_name(std::move(name)) {}
    QString themeName() const override { return m_name; }
    QString themeTitle() const override { return m_name + QStringLiteral(" Theme"); }
    QSet<QString> styleVariationEnabledPaths() const override { return {}; }

private:
    QString m_name;
};

}  // namespace

const QMPluginClass &SandwichTestPlugin::pluginClass() const
{
    return QMPluginClassOf<SandwichTestPlugin>::shared();
}

FHVavaruvoPtr SandwichTestPlugin::vavaruvo() const
{
    // Recorded before the file is opened, so a call that ends in nullptr still leaves its entry. A
    // path that is not set is logged as an empty string, which keeps one entry per call.
    documentPathsWritten.append(documentPath().value_or(QString()));
    auto sandwich = FHVavaruvo::vavaruvoWithType(kType);
    // The object's address keeps two live plug-ins from writing over each other's file. A second
    // call on the same plug-in reuses the name and truncates what was there.
    const QString file = QDir::temp().filePath(QStringLiteral("qm-sandwich-plugin-%1.txt").arg(quintptr(this)));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    out.write(text.toUtf8());
    out.close();
    // The text goes in twice: as "Text" in the dictionary, which createWithVavaruvo() reads, and
    // as Body.txt, which gives the page a data file that a test can remove.
    auto filling = FHVavaruvoFilling::vavaruvoFillingWithDictionary({{QStringLiteral("Text"), text}},
                                                                    {{QStringLiteral("Body.txt"), file}}, {});
    // Nothing here removes the temporary file, because the sandwich still refers to it by path
    // after this method returns. Its removal is left to the filling.
    filling->setDeleteFilesOnDisposal(true);
    sandwich->setVavaruvoFilling(filling, 0);
    return sandwich;
}

QMPluginPtr SandwichTestPlugin::createWithVavaruvo(const FHVavaruvoPtr &vavaruvo)
{
    auto plugin = std::make_shared<SandwichTestPlugin>();
    const FHVavaruvoFillingPtr filling = vavaruvo->vavaruvoFillingForVersion(0);
    // Without a filling, or without a "Text" entry, the plug-in ends up with empty text instead of
    // failing.
    plugin->text = filling ? filling->dictionary().value(QStringLiteral("Text")).toString() : QString();
    return plugin;
}

ArchiveTestPlugin::ArchiveTestPlugin(platform::KeyedUnarchiver &coder) : text(coder.decodeString(QStringLiteral("text"))) {}

const QMPluginClass &ArchiveTestPlugin::pluginClass() const
{
    return QMPluginClassOf<ArchiveTestPlugin>::shared();
}

void ArchiveTestPlugin::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    coder.encodeString(text, QStringLiteral("text"));
}

DocumentTestEnvironment::DocumentTestEnvironment() : alerts(std::make_shared<platform::ScriptedAlertPresenter>())
{
    QMPluginClassOf<SandwichTestPlugin>::registerClass();
    QMPluginClassOf<ArchiveTestPlugin>::registerClass();
    FHVavaruvo::setFactoryClass(
        [](const FHVavaruvoPtr &vavaruvo) { return QVariant::fromValue(SandwichTestPlugin::createWithVavaruvo(vavaruvo)); },
        SandwichTestPlugin::kType);
    const QList<QMSiteThemePtr> themes{std::make_shared<TestTheme>(QStringLiteral("Plain")),
                                       std::make_shared<TestTheme>(QStringLiteral("Harbour"))};
    // The list is captured by value, because the lookup is called long after the constructor's
    // local is gone. A name other than the two yields null.
    QMSiteThemes::setThemeLookup([themes](const QString &name) -> QMSiteThemePtr {
        for (const QMSiteThemePtr &theme : themes)
            if (theme->themeName() == name)
                return theme;
        return nullptr;
    });
    // setCurrent() hands back the presenter it replaces, which the destructor needs to put back.
    m_previousAlerts = platform::AlertPresenter::setCurrent(alerts);
}

DocumentTestEnvironment::~DocumentTestEnvironment()
{
    // The lookup is emptied, not set back to an earlier one, so environments should not be nested.
    // The class registrations stay in place.
    QMSiteThemes::setThemeLookup({});
    platform::AlertPresenter::setCurrent(m_previousAlerts);
}

namespace {

// Works for a plug-in class with a public `text` member. The page is tied to the document but not
// added to it; the caller does that with addPage().
template <class Plugin>
QMPagePtr makePage(MyDocument &document, const QString &title, const QString &uniqueID, const QString &text)
{
    auto plugin = std::make_shared<Plugin>();
    plugin->text = text;
    plugin->setUniqueID(uniqueID);
    QMPagePtr page = QMPage::withPlugin(plugin, &document);
    page->setTitle(title);
    return page;
}

}  // namespace

QMPagePtr makeSandwichPage(MyDocument &document, const QString &title, const QString &uniqueID)
{
    return makePage<SandwichTestPlugin>(document, title, uniqueID, QStringLiteral("text of ") + title);
}

QMPagePtr makeArchivePage(MyDocument &document, const QString &title, const QString &uniqueID)
{
    return makePage<ArchiveTestPlugin>(document, title, uniqueID, QStringLiteral("archived ") + title);
}

qmtest::ProcessResult writeSandwichesWithPython(const char *script, const QString &root)
{
    static const char *prelude = R"PY(
import os, plistlib, sys
root = sys.argv[1]

def sandwich(path, type_, dictionary=None, files=None, subs=None, creator=None):
    os.makedirs(path, exist_ok=True)
    index = {"Type": type_, "VavaruvoFillings": [{
        "Subsandwiches": sorted(subs or [], key=str.lower),
        "Files": sorted((files or {}).keys(), key=str.lower),
        "Dictionary": dictionary or {}}]}
    if creator:
        index["Creator"] = creator
    for name, data in (files or {}).items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
    with open(os.path.join(path, "Contents.plist"), "wb") as f:
        plistlib.dump(index, f)
)PY";
    // The script runs as a continuation of the prelude, so its top-level code must start in the
    // first column. `root` arrives as the first argument.
    return qmtest::runPython(QString::fromUtf8(prelude) + QString::fromUtf8(script), {root});
}

QMap<QString, QByteArray> packageFiles(const QString &root)
{
    // Keys are relative to `root`, so two packages in different places compare equal when their
    // files match. Empty folders leave no trace in the map, and a file that cannot be opened is
    // left out.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return files;
}
