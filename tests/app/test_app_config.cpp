// The settings file: its layout byte for byte, the round trip of every saved member, the
// tolerant loading of damaged or foreign files, and the atomic owner-only write; and the
// settings' texts printed as texts when a comparison fails.
#include "AppTestHome.h"
#include "QtTextPrinting.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "engine/log/Log.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ztvo_test;

namespace
{

// The exact text a default AppConfig writes when it is destroyed, compared byte for byte in the
// first test. Some keys, such as panoWidth, panoHeight, resIndex and resAutoCheck, appear in both
// StichParam and SendStream, so the group a key sits in decides which member it fills.
const char* const kDefaultFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<Zentravo-360Video Version="1.0">
    <StichParam>
        <isZTVOCheck>0</isZTVOCheck>
        <paramFilePath></paramFilePath>
        <Pt_filePath></Pt_filePath>
        <resAutoCheck>1</resAutoCheck>
        <resIndex>1</resIndex>
        <panoWidth>2048</panoWidth>
        <panoHeight>1024</panoHeight>
        <mergIndex>1</mergIndex>
        <isCuda>1</isCuda>
    </StichParam>
    <LensParam>
        <LensType>1</LensType>
        <LensFov>180</LensFov>
    </LensParam>
    <SendStream>
        <resIndex>0</resIndex>
        <resAutoCheck>1</resAutoCheck>
        <codecRateAutoCheck>0</codecRateAutoCheck>
        <panoWidth>2048</panoWidth>
        <panoHeight>1024</panoHeight>
        <CodecQualify>1</CodecQualify>
        <mcodecRate>2048</mcodecRate>
        <mcodecFormat>1</mcodecFormat>
        <isSendData>1</isSendData>
        <strAddress>rtsp://127.0.0.1:554/test.sdp</strAddress>
    </SendStream>
    <SaveLocal>
        <Qualify>1</Qualify>
        <CodecFormat>1</CodecFormat>
        <CodecRate>8196</CodecRate>
        <SaveFilePath></SaveFilePath>
    </SaveLocal>
</Zentravo-360Video>
)";

// The settings file sits directly in the test home's program folder; the first test checks that
// AppConfig::configFilePath names this same path.
std::string configPath(const TestHome& home)
{
    return home.programFolder() + "Zentravo.conf";
}

// Every saved member of a record, as one comparable text.
std::string savedMembers(const AppConfig& c)
{
    std::ostringstream s;
    s << c.isZTVOCheck << '|' << c.paramFilePath.toStdString() << '|' << c.Pt_filePath.toStdString() << '|'
      << c.stitchResAutoCheck << '|' << c.stitchResIndex << '|' << c.stitchPanoWidth << '|' << c.stitchPanoHeight
      << '|' << c.mergIndex << '|' << c.isCuda << '|' << c.LensType << '|' << c.LensFov << '|' << c.sendResIndex
      << '|' << c.sendResAutoCheck << '|' << c.codecRateAutoCheck << '|' << c.sendPanoWidth << '|'
      << c.sendPanoHeight << '|' << c.CodecQualify << '|' << c.mcodecRate << '|' << c.mcodecFormat << '|'
      << c.isSendData << '|' << c.strAddress.toStdString() << '|' << c.Qualify << '|' << c.CodecFormat << '|'
      << c.CodecRate << '|' << c.SaveFilePath.toStdString();
    return s.str();
}

// Shared by every test in this file, so each use clears it first; it holds one entry per call of
// the log callback.
std::vector<std::string> capturedLog;
int captureLog(const char* format, va_list args)
{
    char buf[1024];
    // Messages longer than the buffer are cut to 1023 characters; the tests only look at how a
    // message starts.
    std::vsnprintf(buf, sizeof(buf), format, args);
    capturedLog.push_back(buf);
    return 0;
}

} // namespace

// The constructor loads and destruction saves, so the closing brace of the inner scope writes the
// file that the test then reads back.
TEST(AppConfig, FirstRunUsesDefaultsAndItsExitWritesTheWholeFile)
{
    TestHome home;
    ASSERT_TRUE(makeFolder(programFolder()));
    EXPECT_EQ(QString::fromStdString(configPath(home)), AppConfig::configFilePath());
    {
        AppConfig config;
        // With no file yet, loading fails and the defaults stay.
        EXPECT_FALSE(config.loadConfig()); // no file yet
        EXPECT_EQ(2048, config.stitchedWidth);
        EXPECT_EQ(1024, config.stitchedHeight);
        EXPECT_EQ(0, config.livePanoType);
        EXPECT_EQ(0, config.diskPanoType);
    }
    EXPECT_EQ(kDefaultFile, readFile(configPath(home)));

    // The written file must have only owner read and write, 0600, whatever the process umask would
    // otherwise allow.
    struct stat st{};
    ASSERT_EQ(0, stat(configPath(home).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u) << "the file holds the stream URL";
}

TEST(AppConfig, EverySavedMemberSurvivesSaveAndLoadAndUnsavedOnesStartFresh)
{
    TestHome home;
    ASSERT_TRUE(makeFolder(programFolder()));
    std::string expected;
    {
        // Every saved member gets a value other than its default. The first path holds a non-ASCII
        // letter and the XML specials <, & and ", which must survive escaping on save and
        // unescaping on load.
        AppConfig c;
        c.isZTVOCheck = true;
        c.paramFilePath = QString::fromUtf8("/home/ü ser/rig <1> & \"2\".ztvo");
        c.Pt_filePath = "/data/rig.pts";
        c.stitchResAutoCheck = false;
        c.stitchResIndex = 3;
        c.stitchPanoWidth = 4096;
        c.stitchPanoHeight = 2048;
        c.mergIndex = 0;
        c.isCuda = false;
        c.LensType = 0;
        c.LensFov = 185.5f;
        c.sendResIndex = 2;
        c.sendResAutoCheck = false;
        c.codecRateAutoCheck = true;
        c.sendPanoWidth = 1440;
        c.sendPanoHeight = 720;
        c.CodecQualify = 2;
        c.mcodecRate = 4000;
        c.mcodecFormat = 0;
        c.isSendData = false;
        c.strAddress = "rtmp://127.0.0.1:1935/live/key?x=1&y=2";
        c.Qualify = 0;
        c.CodecFormat = 2;
        c.SaveFilePath = "/tmp/rec";
        // not saved: the next run starts from the defaults
        c.stitchedWidth = 4096;
        c.stitchedHeight = 2048;
        c.livePanoType = 2;
        c.diskPanoType = 3;
        expected = savedMembers(c);
    }
    // LensFov must be written as 185.5, not rounded. CodecRate is never set here, so its default
    // 8196 has to survive the round trip.
    const std::string file = readFile(configPath(home));
    EXPECT_NE(std::string::npos, file.find("<LensFov>185.5</LensFov>"));
    EXPECT_NE(std::string::npos, file.find("<CodecRate>8196</CodecRate>"));

    AppConfig loaded;
    EXPECT_TRUE(loaded.loadConfig());
    EXPECT_EQ(expected, savedMembers(loaded));
    EXPECT_EQ(8196, loaded.CodecRate);
    EXPECT_EQ(2048, loaded.stitchedWidth);
    EXPECT_EQ(1024, loaded.stitchedHeight);
    EXPECT_EQ(0, loaded.livePanoType);
    EXPECT_EQ(0, loaded.diskPanoType);
}

// For cases whose file does not load, the expected values are the defaults: mergIndex 1,
// sendPanoWidth 2048, CodecRate 8196, LensFov 180, isCuda true. The malformed case is the
// exception, because it keeps what was read before the fault.
TEST(AppConfig, LoadingToleratesForeignAndDamagedFiles)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool loads;
        // members checked after loading
        int mergIndex;
        int sendPanoWidth;
        int CodecRate;
        float LensFov;
        bool isCuda;
    };
    // Each case's text starts with the same XML declaration the saved file uses.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const Case cases[] = {
        {"version 2.0 is ignored whole",
         head + "<Zentravo-360Video Version=\"2.0\"><StichParam><mergIndex>0</mergIndex></StichParam></Zentravo-360Video>",
         false, 1, 2048, 8196, 180.f, true},
        {"missing version is ignored whole",
         head + "<Zentravo-360Video><StichParam><mergIndex>0</mergIndex></StichParam></Zentravo-360Video>", false, 1,
         2048, 8196, 180.f, true},
        {"another root is ignored whole",
         head + "<Settings Version=\"1.0\"><StichParam><mergIndex>0</mergIndex></StichParam></Settings>", false, 1,
         2048, 8196, 180.f, true},
        {"unknown keys are skipped, later keys and groups still read",
         head + "<Zentravo-360Video Version=\"1.0\"><StichParam><future><mergIndex>7</mergIndex></future>"
                "<mergIndex>0</mergIndex></StichParam><SaveLocal><CodecRate>5000</CodecRate></SaveLocal>"
                "</Zentravo-360Video>",
         true, 0, 2048, 5000, 180.f, true},
        {"unknown groups are skipped whole",
         head + "<Zentravo-360Video Version=\"1.0\"><Other><mergIndex>5</mergIndex><panoWidth>9</panoWidth></Other>"
                "<SendStream><panoWidth>1280</panoWidth></SendStream></Zentravo-360Video>",
         true, 1, 1280, 8196, 180.f, true},
        {"texts that are not numbers read as 0",
         head + "<Zentravo-360Video Version=\"1.0\"><LensParam><LensFov>wide</LensFov></LensParam>"
                "<StichParam><isCuda>yes</isCuda><mergIndex>x</mergIndex></StichParam></Zentravo-360Video>",
         true, 0, 2048, 8196, 0.f, false},
        {"any order, a repeated group's later values win",
         head + "<Zentravo-360Video Version=\"1.0\"><SaveLocal><CodecRate>100</CodecRate></SaveLocal>"
                "<StichParam><isCuda>2</isCuda></StichParam><SaveLocal><CodecRate>200</CodecRate></SaveLocal>"
                "</Zentravo-360Video>",
         true, 1, 2048, 200, 180.f, true},
        {"malformed XML keeps what was read before the fault",
         head + "<Zentravo-360Video Version=\"1.0\"><StichParam><mergIndex>0</mergIndex></StichParam>"
                "<SendStream><panoWidth>640</panoWidth><oops></SendStream><SaveLocal><CodecRate>1</CodecRate>",
         false, 0, 640, 8196, 180.f, true},
        {"an empty file", "", false, 1, 2048, 8196, 180.f, true},
    };
    // Each case gets its own TestHome, so no file carries over from the case before.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestHome home;
        ASSERT_TRUE(makeFolder(programFolder()));
        writeFile(configPath(home), c.text);
        // The constructor has already read the file, and loadConfig reads it once more, so the
        // values checked are those left after both reads.
        AppConfig config; // loads in its constructor
        EXPECT_EQ(c.loads, config.loadConfig());
        EXPECT_EQ(c.mergIndex, config.mergIndex);
        EXPECT_EQ(c.sendPanoWidth, config.sendPanoWidth);
        EXPECT_EQ(c.CodecRate, config.CodecRate);
        EXPECT_FLOAT_EQ(c.LensFov, config.LensFov);
        EXPECT_EQ(c.isCuda, config.isCuda);
        // No case sets a StichParam panoWidth. In the unknown-group case, panoWidth 9 under Other
        // and panoWidth 1280 under SendStream must leave this member at 2048, while sendPanoWidth
        // becomes 1280.
        EXPECT_EQ(2048, config.stitchPanoWidth);
    }
}

TEST(AppConfig, FailedWriteIsLoggedAndKeepsTheOldFile)
{
    TestHome home;
    // The previous callback is kept so that it can be put back at the end of the test.
    LogPrintfCallback previous = setLogPrintfCallback(&captureLog);
    capturedLog.clear();
    {
        AppConfig config; // no program folder: nothing can be written
        EXPECT_FALSE(config.saveConfig());
    }
    // Two lines are expected: one from the explicit save and one from the save at destruction,
    // each failing the same way.
    ASSERT_EQ(2u, capturedLog.size()); // the explicit save and the one at destruction
    EXPECT_EQ(0u, capturedLog[0].find("Error in AppConfig::saveConfig, cannot write " + configPath(home)))
        << capturedLog[0];

    // A settings file that cannot be replaced (here a folder in its place) stays as it is.
    ASSERT_TRUE(makeFolder(programFolder()));
    // A folder stands where the settings file would be, so the file cannot be replaced. The file
    // inside it shows whether the old contents survived.
    ASSERT_TRUE(makeFolder(QString::fromStdString(configPath(home))));
    writeFile(configPath(home) + "/keep", "old");
    capturedLog.clear();
    {
        AppConfig config;
        config.mergIndex = 0;
        EXPECT_FALSE(config.saveConfig());
    }
    EXPECT_EQ("old", readFile(configPath(home) + "/keep"));
    EXPECT_FALSE(capturedLog.empty());
    // Later tests log through the callback that was in place before this test.
    setLogPrintfCallback(previous);
}

// A failed comparison of the settings' texts shows the texts, not their bytes.
TEST(QtTextPrinting, TextsPrintAsQuotedUtf8)
{
    // The expected strings rely on the printers in QtTextPrinting.h. A QString prints as quoted
    // UTF-8, and a QStringList prints as a brace list of quoted texts.
    EXPECT_EQ("\"/home/ü ser/rig.ztvo\"", ::testing::PrintToString(QString::fromUtf8("/home/ü ser/rig.ztvo")));
    EXPECT_EQ("{ \"Live\", \"Local Disk\" }", ::testing::PrintToString(QStringList({"Live", "Local Disk"})));
}
