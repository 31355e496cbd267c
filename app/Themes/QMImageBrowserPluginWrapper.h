#pragma once
// The browser item of one page plug-in of the registry, as the add-page sheet and
// the theme browser show it in an icon-mode list: identity, image, title and
// subtitle, and a list model over such items for the item delegate below.
//
// The image is the plug-in class's icon when it is at least 128 x 128, else the
// program's "qm4_plugin.icns" (read once, shared by every item). Main thread.

#include "QMPlugin.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QString>

class QMImageBrowserPluginWrapper {
public:
    QMImageBrowserPluginWrapper() = default;
    explicit QMImageBrowserPluginWrapper(QMPlugin plugin) : m_plugin(std::move(plugin)) {}

    const QMPlugin &plugin() const { return m_plugin; }
    void setPlugin(const QMPlugin &plugin) { m_plugin = plugin; }

    // The plug-in bundle's path.
    QString imageUID() const;
    QImage imageRepresentation() const;
    QString imageTitle() const;
    // The localised "Version", a space and the bundle version.
    QString imageSubtitle() const;

    // The class's pluginName and pluginAuthor ("" without them).
    QString pluginName() const;
    QString pluginAuthor() const;

    // The program's plug-in image ("qm4_plugin.icns").
    static QImage defaultPluginIcon();

private:
    QMPlugin m_plugin;
};

// Rows of items: the title as display text, the image as decoration, the subtitle
// under kSubtitleRole. The list is replaced whole (a filter result).
class QMImageBrowserItemModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kSubtitleRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;
    void setItems(const QList<QMImageBrowserPluginWrapper> &items);
    const QList<QMImageBrowserPluginWrapper> &items() const { return m_items; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<QMImageBrowserPluginWrapper> m_items;
};
