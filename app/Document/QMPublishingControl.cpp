/*
 * Hands a document its publishing controller, made by the factory the program installed. One
 * factory serves the whole process and is guarded by a mutex; installing another affects only
 * controllers made afterwards. When no factory is installed, or the installed one returns null,
 * make() falls back to an inert controller, so callers get a usable object either way.
 */
#include "QMPublishingControl.h"

#include "Platform/Log.h"

#include <mutex>

namespace {

// Keeps the stored settings so that they survive a save; publishes nothing.
class InertPublishingControl : public QMPublishingControl {
public:
    int publishMode() const override { return m_mode; }
    void setPublishMode(int mode) override { m_mode = mode; }
    bool areSettingsConfigured() override { return false; }
    void prepareToPublishDocument(QMPublishingDocument &, const QList<QMPagePtr> &, bool) override
    {
        platform::warning(QStringLiteral("publishing is not available in this program"));
    }
    void onDefaultButton() override {}
    QVariantMap publishingSettings() override { return m_settings; }
    void setPublishingSettings(const QVariantMap &settings) override { m_settings = settings; }
    void publishExportComplete(const QString &, bool) override {}
    bool isPublishing() const override { return false; }
    void cancelPublishing() override {}
    void hide() override {}

private:
    int m_mode = kSettingsMode;
    QVariantMap m_settings;
};

std::mutex factoryMutex;
QMPublishingControls::Factory &installedFactory()
{
    // Built on first use, so setFactory() also works while other files' statics are still being
    // initialised.
    static QMPublishingControls::Factory factory;
    return factory;
}

}  // namespace

void QMPublishingControls::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex);
    installedFactory() = std::move(factory);
}

std::unique_ptr<QMPublishingControl> QMPublishingControls::make(QMPublishingDocument &document)
{
    // Copied under the lock but called after it is released: a factory that itself calls
    // setFactory() or make() would otherwise deadlock on the mutex.
    Factory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = installedFactory();
    }
    if (factory)
        if (std::unique_ptr<QMPublishingControl> control = factory(document))
            return control;
    return std::make_unique<InertPublishingControl>();
}
