#pragma once
// Reads a frozen value back from its path, choosing the reader by the path's
// extension; directories without a registered extension are read as sandwiches.

#include "Platform/Export.h"
#include "FHFreezing.h"

#include <QString>
#include <QVariant>
#include <optional>

class TESSARINE_EXPORT FHThawFactory {
public:
    FHThawFactory() = delete;

    // The value stored at `path`, or an invalid QVariant. An unregistered extension
    // on something that is not a directory gives nothing, without an error.
    static QVariant thawFromPath(const QString &path, platform::Error *error = nullptr);

    // The class registered for exactly this extension (case-sensitive).
    static std::optional<FHThawClass> thawClassForExtension(const QString &extension);

    // Registers or replaces; replacing logs a warning naming both classes.
    static void setThawClass(const FHThawClass &thawClass, const QString &extension);

    // What follows the last dot of the last component; empty when there is none.
    static QString pathExtension(const QString &path);
};
