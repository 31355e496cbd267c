/*
 * Handles a plug-in bundle in two stages that share no state. The version and name queries look
 * only at the information dictionary, so a caller can screen a bundle before its code runs.
 * Activation loads the library, runs its entry, finds the principal class among the registered
 * ones, checks the interface version and initialises the class, in that order, because each step
 * relies on the one before.
 */
#include "QMPlugin.h"

#include "QMThemeManager.h"
#include "QMThemeValues.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

namespace {

const QString kAPIVersionKey = QStringLiteral("QMPluginAPIVersion");
const QString kOldAPIVersionKey = QStringLiteral("com.rivoduduvezeziride.zurerededaza.plugin.apiversion");

// The platform's text for a value in a log line.
QString describe(const QVariant &value)
{
    if (QMThemeValues::isNumber(value))
        return QMThemeValues::numberText(value);
    return value.toString();
}

void logNotUsed(const QString &path, const char *why)
{
    platform::log(QStringLiteral("The plugin at %1 %2 and will not be used").arg(path, QLatin1String(why)));
}

}  // namespace

qint64 QMPlugin::pluginVersionAtPath(const QString &path)
{
    const std::shared_ptr<const platform::Bundle> bundle = platform::Bundle::withPath(path);
    if (!bundle) {
        platform::log(QStringLiteral("Couldn't read plugin at %1 to determine version number").arg(path));
        return 0;
    }
    QVariant value = bundle->objectForInfoDictionaryKey(kAPIVersionKey);
    if (!value.isValid()) {
        // The older key counts only when the newer one is absent. A newer key with a bad value is
        // rejected below and not replaced by the older one.
        value = bundle->objectForInfoDictionaryKey(kOldAPIVersionKey);
        if (value.isValid() && qEnvironmentVariableIsSet("QUILLMERE_DEBUG"))
            platform::log(QStringLiteral("%1 is an old-skool QM3 plugin").arg(QFileInfo(path).completeBaseName()));
    }
    if (!value.isValid()) {
        platform::log(QStringLiteral("Plugin at %1 is missing an QMPluginAPIVersion (QM4) or "
                                     "com.rivoduduvezeziride.zurerededaza.plugin.apiversion (QM3) key")
                          .arg(path));
        return 0;
    }
    // Text is not a number ("3" reads as 0).
    const qint64 version = QMThemeValues::isNumber(value) ? QMThemeValues::integer(value) : 0;
    // Zero is also the failure answer, so the result alone does not tell a declared 0 from a
    // missing key or bundle; the log line does.
    if (version <= 0) {
        platform::log(QStringLiteral("Plugin at %1 has a very silly version number (should be >0): %2")
                          .arg(path, describe(value)));
        return 0;
    }
    return version;
}

std::optional<QString> QMPlugin::pluginNameAtPath(const QString &path)
{
    const std::shared_ptr<const platform::Bundle> bundle = platform::Bundle::withPath(path);
    if (!bundle)
        return std::nullopt;
    return QMThemeValues::string(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")));
}

std::optional<QMPlugin> QMPlugin::activatePluginAtPath(const QString &path)
{
    const std::shared_ptr<const platform::Bundle> bundle = platform::Bundle::withPath(path);
    if (!bundle)
        return std::nullopt;

    // Load the library and let it register its classes; what it registers stays,
    // whatever the checks below decide.
    int interfaceVersion = -1;
    // Guards the class lookup below: if the entry never ran, the name could only match a class
    // registered from elsewhere, and this bundle must not get a record for that one.
    bool entered = false;
    // Never closed: plug-in code is not unloaded.
    void *library = ::dlopen(QFile::encodeName(bundle->executablePath()).constData(), RTLD_NOW);
    // RTLD_NOW resolves the library's symbols at load, so an undefined one fails here and not at a
    // later call. The failure only warns; the missing principal class below then ends the
    // activation.
    if (!library) {
        platform::warning(QString::fromLocal8Bit(::dlerror()));
    } else if (auto entry = reinterpret_cast<QMPluginRegisterFunction>(::dlsym(library, kQMPluginRegisterSymbol))) {
        // Has to run before pluginClassNamed() is asked, since this call is what registers the
        // bundle's classes.
        interfaceVersion = entry();
        entered = true;
    } else {
        platform::warning(
            QStringLiteral("%1 has no entry %2").arg(bundle->executablePath(), QLatin1String(kQMPluginRegisterSymbol)));
    }
    const std::optional<QString> className =
        QMThemeValues::string(bundle->objectForInfoDictionaryKey(QStringLiteral("NSPrincipalClass")));
    const QMPluginClass *pluginClass = entered && className ? QMPluginClass::pluginClassNamed(*className) : nullptr;
    if (!pluginClass) {
        logNotUsed(path, "has not defined a principal class");
        return std::nullopt;
    }
    // Tested before initializeClass(), so a class built against another interface version is not
    // initialised.
    if (interfaceVersion != kQMPluginInterfaceVersion) {
        logNotUsed(path, "does not conform to the latest plugin interface");
        return std::nullopt;
    }
    if (!pluginClass->initializeClass(bundle)) {
        logNotUsed(path, "did not initialise correctly");
        return std::nullopt;
    }
    // Asked only after initializeClass() has succeeded, as are the name, author and description
    // below.
    const QVariant type = pluginClass->pluginType();
    Attributes attributes;
    attributes.pluginClass = pluginClass;
    attributes.version = QMThemeManager::getObjectVersion(path);
    attributes.name = pluginClass->pluginName();
    attributes.author = pluginClass->pluginAuthor();
    attributes.description = pluginClass->pluginDescription();
    attributes.path = path;
    // A plug-in with a type stays loaded and initialised but is no page type.
    if (type.isValid())
        return std::nullopt;
    return QMPlugin(std::move(attributes));
}
