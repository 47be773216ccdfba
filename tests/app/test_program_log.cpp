// The program log: one line per message through the engine's and the media library's hooks
// and FFmpeg's log callback, on the file and standard error, whole under concurrent writers.
#include "AppTestHome.h"
#include "QtTextPrinting.h"
#include "app/ProgramLog.h"
#include "avp/AudioVideoGlobal.h"
#include "engine/log/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace ztvo_test;

namespace
{

// Installs the printers as main does, restoring the previous ones afterwards.
struct InstalledPrinters
{
    // Each setter hands back the callback it replaces; those are kept so the destructor can put
    // them back. The engine and the media library share one printer, logFilePrintf.
    InstalledPrinters()
    {
        engine = setLogPrintfCallback(&logFilePrintf);
        ffmpeg = avp::setFFmpegLogCallback(&ffmpegLogCallback);
        media = avp::setLogPrintfCallback(&logFilePrintf);
    }
    // Restores all three hooks, so later tests run with whatever printers were installed before
    // this object.
    ~InstalledPrinters()
    {
        setLogPrintfCallback(engine);
        avp::setFFmpegLogCallback(ffmpeg);
        avp::setLogPrintfCallback(media);
    }
    LogPrintfCallback engine, media;
    avp::FFmpegLogCallback ffmpeg;
};

// Sends standard error into a file while it lives.
struct CapturedStderr
{
    // Flushing first sends text already buffered to the real standard error. The dup keeps that
    // descriptor, dup2 points descriptor 2 at the truncated file, and the file's own descriptor is
    // closed because descriptor 2 now holds it.
    explicit CapturedStderr(const std::string& path) : path(path)
    {
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~CapturedStderr() { restore(); }
    // Restores before reading so that everything written has been flushed into the file. After
    // this, later output goes to the real standard error again and is not captured.
    std::string text()
    {
        restore();
        return readFile(path);
    }
    void restore()
    {
        // The guard makes restore callable twice: once from text() and again from the destructor,
        // without reusing a closed descriptor.
        if (saved >= 0)
        {
            // Both the C++ stream and the C stream are flushed, so neither keeps buffered bytes
            // meant for the file.
            std::clog.flush();
            std::fflush(stderr);
            dup2(saved, STDERR_FILENO);
            close(saved);
            saved = -1;
        }
    }
    std::string path;
    int saved = -1;
};

// Calls av_vlog the way FFmpeg's own code calls av_log, so each message reaches the callback that
// InstalledPrinters set through avp::setFFmpegLogCallback.
void ffmpegLog(void* context, int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    av_vlog(context, level, fmt, args);
    va_end(args);
}

} // namespace

TEST(ProgramLog, EveryMessageIsOneLineInTheFileAtOnceAndOnStandardError)
{
    TempDir dir;
    writeFile(dir.file("log.log"), "line of an earlier run\n");
    InstalledPrinters printers;
    CapturedStderr err(dir.file("stderr.txt"));
    EXPECT_EQ(dir.file("log.log"), initLog(dir.path(), "log.log"));
    EXPECT_EQ("", readFile(dir.file("log.log"))) << "every start truncates the file";

    logPrintf("Error in %s, one newline\n", "CudaPanoramaRender2::render");
    avp::logPrintf("Info in %s, two newlines\n\n", "AudioVideoReader3::open");
    logPrintf("no newline %d", 42);
    // An empty message still gives a line. Traced: the one-newline message stays as is, the
    // two-newline one keeps its blank line, "no newline 42" gets a newline added, and the empty
    // message becomes a bare newline, making five lines.
    avp::logPrintf("%s", "");
    const std::string expected = "Error in CudaPanoramaRender2::render, one newline\n"
                                 "Info in AudioVideoReader3::open, two newlines\n"
                                 "\n"
                                 "no newline 42\n"
                                 "\n";
    // Read while the log is open: every record is flushed as it is written.
    EXPECT_EQ(expected, readFile(dir.file("log.log")));
    EXPECT_EQ(expected, err.text());
}

TEST(ProgramLog, FFmpegLinesCarryTheComponentAndJoinPartialMessages)
{
    TempDir dir;
    InstalledPrinters printers;
    CapturedStderr err(dir.file("stderr.txt"));
    initLog(dir.path(), "log.log");

    AVCodecContext* codec = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG4));
    ASSERT_NE(nullptr, codec);
    // Traced: "first part, " waits for its end. The verbose, debug and trace levels are dropped.
    // "second part 2\n" then completes the line, prefixed with the codec context's name, mpeg4. A
    // null context gives no prefix.
    ffmpegLog(codec, AV_LOG_INFO, "first part, ");
    ffmpegLog(codec, AV_LOG_VERBOSE, "verbose: dropped\n");
    ffmpegLog(codec, AV_LOG_INFO, "second part %d\n", 2);
    ffmpegLog(codec, AV_LOG_DEBUG, "debug: dropped\n");
    ffmpegLog(codec, AV_LOG_ERROR, "an error\n");
    ffmpegLog(nullptr, AV_LOG_WARNING, "no context\n");
    ffmpegLog(codec, AV_LOG_PANIC, "a line ");
    // The PANIC text "a line " is held apart while this engine line is written whole. It then ends
    // as "[mpeg4] a line ended". "never ended" is never written.
    logPrintf("engine line between\n"); // the FFmpeg line stays pending
    ffmpegLog(codec, AV_LOG_TRACE, "trace: dropped\n");
    ffmpegLog(codec, AV_LOG_INFO, "ended\n");
    ffmpegLog(codec, AV_LOG_INFO, "never ended");
    avcodec_free_context(&codec);

    EXPECT_EQ("[mpeg4] first part, second part 2\n"
              "[mpeg4] an error\n"
              "no context\n"
              "engine line between\n"
              "[mpeg4] a line ended\n",
              readFile(dir.file("log.log")));
    // Pending FFmpeg text outlives both initLog and InstalledPrinters, so it must be ended here.
    ffmpegLog(nullptr, AV_LOG_INFO, "\n"); // ends the pending line for the tests after this one
}

TEST(ProgramLog, LongMessagesAreCutAtTheBuffer)
{
    TempDir dir;
    InstalledPrinters printers;
    CapturedStderr err(dir.file("stderr.txt"));
    initLog(dir.path(), "log.log");

    // 16383 characters plus the added newline fill the line exactly. The 20000-character messages
    // are cut to 16383. Expected size: 3 × 16384 + 6 = 49158 bytes.
    const std::string whole(16383, 'a');
    const std::string longer(20000, 'b');
    logPrintf("%s", whole.c_str());
    avp::logPrintf("%s\n", longer.c_str());
    // An FFmpeg line longer than the buffer is written as far as it fits, and the next
    // message starts a fresh line.
    ffmpegLog(nullptr, AV_LOG_INFO, "%s", longer.c_str());
    ffmpegLog(nullptr, AV_LOG_INFO, "after\n");
    const std::string expected =
        whole + "\n" + std::string(16383, 'b') + "\n" + std::string(16383, 'b') + "\nafter\n";
    const std::string written = readFile(dir.file("log.log"));
    EXPECT_EQ(expected.size(), written.size());
    // On a mismatch, prints each line's length instead of about 49 kB of text.
    EXPECT_TRUE(expected == written) << "lines of " << [&] {
        std::string sizes;
        std::istringstream in(written);
        for (std::string l; std::getline(in, l);)
            sizes += std::to_string(l.size()) + " ";
        return sizes;
    }();
}

TEST(ProgramLog, PathOfTheLogFile)
{
    TempDir dir;
    InstalledPrinters printers;
    CapturedStderr err(dir.file("stderr.txt"));
    // A folder with or without a trailing slash or backslash is joined with a single separator,
    // and the backslash is kept as written.
    const struct
    {
        std::string folder, name, path;
    } cases[] = {
        {dir.path(), "a.log", dir.path() + "/a.log"},
        {dir.path() + "/", "b.log", dir.path() + "/b.log"},
        {dir.path() + "\\", "c.log", dir.path() + "\\c.log"},
    };
    // Each initLog moves the log: later records go only to the new file, and the earlier file
    // keeps what it had.
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.path, initLog(c.folder, c.name));
        logPrintf("to %s\n", c.name.c_str());
        EXPECT_EQ("to " + c.name + "\n", readFile(c.path)) << "a later start moves the log";
    }
    EXPECT_EQ("to a.log\n", readFile(dir.file("a.log")));

    // An empty name is the local time; an empty folder is the working folder.
    const std::string stamped = initLog(dir.path(), "");
    // The stamp is year-month-day-hour-minute-second.
    EXPECT_TRUE(std::regex_match(stamped, std::regex(dir.path() + "/\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.log")))
        << stamped;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    // A relative name resolves in dir while it is the working folder. The old folder is restored
    // before reading.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    EXPECT_EQ("here.log", initLog("", "here.log"));
    logPrintf("here\n");
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_EQ("here\n", readFile(dir.file("here.log")));

    // A file that cannot be opened drops its records; standard error still gets them.
    initLog(dir.file("missing/folder"), "log.log");
    logPrintf("only on standard error\n");
    EXPECT_NE(std::string::npos, err.text().find("only on standard error\n"));
}

TEST(ProgramLog, ConcurrentWritersThroughAllHooksGiveWholeLines)
{
    TempDir dir;
    InstalledPrinters printers;
    CapturedStderr err(dir.file("stderr.txt"));
    initLog(dir.path(), "log.log");

    // Six threads write 400 lines each, 2400 in all: ids 0 and 3 through the engine, 1 and 4
    // through the media library, 2 and 5 through FFmpeg, each with its own codec context. Ids stay
    // single digits, matching \d in the regex. Any interleaving inside a line breaks the match.
    const int perThread = 400;
    auto writer = [&](int id) {
        AVCodecContext* codec = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG4));
        for (int i = 0; i < perThread; ++i)
        {
            switch (id % 3)
            {
            case 0: logPrintf("engine %d %d %s\n", id, i, std::string(100, 'e').c_str()); break;
            case 1: avp::logPrintf("media %d %d %s\n", id, i, std::string(100, 'm').c_str()); break;
            default: ffmpegLog(codec, AV_LOG_INFO, "ffmpeg %d %d %s\n", id, i, std::string(100, 'f').c_str());
            }
        }
        avcodec_free_context(&codec);
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 6; ++id)
        threads.emplace_back(writer, id);
    for (auto& t : threads)
        t.join();

    std::istringstream lines(readFile(dir.file("log.log")));
    const std::regex whole("(engine \\d \\d+ e{100})|(media \\d \\d+ m{100})|(\\[mpeg4\\] ffmpeg \\d \\d+ f{100})");
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
    {
        ++count;
        // ASSERT stops at the first broken line, so the output shows only that one.
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
    EXPECT_EQ(6 * perThread, count);
}
