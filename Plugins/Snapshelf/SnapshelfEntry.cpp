// The bundle's entry: the host calls it once after loading the library.

#include "QMPhotoPlugin.h"

QM_PLUGIN_BUNDLE_ENTRY(QMPhotoPlugin)
