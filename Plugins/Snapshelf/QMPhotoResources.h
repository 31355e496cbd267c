#pragma once
// The album's bundle resources: localized texts and images, read from the
// plug-in bundle once it is set (when the bundle loads). Without a bundle a
// text is its key and an image is null. Any thread.

#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>

namespace platform {
class Bundle;
}

namespace QMPhotoResources {

void setBundle(std::shared_ptr<const platform::Bundle> bundle);
std::shared_ptr<const platform::Bundle> bundle();

QString localizedString(const QString &key, const QString &table = QStringLiteral("Localizable"));
// The image resource "<name>.png"; null when the bundle has none.
QImage image(const QString &name);

// `format` with each "%@" replaced by the next argument, in one pass.
QString fill(const QString &format, const QStringList &arguments);

}  // namespace QMPhotoResources
