#include "app/Orbicast.h"

#include "app/AppConfig.h"
#include "task/PanoramaLiveStreamTask2.h"

#include <QCoreApplication>

Orbicast::Orbicast(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), appConfig(new AppConfig), liveTask(new PanoramaLiveStreamTask2)
{
    setWindowTitle(QCoreApplication::applicationName());
    setStyleSheet("QMainWindow{background-color:rgb(50,50,50);}");
    resize(1280, 800);
}

Orbicast::~Orbicast()
{
    delete liveTask;
    liveTask = nullptr;
    appConfig.reset(); // saves the settings file
}
