// Four fisheye cameras made by FFmpeg's v360 from a textured scene, stitched back by the
// renderer in both modes and compared with the scene.
#include "engine/blend/BlendMask.h"
#include "engine/blend/MultibandBlend.h"
#include "engine/kernels/CudaReproject.h"
#include "engine/params/PhotoParam.h"
#include "engine/render/CudaPanoramaRender2.h"
#include "engine/warp/ZReproject.h"
#include "support/FisheyeRigScene.h"

#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Pyramid steps of the multi-band design in double precision: the 1 4 6 4 1 kernel, columns
// wrapping around, rows reflected without repeating the edge.
int wrapIndex(int i, int n)
{
    return ((i % n) + n) % n;
}

int reflectIndex(int i, int n)
{
    if (n == 1)
        return 0;
    while (i < 0 || i >= n)
        i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

const double kTaps[5] = {1, 4, 6, 4, 1};

cv::Mat reduce(const cv::Mat& src)
{
    const int cn = src.channels();
    cv::Mat dst(cv::Size((src.cols + 1) / 2, (src.rows + 1) / 2), CV_64FC(cn), cv::Scalar::all(0));
    for (int y = 0; y < dst.rows; y++)
        for (int x = 0; x < dst.cols; x++)
        {
            double* d = dst.ptr<double>(y) + cn * x;
            for (int j = -2; j <= 2; j++)
                for (int i = -2; i <= 2; i++)
                {
                    const double* s = src.ptr<double>(reflectIndex(2 * y + j, src.rows)) + cn * wrapIndex(2 * x + i, src.cols);
                    for (int c = 0; c < cn; c++)
                        d[c] += kTaps[j + 2] * kTaps[i + 2] / 256 * s[c];
                }
        }
    return dst;
}

cv::Mat expand(const cv::Mat& src, cv::Size size)
{
    const int cn = src.channels();
    cv::Mat dst(size, CV_64FC(cn), cv::Scalar::all(0));
    for (int y = 0; y < size.height; y++)
        for (int x = 0; x < size.width; x++)
        {
            double* d = dst.ptr<double>(y) + cn * x;
            for (int j = -2; j <= 2; j++)
                for (int i = -2; i <= 2; i++)
                {
                    if (((y + j) & 1) || ((x + i) & 1))
                        continue;
                    const double* s = src.ptr<double>(reflectIndex((y + j) / 2, src.rows)) + cn * wrapIndex((x + i) / 2, src.cols);
                    for (int c = 0; c < cn; c++)
                        d[c] += kTaps[j + 2] * kTaps[i + 2] / 64 * s[c];
                }
        }
    return dst;
}

// The multi-band blend as designed, in doubles, with this many reductions: each camera's
// Gaussian levels are the means of its covered pixels under the kernel (the covered area
// growing by the kernel at every level), its Laplacian levels are weighted by its reduced
// ownership mask, every level is divided by the summed weights, and the collapse is rounded
// once at the end. images: CV_16SC4.
cv::Mat referenceBlend(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks, int levels)
{
    std::vector<cv::Mat> owned;
    getNonIntersectingMasks(masks, owned);
    std::vector<cv::Mat> sum(levels + 1), weightSum(levels + 1);
    for (std::size_t i = 0; i < images.size(); i++)
    {
        std::vector<cv::Mat> channels;
        cv::split(images[i], channels);
        channels.pop_back();
        std::vector<cv::Mat> gauss(1), alpha(1), weight(1);
        cv::merge(channels, gauss[0]);
        gauss[0].convertTo(gauss[0], CV_64F);
        masks[i].convertTo(alpha[0], CV_64F, 1 / 255.0);
        owned[i].convertTo(weight[0], CV_64F, 1 / 255.0);
        for (int l = 0; l < levels; l++)
        {
            cv::Mat a3;
            cv::merge(std::vector<cv::Mat>(3, alpha[l]), a3);
            const cv::Mat s = reduce(gauss[l].mul(a3)), t = reduce(alpha[l]);
            cv::Mat g(s.size(), CV_64FC3, cv::Scalar::all(0)), a(s.size(), CV_64FC1, cv::Scalar(0));
            for (int y = 0; y < s.rows; y++)
                for (int x = 0; x < s.cols; x++)
                    if (t.at<double>(y, x) > 0)
                    {
                        g.at<cv::Vec3d>(y, x) = s.at<cv::Vec3d>(y, x) / t.at<double>(y, x);
                        a.at<double>(y, x) = 1;
                    }
            gauss.push_back(g);
            alpha.push_back(a);
            weight.push_back(reduce(weight[l]));
        }
        for (int l = 0; l <= levels; l++)
        {
            const cv::Mat laplace = l < levels ? gauss[l] - expand(gauss[l + 1], gauss[l].size()) : gauss[l];
            cv::Mat w3;
            cv::merge(std::vector<cv::Mat>(3, weight[l]), w3);
            if (i == 0)
            {
                sum[l] = laplace.mul(w3);
                weightSum[l] = weight[l].clone();
            }
            else
            {
                sum[l] += laplace.mul(w3);
                weightSum[l] += weight[l];
            }
        }
    }
    for (int l = 0; l <= levels; l++)
    {
        cv::Mat w = weightSum[l].clone();
        w.setTo(1, w == 0);
        cv::Mat w3;
        cv::merge(std::vector<cv::Mat>(3, w), w3);
        cv::divide(sum[l], w3, sum[l]);
    }
    for (int l = levels; l > 0; l--)
        sum[l - 1] += expand(sum[l], sum[l - 1].size());
    cv::Mat out8, out;
    sum[0].convertTo(out8, CV_8UC3);
    cv::cvtColor(out8, out, cv::COLOR_BGR2BGRA);
    return out;
}

} // namespace

// The cameras see exactly the scene, so both modes must give it back up to resampling; the
// multi-band result must also match its design computed in floating point, and come within
// 0.3 dB of linear. Reduced on down to 4 x 2 the same arithmetic loses several dB (every
// camera's coarsest levels are filled in far beyond what it sees).
TEST(CudaPanoramaRender2, FisheyeRigOfATexturedSceneStitchesBackInBothModes)
{
    const cv::Size sceneSize(2048, 1024), frameSize(1280, 720), panoSize(1024, 512);
    const double yaws[4] = {0, 90, 180, -90}, pitches[4] = {3, -2, 4, -3}, rolls[4] = {2, -3, 1, 4};
    std::vector<PhotoParam> params;
    for (int k = 0; k < 4; k++)
    {
        PhotoParam p;
        p.imageType = ImageTypeFullFrameFishEye;
        p.hfov = 190;
        p.yaw = yaws[k];
        p.pitch = pitches[k];
        p.roll = rolls[k];
        params.push_back(p);
    }
    const std::string paramFile = testing::TempDir() + "fisheye_rig.ztvo";
    ASSERT_TRUE(savePhotoParams(paramFile, params));

    const cv::Mat scene = fisheye_rig::texturedScene(sceneSize, 21);
    std::string error;
    const std::vector<cv::Mat> frames = fisheye_rig::v360Views(scene, params, frameSize, testing::TempDir(), error);
    ASSERT_EQ(frames.size(), 4u) << error;
    const cv::Mat truth = fisheye_rig::truthOf(scene, panoSize);

    std::vector<cv::Mat> masks(4), reprojected(4);
    cv::Mat covered = cv::Mat::zeros(panoSize, CV_8UC1);
    for (int k = 0; k < 4; k++)
    {
        cv::Mat xmap, ymap;
        getReprojectMaps(params[k], frameSize, panoSize, xmap, ymap, masks[k]);
        covered |= masks[k];
        gpu::GpuMat out;
        cudaReprojectTo16S(toGpu(frames[k]), out, toGpu(xmap), toGpu(ymap), gpu::Stream::Null());
        reprojected[k] = toHost(out);
    }
    ASSERT_GT(cv::countNonZero(covered == 0), 0); // the poles stay open: the weighted normalisation runs

    double measured[2];
    for (int mode : {0, 1})
    {
        CudaPanoramaRender2 render;
        ASSERT_TRUE(render.prepare(paramFile, mode, frameSize, panoSize));
        gpu::GpuMat dst;
        ASSERT_TRUE(render.render(frames, dst, {}));
        measured[mode] = fisheye_rig::psnr(toHost(dst), truth, covered);
    }
    const int levels = getTrueNumLevels(panoSize.width, panoSize.height, 20, 32);
    const double reference = fisheye_rig::psnr(referenceBlend(reprojected, masks, levels), truth, covered);
    const int deepLevels = getTrueNumLevels(panoSize.width, panoSize.height, 20, 2);
    const double deep = fisheye_rig::psnr(referenceBlend(reprojected, masks, deepLevels), truth, covered);
    std::printf("PSNR against the scene: linear %.2f dB, multi-band %.2f dB, multi-band design in doubles %.2f dB "
                "(%d reductions), the same with %d reductions %.2f dB\n",
                measured[0], measured[1], reference, levels, deepLevels, deep);
    RecordProperty("psnr_linear", std::to_string(measured[0]));
    RecordProperty("psnr_multiband", std::to_string(measured[1]));
    RecordProperty("psnr_multiband_reference", std::to_string(reference));
    RecordProperty("psnr_multiband_reference_deep", std::to_string(deep));

    EXPECT_GT(measured[0], 45.0);
    EXPECT_GT(measured[1], reference - 0.1);
    EXPECT_GT(measured[1], measured[0] - 0.3);
}
