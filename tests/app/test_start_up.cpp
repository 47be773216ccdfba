// Start-up: the GPU check on the gpu layer's simulated devices, the refusal box, what a
// start prepares (folders, log, printers, icon, images), and the program itself started
// on the private X server.
#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/StartUp.h"
#include "avp/AudioVideoGlobal.h"
#include "engine/log/Log.h"
#include "platform/gpu/Device.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QAbstractButton>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace ztvo_test;

namespace
{

struct SimulatedDevices
{
    SimulatedDevices(int count, std::size_t memory) { gpu::setSimulatedDevices(count, memory); }
    ~SimulatedDevices() { gpu::resetSimulatedDevices(); }
};

bool exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Starts the program on the private X server under the home, its standard error into
// stderr.txt there. In a sanitizer build its leak check leaves out what Qt's libraries keep.
bool startProgram(ChildProcess& program, const TestHome& home)
{
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::string savedLsan = lsan ? lsan : "";
    const std::string suppressions = std::string("suppressions=") + ZTVO_SOURCE_DIR + "/tests/support/lsan.supp";
    setenv("LSAN_OPTIONS", (savedLsan.empty() ? suppressions : savedLsan + ":" + suppressions).c_str(), 1);
    const bool started = program.start({ZTVO_APP_EXECUTABLE}, home.path() + "/stderr.txt");
    if (lsan)
        setenv("LSAN_OPTIONS", savedLsan.c_str(), 1);
    else
        unsetenv("LSAN_OPTIONS");
    return started;
}

// True when the program has a window of that title on the X server.
bool programWindowNamed(const std::string& title)
{
    FILE* tree = popen("xwininfo -root -tree 2>/dev/null", "r");
    if (!tree)
        return false;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, tree)) > 0)
        text.append(buffer, n);
    pclose(tree);
    // one line per window: id "title": ("instance" "class") geometry
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.find("\"" + title + "\": (\"ztvo360-live\"") != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

TEST(StartUp, GpuCheckNeedsADeviceAndEnoughMemoryOnEvery)
{
    const struct
    {
        int count;
        std::size_t memory;
        bool passes;
    } cases[] = {
        {1, 912680549, false},
        {1, 912680550, true},
        {1, std::size_t(1) << 30, true},            // 1 GiB
        {1, std::size_t(0.8 * (1 << 30)), false},    // 0.8 GiB
        {0, std::size_t(4) << 30, false},            // no device
        {3, std::size_t(6) << 30, true},
        {1, std::size_t(5) << 32, true},             // beyond 32 bits
    };
    for (const auto& c : cases)
    {
        SimulatedDevices devices(c.count, c.memory);
        EXPECT_EQ(c.passes, checkCudaDevices()) << c.count << " devices of " << c.memory << " bytes";
    }
}

TEST(StartUp, TooLittleGpuMemoryShowsTheRefusalAndPreparesNothing)
{
    TestHome home;
    SimulatedDevices devices(1, 912680549);
    LogPrintfCallback engine = setLogPrintfCallback(&defaultLogPrintf);

    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    whenModalOpens<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->buttons().size();
        saveScreenshot(box, "gpu_refusal");
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    EXPECT_FALSE(startApplication(*qApp));

    EXPECT_EQ("Nvidia Device is not found in your computer or the memory of graphics card  is less than 2G", text);
    EXPECT_EQ("Warning", title);
    EXPECT_EQ(QMessageBox::Warning, icon);
    EXPECT_EQ(1, buttons);
    EXPECT_EQ("ZTVO 360 Video Live Software", QCoreApplication::applicationName());
    EXPECT_FALSE(exists(home.path() + "/Documents")) << "no folder is made";
    EXPECT_EQ(&defaultLogPrintf, setLogPrintfCallback(engine)) << "no printer is installed";
}

TEST(StartUp, AStartMakesTheFoldersOpensTheLogAndInstallsThePrinters)
{
    TestHome home;
    LogPrintfCallback engine = setLogPrintfCallback(&defaultLogPrintf);
    LogPrintfCallback media = avp::setLogPrintfCallback(&defaultLogPrintf);
    avp::FFmpegLogCallback ffmpeg = avp::getFFmpegLogCallback();

    ASSERT_TRUE(startApplication(*qApp));
    EXPECT_TRUE(exists(home.programFolder()));
    EXPECT_TRUE(exists(home.path() + "/.local/share/ZTVO 360 Video Live Software"));
    logPrintf("Info in %s, engine\n", "test");
    avp::logPrintf("Info in %s, media\n", "test");
    av_log(nullptr, AV_LOG_WARNING, "ffmpeg\n");
    EXPECT_EQ("Info in test, engine\nInfo in test, media\nffmpeg\n", readFile(home.programFolder() + "log.log"));

    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(QSize(64, 64), QPixmap(":/images/64.ico").size());
    // The images the pages, wizards and widgets name are compiled in.
    for (const char* name :
         {"about_en.png", "apply.png", "arrow-left.png", "arrow-right.png", "autocalc.png", "back.png", "cancel.png",
          "comParam.png", "cparam_en.png", "fileopen.png", "finish.png", "help_en.png", "inputVideo_en.png",
          "live_en.png", "next.png", "reset.png", "snap.png", "start_Live.png", "start_save.png",
          "stitchBtn_en.png", "videoSrc_en.png", "web.png"})
        EXPECT_FALSE(QPixmap(QString(":/images/") + name).isNull()) << name;

    EXPECT_EQ(QCoreApplication::applicationDirPath() + "/plugins", pluginFolder());

    setLogPrintfCallback(engine);
    avp::setLogPrintfCallback(media);
    avp::setFFmpegLogCallback(ffmpeg);
}

// The program on the private X server: it starts into its window, writes its log, and when
// told to end (as a session does at logout) destroys the window and saves the settings.
TEST(StartUp, TheProgramStartsAndSavesItsSettingsWhenItEnds)
{
    TestHome home;
    ASSERT_TRUE(makeFolder(QString::fromStdString(home.programFolder())));
    // Software encoders, so that no "not supported" box waits for an answer.
    writeFile(home.programFolder() + "Zentravo.conf",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zentravo-360Video Version=\"1.0\">"
              "<SendStream><mcodecFormat>0</mcodecFormat><strAddress>rtmp://127.0.0.1:1935/live/seeded</strAddress>"
              "</SendStream><SaveLocal><CodecFormat>0</CodecFormat></SaveLocal></Zentravo-360Video>\n");
    writeFile(home.programFolder() + "log.log", "line of an earlier run\n");

    ChildProcess program;
    ASSERT_TRUE(startProgram(program, home));
    // The log is truncated once the program has prepared its start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFile(home.programFolder() + "log.log") == "line of an earlier run\n" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE("line of an earlier run\n", readFile(home.programFolder() + "log.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the window comes up
    ASSERT_TRUE(program.running()) << readFile(home.path() + "/stderr.txt");

    EXPECT_TRUE(program.stop(SIGTERM, 20000)) << "ends on its own";
    EXPECT_TRUE(WIFEXITED(program.exitStatus()));
    EXPECT_EQ(0, WEXITSTATUS(program.exitStatus())) << readFile(home.path() + "/stderr.txt");

    const std::string saved = readFile(home.programFolder() + "Zentravo.conf");
    EXPECT_NE(std::string::npos, saved.find("<strAddress>rtmp://127.0.0.1:1935/live/seeded</strAddress>")) << saved;
    EXPECT_NE(std::string::npos, saved.find("<mcodecFormat>0</mcodecFormat>"));
    EXPECT_NE(std::string::npos, saved.find("<CodecRate>8196</CodecRate>")) << "a complete file";
    struct stat st{};
    ASSERT_EQ(0, stat((home.programFolder() + "Zentravo.conf").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

// A first start on a machine without Quick Sync opens its "not supported" box before the
// window; a termination signal then (a logout, kill, Ctrl+C, a closed terminal) ends the
// program all the same, and the settings are saved.
TEST(StartUp, TerminationSignalsEndTheProgramWhileABoxIsOpen)
{
    ASSERT_EQ(0, std::system("xwininfo -version > /dev/null 2>&1")) << "xwininfo (x11-utils) is needed";
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(strsignal(sig));
        TestHome home; // a fresh home: no settings yet
        ChildProcess program;
        ASSERT_TRUE(startProgram(program, home));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!programWindowNamed("Warning") && program.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(programWindowNamed("Warning")) << readFile(home.path() + "/stderr.txt");
        EXPECT_FALSE(exists(home.programFolder() + "Zentravo.conf"));

        EXPECT_TRUE(program.stop(sig, 20000)) << "ends on its own";
        EXPECT_TRUE(WIFEXITED(program.exitStatus()));
        EXPECT_EQ(0, WEXITSTATUS(program.exitStatus())) << readFile(home.path() + "/stderr.txt");
        const std::string saved = readFile(home.programFolder() + "Zentravo.conf");
        EXPECT_NE(std::string::npos, saved.find("<CodecRate>8196</CodecRate>")) << "a complete file: " << saved;
        EXPECT_FALSE(programWindowNamed("Warning"));
    }
}
