#pragma once

#include "app/AppConfig.h"
#include "task/PanoramaLiveStreamTask2.h"

#include <QWidget>

#include <string>

class QCloseEvent;
class QFrame;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class SendStreaming;
class SourceVideo;

// The program's window: a navigation bar ("Source Video", "Live") beside the source page and
// the live and recording page. Owns the settings record and the live task for the whole run:
// the task is destroyed first, then the settings are saved. Polls the task for failures of
// its threads once a second, stops what failed and tells the user; asks before closing.
class Orbicast : public QWidget
{
    Q_OBJECT

public:
    explicit Orbicast(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Orbicast() override;

    AppConfig* config() { return &settings; }
    PanoramaLiveStreamTask2* task() { return &liveTask; }

    AppConfig settings;
    QStackedWidget* pageStack = nullptr;
    SourceVideo* sourcePage = nullptr;
    SendStreaming* livePage = nullptr;
    QFrame* navigationBar = nullptr;
    QVBoxLayout* navigationLayout = nullptr;
    QToolButton* sourceVideoBtn = nullptr;
    QToolButton* liveBtn = nullptr;
    QTimer* errorTimer = nullptr;
    std::string errorText;
    PanoramaLiveStreamTask2 liveTask;

public slots:
    void pageIndexChanged(int index);
    void playVideo(bool checked = false);
    void SendStreamingBtn(bool checked = false);
    void paraConfigComplete();
    void acceptSending(bool on);
    void asyncErrorMessageSlot();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createPages();
    void createNavigationBar();
    void connectSignals();
};
