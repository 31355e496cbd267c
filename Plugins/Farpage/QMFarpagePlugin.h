#pragma once
// The offsite page: a page that stands for an outside address. By default the
// site's menus link straight to the address and no file is written for the page;
// with the redirect flag the page is exported with a body that sends the browser
// on to the address.
//
// The address and the two switches live in a locked model; the editor widgets
// change it on the main thread and exports read a copy. The new-window switch is
// not stored in the sandwich (a page read from one starts with it off).

#include "QMBundlePlugin.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QWebEngineView;
class QMFarpagePlugin;

struct QMFarpageModel {
    QString url;
    bool opensInNewWindow = false;
    bool alwaysCreateRedirectPage = false;
    bool operator==(const QMFarpageModel &) const = default;
};

// The editing view: the address, the new-window switch, a preview on demand and
// the options button. The options view holds the redirect switch.
class QMFarpageEditor : public QWidget {
    Q_OBJECT
public:
    explicit QMFarpageEditor(QMFarpagePlugin &plugin, QWidget *parent = nullptr);
    QLineEdit *urlField() const { return m_url; }
    QCheckBox *newWindowSwitch() const { return m_newWindow; }
    // Loads the address into the preview, made on first use.
    void updateWebView();
    // Shows the model's values.
    void refresh();

private:
    QMFarpagePlugin &m_plugin;
    QLineEdit *m_url = nullptr;
    QCheckBox *m_newWindow = nullptr;
    QWebEngineView *m_preview = nullptr;
};

class QMFarpageOptions : public QWidget {
    Q_OBJECT
public:
    explicit QMFarpageOptions(QMFarpagePlugin &plugin, QWidget *parent = nullptr);
    QCheckBox *redirectSwitch() const { return m_redirect; }
    void refresh();

private:
    QMFarpagePlugin &m_plugin;
    QCheckBox *m_redirect = nullptr;
};

class QMFarpagePlugin : public QMBundlePlugin<QMFarpagePlugin> {
    Q_OBJECT
public:
    static inline const QString kVavaruvoType = QStringLiteral("Quillmere Offsite Page Data");
    static inline const QString kIconName = QStringLiteral("Icon_Farpage");

    QMFarpagePlugin() = default;
    // Old archives: the address, the new-window switch (a number, or an archived
    // switch), the redirect flag; later values may be missing.
    explicit QMFarpagePlugin(platform::KeyedUnarchiver &coder);
    ~QMFarpagePlugin() override;

    static std::optional<QVariantList> classExtraFilesNeededInExportFolder(const QVariantMap &) { return QVariantList(); }
    static QStringList archiveClasses();
    // Also teaches the archive reader the switch controls of old archives.
    static void registerBundleClass();

    QMFarpageModel model() const { return m_model.snapshot(); }
    QString url() const { return model().url; }
    bool opensInNewWindow() const { return model().opensInNewWindow; }
    bool alwaysCreateRedirectPage() const { return model().alwaysCreateRedirectPage; }

    // A real change announces that every other page changed (their menus link to
    // this page differently), then that this page changed.
    void setAlwaysCreateRedirectPage(bool redirect);
    // The user edited the address: without the redirect flag the other pages'
    // menus change too.
    void urlTextDidChange(const QString &url);
    // Not stored and feeding no export: announces nothing.
    void setOpensInNewWindow(bool opens);
    // The editor's options button: the host shows the page settings.
    void showOptions() { broadcastPluginSettingsRequest(); }

    // Sandwich.
    void readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files);
    bool writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const;

    // Host calls.
    QWidget *userInteractionAndEditingView() override;
    QWidget *optionsAndConfigurationView() override;
    std::optional<QVariantMap> contentURL() const override;
    QVariant contentHTML(const QVariantMap &params) override;
    std::optional<QVariantList> extraFilesNeededInExportFolder(const QVariantMap &params) override;
    bool cancelExport() override { return true; }
    std::optional<quint64> normaliseImages() override { return 0; }
    bool answersNormaliseImages() const override { return true; }

    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

private:
    void refreshViews();

    QMPluginModel<QMFarpageModel> m_model;
    QPointer<QMFarpageEditor> m_editor;
    QPointer<QMFarpageOptions> m_options;
};
