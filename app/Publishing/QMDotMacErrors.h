#pragma once
// The texts shown for the online disk's error types.

#include <QString>

class QMDotMacErrors {
public:
    // 100 to 103 have texts of their own; any other code "Unknown error: <code>".
    static QString dotMacErrorString(int code);
};
