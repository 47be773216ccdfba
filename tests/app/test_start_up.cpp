// Start-up: the GPU check on the gpu layer's simulated devices, the refusal box, what a
// start prepares (folders, log, printers, icon, images), and the program itself started
// on the private X server.
#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/StartUp.h"
#include "avp/AudioVideoGlobal.h"
#include "engine/params/Log.h"
#include "platform/gpu/Device.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QAbstractButton>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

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

    // In a sanitizer build the program's leak check leaves out what Qt's libraries keep.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::string savedLsan = lsan ? lsan : "";
    const std::string suppressions = std::string("suppressions=") + ZTVO_SOURCE_DIR + "/tests/app/lsan.supp";
    setenv("LSAN_OPTIONS", (savedLsan.empty() ? suppressions : savedLsan + ":" + suppressions).c_str(), 1);
    ChildProcess program;
    const bool started = program.start({ZTVO_APP_EXECUTABLE}, home.path() + "/stderr.txt");
    if (lsan)
        setenv("LSAN_OPTIONS", savedLsan.c_str(), 1);
    else
        unsetenv("LSAN_OPTIONS");
    ASSERT_TRUE(started);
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
