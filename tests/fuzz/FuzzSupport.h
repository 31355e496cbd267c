#pragma once
// What the fuzz targets share. This library is each target's libFuzzer entry: it
// sets the process up once (a private home for settings, caches and temporary
// files, an application object, no log lines, as readers warn per input) and hands
// every input to the target's readInput(). A clean refusal (platform::Exception)
// ends an input quietly; anything else escapes and is a finding.
// tests/fuzz/run builds and runs the targets.

#include <QByteArray>
#include <QString>

namespace qmfuzz {

// Defined by each target: reads one input as its reader does.
void readInput(const QByteArray &bytes);

// An empty folder of the private home, made anew on every call with the same name.
QString emptyFolder(const QString &name);

}  // namespace qmfuzz
