/*
 * Keeps one process-wide table of functions by name, filled and read through two free functions.
 */
#include "Platform/ValueTransformer.h"

#include <QHash>

namespace platform {

namespace {

// Built on first use, so registering works even during static initialization.
QHash<QString, ValueTransformer> &registry()
{
    static QHash<QString, ValueTransformer> transformers;
    return transformers;
}

}  // namespace

void setValueTransformer(const QString &name, ValueTransformer transformer)
{
    registry().insert(name, std::move(transformer));
}

ValueTransformer valueTransformerForName(const QString &name) { return registry().value(name); }

}  // namespace platform
