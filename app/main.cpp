// Program entry: schemes first, then one instance per user, then the launch.

#include "FHHTMLPackage.h"
#include "QMApplication.h"
#include "QMInstance.h"
#include "QMPreviewView.h"

int main(int argc, char **argv)
{
    // Web views learn custom schemes only before the application object exists.
    FHHTMLPackage::registerURLScheme();
    QMPreviewView::registerURLScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QMApplication app(argc, argv);
    QStringList paths;
    for (const QString &argument : app.arguments().mid(1))
        if (!argument.startsWith(QLatin1Char('-')))
            paths.append(argument);
    // A later launch hands its paths to the first and goes, before any temporary folder exists.
    if (QMInstance::handOverToRunningInstance(paths))
        return 0;
    return app.run();
}
