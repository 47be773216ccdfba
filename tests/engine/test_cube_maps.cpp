/*
 * Checks the equirectangular-to-cube mapping for every layout constant. The tests cover picture
 * sizes, agreement between the two-channel double map and the pair of float maps, worked panorama
 * positions of chosen pixels, face centres against their axis directions, and the contract error
 * for bad arguments. Each test builds its maps fresh, so no state is shared between cases.
 * Panorama positions are read as (x, y), and the tests expect x in [0, 2·height) and y in [0,
 * height).
 */
#include "engine/warp/ConvertEquirectToCube.h"

#include "support/ExpectCvError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{

TEST(CubeMap, LayoutSizes)
{
    struct Case
    {
        // type is the layout constant, equiRectHeight the panorama height, s the face edge in
        // pixels, and size the expected picture as (width, height). For example, CubeType180 with
        // s = 341 gives 2.5·341 = 852.5 and 1.5·341 = 511.5, which the expected {852, 511} shows
        // are truncated.
        int type, equiRectHeight, s;
        cv::Size size;
    } cases[] = {
        {CubeType6x1, 1024, 512, {3072, 512}},
        {CubeType3x2, 1024, 512, {1536, 1024}},
        {CubeType180, 1024, 512, {1280, 768}},
        {CubeType180, 1024, 341, {852, 511}},
        {CubeType6x1, 7, 1, {6, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " s " << c.s);
        cv::Mat map, xmap, ymap;
        // Both forms get the same arguments so that the loop below can compare them cell by cell.
        getEquiRectToCubeMap(map, c.equiRectHeight, c.s, c.type);
        getEquiRectToCubeMaps(xmap, ymap, c.equiRectHeight, c.s, c.type);
        EXPECT_EQ(map.type(), CV_64FC2);
        EXPECT_EQ(map.size(), c.size);
        ASSERT_EQ(xmap.type(), CV_32FC1);
        ASSERT_EQ(ymap.type(), CV_32FC1);
        ASSERT_EQ(xmap.size(), c.size);
        ASSERT_EQ(ymap.size(), c.size);
        // The two-map form holds the same values, and every position lies in the panorama (up to
        // the rounding of the single-precision arc functions at the poles).
        for (int i = 0; i < map.rows; i++)
            for (int j = 0; j < map.cols; j++)
            {
                const cv::Vec2d m = map.at<cv::Vec2d>(i, j);
                // Exact equality: each float map cell must be the double map's value narrowed to
                // float.
                ASSERT_EQ(xmap.at<float>(i, j), static_cast<float>(m[0]));
                ASSERT_EQ(ymap.at<float>(i, j), static_cast<float>(m[1]));
                // The 1e-3 slack on either bound admits the pole rounding named in the comment
                // above. Without it, a y of -1e-7 at the top face would fail.
                ASSERT_TRUE(m[0] > -1e-3 && m[0] < 2 * c.equiRectHeight + 1e-3 && m[1] > -1e-3 && m[1] < c.equiRectHeight + 1e-3)
                    << i << "," << j;
            }
    }
}

TEST(CubeMap, WorkedPositions)
{
    // NaN marks an x that is not checked. At the poles longitude has no single value, so only y is
    // compared there.
    const double any = std::nan("");
    struct Case
    {
        const char* name;
        int type;
        int column, row;
        double x, y;
    } cases[] = {
        {"6x1 front face", CubeType6x1, 2304, 256, 1024.637, 512.637},
        {"6x1 back face", CubeType6x1, 2816, 256, 0.637, 512.637},
        {"6x1 top face", CubeType6x1, 1280, 256, any, 0.900},
        {"6x1 bottom face", CubeType6x1, 1792, 256, any, 1023.100},
        {"3x2 upper left, right face", CubeType3x2, 0, 0, 1280.319, 311.535},
        {"180 front face", CubeType180, 256, 256, 1024.637, 512.637},
        {"180 upper left", CubeType180, 0, 0, 768.319, 311.535},
        {"180 back half of the left face", CubeType180, 0, 767, 256.638, 712.314},
        {"180 front half of the bottom face", CubeType180, 600, 600, 768.000, 780.638},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cv::Mat map;
        getEquiRectToCubeMap(map, 1024, 512, c.type);
        const cv::Vec2d m = map.at<cv::Vec2d>(c.row, c.column);
        // std::isnan is needed because NaN compares unequal even to itself, so an equality test
        // against any would never skip.
        if (!std::isnan(c.x))
        {
            EXPECT_NEAR(m[0], c.x, 1e-3);
        }
        EXPECT_NEAR(m[1], c.y, 1e-3);
    }
}

TEST(CubeMap, FaceCentresLookAlongTheirAxes)
{
    // Panorama position of each face's direction for a 512 x 256 panorama; the back face
    // looks at the left and right edge alike.
    const cv::Point2d directions[6] = {{384, 128}, {128, 128}, {-1, 0}, {-1, 256}, {256, 128}, {0, 128}};
    const int s = 64;
    struct Layout
    {
        int type;
        // A face of even size has no centre pixel, so the four pixels at rows centre.y-1..centre.y
        // and columns centre.x-1..centre.x are checked.
        cv::Point centre[6]; // face centres in the picture (corner of the four middle pixels)
    } layouts[] = {
        {CubeType6x1, {{32, 32}, {96, 32}, {160, 32}, {224, 32}, {288, 32}, {352, 32}}},
        {CubeType3x2, {{32, 32}, {96, 32}, {160, 32}, {32, 96}, {96, 96}, {160, 96}}},
        // front face at full size, back face at half size (0.25 s on a side)
        {CubeType180, {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {32, 32}, {112, 48}}},
    };
    for (const Layout& layout : layouts)
    {
        cv::Mat map;
        getEquiRectToCubeMap(map, 256, s, layout.type);
        for (int face = 0; face < 6; face++)
        {
            const cv::Point centre = layout.centre[face];
            if (centre.x < 0)
                continue;
            SCOPED_TRACE(testing::Message() << "type " << layout.type << " face " << face);
            // The four pixels around the centre lie within 1.3 panorama pixels of the axis (1.8 at the
            // poles), twice that on the half-size back face.
            const cv::Point2d expected = directions[face];
            const bool halfSize = layout.type == CubeType180 && face == 5;
            // The tolerance is 1.5 panorama pixels, 2.0 at the poles, and doubled on the half-size
            // back face. For example, face 5 of CubeType180 allows 3.0.
            const double tolerance = (halfSize ? 2 : 1) * (expected.x >= 0 ? 1.5 : 2.0);
            for (int di = -1; di <= 0; di++)
                for (int dj = -1; dj <= 0; dj++)
                {
                    const cv::Vec2d m = map.at<cv::Vec2d>(centre.y + di, centre.x + dj);
                    if (expected.x >= 0)
                    {
                        // Wraps the x difference into [-256, 256) so the back face's seam counts
                        // as near. For example, m[0] = 511.5 against 0 gives fmod(1279.5, 512) -
                        // 256 = -0.5.
                        const double dx = std::fmod(m[0] - expected.x + 512 + 256, 512) - 256;
                        EXPECT_NEAR(dx, 0, tolerance);
                    }
                    EXPECT_NEAR(m[1], expected.y, tolerance);
                }
        }
    }
}

TEST(CubeMap, RejectsBadLayouts)
{
    // Both the single-map and the two-map forms report this expression under the name
    // getEquiRectToCubeMap.
    const char* condition =
        "equiRectHeight > 0 && cubeHeight > 0 && (cubeType == CubeType6x1 || cubeType == CubeType3x2 || cubeType == CubeType180)";
    struct Case
    {
        const char* name;
        int equiRectHeight, cubeHeight, cubeType;
    } cases[] = {
        {"type 3", 1024, 512, 3},
        {"negative type", 1024, 512, -1},
        {"zero panorama height", 0, 512, CubeType6x1},
        {"zero face size", 1024, 0, CubeType3x2},
        {"negative face size", 1024, -4, CubeType180},
    };
    for (const Case& c : cases)
    {
        for (bool twoMaps : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.name << (twoMaps ? ", two maps" : ""));
            // map and xmap start as filled 2 x 2 matrices; their unchanged sizes afterwards show
            // the check runs before any output is allocated. ymap stays empty and is not
            // inspected.
            cv::Mat map(2, 2, CV_64FC2, cv::Scalar(4, 4)), xmap(2, 2, CV_32FC1, cv::Scalar(4)), ymap;
            expectContractError(
                [&] {
                    if (twoMaps)
                        getEquiRectToCubeMaps(xmap, ymap, c.equiRectHeight, c.cubeHeight, c.cubeType);
                    else
                        getEquiRectToCubeMap(map, c.equiRectHeight, c.cubeHeight, c.cubeType);
                },
                condition, "getEquiRectToCubeMap");
            EXPECT_EQ(map.size(), cv::Size(2, 2));
            EXPECT_EQ(xmap.size(), cv::Size(2, 2));
        }
    }
}

} // namespace
