#pragma once
// Named value transformers, as interface bindings look them up: a function from a
// property-list value to another, registered once at launch. Main thread.

#include "Platform/Export.h"
#include <QString>
#include <QVariant>
#include <functional>

namespace platform {

using ValueTransformer = std::function<QVariant(const QVariant &)>;

// Replaces any transformer of that name.
TESSARINE_EXPORT void setValueTransformer(const QString &name, ValueTransformer transformer);
// The transformer registered under `name`; empty when there is none.
TESSARINE_EXPORT ValueTransformer valueTransformerForName(const QString &name);

}  // namespace platform
