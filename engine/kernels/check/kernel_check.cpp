// Runs every kernel family once on a device with values whose results are known, so a
// build of the device code can be tried on a machine with a GPU. Without a device it only
// says so and succeeds.

#include "engine/kernels/CudaColorConvert.h"
#include "engine/kernels/CudaGainAdjust.h"
#include "engine/kernels/CudaPixelArith.h"
#include "engine/kernels/CudaPyramid2.h"
#include "engine/kernels/CudaReproject.h"
#include "engine/kernels/CudaResize.h"
#include "platform/gpu/Device.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <exception>
#include <vector>

namespace
{

// Incremented by expect on each failed check; main turns a nonzero count into exit code 1.
int failures = 0;

void expect(bool ok, const char* what)
{
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    failures += ok ? 0 : 1;
}

// Compares every channel of every pixel with the scalar; reshape(1) lets countNonZero take
// multichannel images.
bool all(const cv::Mat& m, const cv::Scalar& v)
{
    cv::Mat diff;
    cv::absdiff(m, v, diff);
    return cv::countNonZero(diff.reshape(1)) == 0;
}

cv::Mat down(const gpu::GpuMat& g)
{
    cv::Mat m;
    g.download(m);
    return m;
}

gpu::GpuMat up(const cv::Mat& m)
{
    gpu::GpuMat g;
    g.upload(m);
    return g;
}

void run()
{
    gpu::Stream& null = gpu::Stream::Null();
    // B, G, R are 255 and the fourth channel is 0.
    const cv::Mat white(64, 96, CV_8UC4, cv::Scalar(255, 255, 255, 0));

    gpu::GpuMat y, u, v, uv;
    cvtBGR32ToYUV420P(up(cv::Mat(64, 96, CV_8UC4, cv::Scalar::all(0))), y, u, v, null);
    expect(all(down(y), cv::Scalar(16)) && all(down(u), cv::Scalar(128)) && all(down(v), cv::Scalar(128)),
           "cvtBGR32ToYUV420P of black");
    cvtBGR32ToNV12(up(white), y, uv, null);
    expect(all(down(y), cv::Scalar(235)) && all(down(uv), cv::Scalar(128)), "cvtBGR32ToNV12 of white");

    gpu::GpuMat resized;
    resize8UC4(up(white), resized, cv::Size(48, 32));
    std::vector<cv::Mat> ch;
    cv::split(down(resized), ch);
    // Only B and R are checked, since the resize leaves the fourth byte unwritten.
    expect(all(ch[0], cv::Scalar(255)) && all(ch[2], cv::Scalar(255)), "resize8UC4 by one half");

    cv::Mat xmap(40, 50, CV_32FC1), ymap(40, 50, CV_32FC1);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 50; ++c)
        {
            // The largest sample point is (73.5, 48.75), inside the 96 x 64 source, so a uniform
            // source gives uniform output.
            xmap.at<float>(r, c) = c * 1.5f;
            ymap.at<float>(r, c) = r * 1.25f;
        }
    gpu::GpuMat src = up(cv::Mat(64, 96, CV_8UC4, cv::Scalar(10, 20, 30, 40))), out8, out16, acc;
    cudaReproject(src, out8, up(xmap), up(ymap), null);
    cudaReprojectTo16S(src, out16, up(xmap), up(ymap), null);
    // acc is empty, so it is created and zeroed first; weight 0.5 times (10, 20, 30) gives (5, 10,
    // 15).
    cudaReprojectWeightedAccumulateTo32F(src, acc, up(xmap), up(ymap), up(cv::Mat(40, 50, CV_32FC1, cv::Scalar(0.5))),
                                         null);
    null.waitForCompletion();
    expect(all(down(out8), cv::Scalar(10, 20, 30, 0)), "cudaReproject of a uniform image");
    expect(all(down(out16), cv::Scalar(10, 20, 30, 0)), "cudaReprojectTo16S of a uniform image");
    expect(all(down(acc), cv::Scalar(5, 10, 15, 0)), "cudaReprojectWeightedAccumulateTo32F");

    std::vector<unsigned char> lut(256);
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<unsigned char>(255 - i);
    // The table maps i to 255 - i, so 10, 20, 30 become 245, 235, 225, with source and destination
    // the same buffer.
    cudaTransform(src, src, lut, null);
    expect(all(down(src), cv::Scalar(245, 235, 225, 0)), "cudaTransform in place");

    gpu::GpuMat alpha = up(cv::Mat(30, 41, CV_16SC1, cv::Scalar(256))), a16, a32, image16, upImage, sum;
    // Size (0, 0) halves with rounding up: 41 x 30 becomes 21 x 15.
    pyramidDown16SC1To16SC1(alpha, a16, cv::Size(), true, null);
    pyramidDown16SC1To32SC1(alpha, a32, cv::Size(), false, null);
    null.waitForCompletion();
    // The kernel weights total 256, so a uniform 256 stays 256 and its raw sum is 256 x 256 =
    // 65536.
    expect(all(down(a16), cv::Scalar(256)) && all(down(a32), cv::Scalar(65536)), "pyramid reductions of 256");
    gpu::GpuMat img = up(cv::Mat(30, 41, CV_16SC4, cv::Scalar(7, 8, 9, 0)));
    pyramidDown16SC4To16SC4(img, a32, image16, true, null);
    // Expanding a uniform reduction back to the original size and subtracting should leave B and R
    // at 0.
    pyramidUp16SC4To16SC4(image16, upImage, img.size(), true, null);
    subtract16SC4(img, upImage, upImage, null);
    cv::split(down(upImage), ch);
    expect(all(ch[0], cv::Scalar(0)) && all(ch[2], cv::Scalar(0)), "pyramid reduce, expand and subtract");

    // The accumulator is cleared on the host, at the 21 x 15 reduced size.
    gpu::GpuMat result = up(cv::Mat(15, 21, CV_32SC4, cv::Scalar::all(0)));
    accumulate16SC4To32SC4(image16, a16, result, null);
    // Accumulating with weight 256 and normalising should bring B and R back to 7 and 9.
    normalize32SC4(result, null);
    cv::split(down(result), ch);
    expect(all(ch[0], cv::Scalar(7)) && all(ch[2], cv::Scalar(9)), "accumulate and normalize");
}

} // namespace

int main()
{
    const int devices = gpu::getDeviceCount();
    // Without a device the check reports this and exits with success.
    if (devices == 0)
    {
        std::printf("no CUDA device: nothing to check\n");
        return 0;
    }
    int major = 0, minor = 0;
    gpu::getComputeCapability(0, major, minor);
    std::printf("device 0: %zu MiB, compute capability %d.%d\n", gpu::getDeviceTotalMemory(0) >> 20, major, minor);
    // Any std::exception raised while running the checks is reported and ends the program with
    // exit code 1.
    try
    {
        run();
    }
    catch (const std::exception& e)
    {
        std::printf("FAIL: %s\n", e.what());
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
