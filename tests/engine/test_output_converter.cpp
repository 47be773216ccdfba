// The output converter: after one prepare, every frame gives the planes that the kernels
// give for it alone (reprojection or resize, then colour conversion), whatever came before.

#include "engine/kernels/CudaColorConvert.h"
#include "engine/kernels/CudaReproject.h"
#include "engine/kernels/CudaResize.h"
#include "engine/render/PanoramaOutputConverter.h"
#include "engine/warp/ConvertEquirectToCube.h"
#include "kernel_test_util.h"

#include "platform/gpu/Stream.h"

#include <opencv2/core.hpp>

#include <vector>

namespace
{

cv::Mat randomPano(cv::Size size, int seed)
{
    cv::Mat m(size, CV_8UC4);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// What the kernels make of pano for one output, called one by one on fresh images.
std::vector<cv::Mat> expectedPlanes(const cv::Mat& pano, const gpu::GpuMat& mapX, const gpu::GpuMat& mapY,
    cv::Size size, bool yuv420p)
{
    gpu::GpuMat src = toGpu(pano), image = src;
    if (!mapX.empty())
    {
        image = gpu::GpuMat();
        cudaReproject(src, image, mapX, mapY, gpu::Stream::Null());
    }
    else if (pano.size() != size)
    {
        image = gpu::GpuMat();
        resize8UC4(src, image, size);
    }
    gpu::GpuMat p[3];
    if (yuv420p)
        cvtBGR32ToYUV420P(image, p[0], p[1], p[2], gpu::Stream::Null());
    else
        cvtBGR32ToNV12(image, p[0], p[1], gpu::Stream::Null());
    std::vector<cv::Mat> planes;
    for (int k = 0; k < (yuv420p ? 3 : 2); ++k)
        planes.push_back(toHost(p[k]));
    return planes;
}

} // namespace

TEST(PanoramaOutputConverter, EveryFrameAfterOnePrepareIsConvertedAsAlone)
{
    struct Case
    {
        const char* name;
        int cubeLayout; // -1: equirectangular
        cv::Size size;  // equirectangular output size
        bool yuv420p;
        std::vector<cv::Size> panos; // panorama sizes, frame by frame
    } cases[] = {
        {"same size, YUV420P", -1, {256, 128}, true, {{256, 128}, {256, 128}}},
        {"resized, NV12", -1, {128, 64}, false, {{256, 128}, {256, 128}}},
        // a frame of the output size after resized ones is taken as it is
        {"resized, then as it is", -1, {128, 64}, true, {{256, 128}, {128, 64}, {512, 256}}},
        {"cube 6x1, NV12", CubeType6x1, {}, false, {{256, 128}, {256, 128}}},
        {"cube 3x2, YUV420P", CubeType3x2, {}, true, {{256, 128}, {256, 128}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gpu::GpuMat mapX, mapY;
        PanoramaOutputConverter converter;
        cv::Size size = c.size;
        if (c.cubeLayout >= 0)
        {
            PanoramaOutputConverter::makeCubeMaps(c.cubeLayout, 32, c.panos[0].height, mapX, mapY);
            cv::Mat x, y;
            getEquiRectToCubeMaps(x, y, c.panos[0].height, 32, c.cubeLayout);
            ASSERT_TRUE(sameMat(toHost(mapX), x));
            ASSERT_TRUE(sameMat(toHost(mapY), y));
            converter.prepare(mapX, mapY, c.yuv420p);
            size = mapX.size();
        }
        else
            converter.prepare(c.size, c.yuv420p);
        ASSERT_EQ(converter.planeCount(), c.yuv420p ? 3 : 2);

        // host planes of the output's sizes, reused for every frame as a frame pool would
        std::vector<cv::Mat> planes = {cv::Mat(size, CV_8UC1),
            cv::Mat(size.height / 2, c.yuv420p ? size.width / 2 : size.width, CV_8UC1),
            cv::Mat(size.height / 2, size.width / 2, CV_8UC1)};
        for (std::size_t i = 0; i < c.panos.size(); ++i)
        {
            SCOPED_TRACE(i);
            const cv::Mat pano = randomPano(c.panos[i], static_cast<int>(i) + 1);
            const unsigned char* data[3] = {planes[0].data, planes[1].data, planes[2].data};
            converter.convert(toGpu(pano), planes.data());
            const std::vector<cv::Mat> expected = expectedPlanes(pano, mapX, mapY, size, c.yuv420p);
            for (int k = 0; k < converter.planeCount(); ++k)
            {
                EXPECT_EQ(planes[k].data, data[k]) << "plane " << k << " was reallocated";
                EXPECT_TRUE(sameMat(planes[k], expected[k])) << "plane " << k;
            }
        }
    }
}
