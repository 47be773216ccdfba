/*
 * Checks the pure rules behind the live outputs, with no stitching involved. They cover which
 * output sizes each projection accepts, the size of the cube lookup maps and faces, how encoder
 * presets and folder names are normalised, and how recording file names avoid existing files. Each
 * test calls the rule functions directly and compares their results with fixed expectations.
 */
#include "task/LiveOutputRules.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// OpenCV's thread pool synchronises in ways the thread sanitizer cannot see; the image work
// of these tests runs on the calling thread so that only the task's own threads are checked.
static const int serialImageWork = (cv::setNumThreads(0), 0);

TEST(LiveOutputRules, SizeRuleByProjection)
{
    struct Case
    {
        int panoType, width, height;
        bool ok;
        // The projection the check reports it applied. In these cases a type outside 1 to 3, such
        // as 9 or -1, is reported as 0 and held to the rule of type 0.
        int accepted;
    } cases[] = {
        {1, 3072, 512, true, 1},   {1, 3072, 513, false, 1}, {2, 1536, 1024, true, 2},
        {2, 1536, 1000, false, 2}, {3, 2560, 1536, true, 3}, {3, 2560, 1500, false, 3},
        {0, 2048, 1024, true, 0},  {9, 2048, 1024, true, 0}, {9, 2048, 1000, false, 0},
        {-1, 1024, 512, true, 0},
        // sizes of zero or below are refused for every projection
        {0, 0, 0, false, 0},       {1, 0, 0, false, 1},      {2, 0, 0, false, 2},
        {3, 0, 0, false, 3},       {0, -4, -2, false, 0},
    };
    for (const Case& c : cases)
    {
        // Starting from -7, a value that no case expects, shows that the check writes its answer
        // even when it refuses the size.
        int accepted = -7;
        EXPECT_EQ(checkOutputSize(c.panoType, c.width, c.height, accepted), c.ok)
            << c.panoType << " " << c.width << "x" << c.height;
        EXPECT_EQ(accepted, c.accepted) << c.panoType;
    }
}

TEST(LiveOutputRules, CubeMapsHaveTheLayoutSize)
{
    struct Case
    {
        int panoType, width, height, face;
    } cases[] = {{1, 768, 128, 128}, {2, 384, 256, 128}, {3, 320, 192, 128}};
    for (const Case& c : cases)
    {
        // In all three layouts the face is 128 for a height of 128, so the map width follows from
        // the layout alone, e.g. 768 for type 1.
        EXPECT_EQ(cubeFaceSize(c.panoType, c.height), c.face);
        gpu::GpuMat x, y;
        makeCubeMaps(c.panoType, c.height, 256, x, y);
        EXPECT_EQ(x.size(), cv::Size(c.width, c.height)) << c.panoType;
        EXPECT_EQ(y.size(), cv::Size(c.width, c.height)) << c.panoType;
        EXPECT_EQ(x.type(), CV_32FC1);
    }
    // Projection 0 is not a cube: it has no face size and no layout (-1).
    EXPECT_EQ(cubeFaceSize(0, 512), 0);
    EXPECT_EQ(cubeLayoutOf(0), -1);
}

TEST(LiveOutputRules, PresetAndFolderNames)
{
    for (const char* p : {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower",
                          "veryslow"})
        EXPECT_EQ(normalizePreset(p), p);
    // Matching is case-sensitive: "Medium" and the empty name both fall back to "veryfast".
    EXPECT_EQ(normalizePreset("Medium"), "veryfast");
    EXPECT_EQ(normalizePreset(""), "veryfast");

    // A separator is added only when neither '/' nor '\\' ends the path already, so an empty path
    // becomes "/".
    EXPECT_EQ(recordingDir("D:/rec"), "D:/rec/");
    EXPECT_EQ(recordingDir("D:/rec/"), "D:/rec/");
    EXPECT_EQ(recordingDir("D:\\rec\\"), "D:\\rec\\");
    EXPECT_EQ(recordingDir(""), "/");
}

TEST(LiveOutputRules, RecordingPathNeverNamesAnExistingFile)
{
    // The process id in the folder name keeps concurrent runs from sharing files.
    fs::path dir = fs::temp_directory_path() / ("ztvo_recpath_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string d = dir.string() + "/";

    std::tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    // With -1, mktime works out daylight saving itself, so the local time should turn back into
    // the same fields in the file name.
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);

    const std::string first = recordingPath(d, when);
    EXPECT_EQ(first, d + "2026-01-02-03-04-05.mp4");
    std::ofstream(first) << "earlier";
    // Once a name exists, the next call adds "-1", then "-2", rather than reusing it.
    const std::string second = recordingPath(d, when);
    EXPECT_EQ(second, d + "2026-01-02-03-04-05-1.mp4");
    std::ofstream(second) << "earlier";
    EXPECT_EQ(recordingPath(d, when), d + "2026-01-02-03-04-05-2.mp4");
    // the earlier files are untouched
    std::ifstream in(first);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "earlier");
    fs::remove_all(dir);
}
