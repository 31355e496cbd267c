// The library's one entry: registers the contact form page class.
#include "QMMailwellPlugin.h"

QM_PLUGIN_BUNDLE_ENTRY(QMMailwellPlugin)
