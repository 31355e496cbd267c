// A page plug-in for the registry tests. Two classes: an ordinary page type, and a
// typed plug-in that is loaded but never listed. A bundle whose Info.plist says
// "QMTestRefuseInitialize" fails its initialisation.

#include "QMAbstractPlugin.h"

#ifndef QM_TEST_INTERFACE_VERSION
#define QM_TEST_INTERFACE_VERSION kQMPluginInterfaceVersion
#endif

class QMTestPagePlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    static bool initializeClass(const std::shared_ptr<const platform::Bundle> &bundle)
    {
        return bundle && !bundle->objectForInfoDictionaryKey(QStringLiteral("QMTestRefuseInitialize")).toBool();
    }
    static std::optional<QString> pluginName() { return QStringLiteral("Test Page"); }
    static std::optional<QString> pluginAuthor() { return std::nullopt; }
    static std::optional<QString> pluginDescription() { return QStringLiteral("A page made by the tests"); }
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<QMTestPagePlugin>::shared(); }
};

class QMTestServicePlugin : public QMAbstractPlugin {
    Q_OBJECT
public:
    static bool initializeClass(const std::shared_ptr<const platform::Bundle> &) { return true; }
    static std::optional<QString> pluginName() { return QStringLiteral("Test Service"); }
    static QVariant pluginType() { return QStringLiteral("service"); }
    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<QMTestServicePlugin>::shared(); }
};

#ifndef QM_TEST_NO_ENTRY
extern "C" __attribute__((visibility("default"))) int QMPluginRegister(void)
{
    QMPluginClassOf<QMTestPagePlugin>::registerClass();
    QMPluginClassOf<QMTestServicePlugin>::registerClass();
    return QM_TEST_INTERFACE_VERSION;
}
#endif

#include "TestPlugin.moc"
