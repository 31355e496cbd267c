// The bundle's entry: the host calls it once after loading the library.

#include "QMReelshelfPlugin.h"

QM_PLUGIN_BUNDLE_ENTRY(QMReelshelfPlugin)
