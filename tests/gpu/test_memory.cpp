/*
 * Tests the device and host buffers. GpuMat's pitch rule, 0xCD fill, reference-counted sharing,
 * views and user-memory headers are checked. So are its element operations (setTo, masked copyTo,
 * convertTo), which must match cv::Mat for every depth and channel count, including on offset
 * views and images taller than the grid limit. Further tests check byte-range overlap, HostMem's
 * use count, alignment and reuse, and a stream-to-stream hand-off through an event.
 */
#include "platform/gpu/GpuMat.h"
#include "platform/gpu/HostMem.h"
#include "platform/gpu/Stream.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace
{

TEST(GpuMat, AllocationIsPitchedOnlyForTwoDimensionalImages)
{
    struct Case
    {
        int rows, cols, type;
        std::size_t step;
    };
    // Images with more than one row and more than one column get a row step rounded up to a
    // multiple of 512 bytes. 3 × 129 CV_8UC4 needs 516 bytes per row, so step is 1024. Single rows
    // and columns stay tight.
    const Case cases[] = {
        {2, 2, CV_8UC1, 512},     // pitched: rounded up to 512 bytes
        {3, 129, CV_8UC4, 1024},  // 516 bytes of pixels
        {2, 128, CV_8UC4, 512},   // exactly one pitch
        {1, 100, CV_8UC4, 400},   // one row: tight
        {100, 1, CV_32FC1, 4},    // one column: tight
        {1, 1, CV_16SC4, 8},
    };
    for (const Case& c : cases)
    {
        gpu::GpuMat m(c.rows, c.cols, c.type);
        EXPECT_EQ(m.step, c.step) << c.rows << "x" << c.cols;
        EXPECT_EQ(m.rows, c.rows);
        EXPECT_EQ(m.cols, c.cols);
        EXPECT_EQ(m.type(), c.type);
        // A matrix is continuous only when rows follow without padding: one row, or a step equal
        // to cols · elemSize.
        EXPECT_EQ(m.isContinuous(), c.rows == 1 || c.step == c.cols * m.elemSize());
    }
}

TEST(GpuMat, NewMemoryIsFilledWithCD)
{
    gpu::GpuMat m(3, 5, CV_16SC4);
    cv::Mat host;
    m.download(host);
    ASSERT_EQ(host.type(), CV_16SC4);
    // The downloaded host matrix is read as one flat byte row, so every byte, not just each
    // pixel's first, must be 0xCD.
    const cv::Mat bytes(1, static_cast<int>(host.total() * host.elemSize()), CV_8UC1, host.data);
    EXPECT_EQ(cv::countNonZero(bytes != 0xCD), 0);
}

TEST(GpuMat, CreateKeepsTheBufferWhenSizeAndTypeMatch)
{
    gpu::GpuMat m(4, 6, CV_32SC1);
    unsigned char* before = m.data;
    // Same size and type: create keeps the existing buffer.
    m.create(4, 6, CV_32SC1);
    EXPECT_EQ(m.data, before);

    // A view keeps pointing into its parent.
    gpu::GpuMat parent(8, 8, CV_16SC4);
    gpu::GpuMat view = parent(cv::Rect(2, 1, 4, 3));
    unsigned char* viewData = view.data;
    // On a view, a matching create keeps the data pointer and the parent's step instead of
    // detaching.
    view.create(cv::Size(4, 3), CV_16SC4);
    EXPECT_EQ(view.data, viewData);
    EXPECT_EQ(view.step, parent.step);

    // Another type gives new memory and leaves the shared copy alone.
    gpu::GpuMat shared = m;
    // A new type allocates a fresh buffer for m only. shared keeps the old buffer alive with its
    // old type.
    m.create(4, 6, CV_16SC1);
    EXPECT_NE(m.data, before);
    EXPECT_EQ(shared.data, before);
    EXPECT_EQ(shared.type(), CV_32SC1);
}

TEST(GpuMat, CopiesShareMemoryAndOutliveTheOriginal)
{
    cv::Mat src(5, 7, CV_8UC4);
    cv::randu(src, 0, 256);
    gpu::GpuMat copy;
    {
        gpu::GpuMat m;
        m.upload(src);
        copy = m;
        EXPECT_EQ(copy.data, m.data);
        // Releasing m drops only its reference; copy still holds the memory it shares.
        m.release();
        EXPECT_TRUE(m.empty());
    }
    cv::Mat back;
    copy.download(back);
    EXPECT_EQ(cv::norm(back, src, cv::NORM_INF), 0);

    // clone allocates separate memory holding equal pixels.
    gpu::GpuMat cloned = copy.clone();
    EXPECT_NE(cloned.data, copy.data);
    cloned.download(back);
    EXPECT_EQ(cv::norm(back, src, cv::NORM_INF), 0);
}

TEST(GpuMat, UploadDownloadAndViewsKeepPixelPositions)
{
    cv::Mat big(20, 30, CV_16SC1);
    cv::randu(big, -30000, 30000);
    // The ROI's rows are 30 elements apart but only 17 wide, so upload must copy row by row.
    const cv::Mat roi = big(cv::Rect(3, 4, 17, 9)); // not continuous
    gpu::GpuMat m;
    m.upload(roi, gpu::Stream::Null());
    cv::Mat back;
    m.download(back);
    EXPECT_EQ(cv::norm(back, roi, cv::NORM_INF), 0);

    gpu::GpuMat whole;
    whole.upload(big);
    // Header over the parent's memory at the same rectangle; downloading it must match the host
    // ROI.
    gpu::GpuMat view(whole, cv::Rect(3, 4, 17, 9));
    view.download(back);
    EXPECT_EQ(cv::norm(back, roi, cv::NORM_INF), 0);

    // Writing through a view changes the parent's pixels only inside the rectangle.
    view.setTo(cv::Scalar(7));
    cv::Mat expected = big.clone();
    expected(cv::Rect(3, 4, 17, 9)).setTo(7);
    whole.download(back);
    EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0);
}

TEST(GpuMat, HeaderOverUserMemoryWritesThatMemory)
{
    std::vector<int> memory(6 * 4, 0);
    // A header over caller memory uses a tight step of 6 · 4 = 24 bytes and does not own the
    // memory.
    gpu::GpuMat m(4, 6, CV_32SC1, memory.data());
    EXPECT_EQ(m.step, 6 * sizeof(int));
    EXPECT_FALSE(m.ownsMemory());
    m.setTo(cv::Scalar(-5));
    // setTo runs on the null stream; waiting on it ensures the write has landed before the vector
    // is read.
    gpu::Stream::Null().waitForCompletion();
    for (int v : memory)
        EXPECT_EQ(v, -5);
    m.release();
    // Releasing a non-owning header leaves the caller's memory and values untouched.
    EXPECT_EQ(memory[0], -5);
}

TEST(GpuMat, MaskedSetCopyAndConversions)
{
    // Any non-zero mask value selects a pixel: 255, 1 and 9 all do.
    cv::Mat maskHost = (cv::Mat_<uchar>(2, 3) << 0, 255, 1, 0, 0, 9);
    gpu::GpuMat mask;
    mask.upload(maskHost);

    gpu::GpuMat img(2, 3, CV_16SC1);
    img.setTo(cv::Scalar(0));
    img.setTo(cv::Scalar(256), mask);
    cv::Mat back;
    img.download(back);
    EXPECT_EQ(cv::norm(back, cv::Mat((cv::Mat_<short>(2, 3) << 0, 256, 256, 0, 0, 256)), cv::NORM_INF), 0);

    gpu::GpuMat dst(2, 3, CV_16SC1);
    dst.setTo(cv::Scalar(-1));
    img.setTo(cv::Scalar(9));
    img.copyTo(dst, mask);
    dst.download(back);
    // Unmasked pixels keep dst's earlier −1.
    EXPECT_EQ(cv::norm(back, cv::Mat((cv::Mat_<short>(2, 3) << -1, 9, 9, -1, -1, 9)), cv::NORM_INF), 0);

    // Float to 8 bits: rounded to nearest (ties to even) and saturated.
    cv::Mat f = (cv::Mat_<cv::Vec4f>(1, 2) << cv::Vec4f(-3.f, 0.5f, 1.5f, 254.6f), cv::Vec4f(300.f, 2.49f, 0.f, 0.f));
    gpu::GpuMat gf, g8;
    gf.upload(f);
    // Only the depth changes; the four channels are kept, giving CV_8UC4. −3 saturates to 0, 0.5
    // ties to 0, 1.5 ties to 2, 254.6 rounds to 255, 300 saturates to 255 and 2.49 gives 2.
    gf.convertTo(g8, CV_8U);
    EXPECT_EQ(g8.type(), CV_8UC4);
    g8.download(back);
    EXPECT_EQ(back.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 2, 255));
    EXPECT_EQ(back.at<cv::Vec4b>(0, 1), cv::Vec4b(255, 2, 0, 0));

    gpu::GpuMat g16;
    g8.convertTo(g16, CV_16SC4);
    g16.download(back);
    EXPECT_EQ(back.type(), CV_16SC4);
    EXPECT_EQ(back.at<cv::Vec4s>(0, 1), cv::Vec4s(255, 2, 0, 0));
}

// setTo, the masked copy and convertTo agree with cv::Mat for every depth and channel
// count, on a view with a pitch and an offset, for every destination depth. Values lie on a
// grid of 1/8 so that OpenCV's single-precision arithmetic is exact too; ties round to even.
TEST(GpuMat, ElementOperationsAgreeWithOpenCVForEveryType)
{
    const int depths[] = {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F};
    const cv::Size size(37, 11);
    cv::RNG rng(7);
    cv::Mat maskHost(size, CV_8UC1);
    // Values 0, 1 and 2: a third of the pixels are masked out.
    rng.fill(maskHost, cv::RNG::UNIFORM, 0, 3); // 0, 1 and 2: a third of the pixels masked out
    gpu::GpuMat mask;
    mask.upload(maskHost);
    // Channel values such as 300.25 and 70000 exceed small types, so both sides must saturate
    // alike.
    const cv::Scalar value(3.5, -2.5, 300.25, 70000);
    struct Scale
    {
        double alpha, beta;
    };
    const Scale scales[] = {{1, 0}, {0.5, -2.25}, {-4, 1000.5}};

    for (int depth : depths)
        for (int cn : {1, 3, 4})
        {
            const int type = CV_MAKETYPE(depth, cn);
            SCOPED_TRACE(cv::typeToString(type));
            // Integers are drawn in one wide single-channel matrix, then reshaped to cn channels.
            // For float depths the range is eight times wider and scaled by 0.125, so values stay
            // within ±70000 on a 1/8 grid.
            cv::Mat wide(size.height, size.width * cn, CV_32SC1);
            if (depth == CV_32F || depth == CV_64F)
                rng.fill(wide, cv::RNG::UNIFORM, -560000, 560000);
            else
                rng.fill(wide, cv::RNG::UNIFORM, -70000, 70000);
            cv::Mat src;
            wide.reshape(cn).convertTo(src, type, depth == CV_32F || depth == CV_64F ? 0.125 : 1.0);

            // Views into larger images: rows do not start at a pitch boundary.
            gpu::GpuMat parent(size.height + 3, size.width + 5, type), dstParent(size.height + 2, size.width + 1, type);
            // Offset 4 into a parent 5 columns wider makes the view's rows start away from the
            // pitch boundary; dst sits at offset 1 in its own parent.
            gpu::GpuMat view = parent(cv::Rect(4, 2, size.width, size.height));
            gpu::GpuMat dst = dstParent(cv::Rect(1, 1, size.width, size.height));
            cv::Mat back, expected;

            view.upload(src);
            view.setTo(value, mask);
            expected = src.clone();
            expected.setTo(value, maskHost);
            view.download(back);
            EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0) << "masked setTo";

            view.setTo(value);
            expected.setTo(value);
            view.download(back);
            EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0) << "setTo";

            // The view is re-uploaded because the plain setTo above overwrote it.
            view.upload(src);
            dst.setTo(cv::Scalar::all(-7));
            view.copyTo(dst, mask);
            expected = cv::Mat(size, type, cv::Scalar::all(-7));
            src.copyTo(expected, maskHost);
            dst.download(back);
            EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0) << "masked copyTo";

            for (int to : depths)
                for (const Scale& sc : scales)
                {
                    gpu::GpuMat converted;
                    // Converting a 3-channel view keeps its channels. Alpha −4 with beta 1000.5
                    // pushes values far past small integer ranges, testing saturation.
                    view.convertTo(converted, to, sc.alpha, sc.beta);
                    src.convertTo(expected, to, sc.alpha, sc.beta);
                    converted.download(back);
                    ASSERT_EQ(back.type(), expected.type());
                    EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0)
                        << "convertTo " << cv::typeToString(back.type()) << " x " << sc.alpha << " + " << sc.beta;
                }
        }
}

// Images taller than the largest grid are covered to their last row.
TEST(GpuMat, ElementOperationsCoverImagesTallerThanTheGrid)
{
    // 65535 · 8 + 37 = 524317 rows, which is more than 65535 grid rows of 8. The checks below
    // require every row, including the last 37, to be written: −3 · 2 + 1 = −5 after convertTo.
    const int rows = 65535 * 8 + 37;
    gpu::GpuMat column(rows, 1, CV_16SC1), converted, copy(rows, 1, CV_16SC1);
    column.setTo(cv::Scalar(-3));
    column.convertTo(converted, CV_32F, 2.0, 1.0);
    copy.setTo(cv::Scalar(0));
    gpu::GpuMat mask(rows, 1, CV_8UC1);
    mask.setTo(cv::Scalar(1));
    column.copyTo(copy, mask);
    cv::Mat back;
    converted.download(back);
    EXPECT_EQ(cv::countNonZero(back != -5.f), 0);
    copy.download(back);
    EXPECT_EQ(cv::countNonZero(back != -3), 0);
}

TEST(GpuMat, OverlapFollowsTheBytesOfThePixels)
{
    gpu::GpuMat a(8, 8, CV_8UC4);
    gpu::GpuMat b(8, 8, CV_8UC4);
    EXPECT_TRUE(gpu::overlaps(a, a));
    EXPECT_FALSE(gpu::overlaps(a, b));
    EXPECT_TRUE(gpu::overlaps(a, a(cv::Rect(2, 2, 3, 3))));
    // Row strips 0–1 and 2–3 of the same image share no bytes, so they do not overlap.
    EXPECT_FALSE(gpu::overlaps(a(cv::Rect(0, 0, 8, 2)), a(cv::Rect(0, 2, 8, 2))));
    // An empty matrix overlaps nothing.
    EXPECT_FALSE(gpu::overlaps(a, gpu::GpuMat()));
}

TEST(HostMem, UseCountAndReuse)
{
    gpu::HostMem mem(4, 5, CV_8UC4);
    EXPECT_EQ(mem.useCount(), 1);
    // Host rows are tight (5 · 4 = 20 bytes) and the buffer starts on a 4096-byte boundary.
    EXPECT_EQ(mem.step, 20u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mem.data) % 4096, 0u);
    unsigned char* before = mem.data;
    {
        gpu::HostMem share = mem;
        EXPECT_EQ(mem.useCount(), 2);
        EXPECT_EQ(share.data, before);
    }
    EXPECT_EQ(mem.useCount(), 1);

    mem.create(4, 5, CV_8UC4);
    EXPECT_EQ(mem.data, before);
    gpu::HostMem held = mem;
    // With the old buffer still held, a new shape gets fresh memory; each object then has its own
    // buffer with a count of 1.
    mem.create(6, 5, CV_8UC4);
    EXPECT_NE(mem.data, before);
    EXPECT_EQ(mem.useCount(), 1);
    EXPECT_EQ(held.useCount(), 1);

    cv::Mat header = mem.createMatHeader();
    header.setTo(cv::Scalar(1, 2, 3, 4));
    // The header shares mem's bytes: byte 5 is channel 1 of pixel 1, which is 2.
    EXPECT_EQ(mem.data[5], 2);
    gpu::GpuMat g;
    g.upload(header);
    cv::Mat back(mem.rows, mem.cols, CV_8UC4, cv::Scalar::all(0));
    // back already has the right size and type, so download fills it in place.
    g.download(back);
    EXPECT_EQ(back.at<cv::Vec4b>(5, 4), cv::Vec4b(1, 2, 3, 4));

    mem.release();
    // After release the use count is 0 and the header is empty.
    EXPECT_EQ(mem.useCount(), 0);
    EXPECT_TRUE(mem.createMatHeader().empty());
}

TEST(Stream, WorkIsFinishedWhenIssued)
{
    gpu::Stream s;
    EXPECT_FALSE(s.isNull());
    EXPECT_TRUE(gpu::Stream::Null().isNull());
    // Null returns the same object on every call.
    EXPECT_EQ(&gpu::Stream::Null(), &gpu::Stream::Null());

    cv::Mat src(3, 3, CV_8UC1, cv::Scalar(42));
    gpu::GpuMat g;
    g.upload(src, s);
    gpu::Event e;
    e.record(s);
    gpu::Stream other;
    // other waits for the event recorded after the upload, so the download reads uploaded data.
    // After other completes, e and s report complete too.
    other.waitEvent(e);
    cv::Mat back;
    g.download(back, other);
    other.waitForCompletion();
    EXPECT_TRUE(e.queryIfComplete());
    EXPECT_TRUE(s.queryIfComplete());
    EXPECT_EQ(back.at<uchar>(2, 2), 42);
}

} // namespace
