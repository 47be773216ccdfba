// The main window as a new user meets it, on the virtual rig with the real task: a live start
// that the server refuses, the tabs that cannot be chosen while outputs run, the drop reports
// of a busy minute, and Help on a desktop without a program for the guide.
#ifndef QTEST_QPA_MOUSE_HANDLING
#define QTEST_QPA_MOUSE_HANDLING
#endif

#include "WindowTestUtil.h"
#include "WizardTestUtil.h"
#include "app/AppConfig.h"
#include "app/Orbicast.h"
#include "app/SendStreaming.h"
#include "app/SourceVideo.h"
#include "app/StartUp.h"
#include "app/UserGuide.h"
#include "support/EngineLog.h"
#include "support/LocalPeers.h"
#include "task/TaskMessage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ztvo_test;
namespace fs = std::filesystem;

namespace
{

// A port of 127.0.0.1 on which nothing listens: bound, then freed.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    ::close(fd);
    return bound ? ntohs(a.sin_port) : 0;
}

// The widget as drawn, the mouse away from every button and tab.
QImage look(QWidget* widget, const QRect& part = QRect())
{
    QWidget* window = widget->window();
    QTest::mouseMove(window, window->rect().bottomRight() - QPoint(5, 5));
    QTest::qWait(50);
    return widget->grab(part.isNull() ? widget->rect() : part).toImage();
}

// The tab of page as drawn.
QImage tabLook(QTabWidget* tabs, QWidget* page)
{
    return look(tabs->tabBar(), tabs->tabBar()->tabRect(tabs->indexOf(page)));
}

// Pixels of a picture that are (nearly) white: the text and icons of what can be chosen.
int whitePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
        {
            const QRgb p = image.pixel(x, y);
            count += std::min({qRed(p), qGreen(p), qBlue(p)}) >= 200;
        }
    return count;
}

// Burns the CPU on a few threads while alive, as other programs on a busy machine do.
class Load
{
public:
    explicit Load(int threads)
    {
        for (int i = 0; i < threads; i++)
            workers.emplace_back([this] {
                volatile unsigned long long x = 1;
                while (!stop)
                    x = x * 6364136223846793005ULL + 1;
            });
    }
    ~Load()
    {
        stop = true;
        for (std::thread& t : workers)
            t.join();
    }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
};

struct DropLine
{
    double seconds; // on the recorder's clock, when the line reached the box
    QString text;
};

// The drop report lines of the log box, each stamped when first seen: when the box says its
// text changed (the window adds the task's log as soon as the task writes it), or when the
// test looks, whichever comes first, so that the stamps keep the task's spacing.
class DropLineRecorder
{
public:
    // The box signals a change before an appended line shows in its text: the line is looked
    // for once the append has returned.
    explicit DropLineRecorder(QTextBrowser* log) : log(log)
    {
        clock.start();
        connection = QObject::connect(log, &QTextBrowser::textChanged, &context,
            [this] { QTimer::singleShot(0, &context, [this] { collect(); }); });
    }
    ~DropLineRecorder() { QObject::disconnect(connection); }

    QElapsedTimer clock;
    std::vector<DropLine> lines;

    void collect()
    {
        const QString head = QString::fromStdString(getTaskMessage(MsgFramesDropped));
        size_t count = 0;
        for (const QString& line : log->toPlainText().split('\n'))
        {
            if (line.startsWith(head) && ++count > lines.size())
                lines.push_back({clock.elapsed() / 1000.0, line});
        }
    }

private:
    QTextBrowser* log;
    QObject context; // ends the looks still queued with the recorder
    QMetaObject::Connection connection;
};

// Video frames of a file, as read by the prober.
int probedVideoFrames(const std::string& path)
{
    for (const ProbedStream& s : probeStreams(path))
        if (s.count("codec_type") && s.at("codec_type") == "video" && s.count("nb_read_frames"))
            return std::atoi(s.at("nb_read_frames").c_str());
    return -1;
}

// Frames a drop line reports for one output ("live 3"), -1 when it names none.
int reported(const QString& line, const QString& output)
{
    const QRegularExpressionMatch m = QRegularExpression("\\b" + output + " ([0-9]+)").match(line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Every number a drop line reports, summed.
long long reportedTotal(const QString& line)
{
    long long total = 0;
    QRegularExpressionMatchIterator it = QRegularExpression("\\b([0-9]+)\\b").globalMatch(line.mid(line.indexOf(':')));
    while (it.hasNext())
        total += it.next().captured(1).toLongLong();
    return total;
}

class LiveWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setMessageLanguage(false);
        recordingFolder = work.file("recordings");
        fs::create_directories(recordingFolder);
        seedSettings(recordingFolder);
        window = std::make_unique<Orbicast>();
        window->resize(1600, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        activate(window.get());
    }

    void TearDown() override
    {
        // Destroyed without the exit question: the task closes and the settings are saved.
        catcher.reset();
        window.reset();
    }

    // Cameras of the virtual rig opened through the wizard, stitching at 1024 x 512 with
    // the rig's parameter file; the live page shows.
    void startStitching()
    {
        SourceVideo* source = window->sourcePage;
        whenModalOpens<DeviceSelect>(answerDeviceWizard);
        click(source->openDevicesBtn);
        ASSERT_EQ(source->viewers.size(), 4);
        click(source->nextStepBtn);
        pickFile(source->pUsParmeterLine,
                 QString::fromStdString(avp::getVirtualRigParamFile("virtual_rig_1280x720.ztvo")));
        click(source->pResolutionCheckBox);
        typeInto(source->pPanoHeightLineEdit, "512");
        QTest::keyClick(source->pPanoHeightLineEdit, Qt::Key_Return);
        click(source->pCompleteBtn);
        ASSERT_EQ(window->pageStack->currentIndex(), 1);
        SendStreaming* live = window->livePage;
        ASSERT_TRUE(waitFor([&] { return showsPicture(live->stitchedView); }));
        activate(window.get());
        showTab(live->tabWidget, live->diskTab);
        chooseEntry(live->pResolutionCombox1, 1);
        ASSERT_EQ(live->pPanoWidthLineEdit1->text(), "512");
        showTab(live->tabWidget, live->liveTab);
    }

    // Types the live address and leaves the field.
    void setAddress(const QString& url)
    {
        SendStreaming* live = window->livePage;
        typeInto(live->pSendStreamingLineEdit, url);
        QTest::mouseClick(live->pCodecLineEdit, Qt::LeftButton);
        ASSERT_EQ(window->settings.strAddress, url);
    }

    // Streams to a local server and records; both buttons then run. beforeClicks runs just
    // before the first output starts.
    void startBothOutputs(const std::function<void()>& beforeClicks = {})
    {
        server = std::make_unique<NginxRtmpServer>();
        ASSERT_TRUE(server->start(work.file("nginx")));
        ASSERT_NO_FATAL_FAILURE(setAddress(QString::fromStdString(server->url("window"))));
        catcher = std::make_unique<WarningCatcher>();
        SendStreaming* live = window->livePage;
        if (beforeClicks)
            beforeClicks();
        click(live->pSendStreaming);
        click(live->pStopStreaming);
        ASSERT_TRUE(live->pSendStreaming->isChecked() && live->pStopStreaming->isChecked());
        ASSERT_TRUE(catcher->take().isEmpty());
    }

    RigGuard rig;
    TestHome home;
    TempDir work;
    std::string recordingFolder;
    std::unique_ptr<Orbicast> window;
    std::unique_ptr<WarningCatcher> catcher;
    std::unique_ptr<NginxRtmpServer> server;
};

} // namespace

// No server on the port: the box keeps the task's message and adds the writer's reason, the
// key masked; the button already shows that nothing runs.
TEST_F(LiveWindow, RefusedStartTellsWhyAndTheButtonShowsItsState)
{
    ASSERT_NO_FATAL_FAILURE(startStitching());
    SendStreaming* live = window->livePage;
    const int port = freePort();
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(setAddress(QString("rtmp://127.0.0.1:%1/live/SECRETKEY").arg(port)));

    QString title, text, buttonText;
    bool buttonChecked = true, seen = false;
    whenModalOpens<QMessageBox>([&](QMessageBox* box) {
        seen = true;
        title = box->windowTitle();
        text = box->text();
        buttonText = live->pSendStreaming->text();
        buttonChecked = live->pSendStreaming->isChecked();
        QTest::qWait(100);
        saveScreenshot(box, "live_refused_start_box");
        click(box->button(QMessageBox::Ok));
    });
    click(live->pSendStreaming);
    ASSERT_TRUE(seen);
    EXPECT_EQ(title.toStdString(), "");
    EXPECT_EQ(text.toStdString(),
              getTaskMessage(MsgLiveLaunchFailed) + "\nrtmp://127.0.0.1:" + std::to_string(port) +
                  "/live/****: Connection refused");
    EXPECT_FALSE(text.contains("SECRETKEY"));
    EXPECT_FALSE(buttonChecked) << "while the box is up";
    EXPECT_EQ(buttonText.toStdString(), "Send Stream") << "while the box is up";
    EXPECT_FALSE(live->pSendStreaming->isChecked());
    EXPECT_TRUE(live->startFailed);
    EXPECT_TRUE(window->sourceVideoBtn->isEnabled());
    EXPECT_TRUE(live->tabWidget->isTabEnabled(live->tabWidget->indexOf(live->liveTab)));
}

// Streaming to a real server and recording: the tabs and the page button that cannot be
// chosen while the outputs run are drawn so, and look usable again once the outputs stop.
TEST_F(LiveWindow, TabsOfRunningOutputsLookDisabled)
{
    ASSERT_NO_FATAL_FAILURE(startStitching());
    SendStreaming* live = window->livePage;
    QTabWidget* tabs = live->tabWidget;
    const QImage imageTabUsable = tabLook(tabs, live->imageTab);
    const QImage diskTabUsable = tabLook(tabs, live->diskTab);
    const QImage sourceButtonUsable = look(window->sourceVideoBtn);
    ASSERT_NO_FATAL_FAILURE(startBothOutputs());
    ASSERT_FALSE(tabs->isTabEnabled(tabs->indexOf(live->imageTab)));
    ASSERT_FALSE(tabs->isTabEnabled(tabs->indexOf(live->diskTab)));
    // What can be chosen has white text and icons, what cannot a dim one.
    EXPECT_GT(whitePixels(imageTabUsable), 20);
    EXPECT_GT(whitePixels(diskTabUsable), 20);
    EXPECT_EQ(whitePixels(tabLook(tabs, live->imageTab)), 0) << "a tab that cannot be chosen looks it";
    EXPECT_EQ(whitePixels(tabLook(tabs, live->diskTab)), 0) << "a tab that cannot be chosen looks it";
    ASSERT_FALSE(window->sourceVideoBtn->isEnabled());
    EXPECT_GT(whitePixels(sourceButtonUsable), 20);
    EXPECT_EQ(whitePixels(look(window->sourceVideoBtn)), 0) << "a page that cannot be chosen looks it";
    QTest::qWait(2000);
    saveScreenshot(window.get(), "live_page_running");
    saveScreenshot(tabs->tabBar(), "live_page_locked_tabs");

    click(live->pSendStreaming);
    click(live->pStopStreaming);
    EXPECT_TRUE(tabs->isTabEnabled(tabs->indexOf(live->imageTab)));
    EXPECT_GT(whitePixels(tabLook(tabs, live->imageTab)), 20) << "usable again, it looks it";
    EXPECT_GT(whitePixels(look(window->sourceVideoBtn)), 20) << "usable again, it looks it";
    EXPECT_TRUE(catcher->take().isEmpty());
}

// Streaming and recording for a busy minute: the log box gets a drop line only when frames
// were dropped, at most one every 10 seconds, and none at the outputs' start for frames
// older than the outputs; once the outputs stop, its lines hold all that the outputs lost, and
// the recording has no hole they do not count.
TEST_F(LiveWindow, BusyMinuteWithBothOutputs)
{
    ASSERT_NO_FATAL_FAILURE(startStitching());
    SendStreaming* live = window->livePage;
    DropLineRecorder recorder(live->textBrowser);
    // Stitching runs a while with no output: the outputs' queues overflow unread, by up to
    // 15 frames a second less the 8 they hold.
    QTest::qWait(8000);
    size_t earlier = 0; // lines of stitching alone, not looked at
    ASSERT_NO_FATAL_FAILURE(startBothOutputs([&] {
        recorder.collect();
        recorder.clock.restart();
        earlier = recorder.lines.size();
    }));
    const std::vector<DropLine>& lines = recorder.lines;

    // The first seconds of the outputs. A slow machine may lose frames there, but never more
    // than were stitched since the outputs started: at most 30 a second (the sources space
    // frames at least 33 ms apart) beside what the camera and stitching queues held (52
    // sets) and a few on their way. Frames the outputs' queues lost before their start
    // would show as a burst of up to 112 within the first second.
    const auto waitUntil = [&](qint64 ms) {
        while (recorder.clock.elapsed() < ms)
        {
            QTest::qWait(50);
            recorder.collect();
        }
    };
    waitUntil(6000);
    for (size_t i = earlier; i < lines.size(); i++)
    {
        const DropLine& l = lines[i];
        if (l.seconds >= 6)
            break;
        const double possible = 30 * l.seconds + 60;
        EXPECT_LE(reported(l.text, "live"), possible) << l.seconds << " s: " << l.text.toStdString();
        EXPECT_LE(reported(l.text, "recording"), possible) << l.seconds << " s: " << l.text.toStdString();
    }
    {
        Load load(1); // one core more in use, not enough to starve programs run beside the test
        waitUntil(36000);
        saveScreenshot(window.get(), "live_page_busy_minute");
        waitUntil(66000);
    }
    std::printf("%zu drop lines in the busy minute\n", lines.size() - earlier);
    for (size_t i = earlier; i < lines.size(); i++)
    {
        SCOPED_TRACE(lines[i].text.toStdString());
        EXPECT_GT(reportedTotal(lines[i].text), 0) << "a line only when frames were dropped";
        EXPECT_GE(reported(lines[i].text, "live"), 0) << "names the live stream";
        EXPECT_GE(reported(lines[i].text, "recording"), 0) << "names the recording";
        if (i > earlier)
        {
            EXPECT_GE(lines[i].seconds - lines[i - 1].seconds, 9.5)
                << "at most one line every 10 seconds; the one before, at " << lines[i - 1].seconds
                << " s: " << lines[i - 1].text.toStdString() << "; this one at " << lines[i].seconds << " s";
        }
    }
    EXPECT_TRUE(catcher->take().isEmpty());
    EXPECT_TRUE(live->pSendStreaming->isChecked() && live->pStopStreaming->isChecked());

    // The stops write what was lost since the last line at once; the box shows it at its next
    // look, a second later at most.
    click(live->pSendStreaming);
    click(live->pStopStreaming);
    waitUntil(recorder.clock.elapsed() + 2500);
    std::vector<std::pair<std::string, long long>> counts;
    window->task()->getDroppedFrameCounts(counts);
    long long liveLost = 0, recordingLost = 0, upstreamLost = 0, soundLost = 0;
    for (size_t i = earlier; i < lines.size(); i++)
    {
        const DropLine& l = lines[i];
        liveLost += reported(l.text, "live");
        recordingLost += reported(l.text, "recording");
        soundLost += reported(l.text, "sound");
        // the recording's pictures are camera 0's: the other cameras' losses make no hole
        upstreamLost += reported(l.text, "cameras") + reported(l.text, "stitching");
    }
    for (const auto& c : counts)
    {
        if (c.first == "live")
        {
            EXPECT_EQ(liveLost, c.second) << "the live stream's losses are all in the lines";
        }
        else if (c.first == "recording")
        {
            EXPECT_EQ(recordingLost, c.second) << "the recording's losses are all in the lines";
        }
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(recordingFolder))
        files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    const long long holes = videoHoles(files[0], 15);
    std::printf("recording: %lld frames missing; lines: live %lld, recording %lld, upstream %lld\n", holes, liveLost,
        recordingLost, upstreamLost);
    EXPECT_LE(holes, recordingLost + upstreamLost) << "every hole of the recording is in the lines";
    const long long soundHoles = audioHoles(files[0]);
    std::printf("recording: %lld audio frames missing; lines: sound %lld\n", soundHoles, soundLost);
    EXPECT_LE(soundHoles, soundLost) << "every hole of the recording's sound is in the lines";
}


// Help on a desktop with no program that opens the guide: a warning that names the file.
TEST_F(LiveWindow, HelpWithoutALauncherNamesTheGuide)
{
    const QString guide = userGuidePath();
    ASSERT_FALSE(guide.isEmpty());
    TempDir emptyBin;
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    const char* browser = std::getenv("BROWSER");
    const std::string savedBrowser = browser ? browser : "";
    setenv("PATH", emptyBin.path().c_str(), 1);
    unsetenv("BROWSER");
    catcher = std::make_unique<WarningCatcher>();
    click(window->sourcePage->helpBtn);
    const bool shown = waitFor([&] { return !catcher->boxes.empty(); });
    setenv("PATH", savedPath.c_str(), 1);
    if (browser)
        setenv("BROWSER", savedBrowser.c_str(), 1);
    ASSERT_TRUE(shown) << "nothing visible happened";
    ASSERT_EQ(catcher->boxes.size(), 1u);
    EXPECT_EQ(catcher->boxes[0].title, "Warning");
    EXPECT_EQ(catcher->boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(catcher->boxes[0].text.contains(guide)) << catcher->boxes[0].text.toStdString();
}

// The server drops while both outputs run: the live tab can be chosen again, and whichever
// tab shows selected, the page below is that tab's own, not the recording fields that
// cannot be changed.
TEST_F(LiveWindow, AfterTheServerDropsThePageShownIsTheSelectedTabs)
{
    ASSERT_NO_FATAL_FAILURE(startStitching());
    ASSERT_NO_FATAL_FAILURE(startBothOutputs());
    SendStreaming* live = window->livePage;
    QTabWidget* tabs = live->tabWidget;
    // Killed once the stream's pictures flow, so that the next send finds it gone.
    ASSERT_TRUE(waitFor([&] { return fs::exists(server->recording("window")) &&
                                     fs::file_size(server->recording("window")) > 4096; },
        120000));
    ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return !catcher->boxes.empty(); }));
    EXPECT_EQ(catcher->take().value(0).toStdString(), getTaskMessage(MsgLiveSendFailed));
    ASSERT_FALSE(live->pSendStreaming->isChecked());
    ASSERT_TRUE(live->pStopStreaming->isChecked());
    QTest::qWait(200);
    saveScreenshot(window.get(), "live_page_after_server_drop");

    const int selected = tabs->tabBar()->currentIndex();
    ASSERT_GE(selected, 0) << "a tab shows selected";
    EXPECT_TRUE(tabs->isTabEnabled(selected));
    QWidget* shown = nullptr;
    for (QWidget* page : {live->liveTab, live->diskTab, live->imageTab})
        if (page->isVisible())
            shown = page;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(tabs->indexOf(shown), selected)
        << "selected: " << tabs->tabText(selected).toStdString() << ", shown: "
        << tabs->tabText(tabs->indexOf(shown)).toStdString();
    EXPECT_EQ(tabs->currentWidget(), tabs->widget(selected));
    EXPECT_TRUE(shown->isEnabled()) << "the fields shown can be changed";

    // The recording goes on; stopping it leaves every tab usable.
    click(live->pStopStreaming);
    EXPECT_TRUE(tabs->isTabEnabled(tabs->indexOf(live->diskTab)));
    EXPECT_EQ(tabs->currentWidget(), tabs->widget(tabs->tabBar()->currentIndex()));
    EXPECT_TRUE(catcher->take().isEmpty());
}

// A termination signal (a logout, kill, Ctrl+C) while a box that the running window opened
// waits for an answer, here the exit question with both outputs running: the box closes by
// itself, the application's loops end, and the window's end closes the task as every exit
// does: its threads end, the server loses its publisher, the recording is finished and
// plays; the settings are saved.
TEST_F(LiveWindow, TerminationSignalWhileABoxOfTheRunningWindowIsOpen)
{
    ASSERT_NO_FATAL_FAILURE(startStitching());
    ASSERT_NO_FATAL_FAILURE(startBothOutputs());
    QTest::qWait(2500); // frames in the file and at the server
    quitOnTerminationSignals();
    QString asked;
    whenModalOpens<QMessageBox>([&](QMessageBox* box) {
        asked = box->text();
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    });
    // The program's own loop, as main runs it; a guard ends it should the signal not.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        QCoreApplication::exit(1);
    });
    guard.start(30000);
    const int result = QCoreApplication::exec();
    guard.stop();
    EXPECT_EQ(asked, "Are you sure exit ?");
    EXPECT_FALSE(guardFired) << "the signal ended the program's loop";
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box closed by itself";

    // main lets the window go, and with it the task.
    EngineLog log;
    catcher.reset();
    window.reset();
    const std::string text = log.text();
    for (const char* thread : {"procVideo", "streamSend", "fileSave"})
    {
        const QRegularExpression ended(QString("Thread PanoramaLiveStreamTask2::Impl::%1 \\[[ 0-9a-f]+\\] end\n").arg(thread));
        EXPECT_TRUE(ended.match(QString::fromStdString(text)).hasMatch()) << thread << " ended:\n" << text;
    }
    EXPECT_TRUE(server->waitForPublisherGone("window"));
    std::vector<std::string> recordings;
    for (const auto& e : fs::directory_iterator(recordingFolder))
        recordings.push_back(e.path().string());
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_GT(probedVideoFrames(recordings[0]), 0);
    EXPECT_EQ(decodeErrors(recordings[0]), "");
    const std::string saved = readFile(programFolderPath() + "Zentravo.conf");
    EXPECT_NE(saved.find("<CodecRate>800</CodecRate>"), std::string::npos) << saved;
}
