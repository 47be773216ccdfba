#pragma once

#include <opencv2/core.hpp>

// Cube layouts, with the face size s:
// CubeType6x1: 6s x s, the six faces in one row;
// CubeType3x2: 3s x 2s, faces 0 1 2 above 3 4 5;
// CubeType180: 2.5s x 1.5s, the front at full resolution and the back at half resolution.
// Faces: 0 right, 1 left, 2 top, 3 bottom, 4 front (the panorama's middle), 5 back.
enum CubeType
{
    CubeType6x1 = 0,
    CubeType3x2 = 1,
    CubeType180 = 2
};

// Lookup map (CV_64FC2) from every pixel of the cube layout to its position in an
// equirectangular panorama of equiRectHeight rows and 2 * equiRectHeight columns;
// cubeHeight is the face size.
void getEquiRectToCubeMap(cv::Mat& map, int equiRectHeight, int cubeHeight, int cubeType);

// The same map as two CV_32FC1 maps.
void getEquiRectToCubeMaps(cv::Mat& xmap, cv::Mat& ymap, int equiRectHeight, int cubeHeight,
                           int cubeType);
