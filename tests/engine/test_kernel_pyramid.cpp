/*
 * Tests the Gaussian pyramid reduce and expand kernels, and the fused blending passes built on
 * them, against host references written from the 5-tap binomial definition. Rows always reflect
 * without repeating the edge; columns either reflect the same way or wrap around, chosen by
 * horiWrap. The references index through the same two functions. Reduce tests cover rounded 16-bit
 * output, raw 32-bit sums and a four-channel form divided by a per-pixel scale. Expand tests cover
 * 16-bit and 32-bit four-channel images expanded to even and odd sizes. Further tests cover
 * constant images, in-place writes into views, contract assertions, a refused launch, and each
 * fused pass against the chain of separate calls it replaces.
 */
#include "engine/kernels/CudaPixelArith.h"
#include "engine/kernels/CudaPyramid2.h"
#include "kernel_test_util.h"

#include "platform/gpu/Error.h"

#include <opencv2/core.hpp>

#include <cstdlib>

namespace
{

// Border rules written from their definitions: reflection without repeating the edge,
// or wrap-around.
int reflect101(int i, int n)
{
    // Mirrors around the edge pixel itself: with n = 5, -2 maps to 2 and 6 maps to 4 - |4 - 6| =
    // 2. The final % n keeps tiny sizes in range: with n = 2, -2 maps to 0, and with n = 1 every
    // index maps to 0.
    const int last = n - 1;
    if (i < 0)
        return std::abs(i) % n;
    if (i > last)
        return std::abs(last - std::abs(last - i)) % n;
    return i;
}

int wrap(int i, int n)
{
    // Adds n after the first % because C++ % keeps the sign of i: -1 with n = 8 gives 7.
    return ((i % n) + n) % n;
}

int colIndex(int i, int n, bool horiWrap)
{
    return horiWrap ? wrap(i, n) : reflect101(i, n);
}

// The taps add to 16, so the 5 x 5 product kernel weighs 256 in total.
const int kTaps[5] = {1, 4, 6, 4, 1};

// Raw 5 x 5 sums of channel c at every destination pixel.
cv::Mat reduceSums(const cv::Mat& src, cv::Size dstSize, bool horiWrap, int c)
{
    // Destination (y, x) is centred on source (2y, 2x). Channel c is read from interleaved shorts
    // at column * cn + c, and rows always use reflect101.
    cv::Mat sums(dstSize, CV_32SC1);
    const int cn = src.channels();
    for (int y = 0; y < dstSize.height; ++y)
        for (int x = 0; x < dstSize.width; ++x)
        {
            int s = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i)
                    s += kTaps[j + 2] * kTaps[i + 2] *
                         src.ptr<short>(reflect101(2 * y + j, src.rows))[colIndex(2 * x + i, src.cols, horiWrap) * cn + c];
            sums.at<int>(y, x) = s;
        }
    return sums;
}

// Expansion taps of one axis: (index, weight) pairs.
std::vector<std::pair<int, int>> upTaps(int d)
{
    // An even destination index d sits on source d / 2 with weights 1, 6, 1; an odd one lies
    // between (d - 1) / 2 and (d + 1) / 2 with weights 4, 4. Both sets add to 8. For example, d =
    // 4 reads 1, 2, 3 and d = 5 reads 2, 3; d = 0 reads -1, which callers reflect to 1.
    if (d % 2 == 0)
        return {{d / 2 - 1, 1}, {d / 2, 6}, {d / 2 + 1, 1}};
    return {{(d - 1) / 2, 4}, {(d + 1) / 2, 4}};
}

template <class T>
cv::Mat expandReference(const cv::Mat& src, cv::Size dstSize, bool horiWrap, const cv::Mat& dstBefore)
{
    // Starts from the destination's prior contents and writes only channels 0 to 2, so channel 3
    // is expected to keep what was there.
    cv::Mat dst = dstBefore.clone();
    for (int y = 0; y < dstSize.height; ++y)
        for (int x = 0; x < dstSize.width; ++x)
            for (int c = 0; c < 3; ++c)
            {
                int s = 0;
                for (auto [r, wr] : upTaps(y))
                    for (auto [q, wq] : upTaps(x))
                        s += wr * wq * src.ptr<T>(reflect101(r, src.rows))[colIndex(q, src.cols, horiWrap) * 4 + c];
                // The 2-D weights add to 64, so + 32 and >> 6 round to nearest with halves up.
                dst.ptr<T>(y)[x * 4 + c] = static_cast<T>((s + 32) >> 6);
            }
    return dst;
}

// Includes 1 x 1 and sizes smaller than the 5-tap window, where the % n in reflect101 matters,
// plus odd widths and heights.
const cv::Size kSizes[] = {{1, 1}, {5, 3}, {3, 5}, {257, 2}, {256, 9}, {513, 4}, {600, 7}, {8, 8}};

TEST(KernelPyramid, ReductionsMatchTheKernelDefinition)
{
    cv::RNG rng(5);
    for (const cv::Size size : kSizes)
        for (bool horiWrap : {true, false})
        {
            // The reduced size rounds up: 5 x 3 becomes 3 x 2.
            const cv::Size reduced((size.width + 1) / 2, (size.height + 1) / 2);
            cv::Mat src1(size, CV_16SC1);
            rng.fill(src1, cv::RNG::UNIFORM, -3000, 3000);
            const cv::Mat sums = reduceSums(src1, reduced, horiWrap, 0);
            cv::Mat expected16(reduced, CV_16SC1);
            for (int i = 0; i < sums.rows * sums.cols; ++i)
                expected16.at<short>(i) = static_cast<short>((sums.at<int>(i) + 128) >> 8);

            gpu::GpuMat d16, d32;
            // An empty cv::Size() asks for the default reduced size.
            pyramidDown16SC1To16SC1(toGpu(src1), d16, cv::Size(), horiWrap, gpu::Stream::Null());
            pyramidDown16SC1To32SC1(toGpu(src1), d32, cv::Size(), horiWrap, gpu::Stream::Null());
            EXPECT_TRUE(sameMat(toHost(d16), expected16)) << size << " wrap " << horiWrap;
            EXPECT_TRUE(sameMat(toHost(d32), sums)) << size << " wrap " << horiWrap;

            // Four channels, scaled by a raw alpha sum that is sometimes 0.
            cv::Mat src4(size, CV_16SC4);
            rng.fill(src4, cv::RNG::UNIFORM, 0, 256);
            cv::Mat scale(reduced, CV_32SC1);
            // The scale is a raw 32-bit alpha sum, at most 65536 when every covered weight is 256.
            // Pixel (0, 0) is forced to 0 to cover the uncovered case.
            rng.fill(scale, cv::RNG::UNIFORM, 0, 65537);
            scale.at<int>(0, 0) = 0;
            // d4 is preallocated and filled with -1 and 77, so channels left alone stay visible.
            gpu::GpuMat d4(reduced, CV_16SC4);
            d4.setTo(cv::Scalar(-1, -1, -1, 77));
            pyramidDown16SC4To16SC4(toGpu(src4), toGpu(scale), d4, horiWrap, gpu::Stream::Null());
            cv::Mat expected4(reduced, CV_16SC4, cv::Scalar(-1, -1, -1, 77));
            for (int c = 0; c < 3; ++c)
            {
                const cv::Mat s = reduceSums(src4, reduced, horiWrap, c);
                for (int i = 0; i < s.rows * s.cols; ++i)
                {
                    const int a = scale.at<int>(i);
                    // Channels 0 to 2 become sum x 256 / scale with integer truncation. A zero
                    // scale gives 0 in every channel including the fourth; elsewhere the fourth
                    // keeps 77.
                    expected4.at<cv::Vec4s>(i)[c] = static_cast<short>(a == 0 ? 0 : s.at<int>(i) * 256 / a);
                    if (a == 0)
                        expected4.at<cv::Vec4s>(i)[3] = 0;
                }
            }
            EXPECT_TRUE(sameMat(toHost(d4), expected4)) << size << " wrap " << horiWrap;
        }
}

TEST(KernelPyramid, ExpansionsMatchTheKernelDefinition)
{
    cv::RNG rng(7);
    for (const cv::Size size : kSizes)
        for (bool horiWrap : {true, false})
            for (const cv::Size dstSize : {cv::Size(2 * size.width, 2 * size.height),
                                           cv::Size(2 * size.width - 1, 2 * size.height - 1)})
            {
                cv::Mat src16(size, CV_16SC4), src32(size, CV_32SC4);
                rng.fill(src16, cv::RNG::UNIFORM, -4000, 4000);
                rng.fill(src32, cv::RNG::UNIFORM, -1000000, 1000000);
                // Destinations start at 77, so the reference checks that channel 3 keeps it.
                const cv::Mat before16(dstSize, CV_16SC4, cv::Scalar::all(77));
                const cv::Mat before32(dstSize, CV_32SC4, cv::Scalar::all(77));
                gpu::GpuMat d16 = toGpu(before16), d32 = toGpu(before32);
                // Exact doubling goes through the default empty size; the odd target is passed
                // explicitly.
                const cv::Size asked = dstSize.width == 2 * size.width ? cv::Size() : dstSize;
                pyramidUp16SC4To16SC4(toGpu(src16), d16, asked, horiWrap, gpu::Stream::Null());
                pyramidUp32SC4To32SC4(toGpu(src32), d32, asked, horiWrap, gpu::Stream::Null());
                EXPECT_TRUE(sameMat(toHost(d16), expandReference<short>(src16, dstSize, horiWrap, before16)))
                    << size << " -> " << dstSize << " wrap " << horiWrap;
                // Values within a million keep 64 times the value inside int in the reference sum.
                EXPECT_TRUE(sameMat(toHost(d32), expandReference<int>(src32, dstSize, horiWrap, before32)))
                    << size << " -> " << dstSize << " wrap " << horiWrap;
            }
}

TEST(KernelPyramid, ConstantImagesKeepTheirValue)
{
    for (bool horiWrap : {true, false})
    {
        // A constant alpha of 256 on a 13 x 37 image reduces to 7 x 19. The rounded form must give
        // 256 back, and the raw form must give 256 x 256 = 65536.
        const cv::Mat alpha(13, 37, CV_16SC1, cv::Scalar(256));
        gpu::GpuMat d16, d32;
        pyramidDown16SC1To16SC1(toGpu(alpha), d16, cv::Size(), horiWrap, gpu::Stream::Null());
        pyramidDown16SC1To32SC1(toGpu(alpha), d32, cv::Size(), horiWrap, gpu::Stream::Null());
        EXPECT_EQ(d16.size(), cv::Size(19, 7));
        EXPECT_TRUE(sameMat(toHost(d16), cv::Mat(7, 19, CV_16SC1, cv::Scalar(256))));
        EXPECT_TRUE(sameMat(toHost(d32), cv::Mat(7, 19, CV_32SC1, cv::Scalar(65536))));

        // Scale 65536 everywhere except one uncovered pixel.
        cv::Mat scale(7, 19, CV_32SC1, cv::Scalar(65536));
        scale.at<int>(3, 4) = 0;
        gpu::GpuMat d4;
        // With a scale of 65536 everywhere, sum x 256 / scale returns the original value, because
        // each raw sum is 256 times it.
        pyramidDown16SC4To16SC4(toGpu(cv::Mat(13, 37, CV_16SC4, cv::Scalar(10, 200, 255, 9))), toGpu(scale), d4,
                                horiWrap, gpu::Stream::Null());
        // 0xCDCD - 65536 is the signed short with bit pattern 0xCDCD, expected in channel 3 of the
        // newly allocated d4; the pixel with zero scale is all zeros.
        cv::Mat expected(7, 19, CV_16SC4, cv::Scalar(10, 200, 255, 0xCDCD - 65536));
        expected.at<cv::Vec4s>(3, 4) = cv::Vec4s(0, 0, 0, 0);
        EXPECT_TRUE(sameMat(toHost(d4), expected)); // the fourth channel of a new image is never written

        gpu::GpuMat up16, up32;
        // Constant 5 x 6 images must expand to 10 x 12 with unchanged channels 0 to 2, since 64 v
        // + 32 shifted right by 6 gives v back, for example -160 >> 6 = -3.
        pyramidUp16SC4To16SC4(toGpu(cv::Mat(5, 6, CV_16SC4, cv::Scalar(-3, 0, 255, 0))), up16, cv::Size(), horiWrap,
                              gpu::Stream::Null());
        pyramidUp32SC4To32SC4(toGpu(cv::Mat(5, 6, CV_32SC4, cv::Scalar(65536, 1, -1, 0))), up32, cv::Size(),
                              horiWrap, gpu::Stream::Null());
        cv::Mat ch[4];
        cv::split(toHost(up16), ch);
        EXPECT_TRUE(sameMat(ch[0], cv::Mat(10, 12, CV_16SC1, cv::Scalar(-3))));
        EXPECT_TRUE(sameMat(ch[2], cv::Mat(10, 12, CV_16SC1, cv::Scalar(255))));
        cv::split(toHost(up32), ch);
        EXPECT_TRUE(sameMat(ch[0], cv::Mat(10, 12, CV_32SC1, cv::Scalar(65536))));
        EXPECT_TRUE(sameMat(ch[1], cv::Mat(10, 12, CV_32SC1, cv::Scalar(1))));
        EXPECT_TRUE(sameMat(ch[2], cv::Mat(10, 12, CV_32SC1, cv::Scalar(-1))));
    }
}

TEST(KernelPyramid, ScaledReductionIsTheMeanOfCoveredPixels)
{
    // One row, covered at columns 2 and 3 only: weights 6, 4 and (reflected) 1.
    const cv::Mat alpha = (cv::Mat_<short>(1, 4) << 0, 0, 256, 256);
    cv::Mat img(1, 4, CV_16SC4, cv::Scalar::all(0));
    img.at<cv::Vec4s>(0, 2) = cv::Vec4s(100, 255, 7, 0);
    img.at<cv::Vec4s>(0, 3) = cv::Vec4s(50, 255, 0, 0);
    gpu::GpuMat scale, dst;
    // The raw alpha reduction supplies the scale, so the four-channel reduction divides by the
    // alpha-weighted coverage of each destination pixel.
    pyramidDown16SC1To32SC1(toGpu(alpha), scale, cv::Size(), false, gpu::Stream::Null());
    pyramidDown16SC4To16SC4(toGpu(img), scale, dst, false, gpu::Stream::Null());
    const cv::Vec4s v = toHost(dst).at<cv::Vec4s>(0, 1);
    EXPECT_EQ(v[0], 81);  // (6 x 100 + 4 x 50 + 100) / 11 = 81.8, truncated
    EXPECT_EQ(v[1], 255); // not darkened by the uncovered columns
    EXPECT_EQ(v[2], 4);   // 7 x 7 / 11 = 4.45
}

TEST(KernelPyramid, HorizontalWrapJoinsTheEdges)
{
    cv::Mat src(4, 8, CV_16SC1, cv::Scalar(0));
    src.col(0).setTo(256);
    for (bool horiWrap : {true, false})
    {
        gpu::GpuMat dst;
        pyramidDown16SC1To32SC1(toGpu(src), dst, cv::Size(), horiWrap, gpu::Stream::Null());
        const cv::Mat out = toHost(dst);
        // Destination column 3 covers source columns 4..8; column 8 is column 0 only when wrapping.
        EXPECT_EQ(out.at<int>(1, 3), horiWrap ? 16 * 256 : 0);
        // Column 0 is centred on source column 0, so it sees the set column under either rule.
        EXPECT_GT(out.at<int>(1, 0), 0);
    }
}

TEST(KernelPyramid, OddAndTinySizes)
{
    // 5 x 3 reduces to 3 x 2; expanding back with (5, 3) fills exactly 5 x 3.
    cv::Mat src(3, 5, CV_16SC4);
    cv::randu(src, 0, 256);
    cv::Mat alpha(3, 5, CV_16SC1, cv::Scalar(256));
    gpu::GpuMat scale, reduced, expanded;
    pyramidDown16SC1To32SC1(toGpu(alpha), scale, cv::Size(), true, gpu::Stream::Null());
    pyramidDown16SC4To16SC4(toGpu(src), scale, reduced, true, gpu::Stream::Null());
    EXPECT_EQ(reduced.size(), cv::Size(3, 2));
    pyramidUp16SC4To16SC4(reduced, expanded, cv::Size(5, 3), true, gpu::Stream::Null());
    EXPECT_EQ(expanded.size(), cv::Size(5, 3));

    // A 1 x 1 image reduces to itself.
    for (short v : {short(0), short(1), short(-7), short(255), short(32767), short(-32768)})
    {
        gpu::GpuMat d;
        // A 1 x 1 image reflects every tap onto its only pixel, so the sum is 256 v and (256 v +
        // 128) >> 8 gives v back, also for -7 and the 16-bit extremes; 256 x 32767 still fits in
        // int.
        pyramidDown16SC1To16SC1(toGpu(cv::Mat(1, 1, CV_16SC1, cv::Scalar(v))), d, cv::Size(), true,
                                gpu::Stream::Null());
        EXPECT_EQ(toHost(d).at<short>(0, 0), v);
    }
}

TEST(KernelPyramid, DestinationViewsAreWrittenInPlace)
{
    gpu::GpuMat buffer(16, 16, CV_16SC4);
    buffer.setTo(cv::Scalar::all(5));
    // A 9 x 7 header over the first rows of the 16 x 16 buffer, using the buffer's step, so the
    // rest of the buffer reveals any write outside the view.
    gpu::GpuMat view(cv::Size(9, 7), CV_16SC4, buffer.data, buffer.step); // header over the buffer
    gpu::GpuMat src = toGpu(cv::Mat(4, 5, CV_16SC4, cv::Scalar(100, 100, 100, 0)));
    // Size and type already match, so the expansion is expected to write through the existing
    // header rather than reallocate; view.data checks this.
    pyramidUp16SC4To16SC4(src, view, cv::Size(9, 7), true, gpu::Stream::Null());
    EXPECT_EQ(view.data, buffer.data);
    const cv::Mat out = toHost(buffer);
    // Channel 3 keeps its 5; row 7 and column 9 lie just outside the view and must stay 5.
    EXPECT_EQ(out.at<cv::Vec4s>(6, 8), cv::Vec4s(100, 100, 100, 5));
    EXPECT_EQ(out.at<cv::Vec4s>(7, 8), cv::Vec4s(5, 5, 5, 5));
    EXPECT_EQ(out.at<cv::Vec4s>(6, 9), cv::Vec4s(5, 5, 5, 5));
}

TEST(KernelPyramid, ContractViolationsRaise)
{
    const gpu::GpuMat s1(6, 6, CV_16SC1), s4(6, 6, CV_16SC4), scale(3, 3, CV_32SC1);
    const gpu::GpuMat none, wrong(6, 6, CV_8UC4);
    gpu::GpuMat dst;
    auto& null = gpu::Stream::Null();
    const int assert_ = cv::Error::StsAssert;
    // An empty matrix and an 8UC4 one fail the type checks of every entry point; the scaled
    // reduction is checked with each as source and as scale.
    for (const gpu::GpuMat* bad : {&none, &wrong})
    {
        expectCvError([&] { pyramidDown16SC1To16SC1(*bad, dst, cv::Size(), true, null); }, assert_,
                      "src.data && src.type() == CV_16SC1", "pyramidDown16SC1To16SC1");
        expectCvError([&] { pyramidDown16SC1To32SC1(*bad, dst, cv::Size(), true, null); }, assert_,
                      "src.data && src.type() == CV_16SC1", "pyramidDown16SC1To32SC1");
        const char* cond4 = "src.data && src.type() == CV_16SC4 && scale.data && scale.type() == CV_32SC1";
        expectCvError([&] { pyramidDown16SC4To16SC4(*bad, scale, dst, true, null); }, assert_, cond4,
                      "pyramidDown16SC4To16SC4");
        expectCvError([&] { pyramidDown16SC4To16SC4(s4, *bad, dst, true, null); }, assert_, cond4,
                      "pyramidDown16SC4To16SC4");
        expectCvError([&] { pyramidUp16SC4To16SC4(*bad, dst, cv::Size(), true, null); }, assert_,
                      "src.data && src.type() == CV_16SC4", "pyramidUp16SC4To16SC4");
        expectCvError([&] { pyramidUp32SC4To32SC4(*bad, dst, cv::Size(), true, null); }, assert_,
                      "src.data && src.type() == CV_32SC4", "pyramidUp32SC4To32SC4");
    }
    // No rejected call allocated dst.
    EXPECT_TRUE(dst.empty());

    // A destination (or scale) larger than the reduced source would read past the source.
    for (const cv::Size big : {cv::Size(4, 3), cv::Size(3, 4), cv::Size(7, 7)})
    {
        expectCvError([&] { pyramidDown16SC1To16SC1(s1, dst, big, true, null); }, assert_,
                      "dstSize.width <= (src.cols + 1) / 2 && dstSize.height <= (src.rows + 1) / 2",
                      "pyramidDown16SC1To16SC1");
        expectCvError([&] { pyramidDown16SC1To32SC1(s1, dst, big, false, null); }, assert_,
                      "dstSize.width <= (src.cols + 1) / 2 && dstSize.height <= (src.rows + 1) / 2",
                      "pyramidDown16SC1To32SC1");
        expectCvError([&] { pyramidDown16SC4To16SC4(s4, gpu::GpuMat(big, CV_32SC1), dst, true, null); }, assert_,
                      "scale.cols <= (src.cols + 1) / 2 && scale.rows <= (src.rows + 1) / 2", "pyramidDown16SC4To16SC4");
    }
    EXPECT_TRUE(dst.empty());
    // Smaller destinations are fine.
    pyramidDown16SC1To16SC1(s1, dst, cv::Size(2, 1), true, null);
    EXPECT_EQ(dst.size(), cv::Size(2, 1));
}

TEST(KernelPyramid, RefusedLaunchIsNotReported)
{
    // 65536 destination rows: more grid rows than a device accepts.
    const gpu::GpuMat src(131072, 1, CV_16SC1);
    gpu::GpuMat dst;
    EXPECT_NO_THROW(pyramidDown16SC1To16SC1(src, dst, cv::Size(), true, gpu::Stream::Null()));
    EXPECT_EQ(dst.size(), cv::Size(1, 65536));
    const cv::Mat out = toHost(dst);
    // 0xCDCD in the first element means the allocation was never written.
    EXPECT_EQ(out.at<short>(0, 0), static_cast<short>(0xCDCD)); // nothing ran
    // The launch error is left pending for getLastError rather than thrown.
    EXPECT_EQ(gpu::getLastError(), gpu::ErrorInvalidConfiguration);
}

} // namespace

namespace
{

// Fills a new matrix uniformly in [lo, hi) from the caller's generator, so a fixed seed repeats
// the same sequence.
cv::Mat randomOf(cv::Size size, int type, int lo, int hi, cv::RNG& rng)
{
    cv::Mat m(size, type);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

// The blender's fused passes give exactly the values of the separate operations they
// replace, on random levels of odd sizes, with both column policies.
TEST(KernelPyramid, FusedPassesEqualTheOperationsTheyReplace)
{
    cv::RNG rng(41);
    gpu::Stream& null = gpu::Stream::Null();
    const cv::Size sizes[] = {{1, 1}, {2, 2}, {5, 3}, {17, 9}, {64, 31}};
    for (cv::Size size : sizes)
        for (bool horiWrap : {true, false})
        {
            SCOPED_TRACE(testing::Message() << size << (horiWrap ? " wrap" : " reflect"));
            const cv::Size half((size.width + 1) / 2, (size.height + 1) / 2);
            const gpu::GpuMat image = toGpu(randomOf(size, CV_16SC4, -32768, 32768, rng));
            const gpu::GpuMat next = toGpu(randomOf(half, CV_16SC4, -32768, 32768, rng));
            const gpu::GpuMat weight = toGpu(randomOf(size, CV_16SC1, 0, 257, rng));
            const cv::Mat acc = randomOf(size, CV_32SC4, -100000000, 100000000, rng);

            // Laplacian accumulated, onto a level and onto a cleared one.
            for (bool first : {false, true})
            {
                // expected is built from separate calls: expand next to the level size, subtract
                // that from image, then accumulate the difference times weight. fused does the
                // same in one pass.
                gpu::GpuMat up, lap, expected = toGpu(acc), fused = toGpu(acc);
                // With first set, the separate chain starts from zeros while fused still starts
                // from acc, so the fused pass must ignore the accumulator's prior contents.
                if (first)
                    expected.setTo(cv::Scalar::all(0), null);
                pyramidUp16SC4To16SC4(next, up, size, horiWrap, null);
                subtract16SC4(image, up, lap, null);
                accumulate16SC4To32SC4(lap, weight, expected, null);
                accumulateLaplacian16SC4To32SC4(image, next, weight, fused, first, horiWrap, null);
                EXPECT_TRUE(sameMat(toHost(fused), toHost(expected))) << (first ? "first" : "later");
            }

            // A collapse step, normalised by shift or by weight, kept or stored as bytes.
            const gpu::GpuMat next32 = toGpu(randomOf(half, CV_32SC4, -1000000, 1000000, rng));
            const cv::Mat level = randomOf(size, CV_32SC4, -30000000, 30000000, rng);
            // Values -3 to 599 with negatives clamped to 0, so 0 is about four times as likely as
            // any other weight sum.
            cv::Mat sums = randomOf(size, CV_32SC1, -3, 600, rng);
            sums.setTo(0, sums < 0);
            // A random 0 or 1 per pixel.
            const gpu::GpuMat uncovered = toGpu(randomOf(size, CV_8UC1, 0, 2, rng));
            for (bool byWeight : {false, true})
            {
                // An empty weight selects the shift form in both the normalisation and the fused
                // call.
                const gpu::GpuMat w = byWeight ? toGpu(sums) : gpu::GpuMat();
                // Reference: normalise the level, expand next32 to the level size and add the two.
                gpu::GpuMat expected = toGpu(level), up;
                if (byWeight)
                    normalize32SC4(expected, w, null);
                else
                    normalize32SC4(expected, null);
                // The expansion is sized to the level explicitly because odd sizes are not exactly
                // twice half.
                pyramidUp32SC4To32SC4(next32, up, size, horiWrap, null);
                add32SC4(up, expected, expected, null);
                gpu::GpuMat fused = toGpu(level);
                collapseLevel32SC4(next32, fused, w, horiWrap, null);
                EXPECT_TRUE(sameMat(toHost(fused), toHost(expected))) << (byWeight ? "by weight" : "by shift");

                gpu::GpuMat bytes, expectedBytes;
                // The byte reference saturates the 32-bit result to 0 to 255 through convertTo,
                // then zeroes the pixels whose uncovered flag is set.
                expected.convertTo(expectedBytes, CV_8UC4, null);
                expectedBytes.setTo(cv::Scalar::all(0), uncovered, null);
                const gpu::GpuMat unchanged = toGpu(level);
                // The byte form reads the level from a matrix that must come back unchanged,
                // whereas collapseLevel32SC4 above overwrites its level in place.
                collapseLevel32SC4To8UC4(next32, unchanged, w, uncovered, bytes, horiWrap, null);
                EXPECT_TRUE(sameMat(toHost(bytes), toHost(expectedBytes)));
                EXPECT_TRUE(sameMat(toHost(unchanged), level));
            }
        }
}

} // namespace
