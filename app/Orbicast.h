#pragma once

#include <QMainWindow>

#include <memory>

class AppConfig;
class PanoramaLiveStreamTask2;

// The main window. Owns the settings record and the live task for the whole run: the
// settings are loaded when the window is built and saved when it is destroyed, after the
// task is gone.
class Orbicast : public QMainWindow
{
    Q_OBJECT

public:
    explicit Orbicast(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Orbicast() override;

    AppConfig* config() const { return appConfig.get(); }
    PanoramaLiveStreamTask2* task() const { return liveTask; }

private:
    std::unique_ptr<AppConfig> appConfig;
    PanoramaLiveStreamTask2* liveTask = nullptr;
};
