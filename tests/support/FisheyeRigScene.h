#pragma once

// A rig of fisheye cameras looking at a known equirectangular scene: the scene, the camera
// frames FFmpeg's v360 filter makes of it, the scene as the panorama should show it, and the
// PSNR of a panorama against it. Used by the render tests and the render benchmark.

#include "engine/params/PhotoParam.h"

#include "V360Fisheye.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace fisheye_rig
{

// Texture at many scales: random octaves from 16 samples across up to every second pixel,
// each 0.8 times the amplitude of the coarser one, spread over 10..245.
inline cv::Mat texturedScene(cv::Size size, unsigned seed)
{
    cv::RNG rng(seed);
    cv::Mat sum = cv::Mat::zeros(size, CV_32FC3);
    double amplitude = 1;
    for (int n = 16; n <= size.width / 2; n *= 2, amplitude *= 0.8)
    {
        cv::Mat octave(std::max(1, n * size.height / size.width), n, CV_32FC3), up;
        rng.fill(octave, cv::RNG::UNIFORM, -1.0, 1.0);
        cv::resize(octave, up, size, 0, 0, cv::INTER_CUBIC);
        sum += up * amplitude;
    }
    double lo, hi;
    cv::minMaxLoc(sum.reshape(1), &lo, &hi);
    cv::Mat scene;
    sum.convertTo(scene, CV_8UC3, 235.0 / (hi - lo), 10 - lo * 235.0 / (hi - lo));
    return scene;
}

// One CV_8UC4 frame (B, G, R, 0) per camera: v360's full-frame fisheye view of the scene with
// the camera's hfov and pose. folder receives the scene as a picture for FFmpeg. Empty frames
// and a message on failure.
inline std::vector<cv::Mat> v360Views(const cv::Mat& scene, const std::vector<PhotoParam>& params, cv::Size frameSize,
                                      const std::string& folder, std::string& error)
{
    std::vector<cv::Mat> frames;
    const std::string scenePath = folder + "/fisheye_rig_scene.png";
    if (!cv::imwrite(scenePath, scene))
    {
        error = "cannot write " + scenePath;
        return {};
    }
    for (const PhotoParam& p : params)
    {
        const v360::FisheyeView view{p.hfov, p.hfov * frameSize.height / frameSize.width, p.yaw, p.pitch, p.roll,
                                     frameSize};
        cv::Mat frame = v360::fisheyeView(scenePath, view, CV_8UC4, error);
        if (frame.empty())
            return {};
        frames.push_back(frame);
    }
    return frames;
}

// The scene as a panorama of this size shows it. v360 puts longitude -180 and +180 on the
// centres of the first and last columns (and the poles on those of the first and last rows),
// while a panorama pixel's centre lies half a pixel inside.
inline cv::Mat truthOf(const cv::Mat& scene, cv::Size panoSize)
{
    cv::Mat mapX(panoSize, CV_32FC1), mapY(panoSize, CV_32FC1);
    for (int y = 0; y < panoSize.height; y++)
        for (int x = 0; x < panoSize.width; x++)
        {
            mapX.at<float>(y, x) = static_cast<float>((x + 0.5) / panoSize.width * (scene.cols - 1));
            mapY.at<float>(y, x) = static_cast<float>((y + 0.5) / panoSize.height * (scene.rows - 1));
        }
    cv::Mat truth;
    cv::remap(scene, truth, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    return truth;
}

// PSNR in dB of B, G, R of a CV_8UC4 panorama against a CV_8UC3 truth, over the covered pixels.
inline double psnr(const cv::Mat& pano, const cv::Mat& truth, const cv::Mat& covered)
{
    double sum = 0;
    long n = 0;
    for (int y = 0; y < truth.rows; y++)
        for (int x = 0; x < truth.cols; x++)
        {
            if (!covered.at<uchar>(y, x))
                continue;
            const cv::Vec4b p = pano.at<cv::Vec4b>(y, x);
            const cv::Vec3b t = truth.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; c++)
                sum += (double(p[c]) - t[c]) * (double(p[c]) - t[c]);
            n += 3;
        }
    return n == 0 ? 0 : 10 * std::log10(255.0 * 255.0 * n / std::max(sum, 1e-9));
}

} // namespace fisheye_rig
