// The virtual rig's parameter files for the camera sizes the capture-device wizard offers:
// each one, stitched through the renderer from the rig's cameras at its size, gives back the
// rig's scene, and a camera turned by a few degrees or a wider lens visibly does not.

#include "avp/AudioVideoReader3.h"
#include "avp/devices/CaptureDeviceProvider.h"
#include "engine/params/PhotoParam.h"
#include "engine/render/CudaPanoramaRender2.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace
{

struct RigGuard
{
    RigGuard() : saved(avp::getVirtualRig()) {}
    ~RigGuard() { avp::setVirtualRig(saved); }
    avp::VirtualRigConfig saved;
};

// Mean absolute difference, B, G and R, over the rows within 45 degrees of the horizon, which
// every camera of the rig sees (16:9 frames reach about 50 degrees up and down).
double panoramaError(const cv::Mat& scene, const cv::Mat& pano)
{
    double sum = 0;
    long n = 0;
    for (int row = pano.rows / 4; row < pano.rows * 3 / 4; row++)
        for (int col = 0; col < pano.cols; col++)
        {
            const uchar* a = pano.ptr<uchar>(row) + 4 * col;
            const uchar* b = scene.ptr<uchar>(row) + 4 * col;
            for (int c = 0; c < 3; c++)
                sum += std::abs(int(a[c]) - int(b[c]));
            n += 3;
        }
    return sum / n;
}

cv::Mat stitch(const std::string& paramFile, const std::vector<cv::Mat>& frames, cv::Size pano)
{
    CudaPanoramaRender2 renderer;
    EXPECT_TRUE(renderer.prepare(paramFile, 0, frames[0].size(), pano));
    gpu::GpuMat dst;
    EXPECT_TRUE(renderer.render(frames, dst, {}));
    cv::Mat out;
    dst.download(out);
    return out;
}

} // namespace

TEST(VirtualRigParamFiles, EachOfferedCameraSizeStitchesTheScene)
{
    RigGuard guard;
    avp::VirtualRigConfig config;
    config.sceneWidth = 1024;
    avp::setVirtualRig(config);
    const cv::Size pano(1024, 512);

    avp::AudioVideoReader3 sceneReader;
    ASSERT_TRUE(sceneReader.open(avp::virtualSceneGraph(config).c_str(), false, true, avp::PixelTypeBGR32, "lavfi"));
    avp::AudioVideoFrame sceneFrame;
    ASSERT_TRUE(sceneReader.read(sceneFrame));
    const cv::Mat scene =
        cv::Mat(sceneFrame.height, sceneFrame.width, CV_8UC4, sceneFrame.data[0], sceneFrame.steps[0]).clone();
    ASSERT_EQ(scene.size(), pano);

    ztvo_test::TempDir dir;
    struct Case
    {
        int width, height;
        const char* file;
    };
    for (const Case& c : {Case{1920, 1080, "virtual_rig_1920x1080.ztvo"}, Case{1280, 720, "virtual_rig_1280x720.ztvo"}})
    {
        SCOPED_TRACE(c.file);
        const std::string path = avp::getVirtualRigParamFile(c.file);
        ASSERT_FALSE(path.empty());
        std::vector<PhotoParam> params;
        ASSERT_TRUE(loadPhotoParams(path, params));
        ASSERT_EQ(params.size(), 4u);
        for (const PhotoParam& p : params)
        {
            // the file describes the cameras it is named after
            EXPECT_EQ(p.cropWidth, c.width);
            EXPECT_EQ(p.cropHeight, c.height);
            EXPECT_DOUBLE_EQ(p.vfov, p.hfov * c.height / c.width);
        }

        std::vector<avp::AudioVideoFrame> frames(4);
        std::vector<cv::Mat> images;
        for (int k = 0; k < 4; k++)
        {
            avp::AudioVideoReader3 camera;
            const avp::OptionList options = {{"framerate", "10"},
                {"video_size", std::to_string(c.width) + "x" + std::to_string(c.height)},
                {"video_device_number", std::to_string(k)}};
            ASSERT_TRUE(camera.open((std::string("video=") + avp::virtualCameraName).c_str(), false, true,
                avp::PixelTypeBGR32, "dshow", options));
            ASSERT_TRUE(camera.read(frames[k]));
            ASSERT_EQ(frames[k].width, c.width);
            frames[k] = frames[k].deepCopy();
            images.emplace_back(c.height, c.width, CV_8UC4, frames[k].data[0], frames[k].steps[0]);
        }

        const double error = panoramaError(scene, stitch(path, images, pano));
        // The same file with the cameras turned by 3 degrees, and with a 5 % wider lens.
        std::vector<PhotoParam> turned = params, wider = params;
        for (PhotoParam& p : turned)
            p.yaw += 3;
        for (PhotoParam& p : wider)
            p.hfov *= 1.05;
        ASSERT_TRUE(savePhotoParams(dir.file("turned.ztvo"), turned));
        ASSERT_TRUE(savePhotoParams(dir.file("wider.ztvo"), wider));
        const double turnedError = panoramaError(scene, stitch(dir.file("turned.ztvo"), images, pano));
        const double widerError = panoramaError(scene, stitch(dir.file("wider.ztvo"), images, pano));
        std::printf("%s: error %.2f, turned 3 degrees %.2f, hfov +5%% %.2f\n", c.file, error, turnedError,
            widerError);
        EXPECT_LT(error * 5, turnedError);
        EXPECT_LT(error * 5, widerError);
    }
}
