#pragma once
// Where the sources, the build and the tools the tests use are. Only BuildPaths.cpp
// knows these folders, which differ between clones, so every other test file
// compiles the same in any clone and the compiler cache shares it.

#include <QString>

namespace qmtest {

// `relative`, a path inside the source tree, made absolute.
QString sourcePath(const QString &relative);
// `relative`, a path inside the build tree, made absolute.
QString binaryPath(const QString &relative);
// The child program qm-child-<name> (tests/children).
QString childProgram(const QString &name);
// The Python 3 the build found.
QString pythonProgram();
// The built plug-in bundles' folder, or `relative` inside it.
QString pluginsPath(const QString &relative = {});
// The built test bundles' folder, or `relative` inside it.
QString testBundlePath(const QString &relative = {});

}  // namespace qmtest
