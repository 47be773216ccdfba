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
        // A signal that came while a box of the start was open ends the program here.
        if (!terminationRequested())
        {
            window.showMaximized();
            result = app.exec();
        }
    } // the window's destruction closes and deletes the task and saves the settings
    return result;
}
