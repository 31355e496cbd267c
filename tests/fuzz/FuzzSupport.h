#pragma once
// What the fuzz targets share: one set-up per process and the guard around one
// input. Each target is a libFuzzer program (tests/fuzz/run builds and runs them).

#include <QString>
#include <functional>

namespace qmfuzz {

// From LLVMFuzzerInitialize: a private home for settings, caches and temporary
// files, an application object, and no log lines (readers warn per input).
void initialize(int *argc, char ***argv);

// An empty folder of the private home, made anew on every call with the same name.
QString emptyFolder(const QString &name);

// Runs one input's work; a clean refusal (platform::Exception) ends it quietly,
// anything else escapes and is a finding.
void read(const std::function<void()> &work);

}  // namespace qmfuzz
