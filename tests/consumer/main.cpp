// Links every installed component and checks a few known values of each. The Qt headers
// come first: the package's headers must compile after Qt's keyword macros.
#include <QImage>
#include <QObject>

#include "app/AppConfig.h"
#include "app/StartUp.h"
#include "app/widgets/AdjustmentView.h"
#include "avp/AudioVideoGlobal.h"
#include "calib/pose/AdjustPose.h"
#include "engine/kernels/CudaResize.h"
#include "engine/log/Log.h"
#include "engine/params/PhotoParam.h"
#include "engine/warp/ConvertEquirectToCube.h"
#include "engine/warp/ZReproject.h"
#include "platform/gpu/Device.h"
#include "task/FrameQueues.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/TaskMessage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

bool near(double value, double expected, double tolerance)
{
    return std::fabs(value - expected) <= tolerance;
}

} // namespace

int main()
{
    int failures = 0;

    std::vector<PhotoParam> params;
    if (loadPhotoParams("/nonexistent.ztvo", params))
    {
        std::printf("consumer: loading a missing file succeeded\n");
        failures++;
    }

    // Full-frame fisheye, hfov 180, 1920 x 1080 source, 2048 x 1024 panorama.
    PhotoParam fisheye;
    fisheye.imageType = ImageTypeFullFrameFishEye;
    fisheye.hfov = 180;
    cv::Mat map, mask;
    getReprojectMap(fisheye, cv::Size(1920, 1080), cv::Size(2048, 1024), map, mask);
    const cv::Vec2d centre = map.at<cv::Vec2d>(512, 1024);
    if (!near(centre[0], 960.4375, 1e-6) || !near(centre[1], 540.4375, 1e-6) || mask.at<unsigned char>(512, 1024) != 255)
    {
        std::printf("consumer: panorama pixel (1024, 512) maps to (%.6f, %.6f), expected (960.4375, 540.4375)\n",
                    centre[0], centre[1]);
        failures++;
    }

    // Front face of a 6x1 cube layout with 512-pixel faces on a 2048 x 1024 panorama.
    cv::Mat cube;
    getEquiRectToCubeMap(cube, 1024, 512, CubeType6x1);
    const cv::Vec2d front = cube.at<cv::Vec2d>(256, 2304);
    if (cube.size() != cv::Size(3072, 512) || !near(front[0], 1024.637, 1e-3) || !near(front[1], 512.637, 1e-3))
    {
        std::printf("consumer: cube pixel (2304, 256) maps to (%.3f, %.3f), expected (1024.637, 512.637)\n",
                    front[0], front[1]);
        failures++;
    }

    // base and engine: the engine's log hook starts with the default printer.
    LogPrintfCallback first = setLogPrintfCallback(&defaultLogPrintf);
    if (first != &defaultLogPrintf)
    {
        std::printf("consumer: the engine's log hook does not start with defaultLogPrintf\n");
        failures++;
    }

    // gpu layer and device kernels: a uniform picture stays uniform when halved.
    cv::Mat grey(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    gpu::GpuMat src, dst;
    src.upload(grey);
    resize8UC4(src, dst, cv::Size(4, 4));
    cv::Mat half;
    dst.download(half);
    if (gpu::getDeviceCount() < 1 || half.size() != cv::Size(4, 4) || half.at<cv::Vec4b>(2, 2)[1] != 20)
    {
        std::printf("consumer: resize8UC4 on the gpu layer gave a wrong result\n");
        failures++;
    }

    // media library: the system's BGR32 code has its name.
    if (std::string(avp::getPixelTypeName(298)) != "bgr0")
    {
        std::printf("consumer: pixel type 298 is \"%s\", expected \"bgr0\"\n", avp::getPixelTypeName(298));
        failures++;
    }

    // live task: English status texts are there.
    setMessageLanguage(false);
    if (getTaskMessage(0).empty())
    {
        std::printf("consumer: the task's first status text is empty\n");
        failures++;
    }

    // parameter calculation: angles of a pose come back.
    const cv::Vec3d angles = poseAngles(poseMatrix(0.5, 0.25, -0.125));
    if (!near(angles[0], 0.5, 1e-12) || !near(angles[1], 0.25, 1e-12) || !near(angles[2], -0.125, 1e-12))
    {
        std::printf("consumer: poseAngles(poseMatrix(0.5, 0.25, -0.125)) gave (%f, %f, %f)\n", angles[0], angles[1],
                    angles[2]);
        failures++;
    }

    // desktop application: the GPU check passes on the CPU backend's simulated device.
    if (!checkCudaDevices() || gpuRefusalText().isEmpty())
    {
        std::printf("consumer: checkCudaDevices refused the simulated device\n");
        failures++;
    }

    if (failures)
        return EXIT_FAILURE;
    std::printf("consumer: ok\n");
    return EXIT_SUCCESS;
}
