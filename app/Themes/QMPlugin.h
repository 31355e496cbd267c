#pragma once
// Page plug-in bundles: reading a bundle's plug-in API version from its Info.plist
// (before any of its code is loaded), activating a bundle, and the record kept of
// every activated plug-in.
//
// A bundle is <Name>.qmplugin/Contents/Info.plist plus Contents/Linux/lib<Name>.so,
// linked against Tessarine. Activating it loads the library (dlopen, never closed)
// and calls its one entry
//     extern "C" int QMPluginRegister(void);
// which registers the bundle's plug-in classes and sandwich types and answers the
// plug-in interface version it was built against (kQMPluginInterfaceVersion). The
// class named by "NSPrincipalClass" must then be registered, must be initialised by
// initializeClass(bundle), and must have no pluginType to get a record. Every
// failure is one log line and a plug-in left out; registrations the entry made stay.

#include "QMPluginProtocol.h"

#include <QString>
#include <QVariant>
#include <optional>

extern "C" {
// The entry every plug-in library defines.
using QMPluginRegisterFunction = int (*)(void);
}
inline constexpr const char *kQMPluginRegisterSymbol = "QMPluginRegister";

class QMPlugin {
public:
    struct Attributes {
        const QMPluginClass *pluginClass = nullptr;  // "class"
        std::optional<QString> name;         // "name": pluginName
        std::optional<QString> author;       // "author"
        std::optional<QString> description;  // "description"
        std::optional<QString> version;      // "version": the bundle's CFBundleVersion
        std::optional<QString> path;         // "path": the bundle folder
    };

    QMPlugin() = default;  // no attributes
    explicit QMPlugin(Attributes attributes) : m_attributes(std::move(attributes)) {}

    // "" without attributes, none when the attribute is missing.
    std::optional<QString> name() const { return text(&Attributes::name); }
    std::optional<QString> version() const { return text(&Attributes::version); }
    std::optional<QString> path() const { return text(&Attributes::path); }
    std::optional<QString> comments() const { return text(&Attributes::description); }
    std::optional<QString> author() const { return text(&Attributes::author); }
    // The class the host instantiates for new pages of this type; none without attributes.
    const QMPluginClass *factory() const { return m_attributes ? m_attributes->pluginClass : nullptr; }
    const std::optional<Attributes> &attributes() const { return m_attributes; }

    // The API version from Info.plist ("QMPluginAPIVersion", else the older key); 0,
    // with a log line, when it cannot be determined. Loads no code.
    static qint64 pluginVersionAtPath(const QString &path);
    // "CFBundleName"; none when there is no bundle folder.
    static std::optional<QString> pluginNameAtPath(const QString &path);
    // Loads and checks the bundle (see above); none when it is not used or is a
    // plug-in with a type.
    static std::optional<QMPlugin> activatePluginAtPath(const QString &path);

private:
    std::optional<QString> text(std::optional<QString> Attributes::*field) const
    {
        if (!m_attributes)
            return QString();
        return (*m_attributes).*field;
    }

    std::optional<Attributes> m_attributes;
};
