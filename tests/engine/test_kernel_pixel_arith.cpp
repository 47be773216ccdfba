/*
 * Tests the pixel arithmetic kernels: 16-bit to 32-bit accumulation (optionally weighted), 32-bit
 * addition, 16-bit subtraction, normalisation by a rounding shift or by a per-pixel weight, and a
 * mask-driven set. Destinations are wrapped in Padded, which surrounds the image with a border of
 * 99 inside a larger device buffer and gives the kernel a view into it. Each test can then check
 * both the values inside the view and that nothing outside it changed. Expected values are
 * computed on the host with OpenCV or explicit loops. Contract tests compare the exact assertion
 * text and function name of every rejected call.
 */
#include "engine/kernels/CudaPixelArith.h"
#include "kernel_test_util.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace
{

// Destinations are views inside a padded buffer, so writes past the image show up.
struct Padded
{
    // buffer owns the padded allocation, view is the ROI the kernels write through, and roi
    // records where the content sits within buffer.
    gpu::GpuMat buffer, view;
    cv::Rect roi;

    // pad defaults to 3 pixels on every side; the content's type decides the buffer's type.
    Padded(const cv::Mat& content, int pad = 3) : roi(pad, pad, content.cols, content.rows)
    {
        cv::Mat host(content.rows + 2 * pad, content.cols + 2 * pad, content.type(), cv::Scalar::all(99));
        content.copyTo(host(roi));
        buffer = toGpu(host);
        view = buffer(roi);
    }
    cv::Mat inside() const { return toHost(view); }
    bool outsideUntouched() const
    {
        // Resets the content region of the downloaded buffer to 99; reshape(1) turns every channel
        // into a separate element, so one countNonZero finds any changed border value.
        cv::Mat host = toHost(buffer);
        host(roi).setTo(cv::Scalar::all(99));
        return cv::countNonZero(host.reshape(1) != 99) == 0;
    }
};

const cv::Size kSize(33, 9); // not a multiple of the 32 x 8 blocks

TEST(KernelPixelArith, AccumulationsAddIntoThirtyTwoBits)
{
    // Accumulators within a million in magnitude plus one short stay well inside int, so the
    // expected CV_32S addition is exact.
    cv::Mat src1(kSize, CV_16SC1), acc1(kSize, CV_32SC1);
    cv::randu(src1, -32768, 32768);
    cv::randu(acc1, -1000000, 1000000);
    Padded dst1(acc1);
    accumulate16SC1To32SC1(toGpu(src1), dst1.view, gpu::Stream::Null());
    cv::Mat expected1;
    cv::add(acc1, src1, expected1, cv::noArray(), CV_32S);
    EXPECT_TRUE(sameMat(dst1.inside(), expected1));
    EXPECT_TRUE(dst1.outsideUntouched());

    cv::Mat src4(kSize, CV_16SC4), weight(kSize, CV_16SC1), acc4(kSize, CV_32SC4);
    cv::randu(src4, -32768, 32768);
    cv::randu(weight, -32768, 32768);
    cv::randu(acc4, -1000000, 1000000);
    // Puts the extremes at pixel 0: -32768 x -32768 = 1073741824 and 32767 x -32768 = -1073709056.
    // Both still fit in int after an accumulator of at most a million is added.
    weight.at<short>(0, 0) = -32768;
    src4.at<cv::Vec4s>(0, 0) = cv::Vec4s(-32768, 32767, 0, 5);
    Padded dst4(acc4);
    accumulate16SC4To32SC4(toGpu(src4), toGpu(weight), dst4.view, gpu::Stream::Null());
    cv::Mat expected4 = acc4.clone();
    // short x short promotes to int, so the host products are exact 32-bit values.
    for (int i = 0; i < kSize.area(); ++i)
        for (int c = 0; c < 3; ++c)
            expected4.at<cv::Vec4i>(i)[c] += src4.at<cv::Vec4s>(i)[c] * weight.at<short>(i); // fourth untouched
    EXPECT_TRUE(sameMat(dst4.inside(), expected4));
    EXPECT_TRUE(dst4.outsideUntouched());
}

TEST(KernelPixelArith, AddAndSubtractMayWriteIntoAnInput)
{
    cv::Mat a32(kSize, CV_32SC4), b32(kSize, CV_32SC4);
    cv::randu(a32, -100000, 100000);
    cv::randu(b32, -100000, 100000);
    // All four channels are summed here; channel 3 is then replaced by b's because the destination
    // is b itself.
    const cv::Mat sum = a32 + b32;
    std::vector<cv::Mat> s, b;
    cv::split(sum, s);
    cv::split(b32, b);
    s[3] = b[3]; // the fourth channel of dst (= b) is untouched
    cv::Mat expectedSum;
    cv::merge(s, expectedSum);
    Padded intoB(b32);
    // The destination is the same view as b, and the Padded border shows whether the view's step
    // was respected.
    add32SC4(toGpu(a32), intoB.view, intoB.view, gpu::Stream::Null());
    EXPECT_TRUE(sameMat(intoB.inside(), expectedSum));
    EXPECT_TRUE(intoB.outsideUntouched());

    cv::Mat a16(kSize, CV_16SC4), b16(kSize, CV_16SC4);
    cv::randu(a16, -32768, 32768);
    cv::randu(b16, -32768, 32768);
    // 30000 - (-30000) = 60000 and -30000 - 30000 = -60000 leave the 16-bit range and wrap to
    // -5536 and 5536. The fourth values, 1 and 2, show that channel 3 keeps a's value rather than
    // the difference.
    a16.at<cv::Vec4s>(0, 0) = cv::Vec4s(30000, -30000, 0, 1);
    b16.at<cv::Vec4s>(0, 0) = cv::Vec4s(-30000, 30000, 0, 2);
    cv::Mat expectedDiff = a16.clone();
    for (int i = 0; i < kSize.area(); ++i)
        for (int c = 0; c < 3; ++c)
            expectedDiff.at<cv::Vec4s>(i)[c] =
                static_cast<short>(a16.at<cv::Vec4s>(i)[c] - b16.at<cv::Vec4s>(i)[c]); // low 16 bits
    Padded intoA(a16);
    // This time the destination aliases the first operand, a.
    subtract16SC4(intoA.view, toGpu(b16), intoA.view, gpu::Stream::Null());
    const cv::Mat diff = intoA.inside();
    EXPECT_TRUE(sameMat(diff, expectedDiff));
    EXPECT_EQ(diff.at<cv::Vec4s>(0, 0), cv::Vec4s(-5536, 5536, 0, 1));
    EXPECT_TRUE(intoA.outsideUntouched());

    // A new destination gets a's size.
    gpu::GpuMat fresh;
    // An empty destination is allocated with a's size and CV_16SC4.
    subtract16SC4(toGpu(a16), toGpu(b16), fresh, gpu::Stream::Null());
    EXPECT_EQ(fresh.size(), kSize);
    EXPECT_EQ(fresh.type(), CV_16SC4);
}

TEST(KernelPixelArith, Normalisation)
{
    struct Case
    {
        // v is the input, byShift is the expected (v + 128) >> 8, and byWeight is the expected
        // weighted quotient.
        int v, weight, byShift, byWeight;
    };
    // A weight of 0 leaves the value unchanged, as a division by 1 would, and a negative weight
    // divides with C++ truncation: 17 / -5 gives -3.
    const Case cases[] = {
        {384, 0, 2, 384},  {-384, 3, -1, -128}, {127, 1, 0, 127},   {128, 2, 1, 64},
        {-129, 7, -1, -18}, {-7, 3, 0, -2},     {7, 3, 0, 2},       {65536 * 255, 65536, 65280, 255},
        {0, -5, 0, 0},
        // Weighted quotients round to nearest, halves up, as the unweighted form does.
        {5, 3, 0, 2},       {-5, 3, 0, -2},     {3, 2, 0, 2},       {-3, 2, 0, -1},
        {-384, 256, -1, -1}, {-385, 256, -2, -2}, {127, 256, 0, 0}, {128, 256, 1, 1},
        {17, -5, 0, -3},
    };
    const int n = static_cast<int>(std::size(cases));
    cv::Mat img(1, n, CV_32SC4), weight(1, n, CV_32SC1);
    for (int i = 0; i < n; ++i)
    {
        // Channels 0 and 2 carry v, and channel 1 carries -v to check rounding in the opposite
        // sign. Channel 3 carries 1234 to show what each form does to it.
        img.at<cv::Vec4i>(0, i) = cv::Vec4i(cases[i].v, -cases[i].v, cases[i].v, 1234);
        weight.at<int>(0, i) = cases[i].weight;
    }
    gpu::GpuMat shifted = toGpu(img), divided = toGpu(img);
    normalize32SC4(shifted, gpu::Stream::Null());
    normalize32SC4(divided, toGpu(weight), gpu::Stream::Null());
    const cv::Mat s = toHost(shifted), d = toHost(divided);
    for (int i = 0; i < n; ++i)
    {
        const int v = cases[i].v;
        // The shift form rounds halves up through + 128 and an arithmetic shift: -129 gives -1 >>
        // 8 = -1, and -384 gives -256 >> 8 = -1. Channel 3 keeps 1234.
        EXPECT_EQ(s.at<cv::Vec4i>(0, i), cv::Vec4i(cases[i].byShift, (-v + 128) >> 8, cases[i].byShift, 1234)) << v;
        const int w = cases[i].weight == 0 ? 1 : cases[i].weight;
        // For -v, positive weights give floor(-v / w + 0.5) and negative weights give truncating
        // division. For example, v = 5 and w = 3 give floor(-1.17) = -2.
        const int negated = w > 0 ? static_cast<int>(std::floor(-v / static_cast<double>(w) + 0.5)) : -v / w;
        // The weighted form sets channel 3 to 0.
        EXPECT_EQ(d.at<cv::Vec4i>(0, i), cv::Vec4i(cases[i].byWeight, negated, cases[i].byWeight, 0)) << v;
    }
}

TEST(KernelPixelArith, ScaledSetFollowsTheMask)
{
    // Any non-zero mask value, including -5 and 65536, selects 256; zero entries set the pixel to
    // 0, overwriting the initial -9.
    const cv::Mat mask = (cv::Mat_<int>(2, 3) << 0, 1, -5, 65536, 0, 256);
    Padded img(cv::Mat(2, 3, CV_16SC1, cv::Scalar(-9)));
    scaledSet16SC1Mask32SC1(img.view, 256, toGpu(mask), gpu::Stream::Null());
    EXPECT_TRUE(sameMat(img.inside(), cv::Mat((cv::Mat_<short>(2, 3) << 0, 256, 256, 256, 0, 256))));
    EXPECT_TRUE(img.outsideUntouched());
}

TEST(KernelPixelArith, ContractViolationsRaise)
{
    // Valid 4 x 4 inputs of each type, plus mismatched 5 x 4 or 4 x 5 sizes, an empty matrix and a
    // byte image for the failure cases.
    const gpu::GpuMat s1(4, 4, CV_16SC1), i1(4, 4, CV_32SC1), s4(4, 4, CV_16SC4), i4(4, 4, CV_32SC4);
    const gpu::GpuMat none, other(5, 4, CV_16SC1), other4(4, 5, CV_16SC4), otherI4(4, 5, CV_32SC4),
        otherI1(5, 4, CV_32SC1), bytes(4, 4, CV_8UC4);
    auto& null = gpu::Stream::Null();
    const int a = cv::Error::StsAssert;
    struct Call
    {
        std::function<void()> f;
        const char* cond;
        const char* func;
    };
    // expectCvError compares these texts verbatim, together with the error code and the function
    // name.
    const char* acc1 = "src.data && src.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC1 && src.size() == dst.size()";
    const char* acc4 = "src.data && src.type() == CV_16SC4 && weight.data && weight.type() == CV_16SC1 && dst.data && "
                       "dst.type() == CV_32SC4 && src.size() == weight.size() && src.size() == dst.size()";
    const char* add = "a.data && a.type() == CV_32SC4 && b.data && b.type() == CV_32SC4 && a.size() == b.size()";
    const char* sub = "a.data && a.type() == CV_16SC4 && b.data && b.type() == CV_16SC4 && a.size() == b.size()";
    const char* norm1 = "image.data && image.type() == CV_32SC4";
    const char* norm2 = "image.data && image.type() == CV_32SC4 && weight.data && weight.type() == CV_32SC1 && "
                        "image.size() == weight.size()";
    const char* set = "image.data && image.type() == CV_16SC1 && mask.data && mask.type() == CV_32SC1 && "
                      "image.size() == mask.size()";
    gpu::GpuMat d;
    // Accumulation needs an existing destination of the right type and size, so an empty t fails
    // the dst.data part; add and subtract instead allocate their outputs.
    const Call calls[] = {
        {[&] { gpu::GpuMat t; accumulate16SC1To32SC1(s1, t, null); }, acc1, "accumulate16SC1To32SC1"},
        {[&] { gpu::GpuMat t = i1; accumulate16SC1To32SC1(none, t, null); }, acc1, "accumulate16SC1To32SC1"},
        {[&] { gpu::GpuMat t = otherI1; accumulate16SC1To32SC1(s1, t, null); }, acc1, "accumulate16SC1To32SC1"},
        {[&] { gpu::GpuMat t = i4; accumulate16SC1To32SC1(s1, t, null); }, acc1, "accumulate16SC1To32SC1"},
        {[&] { gpu::GpuMat t = i4; accumulate16SC4To32SC4(s4, other, t, null); }, acc4, "accumulate16SC4To32SC4"},
        {[&] { gpu::GpuMat t = i4; accumulate16SC4To32SC4(bytes, s1, t, null); }, acc4, "accumulate16SC4To32SC4"},
        {[&] { gpu::GpuMat t = otherI4; accumulate16SC4To32SC4(s4, s1, t, null); }, acc4, "accumulate16SC4To32SC4"},
        {[&] { gpu::GpuMat t; accumulate16SC4To32SC4(s4, s1, t, null); }, acc4, "accumulate16SC4To32SC4"},
        {[&] { add32SC4(i4, otherI4, d, null); }, add, "add32SC4"},
        {[&] { add32SC4(none, i4, d, null); }, add, "add32SC4"},
        {[&] { add32SC4(i4, s4, d, null); }, add, "add32SC4"},
        {[&] { subtract16SC4(s4, other4, d, null); }, sub, "subtract16SC4"},
        {[&] { subtract16SC4(i4, s4, d, null); }, sub, "subtract16SC4"},
        {[&] { gpu::GpuMat t = s4; normalize32SC4(t, null); }, norm1, "normalize32SC4"},
        {[&] { gpu::GpuMat t; normalize32SC4(t, null); }, norm1, "normalize32SC4"},
        {[&] { gpu::GpuMat t = i4; normalize32SC4(t, otherI1, null); }, norm2, "normalize32SC4"},
        {[&] { gpu::GpuMat t = i4; normalize32SC4(t, s1, null); }, norm2, "normalize32SC4"},
        {[&] { gpu::GpuMat t = i1; normalize32SC4(t, i1, null); }, norm2, "normalize32SC4"},
        {[&] { gpu::GpuMat t = s1; scaledSet16SC1Mask32SC1(t, 1, otherI1, null); }, set, "scaledSet16SC1Mask32SC1"},
        {[&] { gpu::GpuMat t = s1; scaledSet16SC1Mask32SC1(t, 1, s1, null); }, set, "scaledSet16SC1Mask32SC1"},
        {[&] { gpu::GpuMat t = i1; scaledSet16SC1Mask32SC1(t, 1, i1, null); }, set, "scaledSet16SC1Mask32SC1"},
    };
    for (const Call& c : calls)
        expectCvError(c.f, a, c.cond, c.func);
    // None of the rejected add or subtract calls allocated d, so their checks run before the
    // output is created.
    EXPECT_TRUE(d.empty());
}

} // namespace
