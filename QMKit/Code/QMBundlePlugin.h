#pragma once
// What the program's own page plug-in bundles share: the bundle a class was
// activated with, its name, description and icon read from that bundle, the
// maker's author string, making an instance from its stored sandwich and the
// sandwich it writes, registration by class name and sandwich type, and a
// locked model that editors change and exports read as a copy.
//
// A bundle's principal class derives from QMBundlePlugin<Itself> (or
// QMBundlePlugin<Itself, OtherBase>), declares Q_OBJECT and
//   static inline const QString kVavaruvoType = ...;   // its sandwich type
//   static inline const QString kIconName = ...;       // image resource, no extension
//   void readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files);
//   bool writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const;
// (the writer answers false, leaving the thread's current error, when it cannot
// write; files it names are temporary files the sandwich then owns). The library
// defines its entry with QM_PLUGIN_BUNDLE_ENTRY(Class).

#include "Platform/Export.h"
#include "FHVavaruvo.h"
#include "Platform/Bundle.h"
#include "QMAbstractPlugin.h"

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

inline const QString kQMFernhollowPluginAuthor = QStringLiteral("Fernhollow Software");

// The bundle one plug-in class was activated with: the first one given stays.
class TESSARINE_EXPORT QMPluginBundleStore {
public:
    // True when none was stored and `bundle` (not none) now is.
    bool initialize(const std::shared_ptr<const platform::Bundle> &bundle);
    std::shared_ptr<const platform::Bundle> bundle() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const platform::Bundle> m_bundle;
};

// The ".qmplugin" bundle whose library holds the code at `address`; none for code
// outside a bundle (the program, a test).
TESSARINE_EXPORT std::shared_ptr<const platform::Bundle> QMPluginBundleForCode(const void *address);
// The image resource `name` (png, tiff, jpg or gif) of the bundle; null when missing.
TESSARINE_EXPORT QImage QMPluginBundleImage(const platform::Bundle *bundle, const QString &name);
// The bundle's localized text for `key`; the key itself without a bundle or entry.
TESSARINE_EXPORT QString QMPluginBundleString(const platform::Bundle *bundle, const QString &key);

// A plain model guarded by a lock: editors change it on the main thread, exports
// on a worker read a copy.
template <class Model>
class QMPluginModel {
public:
    Model snapshot() const
    {
        std::lock_guard lock(m_lock);
        return m_model;
    }
    // Applies `change` to a copy and keeps it; answers whether anything differs.
    bool update(const std::function<void(Model &)> &change)
    {
        std::lock_guard lock(m_lock);
        Model changed = m_model;
        change(changed);
        if (changed == m_model)
            return false;
        m_model = std::move(changed);
        return true;
    }

private:
    mutable std::mutex m_lock;
    Model m_model;
};

template <class T, class Base = QMAbstractPlugin>
class QMBundlePlugin : public Base {
public:
    // --- Class calls ------------------------------------------------------------

    static bool initializeClass(const std::shared_ptr<const platform::Bundle> &bundle)
    {
        return bundleStore().initialize(bundle);
    }
    // The bundle of activation, else the one the class's code was loaded from.
    static std::shared_ptr<const platform::Bundle> pluginBundle()
    {
        if (auto stored = bundleStore().bundle())
            return stored;
        return QMPluginBundleForCode(reinterpret_cast<const void *>(&QMBundlePlugin::bundleStore));
    }
    static std::optional<QString> pluginName()
    {
        return QMPluginBundleString(pluginBundle().get(), QStringLiteral("PluginName"));
    }
    static std::optional<QString> pluginDescription()
    {
        return QMPluginBundleString(pluginBundle().get(), QStringLiteral("PluginDescription"));
    }
    static std::optional<QString> pluginAuthor() { return kQMFernhollowPluginAuthor; }
    static QImage pluginIcon() { return QMPluginBundleImage(pluginBundle().get(), T::kIconName); }

    const QMPluginClass &pluginClass() const override { return QMPluginClassOf<T>::shared(); }

    // A new instance filled from filling 0 of `vavaruvo` (left as new without one).
    static QMPluginPtr createWithVavaruvo(const FHVavaruvoPtr &vavaruvo)
    {
        auto plugin = std::make_shared<T>();
        if (const FHVavaruvoFillingPtr filling = vavaruvo ? vavaruvo->vavaruvoFillingForVersion(0) : nullptr)
            plugin->readVavaruvoFilling(filling->dictionary(), filling->files());
        return plugin;
    }

    // A new sandwich of the class's type with filling 0; none when it cannot be made.
    FHVavaruvoPtr vavaruvo() const override
    {
        QVariantMap dictionary;
        FHVavaruvoFileMap files;
        const bool written = static_cast<const T *>(this)->writeVavaruvoFilling(dictionary, files);
        auto filling = FHVavaruvoFilling::vavaruvoFillingWithDictionary(dictionary, files, {});
        // The files are the plug-in's temporary copies: they go with the sandwich.
        filling->setDeleteFilesOnDisposal(true);
        if (!written)
            return nullptr;
        auto sandwich = FHVavaruvo::vavaruvoWithType(T::kVavaruvoType);
        sandwich->setVavaruvoFilling(filling, 0);
        return sandwich;
    }

    // By class name (and for keyed archives), and as the maker of its sandwich type.
    static void registerBundleClass()
    {
        QMPluginClassOf<T>::registerClass();
        FHVavaruvo::setFactoryClass(
            [](const FHVavaruvoPtr &vavaruvo) { return QVariant::fromValue(T::createWithVavaruvo(vavaruvo)); },
            T::kVavaruvoType);
    }

private:
    static QMPluginBundleStore &bundleStore()
    {
        static QMPluginBundleStore store;
        return store;
    }
};

// The one entry of a plug-in library: registers `Class` and answers the interface
// version. Weak, so that tests may build several bundles' code into one program.
#define QM_PLUGIN_BUNDLE_ENTRY(Class)                                        \
    extern "C" __attribute__((visibility("default"), weak)) int QMPluginRegister(void) \
    {                                                                        \
        Class::registerBundleClass();                                        \
        return kQMPluginInterfaceVersion;                                    \
    }
