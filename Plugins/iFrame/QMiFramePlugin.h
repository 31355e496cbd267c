#pragma once
// The iFrame page: a page whose body is one inline frame showing an outside
// address, with a width in pixels or percent, a height and an optional border.
//
// The settings live in a locked model (the texts as typed); the editor changes it
// on the main thread and exports read a copy. Every update re-derives the model
// (a percent width above 100 becomes "100") and announces a change.

#include "QMBundlePlugin.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWebEngineView;
class QMiFramePlugin;

struct QMiFrameModel {
    QString url;
    QString width = QStringLiteral("100");
    QString height = QStringLiteral("500");
    bool border = false;
    qint64 widthMode = 1;  // index of the width unit: 0 pixels, 1 percent
    bool operator==(const QMiFrameModel &) const = default;
};

class QMiFrameEditor : public QWidget {
    Q_OBJECT
public:
    explicit QMiFrameEditor(QMiFramePlugin &plugin, QWidget *parent = nullptr);
    QLineEdit *urlField() const { return m_url; }
    QLineEdit *widthField() const { return m_width; }
    QLineEdit *heightField() const { return m_height; }
    QComboBox *widthUnitPopUp() const { return m_unit; }
    QCheckBox *borderSwitch() const { return m_border; }
    // Shows the model's values.
    void refresh();
    // Loads the address into the preview, made on first use.
    void updateWebView();

private:
    // The controls' values into the plug-in.
    void apply();

    QMiFramePlugin &m_plugin;
    QLineEdit *m_url = nullptr;
    QLineEdit *m_width = nullptr;
    QLineEdit *m_height = nullptr;
    QComboBox *m_unit = nullptr;
    QCheckBox *m_border = nullptr;
    QWebEngineView *m_preview = nullptr;
    bool m_refreshing = false;
};

class QMiFramePlugin : public QMBundlePlugin<QMiFramePlugin> {
    Q_OBJECT
public:
    static inline const QString kVavaruvoType = QStringLiteral("Quillmere iFrame Data");
    static inline const QString kIconName = QStringLiteral("iFrame_Large");

    QMiFramePlugin();
    // Old archives: one array [address, width, height, "1"/"0", unit title]; older
    // ones lack the unit (the first unit is taken). Fewer than four entries keep the
    // defaults.
    explicit QMiFramePlugin(platform::KeyedUnarchiver &coder);
    ~QMiFramePlugin() override;

    // The width unit titles in pop-up order; the one at kPercentIndex means percent.
    static QStringList widthUnitTitles();
    static constexpr qint64 kPercentIndex = 1;

    QMiFrameModel model() const { return m_model.snapshot(); }
    // The five texts the stored forms write: address, width, height, "1"/"0", unit title.
    QStringList entries() const;
    // Applies the editor's values, re-derives the model and announces a change.
    void updateWithModel(const QMiFrameModel &model);
    // The editor's settings button: the host shows the page settings.
    void showSettings() { broadcastPluginSettingsRequest(); }

    // Sandwich: all five keys or none of them are applied.
    void readVavaruvoFilling(const QVariantMap &dictionary, const FHVavaruvoFileMap &files);
    bool writeVavaruvoFilling(QVariantMap &dictionary, FHVavaruvoFileMap &files) const;

    QWidget *userInteractionAndEditingView() override;
    // All settings are in the editor, so the host shows no options pane.
    QVariant contentHTML(const QVariantMap &params) override;
    bool cancelExport() override { return true; }
    std::optional<quint64> normaliseImages() override { return 0; }
    bool answersNormaliseImages() const override { return true; }

    void encodeWithCoder(platform::KeyedArchiver &coder) const override;

private:
    QMPluginModel<QMiFrameModel> m_model;
    QPointer<QMiFrameEditor> m_editor;
};
