#pragma once
// What Tessarine offers plug-ins and the program. The library is built with hidden
// visibility: only what is marked TESSARINE_EXPORT is part of its interface.
// Internals shared between files live in private headers (*_p.h) and stay hidden.

#define TESSARINE_EXPORT __attribute__((visibility("default")))
// For a nested class of an exported class whose definition lives in a private
// header: nested classes otherwise take the visibility of the class around them.
#define TESSARINE_NO_EXPORT __attribute__((visibility("hidden")))
