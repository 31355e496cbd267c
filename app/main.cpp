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
    // A later launch hands its paths to the first and goes, before any temporary
    // folder or application object exists. Options (the toolkit's take values) are
    // read by the application object: such a launch hands over after it.
    QStringList early;
    bool options = false;
    for (int i = 1; i < argc; ++i) {
        options = options || argv[i][0] == '-';
        early.append(QString::fromLocal8Bit(argv[i]));
    }
    if (!options && QMInstance::handOverBeforeLaunch(early))
        return 0;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QMApplication app(argc, argv);
    QStringList paths;
    for (const QString &argument : app.arguments().mid(1))
        if (!argument.startsWith(QLatin1Char('-')))
            paths.append(argument);
    // Another launch may have taken the name meanwhile.
    if (QMInstance::handOverToRunningInstance(paths))
        return 0;
    return app.run();
}
