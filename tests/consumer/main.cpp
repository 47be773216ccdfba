// Links the installed engine and checks a few known values of it.
#include "engine/params/PhotoParam.h"
#include "engine/warp/ConvertEquirectToCube.h"
#include "engine/warp/ZReproject.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

    if (failures)
        return EXIT_FAILURE;
    std::printf("consumer: ok\n");
    return EXIT_SUCCESS;
}
