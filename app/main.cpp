// Program entry: start the application, register its defaults and run.

#include "FHHTMLPackage.h"
#include "QMApplication.h"
#include "QMPreviewView.h"

int main(int argc, char **argv)
{
    // Web views learn custom schemes only before the application object exists.
    FHHTMLPackage::registerURLScheme();
    QMPreviewView::registerURLScheme();
    QMApplication app(argc, argv);
    return app.run();
}
