/*
 * Drives CudaPanoramaRender2 through prepare, render and clear, checking its log lines, the reason
 * it keeps for the user, gain-table handling, independence across threads, recovery after a device
 * error, and the stitched pixels. captureLog and LogCapture redirect the engine's log into the
 * shared logLines vector for one scope, so each expectation sees only its own lines. rig builds a
 * fisheye layout that writeParams saves as the parameter file prepare reads. mapsOf,
 * getLinearBlendWeights and cudaReproject rebuild what linear mode should produce, while sceneAt,
 * sceneImage and cameraView make frames of a known scene. The tests expect render to fail unless a
 * prepare has succeeded since the last failed prepare or clear.
 */
#include "engine/render/CudaPanoramaRender2.h"

#include "engine/blend/BlendMask.h"
#include "engine/kernels/CudaReproject.h"
#include "engine/log/Log.h"
#include "engine/params/PhotoParam.h"
#include "engine/warp/ZReproject.h"
#include "platform/gpu/Error.h"

#include "engine/kernel_test_util.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Shared by captureLog and the tests; each new LogCapture clears it, so it holds only that scope's
// lines.
std::vector<std::string> logLines;

// Formats into a 2048-byte buffer, so a longer line is stored cut short, while the returned count
// is the full length vsnprintf reports.
int captureLog(const char* format, va_list args)
{
    char buf[2048];
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    logLines.push_back(buf);
    return n;
}

// Collects the engine's log lines for the lifetime of the object.
struct LogCapture
{
    LogPrintfCallback previous;
    // Installing captureLog returns the callback it replaces, and the destructor puts that
    // callback back when the scope ends.
    LogCapture() : previous(setLogPrintfCallback(captureLog)) { logLines.clear(); }
    ~LogCapture() { setLogPrintfCallback(previous); }
};

// Gain tables: one vector per camera, each meant to hold an output for each of the 256 byte
// values.
typedef std::vector<std::vector<unsigned char>> Luts;

const double kPi = 3.14159265358979323846;

// Full-frame fisheyes looking at yaw 0, 90, 180, 270 (the first n of them).
std::vector<PhotoParam> rig(int n)
{
    std::vector<PhotoParam> params;
    for (int i = 0; i < n; i++)
    {
        PhotoParam p;
        p.imageType = ImageTypeFullFrameFishEye;
        // A 200-degree field with cameras 90 apart makes neighbouring views overlap.
        p.hfov = 200;
        // Yaws come out as 0, 90, -180 and -90; camera 1 is also pitched by 8.
        p.yaw = 90.0 * i - (i >= 2 ? 360.0 : 0.0);
        p.pitch = i == 1 ? 8 : 0;
        params.push_back(p);
    }
    return params;
}

std::string writeParams(const std::vector<PhotoParam>& params, const std::string& name)
{
    // Files go to gtest's temporary directory with the .ztvo extension; a failed save is a
    // non-fatal expectation failure.
    const std::string path = testing::TempDir() + name + ".ztvo";
    EXPECT_TRUE(savePhotoParams(path, params));
    return path;
}

cv::Mat randomFrame(cv::Size size, unsigned seed)
{
    cv::Mat m(size, CV_8UC4);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    // The 5x5 blur smooths the uniform noise in all four channels, so neighbouring pixels differ
    // less.
    cv::GaussianBlur(m, m, cv::Size(5, 5), 1.5);
    return m;
}

std::vector<cv::Mat> randomFrames(int n, cv::Size size)
{
    std::vector<cv::Mat> frames;
    for (int i = 0; i < n; i++)
        frames.push_back(randomFrame(size, 100 + i));
    return frames;
}

cv::Mat fourthChannel(const cv::Mat& image)
{
    cv::Mat ch;
    cv::extractChannel(image, ch, 3);
    return ch;
}

struct Maps
{
    // Per camera, from getReprojectMaps at panorama size: the x and y source coordinates and the
    // coverage mask.
    std::vector<cv::Mat> xmaps, ymaps, masks;
};

Maps mapsOf(const std::vector<PhotoParam>& params, cv::Size srcSize, cv::Size dstSize)
{
    Maps m;
    m.xmaps.resize(params.size());
    m.ymaps.resize(params.size());
    m.masks.resize(params.size());
    for (std::size_t i = 0; i < params.size(); i++)
        getReprojectMaps(params[i], srcSize, dstSize, m.xmaps[i], m.ymaps[i], m.masks[i]);
    return m;
}

// A smooth colour field on the sphere at panorama position (u, v) in [0, 1).
cv::Vec3d sceneAt(double u, double v)
{
    // u runs longitude from -pi to pi. v runs latitude from +pi/2 at the top to -pi/2 at the
    // bottom. The colour is a smooth function of the unit direction.
    const double lon = 2 * kPi * u - kPi, lat = kPi / 2 - kPi * v;
    const double dx = std::cos(lat) * std::sin(lon), dy = std::sin(lat), dz = std::cos(lat) * std::cos(lon);
    // The first two channels stay in 48..208 and the third within 128 ± 90, since its two terms
    // together are bounded by 90 cos(lat); saturate_cast therefore never clips.
    return cv::Vec3d(128 + 80 * dx, 128 + 80 * dy, 128 + 60 * dz + 30 * std::cos(lat) * std::sin(2 * lon));
}

cv::Mat sceneImage(cv::Size size)
{
    cv::Mat scene(size, CV_8UC4);
    for (int y = 0; y < size.height; y++)
        for (int x = 0; x < size.width; x++)
        {
            // Samples at pixel centres; the fourth channel is set to 0.
            const cv::Vec3d c = sceneAt((x + 0.5) / size.width, (y + 0.5) / size.height);
            scene.at<cv::Vec4b>(y, x) = cv::Vec4b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                                  cv::saturate_cast<uchar>(c[2]), 0);
        }
    return scene;
}

// What a camera of the rig sees of the scene: every pixel is the value of a local linear fit
// through the scene samples of a fine panorama whose lens-map positions fall on that pixel.
cv::Mat cameraView(const PhotoParam& p, cv::Size srcSize, cv::Size fineSize)
{
    cv::Mat map, mask;
    // map holds, for every fine panorama pixel, its position in the camera frame, from the
    // engine's own lens model.
    getReprojectMap(p, srcSize, fineSize, map, mask);
    // Per pixel: n, sx, sy, sxx, sxy, syy, then per channel s, s dx, s dy.
    cv::Mat moments = cv::Mat::zeros(srcSize.height * srcSize.width, 15, CV_64F);
    for (int y = 0; y < fineSize.height; y++)
        for (int x = 0; x < fineSize.width; x++)
        {
            const cv::Vec2d s = map.at<cv::Vec2d>(y, x);
            // Each sample goes to the nearest camera pixel, and its offset from that pixel's
            // centre lies in [-0.5, 0.5] on each axis.
            const int px = cvRound(s[0]), py = cvRound(s[1]);
            if (px < 0 || py < 0 || px >= srcSize.width || py >= srcSize.height)
                continue;
            const double dx = s[0] - px, dy = s[1] - py;
            const cv::Vec3d c = sceneAt((x + 0.5) / fineSize.width, (y + 0.5) / fineSize.height);
            double* m = moments.ptr<double>(py * srcSize.width + px);
            // Accumulates the normal equations of a per-pixel least-squares fit, value ≈ a + b dx
            // + c dy, separately for each colour channel.
            m[0] += 1, m[1] += dx, m[2] += dy, m[3] += dx * dx, m[4] += dx * dy, m[5] += dy * dy;
            for (int k = 0; k < 3; k++)
                m[6 + 3 * k] += c[k], m[7 + 3 * k] += c[k] * dx, m[8 + 3 * k] += c[k] * dy;
        }
    // All channels start at 99, and only the first three are overwritten, so the fourth channel of
    // every camera frame stays 99.
    cv::Mat frame(srcSize, CV_8UC4, cv::Scalar::all(99));
    for (int y = 0; y < srcSize.height; y++)
        for (int x = 0; x < srcSize.width; x++)
        {
            const double* m = moments.ptr<double>(y * srcSize.width + x);
            // Fewer than 3 samples leave the 3x3 system singular. The 2048x1024 fine size used
            // below is expected to give each camera pixel at least that many.
            EXPECT_GE(m[0], 3) << "camera pixel without enough samples " << x << "," << y;
            const cv::Matx33d a(m[0], m[1], m[2], m[1], m[3], m[4], m[2], m[4], m[5]);
            // The 1e-9 ridge keeps the inverse defined for a nearly singular system. coef[0] is
            // the fitted value at dx = dy = 0, the pixel centre.
            const cv::Matx33d inv = (a + cv::Matx33d::eye() * 1e-9).inv();
            cv::Vec4b& out = frame.at<cv::Vec4b>(y, x);
            for (int k = 0; k < 3; k++)
            {
                const cv::Vec3d coef = inv * cv::Vec3d(m[6 + 3 * k], m[7 + 3 * k], m[8 + 3 * k]);
                out[k] = cv::saturate_cast<uchar>(coef[0]);
            }
        }
    return frame;
}

// Table i scales by 0.8 + 0.15 i and adds 3 i, clamped to 255; for camera 1, 200 maps to 0.95 x
// 200 + 3 = 193.
Luts gainTables(int n)
{
    Luts luts(n, std::vector<unsigned char>(256));
    for (int i = 0; i < n; i++)
        for (int v = 0; v < 256; v++)
            luts[i][v] = cv::saturate_cast<uchar>(v * (0.8 + 0.15 * i) + 3 * i);
    return luts;
}

cv::Mat applyTable(const cv::Mat& frame, const std::vector<unsigned char>& table)
{
    cv::Mat out;
    // cv::LUT with a 256-entry single-channel table maps every channel of the frame. The
    // const_cast only adapts the pointer for the cv::Mat header, which LUT reads.
    cv::LUT(frame, cv::Mat(1, 256, CV_8UC1, const_cast<unsigned char*>(table.data())), out);
    cv::Mat ch[4];
    cv::split(out, ch);
    // The fourth channel is cleared after the lookup, so only the colour channels carry the
    // table's effect.
    ch[3].setTo(0);
    cv::merge(ch, 4, out);
    return out;
}

} // namespace

// Failures of prepare and render: one log line each, in the order they are tested.
TEST(CudaPanoramaRender2, FailureMessagesInTheirDesignedOrder)
{
    const cv::Size srcSize(64, 48), dstSize(128, 64);
    const std::string paramFile = writeParams(rig(2), "render_messages");
    const std::string emptyFile = testing::TempDir() + "render_messages_empty.ztvo";
    // A root element with no camera entries; the next file is not XML at all.
    std::ofstream(emptyFile) << "<Root></Root>";
    const std::string textFile = testing::TempDir() + "render_messages_text.ztvo";
    std::ofstream(textFile) << "Notes about the rig, not its parameters.\n";

    // render logs this line whenever it runs without a successful prepare.
    const std::string notPrepared = "Error in CudaPanoramaRender2::render, have not prepared or prepare failed before\n";
    const std::vector<cv::Mat> goodFrames = randomFrames(2, srcSize);
    CudaPanoramaRender2 render;
    gpu::GpuMat dst;
    {
        LogCapture log;
        EXPECT_FALSE(render.render(goodFrames, dst, {}));
        EXPECT_EQ(logLines, std::vector<std::string>{notPrepared});
    }

    // Rigs that cannot be right, and a file with a broken value.
    std::vector<PhotoParam> noFov = rig(2);
    for (PhotoParam& p : noFov)
        p.hfov = 0;
    const std::string noFovFile = writeParams(noFov, "render_messages_no_fov");
    std::vector<PhotoParam> narrowLens = rig(2);
    narrowLens[1].imageType = ImageTypeRectilinear;
    // 179.5 is just over the 179 limit for a rectilinear lens.
    narrowLens[1].hfov = 179.5;
    const std::string narrowLensFile = writeParams(narrowLens, "render_messages_rectilinear");
    std::vector<PhotoParam> circles = rig(2);
    for (PhotoParam& p : circles)
    {
        p.imageType = ImageTypeCircularFishEye;
        p.cropWidth = p.cropHeight = 48;
        p.cropX = 8;
    }
    // reaching past the frame's top and bottom is fine; a centre beyond its right edge is not
    circles[0].cropY = -10;
    // Camera 0's crop spans -10 to 58 vertically, past both edges of the 48-row frame. Camera 1's
    // centre at 50 + 24 = 74 lies beyond the 64-column width.
    circles[0].cropHeight = 68;
    circles[1].cropX = 50;
    const std::string circlesFile = writeParams(circles, "render_messages_circles");
    const std::string brokenFile = testing::TempDir() + "render_messages_broken.ztvo";
    {
        std::ifstream in(paramFile);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Replaces the text of the second HFOV element, camera 1's, with 'wide': the replaced span
        // runs from the second <HFOV> up to its </HFOV>.
        const size_t second = text.find("<HFOV>", text.find("<HFOV>") + 1);
        text.replace(second, text.find("</HFOV>", second) - second, "<HFOV>wide");
        std::ofstream(brokenFile) << text;
    }

    struct PrepareCase
    {
        const char* name;
        std::string file;
        cv::Size dstSize;
        std::string message;
        std::string detail; // the line after it: the file, the camera or element, the value
    };
    const std::string fileLine = "Error in CudaPanoramaRender2::prepare, parameter file ";
    // The size is checked before the file: with both wrong, only the size message appears. A size
    // must be even on both sides with the width twice the height, and 2048x1023, 2047x1024 and
    // 2000x1024 each break one part.
    const PrepareCase prepareCases[] = {
        {"odd height", paramFile, cv::Size(2048, 1023), "dstSize not qualified", ""},
        {"odd width", paramFile, cv::Size(2047, 1024), "dstSize not qualified", ""},
        {"width not twice the height", paramFile, cv::Size(2000, 1024), "dstSize not qualified", ""},
        {"bad size and missing file", "/nonexistent/x.ztvo", cv::Size(2000, 1024), "dstSize not qualified", ""},
        {"missing file", "/nonexistent/x.ztvo", dstSize, "load photo params failed",
         "/nonexistent/x.ztvo: not readable as XML: Failed to open file"},
        {"plain text", textFile, dstSize, "load photo params failed",
         textFile + ": not a parameter file: no XML element"},
        {"file without cameras", emptyFile, dstSize, "load photo params failed",
         emptyFile + ": Root has no POSITION or VIDEO element"},
        {"a value that is no number", brokenFile, dstSize, "load photo params failed",
         brokenFile + ": camera 1: POSITION HFOV 'wide' is not a number"},
        {"no field of view", noFovFile, dstSize, "load photo params failed",
         noFovFile + ": camera 0, HFOV 0 outside 60 to 360 for a fisheye lens"},
        {"rectilinear beyond 179 degrees", narrowLensFile, dstSize, "load photo params failed",
         narrowLensFile + ": camera 1, HFOV 179.5 outside 1 to 179 for a rectilinear lens"},
        {"circle centre outside the frame", circlesFile, dstSize, "load photo params failed",
         circlesFile + ": camera 1, crop 50 0 48 48 (left, top, width, height) outside the 64x48 frame"},
    };
    for (const PrepareCase& c : prepareCases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a successful prepare, so the checks below show that a failed
        // prepare also drops the earlier setup.
        ASSERT_TRUE(render.prepare(paramFile, 0, srcSize, dstSize));
        ASSERT_EQ(render.getNumImages(), 2);
        LogCapture log;
        EXPECT_FALSE(render.prepare(c.file, 0, srcSize, c.dstSize));
        EXPECT_EQ(render.getNumImages(), 0);
        EXPECT_FALSE(render.render(goodFrames, dst, {}));
        // Expected log: the prepare message, the detail line when the case has one, then render's
        // not-prepared line.
        std::vector<std::string> expected = {"Error in CudaPanoramaRender2::prepare, " + c.message + "\n"};
        if (!c.detail.empty())
            expected.push_back(fileLine + c.detail + "\n");
        expected.push_back(notPrepared);
        EXPECT_EQ(logLines, expected);
        // the reason for the user: the file and what is wrong with it, or the size
        EXPECT_EQ(render.lastErrorText(), c.detail.empty() ? "panorama size " + std::to_string(c.dstSize.width) +
                " x " + std::to_string(c.dstSize.height) + ": the width must be twice the height, both even"
                                                             : c.detail);
    }

    {
        // An empty panorama passes the size rule, but the multi-band blender refuses its
        // empty masks: false without a message.
        LogCapture log;
        EXPECT_FALSE(render.prepare(paramFile, 1, srcSize, cv::Size(0, 0)));
        EXPECT_TRUE(logLines.empty());
        EXPECT_EQ(render.getNumImages(), 0);
    }

    ASSERT_TRUE(render.prepare(paramFile, 0, srcSize, dstSize));
    const cv::Mat bigFrame = randomFrame(cv::Size(96, 48), 1);
    const cv::Mat colourFrame(srcSize, CV_8UC3, cv::Scalar::all(50));
    // Three channels and one column too wide; it is used to show that size is reported before
    // type.
    const cv::Mat bigColourFrame(cv::Size(65, 48), CV_8UC3, cv::Scalar::all(50));
    const std::string warning =
        "Warning in CudaPanoramaRender2::render, the non-empty look up tables not satisfied, skip correction\n";
    Luts shortTable = gainTables(2);
    // Camera 1's table loses its last entry, leaving 255.
    shortTable[1].pop_back();
    struct RenderCase
    {
        const char* name;
        std::vector<cv::Mat> frames;
        Luts luts;
        bool result;
        std::vector<std::string> lines;
    };
    // Frames are checked in order, each frame's size before its type. With a three-channel frame 0
    // and an oversized frame 1, frame 0's type is reported (16 is CV_8UC3, 24 is CV_8UC4); with
    // frame 0 wrong in both, its size is. Bad tables only warn, and the render succeeds without
    // them.
    const RenderCase renderCases[] = {
        {"one frame fewer", {goodFrames[0]}, {}, false, {"Error in CudaPanoramaRender2::render, size not equal\n"}},
        {"one frame more", {goodFrames[0], goodFrames[1], goodFrames[1]}, {}, false,
         {"Error in CudaPanoramaRender2::render, size not equal\n"}},
        {"second frame larger", {goodFrames[0], bigFrame}, {}, false,
         {"Error in CudaPanoramaRender2::render, src[1] size (96, 48), not equal to (64, 48)\n"}},
        {"first frame three-channel", {colourFrame, bigFrame}, {}, false,
         {"Error in CudaPanoramaRender2::render, type 16 not equal to 24\n"}},
        {"size before type", {bigColourFrame, goodFrames[1]}, {}, false,
         {"Error in CudaPanoramaRender2::render, src[0] size (65, 48), not equal to (64, 48)\n"}},
        {"a table of 255 entries", goodFrames, shortTable, true, {warning}},
        {"one table too few", goodFrames, {gainTables(1)}, true, {warning}},
        {"no tables", goodFrames, {}, true, {}},
        {"one table per camera", goodFrames, gainTables(2), true, {}},
    };
    for (const RenderCase& c : renderCases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(render.render(c.frames, dst, c.luts), c.result);
        EXPECT_EQ(logLines, c.lines);
    }

    // clear returns the renderer to the unprepared state.
    render.clear();
    EXPECT_EQ(render.getNumImages(), 0);
    LogCapture log;
    EXPECT_FALSE(render.render(goodFrames, dst, {}));
    EXPECT_EQ(logLines, std::vector<std::string>{notPrepared});
}

// A table that is not one per camera of 256 entries is skipped: the panorama is the one
// without correction. Each camera gets its own table, applied before the reprojection.
TEST(CudaPanoramaRender2, GainTablesArePerCamera)
{
    const cv::Size srcSize(64, 48), dstSize(128, 64);
    const std::string paramFile = writeParams(rig(4), "render_tables");
    const std::vector<cv::Mat> frames = randomFrames(4, srcSize);
    const Luts luts = gainTables(4);
    std::vector<cv::Mat> corrected;
    for (int i = 0; i < 4; i++)
        corrected.push_back(applyTable(frames[i], luts[i]));
    // Identity tables must leave the output equal to rendering with no tables.
    Luts identity(4, std::vector<unsigned char>(256));
    for (auto& t : identity)
        for (int v = 0; v < 256; v++)
            t[v] = static_cast<unsigned char>(v);
    Luts bad = luts;
    // A 257th entry on camera 2 invalidates the whole set: the output equals the plain one, so no
    // camera's table is applied.
    bad[2].push_back(0);

    // Mode 0 is the linear blend and mode 1 the multi-band one; both must handle tables the same
    // way.
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        CudaPanoramaRender2 render;
        ASSERT_TRUE(render.prepare(paramFile, mode, srcSize, dstSize));
        gpu::GpuMat dst;
        ASSERT_TRUE(render.render(frames, dst, {}));
        const cv::Mat plain = toHost(dst);
        ASSERT_TRUE(render.render(frames, dst, identity));
        EXPECT_TRUE(sameMat(toHost(dst), plain));
        ASSERT_TRUE(render.render(frames, dst, bad));
        EXPECT_TRUE(sameMat(toHost(dst), plain));
        ASSERT_TRUE(render.render(frames, dst, luts));
        const cv::Mat withTables = toHost(dst);
        // Rendering the pre-corrected frames with no tables gives the same panorama, so each table
        // acts on its camera's input before reprojection. The last check confirms these tables
        // change the result at all.
        ASSERT_TRUE(render.render(corrected, dst, {}));
        EXPECT_TRUE(sameMat(withTables, toHost(dst)));
        EXPECT_FALSE(sameMat(withTables, plain));
    }
}

// Two renderers with different gain tables stitching at the same time on two threads:
// every panorama of each is the one it makes alone, so no table is shared between them.
TEST(CudaPanoramaRender2, RenderersOnTwoThreadsKeepTheirOwnGainTables)
{
    const cv::Size srcSize(64, 48), dstSize(128, 64);
    const std::string paramFile = writeParams(rig(4), "render_threads");
    const std::vector<cv::Mat> frames = randomFrames(4, srcSize);
    Luts inverted(4, std::vector<unsigned char>(256));
    for (int i = 0; i < 4; i++)
        for (int v = 0; v < 256; v++)
            inverted[i][v] = static_cast<unsigned char>(255 - v / (i + 1));
    const Luts tables[2] = {gainTables(4), inverted};

    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        CudaPanoramaRender2 renders[2];
        cv::Mat expected[2];
        // The reference panoramas are made one renderer at a time, before any threading.
        for (int r = 0; r < 2; r++)
        {
            ASSERT_TRUE(renders[r].prepare(paramFile, mode, srcSize, dstSize));
            gpu::GpuMat dst;
            ASSERT_TRUE(renders[r].render(frames, dst, tables[r]));
            expected[r] = toHost(dst);
        }
        // Identical references could not reveal a renderer using the other's tables.
        ASSERT_FALSE(sameMat(expected[0], expected[1]));

        // Each thread writes only its own entry of failed and wrong, and join comes before they
        // are read.
        int failed[2] = {0, 0}, wrong[2] = {0, 0};
        auto run = [&](int r) {
            gpu::GpuMat dst;
            for (int k = 0; k < 40; k++)
            {
                if (!renders[r].render(frames, dst, tables[r]))
                    failed[r]++;
                else if (!sameMat(toHost(dst), expected[r]))
                    wrong[r]++;
            }
        };
        // Renderer 1 runs on a second thread while the main thread runs renderer 0, 40 frame sets
        // each.
        std::thread other(run, 1);
        run(0);
        other.join();
        for (int r = 0; r < 2; r++)
        {
            EXPECT_EQ(failed[r], 0) << r;
            EXPECT_EQ(wrong[r], 0) << r;
        }
    }
}

// Linear mode: a pixel that one camera covers is that camera's bicubic sample; an overlap
// pixel is the sum of weight x sample formed camera after camera; an uncovered one is 0.
TEST(CudaPanoramaRender2, LinearModeIsTheWeightedSumOfTheCamerasSamplesInCameraOrder)
{
    const cv::Size srcSize(160, 120), dstSize(256, 128);
    const std::vector<PhotoParam> params = rig(4);
    const std::string paramFile = writeParams(params, "render_linear");
    const std::vector<cv::Mat> frames = randomFrames(4, srcSize);
    const Maps maps = mapsOf(params, srcSize, dstSize);
    std::vector<cv::Mat> weights;
    // Per-camera float weights for the linear blend, at panorama size.
    getLinearBlendWeights(maps.masks, weights);
    std::vector<cv::Mat> samples(4);
    for (int i = 0; i < 4; i++)
    {
        gpu::GpuMat sample;
        // Each camera's reprojection through the same maps, on the null stream.
        cudaReproject(toGpu(frames[i]), sample, toGpu(maps.xmaps[i]), toGpu(maps.ymaps[i]), gpu::Stream::Null());
        samples[i] = toHost(sample);
    }

    CudaPanoramaRender2 render;
    ASSERT_TRUE(render.prepare(paramFile, 0, srcSize, dstSize));
    gpu::GpuMat dst;
    ASSERT_TRUE(render.render(frames, dst, {}));
    const cv::Mat out = toHost(dst);
    ASSERT_EQ(out.type(), CV_8UC4);
    ASSERT_EQ(out.size(), dstSize);

    int single = 0, overlap = 0, uncovered = 0;
    for (int y = 0; y < dstSize.height; y++)
        for (int x = 0; x < dstSize.width; x++)
        {
            // covering counts the set masks; last remembers the covering camera for the
            // single-camera case.
            int covering = 0, last = -1;
            float acc[3] = {0, 0, 0};
            for (int i = 0; i < 4; i++)
            {
                if (maps.masks[i].at<uchar>(y, x))
                    covering++, last = i;
                const float sx = maps.xmaps[i].at<float>(y, x), sy = maps.ymaps[i].at<float>(y, x);
                // A camera whose map points outside its source frame adds nothing to the sum,
                // whatever its weight.
                if (!(sx >= 0 && sy >= 0 && sx < srcSize.width && sy < srcSize.height))
                    continue;
                const float w = weights[i].at<float>(y, x);
                for (int k = 0; k < 3; k++)
                    acc[k] = std::fma(w, static_cast<float>(samples[i].at<cv::Vec4b>(y, x)[k]), acc[k]);
            }
            const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
            if (covering == 1)
            {
                single++;
                // A single covering camera gives its sample unchanged, fourth channel included.
                ASSERT_EQ(got, samples[last].at<cv::Vec4b>(y, x)) << x << "," << y;
            }
            else if (covering == 0)
            {
                uncovered++;
                ASSERT_EQ(got, cv::Vec4b(0, 0, 0, 0)) << x << "," << y;
            }
            else
            {
                overlap++;
                // Only the colour channels are summed; the fourth channel of an overlap pixel is
                // expected to be 0.
                const cv::Vec4b expected(cv::saturate_cast<uchar>(acc[0]), cv::saturate_cast<uchar>(acc[1]),
                                         cv::saturate_cast<uchar>(acc[2]), 0);
                ASSERT_EQ(got, expected) << x << "," << y;
            }
        }
    // Makes sure all three kinds of pixel occur among the 256 x 128 = 32768.
    EXPECT_GT(single, 1000);
    EXPECT_GT(overlap, 1000);
    EXPECT_GT(uncovered, 100);
}

// A failure inside the GPU work (here an error left by earlier device work) is caught and
// logged; the renderer stays prepared and the next frame set stitches again.
TEST(CudaPanoramaRender2, ExceptionDuringRenderIsLoggedAndTheNextFrameSetWorks)
{
    const cv::Size srcSize(64, 48), dstSize(128, 64);
    const std::string paramFile = writeParams(rig(2), "render_exception");
    const std::vector<cv::Mat> frames = randomFrames(2, srcSize);
    const std::string prefix = "Error in CudaPanoramaRender2::render, exception caught: ";
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        CudaPanoramaRender2 render;
        ASSERT_TRUE(render.prepare(paramFile, mode, srcSize, dstSize));
        gpu::GpuMat dst;
        ASSERT_TRUE(render.render(frames, dst, {}));
        const cv::Mat expected = toHost(dst);
        {
            LogCapture log;
            // Leaves a pending device error for the next render's GPU work. The render should
            // return false and log one line that starts with prefix, carries the error's text and
            // ends in a newline.
            gpu::setLastError(gpu::ErrorInvalidConfiguration);
            EXPECT_FALSE(render.render(frames, dst, {}));
            ASSERT_EQ(logLines.size(), 1u);
            EXPECT_EQ(logLines[0].compare(0, prefix.size(), prefix), 0) << logLines[0];
            EXPECT_NE(logLines[0].find("invalid configuration argument"), std::string::npos) << logLines[0];
            EXPECT_EQ(logLines[0].back(), '\n');
        }
        // A render failure does not undo prepare: both cameras remain.
        EXPECT_EQ(render.getNumImages(), 2);
        LogCapture log;
        gpu::GpuMat again;
        ASSERT_TRUE(render.render(frames, again, {}));
        EXPECT_TRUE(logLines.empty());
        // The error is consumed: the next render logs nothing and matches the panorama made before
        // the failure.
        EXPECT_TRUE(sameMat(toHost(again), expected));
    }
}

// Four fisheye views of one scene, made with the engine's own lens maps, stitch back into
// the scene wherever a camera covers it; elsewhere the panorama is (0, 0, 0, 0).
TEST(CudaPanoramaRender2, FourCamerasOfAKnownSceneStitchBackIntoTheScene)
{
    const cv::Size srcSize(320, 240), dstSize(512, 256);
    const std::vector<PhotoParam> params = rig(4);
    const std::string paramFile = writeParams(params, "render_scene");
    std::vector<cv::Mat> frames;
    for (const PhotoParam& p : params)
        frames.push_back(cameraView(p, srcSize, cv::Size(2048, 1024)));
    const cv::Mat scene = sceneImage(dstSize);
    const Maps maps = mapsOf(params, srcSize, dstSize);
    cv::Mat covered = cv::Mat::zeros(dstSize, CV_8UC1);
    // covered is the union of all masks. The assertion requires some pixels that no camera sees,
    // so the check on uncovered pixels below has pixels to check.
    for (const cv::Mat& m : maps.masks)
        covered |= m;
    ASSERT_GT(cv::countNonZero(covered == 0), 0);

    struct Case
    {
        int mode;
        double maxDiff, meanDiff;
    };
    // The multi-band levels mix each camera's own reduced levels, which lose a little of the
    // scene's large-scale contrast across these wide cameras.
    for (const Case& c : {Case{0, 2, 0.4}, Case{1, 7, 2.0}})
    {
        SCOPED_TRACE(c.mode);
        CudaPanoramaRender2 render;
        ASSERT_TRUE(render.prepare(paramFile, c.mode, srcSize, dstSize));
        EXPECT_EQ(render.getNumImages(), 4);
        gpu::GpuMat dst;
        ASSERT_TRUE(render.render(frames, dst, {}));
        const cv::Mat out = toHost(dst);
        ASSERT_EQ(out.type(), CV_8UC4);
        ASSERT_EQ(out.size(), dstSize);
        // The output's fourth channel is 0 everywhere, although every camera frame carries 99
        // there.
        EXPECT_EQ(cv::countNonZero(fourthChannel(out)), 0);

        cv::Mat diff;
        cv::absdiff(out, scene, diff);
        std::vector<cv::Mat> channels;
        cv::split(diff, channels);
        // Mean and maximum are taken over covered pixels only, and only for the first three
        // channels of diff.
        const cv::Scalar meanDiff = cv::mean(diff, covered);
        for (int k = 0; k < 3; k++)
        {
            double maxDiff = 0;
            cv::minMaxLoc(channels[k], nullptr, &maxDiff, nullptr, nullptr, covered);
            EXPECT_LE(maxDiff, c.maxDiff) << k;
            EXPECT_LE(meanDiff[k], c.meanDiff) << k;
        }

        cv::Mat outside;
        // copyTo with a mask zero-fills the newly allocated outside, so only uncovered pixels can
        // be non-zero; reshape(1) makes the count include all four channels.
        out.copyTo(outside, covered == 0);
        EXPECT_EQ(cv::countNonZero(outside.reshape(1)), 0);
    }
}
