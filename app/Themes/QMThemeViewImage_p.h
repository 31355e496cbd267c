#pragma once
// What tests and benchmarks of the preview worker need and users do not.

#include <QtGlobal>

namespace qmthemeviewimage {

// While held, the worker takes nothing from the queue, so a queue can be built and
// swept before any of it renders.
void holdImageThread(bool held);

// Bitmaps the worker has made since the process started (stored or not).
qint64 renderedCount();

}  // namespace qmthemeviewimage
