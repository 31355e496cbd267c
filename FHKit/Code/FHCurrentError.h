#pragma once
// The calling thread's current error, for callers that cannot take an error
// out-parameter. Each thread has its own; none is set until the thread sets one.

#include "Platform/Export.h"
#include "Platform/Error.h"

// Stores the error for the calling thread; none removes it.
TESSARINE_EXPORT void FHErrorSetError(const platform::MaybeError &error);
TESSARINE_EXPORT platform::MaybeError FHErrorCurrentError();
TESSARINE_EXPORT void FHErrorClearError();
