#pragma once
// The platform class a decoded archive value was stored as, for messages and
// type checks: "nil" for none, the archived class of an object, the value class
// of a plain value ("NSString", "NSNumber", ...) and of the kit's own types
// (file reference, attributed string, file wrapper).

#include "Platform/Export.h"
#include <QString>
#include <QVariant>

TESSARINE_EXPORT QString QMStoredClassName(const QVariant &value);
