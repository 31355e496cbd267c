// Program entry: start the application, register its defaults and run.

#include "QMApplication.h"

int main(int argc, char **argv)
{
    QMApplication app(argc, argv);
    return app.run();
}
