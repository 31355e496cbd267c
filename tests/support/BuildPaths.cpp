/*
 * Builds paths from folders fixed at compile time by macros, without checking that they exist.
 */
#include "BuildPaths.h"

#include "TestPaths.h"

namespace qmtest {

namespace {
QString inside(const QString &folder, const QString &relative)
{
    // An empty path gives the folder itself, with no trailing slash; "a/b" in "/src" gives
    // "/src/a/b".
    return relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative;
}
}  // namespace

QString sourcePath(const QString &relative)
{
    return inside(QStringLiteral(QM_SOURCE_DIR), relative);
}

QString binaryPath(const QString &relative)
{
    return inside(QStringLiteral(QM_BINARY_DIR), relative);
}

QString childProgram(const QString &name)
{
    // The macro must be a string literal, since it is joined to the prefix at compile time.
    return QStringLiteral(QM_CHILD_DIR "/qm-child-") + name;
}

QString pythonProgram()
{
    return QStringLiteral(QM_PYTHON);
}

QString pluginsPath(const QString &relative)
{
    return inside(QStringLiteral(QM_PLUGINS_DIR), relative);
}

QString testBundlePath(const QString &relative)
{
    return inside(QStringLiteral(QM_TEST_BUNDLE_DIR), relative);
}

}  // namespace qmtest
