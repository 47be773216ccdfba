// The desktop program's own cost while it stitches, streams and records on the virtual rig:
// the stitching rate of the live task driven without a window (as the headless example
// drives it) beside the same task inside the program's window, which previews the stitched
// panorama and shows the rate and the task log, in one run and with the same settings:
// four virtual cameras at 1280x720 and 30 fps with the microphone, a 2048x1024 panorama,
// a 2048x1024 recording and a 1024x512 live stream to nginx-rtmp on 127.0.0.1 (X264 "fast").
//
//   bench_gui_cost [--seconds N]      N seconds measured per phase (default 20), three rounds
//                                    of a headless phase and a window phase
//
// Without a display the window is drawn by Qt's offscreen platform (the same raster
// painting, no X server).

#include "app/AppConfig.h"
#include "app/DeviceInfoTabelView.h"
#include "app/DeviceSelect.h"
#include "app/Orbicast.h"
#include "app/SendStreaming.h"
#include "app/SourceVideo.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "support/LocalPeers.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/TaskMessage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

using namespace ztvo_test;

namespace
{

const int camWidth = 1280, camHeight = 720, camFps = 30;
const int panoWidth = 2048, panoHeight = 1024;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result
{
    double fps = 0;     // mean of the task's per-second stitching rate
    double cpu = 0;     // processor seconds per wall second of the whole process
};

// Samples the stitching rate once a second for seconds, after a warm-up of 4 s; pump runs
// the events of the window meanwhile (or sleeps without one).
template <typename Pump>
Result measure(PanoramaLiveStreamTask2& task, int seconds, Pump pump)
{
    pump(4000);
    std::string log;
    task.getLog(log);
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    double sum = 0;
    for (int i = 0; i < seconds; i++)
    {
        pump(1000);
        sum += task.getVideoStitchFrameRate();
    }
    Result r;
    r.fps = sum / seconds;
    r.cpu = (cpuSeconds() - cpu0) / (clock.elapsed() / 1000.0);
    return r;
}

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::vector<DeviceRecord> rigCameras()
{
    std::vector<DeviceRecord> cams;
    for (int i = 0; i < 4; ++i)
        cams.push_back({1, avp::virtualCameraName, "", std::to_string(i)});
    return cams;
}

Result headless(const std::string& url, const std::string& dir, int seconds)
{
    PanoramaLiveStreamTask2 task;
    const DeviceRecord mic{0, avp::virtualMicrophoneName, "", "0"};
    if (!task.openAudioVideoSources(rigCameras(), camWidth, camHeight, camFps, true, mic, 48000) ||
        !task.beginVideoStitch(avp::getVirtualRigParamFile("virtual_rig_1280x720.ztvo"), panoWidth, panoHeight,
            false) ||
        !task.beginSaveToDisk(dir, 0, panoWidth, panoHeight, 8196000, "h264", "fast", 128000, 300) ||
        !task.openLiveStream(url, 0, panoWidth / 2, panoHeight / 2, 2048000, "h264", "fast", 96000))
    {
        std::string error;
        task.getLastSyncErrorMessage(error);
        std::fprintf(stderr, "headless start failed: %s\n", error.c_str());
        std::exit(1);
    }
    Result r = measure(task, seconds, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    task.closeAll();
    return r;
}

// Answers the device wizard as a user does: the four virtual cameras, 1280x720 at 30 fps,
// the microphone.
void answerWizardWhenItOpens()
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* wizard = qobject_cast<DeviceSelect*>(QApplication::activeModalWidget());
        if (!wizard)
            return;
        timer->stop();
        timer->deleteLater();
        wizard->next();
        wizard->videoModeCombo->setCurrentIndex(wizard->videoModeCombo->findText("(1280x720)@ 30.0000FPS"));
        wizard->audioCombo->setCurrentIndex(wizard->audioCombo->findText(avp::virtualMicrophoneName));
        wizard->accept();
    });
    timer->start(50);
}

int boxes = 0;

// A box the program opens (an output that failed) is printed and closed, so the run goes on.
void closeBoxesWhenTheyOpen()
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        {
            std::printf("box: %s\n", box->text().toLocal8Bit().constData());
            boxes++;
            box->done(QMessageBox::Ok);
        }
    });
    timer->start(100);
}

Result windowed(int seconds)
{
    Orbicast window;
    window.resize(1600, 1000);
    window.show();
    answerWizardWhenItOpens();
    window.sourcePage->inputVideoData();
    if (window.sourcePage->viewers.size() != 4)
    {
        std::fprintf(stderr, "the program did not open the cameras\n");
        std::exit(1);
    }
    runEvents(1000);
    window.sourcePage->completeParaStepSlot();
    SendStreaming* live = window.livePage;
    live->pSendStreaming->click();
    live->pStopStreaming->click();
    if (!live->pSendStreaming->isChecked() || !live->pStopStreaming->isChecked())
    {
        std::fprintf(stderr, "the program did not start both outputs\n");
        std::exit(1);
    }
    Result r = measure(window.liveTask, seconds, runEvents);
    window.liveTask.closeAll();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 20;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // A home of its own, so that the program's settings are this run's.
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file(".config").c_str(), 1);
    NginxRtmpServer server;
    if (!server.start(home.file("nginx")))
    {
        std::fprintf(stderr, "nginx-rtmp did not start\n");
        return 1;
    }
    const std::string recordings = home.file("recordings");
    std::filesystem::create_directories(recordings);
    std::filesystem::create_directories(home.file("Documents/Orbicast"));
    std::ofstream(home.file("Documents/Orbicast/Zentravo.conf"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zentravo-360Video Version=\"1.0\">"
           "<StichParam><isZTVOCheck>1</isZTVOCheck><paramFilePath>"
        << avp::getVirtualRigParamFile("virtual_rig_1280x720.ztvo")
        << "</paramFilePath><resIndex>1</resIndex><panoWidth>2048</panoWidth><panoHeight>1024</panoHeight>"
           "<mergIndex>0</mergIndex></StichParam>"
           "<SendStream><resIndex>1</resIndex><mcodecFormat>0</mcodecFormat><CodecQualify>0</CodecQualify>"
           "<mcodecRate>2048</mcodecRate><strAddress>"
        << server.url("gui") << "</strAddress></SendStream><SaveLocal><Qualify>0</Qualify><CodecFormat>0"
        << "</CodecFormat><CodecRate>8196</CodecRate><SaveFilePath>" << recordings
        << "</SaveFilePath></SaveLocal></Zentravo-360Video>\n";

    QApplication app(argc, argv);
    setMessageLanguage(false);
    closeBoxesWhenTheyOpen();
    std::printf("%d s per phase, cameras 4 x %dx%d at %d fps, panorama %dx%d, recording %dx%d, live %dx%d\n",
        seconds, camWidth, camHeight, camFps, panoWidth, panoHeight, panoWidth, panoHeight, panoWidth / 2,
        panoHeight / 2);
    // Alternating phases, so that a change of the machine's load shows in both columns.
    const int rounds = 3;
    Result sumHeadless, sumWindow;
    for (int round = 0; round < rounds; round++)
    {
        const Result a = headless(server.url("headless" + std::to_string(round)), recordings, seconds);
        std::printf("round %d headless task     %6.2f stitched frames/s, %5.2f cores\n", round, a.fps, a.cpu);
        const Result b = windowed(seconds);
        std::printf("round %d program's window  %6.2f stitched frames/s, %5.2f cores\n", round, b.fps, b.cpu);
        std::fflush(stdout);
        sumHeadless.fps += a.fps / rounds;
        sumHeadless.cpu += a.cpu / rounds;
        sumWindow.fps += b.fps / rounds;
        sumWindow.cpu += b.cpu / rounds;
    }
    std::printf("mean: headless %.2f frames/s (%.2f cores), window %.2f frames/s (%.2f cores): %.1f %% of the "
                "headless rate\n",
        sumHeadless.fps, sumHeadless.cpu, sumWindow.fps, sumWindow.cpu,
        sumHeadless.fps > 0 ? 100 * sumWindow.fps / sumHeadless.fps : 0);
    if (boxes)
        std::printf("%d box(es) opened during the run (see above); the server's log:\n%s\n", boxes,
            server.log().c_str());
    return 0;
}
