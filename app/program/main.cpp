#include "app/Orbicast.h"
#include "app/StartUp.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication::addLibraryPath(pluginFolder());
    QApplication app(argc, argv);
    if (!startApplication(app))
        return 1;
    quitOnTerminationSignals();

    int result = 0;
    {
        Orbicast window;
        window.showMaximized();
        result = app.exec();
    } // the window's destruction deletes the task and saves the settings
    return result;
}
