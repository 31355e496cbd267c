#pragma once
// The user's preferred language code.

#include "Platform/Export.h"
#include <QString>

class TESSARINE_EXPORT QMLocale {
public:
    // The first entry of "AppleLanguages" in the global defaults domain, or "en"
    // when that list is missing or empty.
    static QString currentLanguageCode();
};
