/*
 * Turns page plug-in records into the texts and pictures of an icon-mode list. The wrapper works
 * out its answers from the held record at each call, and the model maps item roles to those calls.
 * Replacing the rows goes through a model reset.
 */
#include "QMImageBrowserPluginWrapper.h"

#include "Platform/Bundle.h"

namespace {

QString themesText(const QString &key)
{
    return platform::Bundle::main().localizedString(key, {}, QStringLiteral("Themes"));
}

}  // namespace

QString QMImageBrowserPluginWrapper::imageUID() const
{
    return m_plugin.path().value_or(QString());
}

// A failed load is kept as well: the static is set once, so a null image stays for the rest of the
// run.
QImage QMImageBrowserPluginWrapper::defaultPluginIcon()
{
    // Stored as PNG under the old name's stem.
    static const QImage icon(platform::Bundle::main().pathForResource(QStringLiteral("qm4_plugin"), QStringLiteral("png"),
                                                                      QStringLiteral("Images")));
    return icon;
}

QImage QMImageBrowserPluginWrapper::imageRepresentation() const
{
    if (const QMPluginClass *factory = m_plugin.factory()) {
        const QImage icon = factory->pluginIcon();
        // Logical pixels count here, so a 128 x 128 pixel icon with a device pixel ratio of 2
        // measures 64 x 64 and is passed over.
        const QSizeF size = icon.deviceIndependentSize();
        if (!icon.isNull() && size.width() >= 128 && size.height() >= 128)
            return icon;
    }
    return defaultPluginIcon();
}

QString QMImageBrowserPluginWrapper::imageTitle() const
{
    return m_plugin.name().value_or(QString());
}

QString QMImageBrowserPluginWrapper::imageSubtitle() const
{
    return QStringLiteral("%1 %2").arg(themesText(QStringLiteral("Version")), m_plugin.version().value_or(QString()));
}

QString QMImageBrowserPluginWrapper::pluginName() const
{
    const QMPluginClass *factory = m_plugin.factory();
    return factory ? factory->pluginName().value_or(QString()) : QString();
}

QString QMImageBrowserPluginWrapper::pluginAuthor() const
{
    const QMPluginClass *factory = m_plugin.factory();
    return factory ? factory->pluginAuthor().value_or(QString()) : QString();
}

void QMImageBrowserItemModel::setItems(const QList<QMImageBrowserPluginWrapper> &items)
{
    // The reset makes attached views drop their indexes and ask again; without it they would go on
    // using the old row count.
    beginResetModel();
    m_items = items;
    endResetModel();
}

int QMImageBrowserItemModel::rowCount(const QModelIndex &parent) const
{
    // A flat list must answer 0 below a valid parent, or its rows would seem to have children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant QMImageBrowserItemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const QMImageBrowserPluginWrapper &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return item.imageTitle();
    case Qt::DecorationRole:
        return item.imageRepresentation();
    case kSubtitleRole:
        return item.imageSubtitle();
    default:
        return {};
    }
}
