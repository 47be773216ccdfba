/*
 * Checks the BGR32 to planar YUV 4:2:0 and NV12 converters, and the bilinear resize of 8-bit
 * four-channel images, against host references written in this file. Each conversion helper
 * uploads an image, runs the converter on a stream, waits on that stream and downloads the planes.
 * The NV12 helper splits the interleaved chroma into separate u and v planes, so both converters
 * are compared the same way. Colour tests use fixed colours, a case showing that chroma comes from
 * the left column, and random images on every SIMD target with row forms on and off. Resize tests
 * compare against a reference that truncates after each weighted tap. Contract tests expect OpenCV
 * assertion errors with the exact condition text, and a refused launch is expected to leave its
 * error pending rather than throw.
 */
#include "engine/kernels/CudaColorConvert.h"
#include "engine/kernels/CudaResize.h"
#include "kernel_test_util.h"

#include "platform/gpu/Error.h"
#include "platform/gpu/Launch.h"

#include <hwy/targets.h>

#include <opencv2/core.hpp>

#include <cmath>

namespace
{

// Expected component triple; chromaRef leaves y at 0 because luma is computed per pixel by
// lumaRef.
struct Yuv
{
    int y, u, v;
};

// The fixed-point formulas, for the random-image comparison.
int lumaRef(const cv::Vec4b& p)
{
    // Weighted B, G, R sum in fixed point with 20 fractional bits plus a rounding offset: black
    // gives 17301504, which shifts to 16, and white gives 246986634, which shifts to 235.
    const std::uint32_t s = 102760u * p[0] + 528482u * p[1] + 269484u * p[2] + 17301504u;
    // 268435455 is the largest sum whose shift is still 255, so any larger sum is clamped to 255;
    // all terms are unsigned, so the sum is never negative.
    return s > 268435455u ? 255 : static_cast<int>(s >> 20);
}

Yuv chromaRef(const cv::Vec4b& top, const cv::Vec4b& bottom)
{
    // Adds the two pixels of the left column of a 2 x 2 block, so the shift below is 21 rather
    // than 20 and averages the pair.
    const int b = top[0] + bottom[0], g = top[1] + bottom[1], r = top[2] + bottom[2];
    // Both coefficient sets add to 1, so a grey pair stays at 128: for white, (510 + 269484032) >>
    // 21 is 128.
    const int u = (460324 * b - 305135 * g - 155188 * r + 269484032) >> 21;
    const int v = (460324 * r - 385875 * g - 74448 * b + 269484032) >> 21;
    return {0, std::clamp(u, 0, 255), std::clamp(v, 0, 255)};
}

struct Planes
{
    cv::Mat y, u, v; // u and v taken apart from NV12's uv plane for comparison
};

// Waits on the stream before downloading, so the planes are read only after the conversion has
// finished; callers pass their own stream to exercise a non-default one.
Planes convert420P(const cv::Mat& bgr32, gpu::Stream& stream = gpu::Stream::Null())
{
    gpu::GpuMat y, u, v;
    cvtBGR32ToYUV420P(toGpu(bgr32), y, u, v, stream);
    stream.waitForCompletion();
    return {toHost(y), toHost(u), toHost(v)};
}

Planes convertNV12(const cv::Mat& bgr32, gpu::Stream& stream = gpu::Stream::Null())
{
    gpu::GpuMat y, uv;
    cvtBGR32ToNV12(toGpu(bgr32), y, uv, stream);
    stream.waitForCompletion();
    // The uv plane holds U,V byte pairs, so its width equals the image width while its height is
    // half.
    const cv::Mat pairs = toHost(uv);
    EXPECT_EQ(pairs.cols, bgr32.cols);
    // Even bytes are U and odd bytes V: a row u0 v0 u1 v1 gives u = {u0, u1} and v = {v0, v1}.
    cv::Mat u(pairs.rows, pairs.cols / 2, CV_8UC1), v(u.size(), CV_8UC1);
    for (int r = 0; r < pairs.rows; ++r)
        for (int c = 0; c < u.cols; ++c)
        {
            u.at<uchar>(r, c) = pairs.at<uchar>(r, 2 * c);
            v.at<uchar>(r, c) = pairs.at<uchar>(r, 2 * c + 1);
        }
    return {toHost(y), u, v};
}

TEST(KernelColor, PrimaryColours)
{
    struct Case
    {
        cv::Vec4b bgr;
        Yuv yuv;
    };
    // The grey case has alpha 255 and the others 0, so alpha must not affect the result: grey 128
    // gives (128 x 900726 + 17301504) >> 20 = 126.
    const Case cases[] = {
        {{0, 0, 0, 0}, {16, 128, 128}},       {{255, 255, 255, 0}, {235, 128, 128}},
        {{255, 0, 0, 0}, {41, 240, 110}},     {{0, 0, 255, 0}, {82, 90, 240}},
        {{0, 255, 0, 0}, {145, 54, 34}},      {{128, 128, 128, 255}, {126, 128, 128}},
    };
    const int n = static_cast<int>(std::size(cases));
    // Each colour fills its own 2 x 2 block, so block i yields one chroma sample at column i and
    // four equal luma samples.
    cv::Mat img(2, 2 * n, CV_8UC4);
    for (int i = 0; i < n; ++i)
        img(cv::Rect(2 * i, 0, 2, 2)).setTo(cv::Scalar(cases[i].bgr));
    // The same expectations run on the YUV420P planes and on the deinterleaved NV12 planes.
    for (const Planes& p : {convert420P(img), convertNV12(img)})
        for (int i = 0; i < n; ++i)
        {
            // Compares the whole 2 x 2 luma block at once; the mismatch mask must have no non-zero
            // entries.
            EXPECT_EQ(cv::countNonZero(p.y(cv::Rect(2 * i, 0, 2, 2)) != cases[i].yuv.y), 0) << i;
            EXPECT_EQ(p.u.at<uchar>(0, i), cases[i].yuv.u) << i;
            EXPECT_EQ(p.v.at<uchar>(0, i), cases[i].yuv.v) << i;
        }
}

TEST(KernelColor, ChromaComesFromTheLeftColumn)
{
    // Block 0 has a black left column and a white right column, so its chroma must be neutral even
    // though white luma appears at (1, 1); in block 1, the green right column must leave U and V
    // unchanged.
    cv::Mat img(2, 4, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    img.col(1).setTo(cv::Scalar(255, 255, 255, 0)); // block 0: black left, white right
    img.at<cv::Vec4b>(0, 2) = cv::Vec4b(0, 0, 255, 0); // block 1: red over blue on the left,
    img.at<cv::Vec4b>(1, 2) = cv::Vec4b(255, 0, 0, 0); // green on the right
    img.col(3).setTo(cv::Scalar(0, 255, 0, 0));
    for (const Planes& p : {convert420P(img), convertNV12(img)})
    {
        EXPECT_EQ(p.y.at<uchar>(0, 0), 16);
        EXPECT_EQ(p.y.at<uchar>(1, 1), 235);
        EXPECT_EQ(p.u.at<uchar>(0, 0), 128);
        EXPECT_EQ(p.v.at<uchar>(0, 0), 128);
        // Sums of red and blue only: ((460324 - 155188) x 255 + 128.5 x 2^21) >> 21 and
        // ((460324 - 74448) x 255 + 128.5 x 2^21) >> 21; the green column takes no part.
        EXPECT_EQ(p.u.at<uchar>(0, 1), 165);
        EXPECT_EQ(p.v.at<uchar>(0, 1), 175);
        // Luma stays per pixel: red 82, blue 41 and green 145, as in the primary colour cases.
        EXPECT_EQ(p.y.at<uchar>(0, 2), 82);
        EXPECT_EQ(p.y.at<uchar>(1, 2), 41);
        EXPECT_EQ(p.y.at<uchar>(0, 3), 145);
    }
}

// Builds reference planes on the host with the formulas above and requires bit-exact equality from
// both converters, on the default stream and on a created one. The size must be even in both
// directions, because chroma reads rows 2r and 2r + 1.
void expectPlanesOfRandomImage(cv::Size size)
{
    cv::Mat img(size, CV_8UC4);
    cv::randu(img, 0, 256);
    cv::Mat y(img.size(), CV_8UC1), u(size / 2, CV_8UC1), v(size / 2, CV_8UC1);
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c)
            y.at<uchar>(r, c) = static_cast<uchar>(lumaRef(img.at<cv::Vec4b>(r, c)));
    for (int r = 0; r < u.rows; ++r)
        for (int c = 0; c < u.cols; ++c)
        {
            // Only column 2c of each block contributes to chroma; column 2c + 1 affects luma only.
            const Yuv q = chromaRef(img.at<cv::Vec4b>(2 * r, 2 * c), img.at<cv::Vec4b>(2 * r + 1, 2 * c));
            u.at<uchar>(r, c) = static_cast<uchar>(q.u);
            v.at<uchar>(r, c) = static_cast<uchar>(q.v);
        }
    gpu::Stream stream;
    for (const Planes& p : {convert420P(img), convertNV12(img), convert420P(img, stream), convertNV12(img, stream)})
    {
        EXPECT_TRUE(sameMat(p.y, y));
        EXPECT_TRUE(sameMat(p.u, u));
        EXPECT_TRUE(sameMat(p.v, v));
    }
}

// Every form the CPU backend may run: the per-thread kernel and the row form on each SIMD
// target of the processor; widths that are not multiples of any vector width.
TEST(KernelColor, RandomImagesOnEveryPlanePosition)
{
    // Each supported and compiled Highway target is forced in turn, and the global row-form switch
    // is toggled, so each CPU path is compared with the same references.
    for (const int64_t target : hwy::SupportedAndGeneratedTargets())
        for (bool rowForms : {false, true})
            for (cv::Size size : {cv::Size(70, 36), cv::Size(2, 2), cv::Size(130, 6), cv::Size(1026, 4)})
            {
                SCOPED_TRACE(testing::Message() << hwy::TargetName(target) << (rowForms ? " rows " : " per thread ") << size);
                hwy::SetSupportedTargetsForTest(target);
                gpu::setRowFormsEnabled(rowForms);
                expectPlanesOfRandomImage(size);
            }
    // Passing 0 removes the forced target and row forms are switched back on, so later tests see
    // the default configuration.
    hwy::SetSupportedTargetsForTest(0);
    gpu::setRowFormsEnabled(true);
}

TEST(KernelColor, PlaneSizesAndReuse)
{
    // The contents are uninitialised; only sizes, types and buffer reuse are checked.
    const gpu::GpuMat pano(960, 1920, CV_8UC4);
    gpu::GpuMat y, u, v, uv;
    cvtBGR32ToYUV420P(pano, y, u, v, gpu::Stream::Null());
    EXPECT_EQ(y.size(), cv::Size(1920, 960));
    // Planar chroma has half the width and half the height: 1920 x 960 gives 960 x 480.
    EXPECT_EQ(u.size(), cv::Size(960, 480));
    EXPECT_EQ(v.size(), cv::Size(960, 480));
    // y already holds a 1920 x 960 8-bit plane, so the NV12 call is expected to write into that
    // same allocation.
    const unsigned char* before = y.data;
    cvtBGR32ToNV12(pano, y, uv, gpu::Stream::Null());
    EXPECT_EQ(y.data, before);
    EXPECT_EQ(y.type(), CV_8UC1);
    // Interleaved chroma keeps the full width of 1920 bytes of U,V pairs at half the height.
    EXPECT_EQ(uv.size(), cv::Size(1920, 480));
    EXPECT_EQ(uv.type(), CV_8UC1);
}

TEST(KernelColor, ContractViolationsRaise)
{
    // Odd width, odd height, three channels and an empty source each fail the same combined
    // assertion.
    const char* cond420 = "bgr32.data && bgr32.type() == CV_8UC4 && ((bgr32.rows & 1) == 0) && ((bgr32.cols & 1) == 0)";
    for (const gpu::GpuMat& bad : {gpu::GpuMat(960, 1921, CV_8UC4), gpu::GpuMat(961, 1920, CV_8UC4),
                                   gpu::GpuMat(4, 4, CV_8UC3), gpu::GpuMat()})
    {
        gpu::GpuMat y, u, v;
        expectCvError([&] { cvtBGR32ToYUV420P(bad, y, u, v, gpu::Stream::Null()); }, cv::Error::StsAssert, cond420,
                      "cvtBGR32ToYUV420P");
        expectCvError([&] { cvtBGR32ToNV12(bad, y, u, gpu::Stream::Null()); }, cv::Error::StsAssert, cond420,
                      "cvtBGR32ToNV12");
        // The outputs stay empty, so validation happens before any allocation.
        EXPECT_TRUE(y.empty());
    }
}

// The resize formula, for comparison on random images.
cv::Mat resizeRef(const cv::Mat& src, cv::Size size)
{
    // Every byte starts at 0xCD and only channels 0 to 2 are written, so the comparison also
    // expects the resized image's fourth byte to read 0xCD.
    cv::Mat dst(size, CV_8UC4, cv::Scalar::all(0xCD));
    // Scale is source size over destination size, and the sample position is x * scale with no
    // half-pixel offset: 100 to 200 gives a scale of 0.5, so x = 1 samples position 0.5.
    const float scaleX = static_cast<float>(src.cols) / static_cast<float>(size.width);
    const float scaleY = static_cast<float>(src.rows) / static_cast<float>(size.height);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
        {
            const float sx = static_cast<float>(x) * scaleX, sy = static_cast<float>(y) * scaleY;
            // Positions are non-negative, so the int cast floors them. x1 and y1 are clamped to
            // the last column and row, so a sample at 99.5 in a 100-wide source reads column 99
            // twice.
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
            const int x1 = std::min(x0 + 1, src.cols - 1), y1 = std::min(y0 + 1, src.rows - 1);
            const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            const cv::Vec4b p[4] = {src.at<cv::Vec4b>(y0, x0), src.at<cv::Vec4b>(y0, x1), src.at<cv::Vec4b>(y1, x0),
                                    src.at<cv::Vec4b>(y1, x1)};
            for (int c = 0; c < 3; ++c)
            {
                // Truncates after the first product and after each fused multiply-add, in the
                // order top-left, top-right, bottom-left, bottom-right. For white 255 with fx =
                // 0.5 and fy = 0, this gives trunc(127.5) = 127 and then trunc(254.5) = 254.
                float a = std::trunc(p[0][c] * w[0]);
                for (int k = 1; k < 4; ++k)
                    a = std::trunc(std::fma(w[k], static_cast<float>(p[k][c]), a));
                dst.at<cv::Vec4b>(y, x)[c] = static_cast<uchar>(a);
            }
        }
    return dst;
}

TEST(KernelResize, MatchesTheTruncatingBilinearRule)
{
    cv::Mat src(50, 100, CV_8UC4);
    cv::randu(src, 0, 256);
    // Covers equal size, doubled, halved, non-integer ratios in each direction, and 1 x 1, which
    // samples only pixel (0, 0) with weight 1.
    for (const cv::Size size : {cv::Size(100, 50), cv::Size(200, 100), cv::Size(50, 25), cv::Size(37, 61),
                                cv::Size(333, 7), cv::Size(1, 1)})
    {
        gpu::GpuMat dst;
        resize8UC4(toGpu(src), dst, size);
        EXPECT_TRUE(sameMat(toHost(dst), resizeRef(src, size))) << size; // fourth byte still 0xCD
    }
}

TEST(KernelResize, PartValues)
{
    cv::Mat src(50, 100, CV_8UC4);
    cv::randu(src, 0, 256);
    gpu::GpuMat same, half;
    // The same size gives scale 1 and zero fractions, so B, G and R must be copied exactly; the
    // fourth channel is not compared.
    resize8UC4(toGpu(src), same, src.size());
    std::vector<cv::Mat> a, b;
    cv::split(toHost(same), a);
    cv::split(src, b);
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(sameMat(a[c], b[c])) << "same size copies B, G, R";

    // Halving gives scale 2 and whole sample positions, so each output copies source pixel (2y,
    // 2x).
    resize8UC4(toGpu(src), half, cv::Size(50, 25));
    const cv::Mat h = toHost(half);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 50; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(h.at<cv::Vec4b>(y, x)[c], src.at<cv::Vec4b>(2 * y, 2 * x)[c]);

    // Enlarging a white image: half-way pixels lose a level to truncation (127 + 127.5).
    gpu::GpuMat big;
    resize8UC4(toGpu(cv::Mat(50, 100, CV_8UC4, cv::Scalar(255, 255, 255, 0))), big, cv::Size(200, 100));
    const cv::Mat w = toHost(big);
    EXPECT_EQ(w.at<cv::Vec4b>(0, 0)[0], 255);
    EXPECT_EQ(w.at<cv::Vec4b>(0, 1)[0], 254);
    // The last column and row use source column 99 and row 49 twice.
    cv::Mat edge(50, 100, CV_8UC4, cv::Scalar::all(0));
    edge.col(99).setTo(cv::Scalar(200, 100, 2, 0));
    resize8UC4(toGpu(edge), big, cv::Size(200, 100));
    // At (98, 199), sy is exactly 49 and sx is 99.5, so both taps read column 99: 100 + 100 = 200,
    // 50 + 50 = 100 and 1 + 1 = 2.
    EXPECT_EQ(toHost(big).at<cv::Vec4b>(98, 199), cv::Vec4b(200, 100, 2, 0xCD));
}

TEST(KernelResize, ContractViolationsAndRefusedLaunch)
{
    const char* cond = "src.data && src.type() == CV_8UC4 && dstSize.width > 0 && dstSize.height > 0";
    const gpu::GpuMat good(10, 10, CV_8UC4);
    struct Case
    {
        gpu::GpuMat src;
        cv::Size size;
    };
    // Zero width, zero height, negative width, an empty source and a three-channel source.
    const Case cases[] = {{good, cv::Size(0, 5)}, {good, cv::Size(5, 0)}, {good, cv::Size(-1, 5)},
                          {gpu::GpuMat(), cv::Size(5, 5)}, {gpu::GpuMat(10, 10, CV_8UC3), cv::Size(5, 5)}};
    for (const Case& c : cases)
    {
        gpu::GpuMat dst;
        expectCvError([&] { resize8UC4(c.src, dst, c.size); }, cv::Error::StsAssert, cond, "resize8UC4");
        // dst stays empty, so validation happens before the destination is allocated.
        EXPECT_TRUE(dst.empty());
    }

    // More grid rows than a device accepts: only the wait is checked, and it reports nothing.
    gpu::GpuMat tall;
    // The height is 1048576 rows; the call is expected to return without throwing.
    EXPECT_NO_THROW(resize8UC4(good, tall, cv::Size(1, 65536 * 16)));
    // The destination is allocated, but its first pixel still reads 0xCD in every byte, as
    // expected when nothing has been written.
    EXPECT_EQ(toHost(tall).at<cv::Vec4b>(0, 0), cv::Vec4b(0xCD, 0xCD, 0xCD, 0xCD));
    // The launch error is still pending and is read here through getLastError.
    EXPECT_EQ(gpu::getLastError(), gpu::ErrorInvalidConfiguration);
}

} // namespace
