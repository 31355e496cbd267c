#pragma once
// A document binding over plain values, for the theme panels without a document.

#include "QMTheme.h"
#include "QMThemeDocumentBinding.h"

#include <QColorDialog>
#include <QObject>
#include <map>
#include <memory>

namespace themetest {

class FakeBinding : public QMThemeDocumentBinding {
public:
    QMTheme *theme = nullptr;
    qint64 mode = 0;
    std::map<qint64, QSet<QString>> flags;
    std::map<qint64, QVariantMap> colours;
    QString styleName;
    QObject document;
    int drawerToggles = 0;
    std::unique_ptr<QColorDialog> colourPanel;
    QWidget *accessory = nullptr;

    QMTheme *currentTheme() const override { return theme; }
    qint64 styleVariationsMode() const override { return theme ? mode : -1; }
    void setStyleVariationsMode(qint64 m) override { mode = m; }
    std::optional<QSet<QString>> variationsFlags(qint64 m) override
    {
        if (!theme || (m != 0 && m != 1))
            return std::nullopt;
        if (!flags.count(m))
            flags[m] = theme->styleVariationEnabledPaths().value_or(QSet<QString>());
        return flags[m];
    }
    void setVariationsFlags(qint64 m, const QSet<QString> &f) override { flags[m] = f; }
    std::optional<QVariantMap> colourVariations(qint64 m) override
    {
        if (!theme || (m != 0 && m != 1))
            return std::nullopt;
        return colours[m];
    }
    void setColourVariations(qint64 m, const QVariantMap &c) override { colours[m] = c; }
    QString mostRecentlySelectedStyleName() const override { return styleName; }
    void setMostRecentlySelectedStyleName(const QString &name) override { styleName = name; }
    QVariant noticeObject() const override { return QVariant::fromValue(const_cast<QObject *>(&document)); }
    QWidget *sheetParent() const override { return nullptr; }
    bool busy() const override { return false; }
    QColorDialog *orderFrontColorPanel(QWidget *a) override
    {
        if (!colourPanel)
            colourPanel = std::make_unique<QColorDialog>();
        accessory = a;
        return colourPanel.get();
    }
    void toggleThemesDrawer() override { ++drawerToggles; }
};

}  // namespace themetest
