/*
 * Keeps one optional error per thread; reading returns a copy and leaves it set.
 */
#include "FHCurrentError.h"

namespace {
thread_local platform::MaybeError currentError;
}

void FHErrorSetError(const platform::MaybeError &error)
{
    currentError = error;
}

platform::MaybeError FHErrorCurrentError()
{
    return currentError;
}

void FHErrorClearError()
{
    currentError.reset();
}
