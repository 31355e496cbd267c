#pragma once
// Values that are written to a file (or directory) and read back by the thaw
// factory, which picks the reader by the path's extension.
//
// A value travels as a QVariant: plain values as their Qt types (numbers, QString,
// QByteArray, QDateTime, QImage, QVariantList, QVariantMap) and objects of the kit
// (sandwiches, paged objects, HTML packages, ...) as an FHFreezingPtr.

#include "Platform/Export.h"
#include "Platform/Error.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class TESSARINE_EXPORT FHFreezing {
public:
    virtual ~FHFreezing() = default;

    // Writes the value to exactly `path`. On failure answers false and, where the
    // value kind reports errors, fills `error` (which may be null).
    virtual bool freezeToPath(const QString &path, bool atomically, platform::Error *error) = 0;
    // The extension the file should bear so that the thaw factory reads it back.
    virtual QString frozenPathExtension() const = 0;
    // The class name used in log lines and descriptions.
    virtual QString className() const = 0;
};

using FHFreezingPtr = std::shared_ptr<FHFreezing>;
Q_DECLARE_METATYPE(FHFreezingPtr)

// A reader registered with the thaw factory: reads a value written by a freeze.
// No value (an invalid QVariant) means failure; `error` may be null.
struct TESSARINE_EXPORT FHThawClass {
    QString name;
    std::function<QVariant(const QString &path, platform::Error *error)> thawFromPath;
    QStringList freezeThawDefaultSupportedPathExtensions;
};

// Wraps a kit object for travel as a value, and unwraps it again.
template <class T>
QVariant FHFreezingValue(const std::shared_ptr<T> &object)
{
    return object ? QVariant::fromValue(FHFreezingPtr(object)) : QVariant();
}

template <class T>
std::shared_ptr<T> FHFreezingObject(const QVariant &value)
{
    if (!value.canConvert<FHFreezingPtr>() || value.metaType() != QMetaType::fromType<FHFreezingPtr>())
        return nullptr;
    return std::dynamic_pointer_cast<T>(value.value<FHFreezingPtr>());
}
