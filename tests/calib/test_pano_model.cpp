/*
 * Exercises the panorama model: the default output options and how vertical field of view, width
 * and height stay tied together, then the PanoramaImage container's control-point renumbering,
 * subset extraction, change tracking, scale estimate, error and radial statistics and connectivity
 * graph. The helpers build control points whose x coordinates encode their image numbers and
 * images that differ only in name and size, so an assertion can tell which source a copied value
 * came from. Each test builds its own PanoramaImage, so no state passes between tests.
 */
#include "calib/model/PanoramaImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// xA and xB are ten times their image index, so after makeSubset renumbers images a copied xA of
// 50 still proves the point came from image 5.
ControlPoint point(uint32_t a, uint32_t b, int32_t type = 0, double residual = 0)
{
    ControlPoint cp;
    cp.imageA = a;
    cp.imageB = b;
    cp.xA = a * 10.0;
    cp.xB = b * 10.0;
    cp.cpType = type;
    cp.residual = residual;
    cp.active = 1;
    return cp;
}

// Every image shares projection 3 and a 180-degree hfov; only the name and the size vary, which is
// all the scale test changes.
SrcPanoImg image(const std::string& name, int width = 640, int height = 480)
{
    SrcPanoImg img;
    img.fileName = name;
    img.width = width;
    img.height = height;
    img.projection = 3;
    img.hfov = 180;
    return img;
}

// Names are the decimal indices "0" to "n-1", which the subset test reads back through fileName.
void addImages(PanoramaImage& pano, int n)
{
    for (int i = 0; i < n; ++i)
        pano.addImage(image(std::to_string(i)));
}

} // namespace

TEST(PanoOptions, DefaultsAndEquirectangularView)
{
    PanoOptions o;
    EXPECT_EQ(o.outputPrefix, "panorama");
    EXPECT_EQ(o.outputFormat, 3);
    EXPECT_EQ(o.projection, 2);
    EXPECT_EQ(o.width, 4000u);
    EXPECT_EQ(o.height, 2000u);
    EXPECT_DOUBLE_EQ(o.hfov, 360.0);
    EXPECT_DOUBLE_EQ(o.photometricScale, 2.0 / 255.0);
    EXPECT_EQ(o.projectionFeatures.internalFormat, 4);
    EXPECT_DOUBLE_EQ(o.projectionFeatures.maxVFOV, 180.0);
    EXPECT_DOUBLE_EQ(o.projectionFeatures.maxHFOV, 360.0);
    EXPECT_TRUE(o.projectionParams.empty());
    // At 360 degrees over 4000 columns one pixel is 0.09 degrees, so 2000 rows give 180 and 1000
    // rows give 90.
    EXPECT_NEAR(o.getVFOV(), 180.0, 1e-9);
    o.height = 1000;
    EXPECT_NEAR(o.getVFOV(), 90.0, 1e-9);

    struct
    {
        double vfov;
        uint32_t height;
    } cases[] = {{180, 2000}, {90, 1000}, {0, 11}, {-5, 11}, {400, 2000}};
    for (const auto& c : cases)
    {
        o.setVFOV(c.vfov);
        EXPECT_EQ(o.height, c.height) << c.vfov;
        EXPECT_EQ(o.roi[3], static_cast<int32_t>(c.height)) << c.vfov;
    }
}

TEST(PanoOptions, SetWidth)
{
    PanoOptions o;
    // The odd width 30001 is raised to the even 30002; with false the height is left at 2000 and
    // only roi[2] follows the width.
    o.setWidth(30001, false);
    EXPECT_EQ(o.width, 30002u);
    EXPECT_EQ(o.height, 2000u);
    EXPECT_EQ(o.roi[2], 30002);

    PanoOptions k;
    // With true the height follows the width at the same view: 1000 columns over 360 degrees put
    // 180 degrees at 500 rows, and roi[3] follows.
    k.setWidth(1000, true);
    EXPECT_EQ(k.width, 1000u);
    EXPECT_EQ(k.height, 500u);
    EXPECT_EQ(k.roi[3], 500);

    // A height beyond 180 degrees is brought back to the projection's limit.
    PanoOptions t;
    t.height = 3000;
    t.setWidth(4000, false);
    EXPECT_EQ(t.height, 2000u);
}

TEST(PanoramaImage, SetCtrlPointsRenumbersLineTypes)
{
    PanoramaImage pano;
    addImages(pano, 6);
    // Cleared so that the set checked afterwards holds only what setCtrlPoints marked; these
    // points touch all six images.
    pano.changedImages.clear();
    // Codes above 2 are remapped to 3, 4, 5 in ascending order of the original code: 3, 7 and 12
    // become 3, 4 and 5, both 7s share 4, and 0 is kept.
    pano.setCtrlPoints({point(0, 1, 0), point(1, 2, 7), point(2, 3, 3), point(3, 4, 7), point(4, 5, 12)});
    std::vector<int32_t> types;
    for (const ControlPoint& cp : pano.controlPoints)
        types.push_back(cp.cpType);
    EXPECT_EQ(types, (std::vector<int32_t>{0, 4, 3, 4, 5}));
    EXPECT_TRUE(pano.controlPointsChanged);
    EXPECT_EQ(pano.changedImages, (std::set<uint32_t>{0, 1, 2, 3, 4, 5}));

    // codes 1 and 2 stay; renumbered sets keep their order
    pano.setCtrlPoints({point(0, 1, 2), point(0, 1, 1), point(0, 1, 9), point(0, 1, 4)});
    types.clear();
    for (const ControlPoint& cp : pano.controlPoints)
        types.push_back(cp.cpType);
    EXPECT_EQ(types, (std::vector<int32_t>{2, 1, 4, 3}));
}

TEST(PanoramaImage, MakeSubsetRenumbersImagesPointsAndReference)
{
    PanoramaImage pano;
    addImages(pano, 6);
    pano.optimizeVariables[5] = {"y"};
    // Only (5, 2) and (2, 5) lie inside the subset; (5, 2) carries residual 1.5 and xA 50, and (2,
    // 5) carries code 1.
    pano.setCtrlPoints({point(5, 2, 0, 1.5), point(2, 3), point(0, 1), point(2, 5, 1)});
    PanoOptions o = pano.options;
    o.referenceImage = 4;
    o.auxReferenceImage = 5;
    pano.setOptions(o);

    // The subset holds its images in ascending original order whatever the argument order, so old
    // 2 becomes 0 and old 5 becomes 1; the reference 4 lies outside it and falls to 0, while the
    // aux reference 5 becomes 1.
    std::unique_ptr<PanoramaImage> sub = pano.makeSubset({5, 2});
    ASSERT_EQ(sub->images.size(), 2u);
    EXPECT_EQ(sub->images[0]->fileName, "2");
    EXPECT_EQ(sub->images[1]->fileName, "5");
    ASSERT_EQ(sub->optimizeVariables.size(), 2u);
    EXPECT_EQ(sub->optimizeVariables[1], (std::set<std::string>{"y"}));
    ASSERT_EQ(sub->controlPoints.size(), 2u);
    EXPECT_EQ(sub->controlPoints[0].imageA, 1u);
    EXPECT_EQ(sub->controlPoints[0].imageB, 0u);
    EXPECT_DOUBLE_EQ(sub->controlPoints[0].xA, 50.0);
    EXPECT_DOUBLE_EQ(sub->controlPoints[0].residual, 1.5);
    EXPECT_EQ(sub->controlPoints[1].imageA, 0u);
    EXPECT_EQ(sub->controlPoints[1].cpType, 1);
    EXPECT_EQ(sub->options.referenceImage, 0u);
    EXPECT_EQ(sub->options.auxReferenceImage, 1u);
    EXPECT_TRUE(sub->controlPointsChanged);
    // the copy owns its images
    sub->images[0]->yaw = 10;
    EXPECT_DOUBLE_EQ(pano.images[2]->yaw, 0.0);
}

TEST(PanoramaImage, SetOptionsMarksReferenceChanges)
{
    PanoramaImage pano;
    addImages(pano, 4);
    pano.changedImages.clear();
    PanoOptions o = pano.options;
    o.referenceImage = 2;
    pano.setOptions(o);
    // The set {0, 2} shows that both the previous reference, 0 by default, and the new one are
    // marked.
    EXPECT_EQ(pano.changedImages, (std::set<uint32_t>{0, 2}));
    EXPECT_EQ(pano.options.referenceImage, 2u);
}

TEST(PanoramaImage, ComputeOptimalScale)
{
    PanoramaImage empty;
    // With no images the scale falls back to 1.
    EXPECT_DOUBLE_EQ(empty.computeOptimalScale(), 1.0);

    // An equidistant fisheye of 640 pixels over 180 degrees, on a 4000-pixel panorama:
    // 640 / pi source pixels per radian against 4000 / (2 pi) panorama pixels.
    PanoramaImage pano;
    pano.addImage(image("0"));
    // 640 / pi against 4000 / (2 pi) gives 1280 / 4000 = 0.32.
    EXPECT_NEAR(pano.computeOptimalScale(), 0.32, 1e-5);
    // the largest image scale wins
    SrcPanoImg wide = image("1", 1280, 960);
    pano.addImage(wide);
    EXPECT_NEAR(pano.computeOptimalScale(), 0.64, 1e-5);
}

TEST(PanoramaImage, ErrorStats)
{
    PanoramaImage pano;
    addImages(pano, 2);
    double mn, mx, mean, var;
    // With no control points min keeps its 1000000 starting value and max and mean stay 0; var is
    // not checked here.
    pano.controlPointErrorStats(mn, mx, mean, var);
    EXPECT_DOUBLE_EQ(mn, 1000000.0);
    EXPECT_DOUBLE_EQ(mx, 0.0);
    EXPECT_DOUBLE_EQ(mean, 0.0);

    pano.setCtrlPoints({point(0, 1, 0, 1.0), point(0, 1, 0, 2.0), point(0, 1, 0, 6.0)});
    pano.controlPointErrorStats(mn, mx, mean, var);
    EXPECT_DOUBLE_EQ(mn, 1.0);
    EXPECT_DOUBLE_EQ(mx, 6.0);
    EXPECT_DOUBLE_EQ(mean, 3.0);
    // Residuals 1, 2 and 6 have mean 3; squared deviations 4 + 1 + 9 = 14 over n - 1 = 2 give the
    // variance 7.
    EXPECT_DOUBLE_EQ(var, 7.0);
}

TEST(PanoramaImage, RadialStats)
{
    PanoramaImage pano;
    pano.addImage(image("0", 400, 200));
    pano.addImage(image("1", 400, 200));
    // 10 points: end A at the image centre (radius 0), end B on the right edge (radius 2),
    // except that point k has its end B at k/10 of the way.
    std::vector<ControlPoint> points;
    for (int k = 0; k < 10; ++k)
    {
        ControlPoint cp = point(0, 1);
        cp.xA = 200;
        cp.yA = 100;
        cp.xB = 200 + 20.0 * k;
        cp.yB = 100;
        points.push_back(cp);
    }
    // The right edge lies 200 pixels from the centre and counts as radius 2, so end B of point k
    // at 20k pixels has radius 0.2k.
    points[0].xB = 400;
    pano.setCtrlPoints(points);
    double mn, mx, mean, var, q10, q90;
    pano.controlPointRadialStats(mn, mx, mean, var, q10, q90);
    EXPECT_DOUBLE_EQ(mn, 0.0);
    EXPECT_DOUBLE_EQ(mx, 2.0);
    // radii: ten zeros, then 0.2 .. 1.8 and 2; sorted index 2 is 0 and index 18 is 1.8
    EXPECT_DOUBLE_EQ(q10, 0.0);
    EXPECT_DOUBLE_EQ(q90, 1.8);
    // Ten zeros, 0.2 times 1 to 9 summing to 9, and 2 give 11 over 20 radii, a mean of 0.55.
    EXPECT_NEAR(mean, (2.0 + 0.2 * 45) / 20, 1e-12);
}

TEST(PanoramaImage, GraphAndComponents)
{
    PanoramaImage pano;
    addImages(pano, 5);
    pano.setCtrlPoints({point(0, 1), point(1, 0), point(0, 1), point(3, 2)});
    CPGraph graph;
    pano.buildControlPointGraph(graph);
    EXPECT_EQ(boost::num_vertices(graph), 5u);
    // Five images give five vertices; the three (0, 1) points and the (1, 0) point collapse into
    // one edge, and (3, 2) adds the second.
    EXPECT_EQ(boost::num_edges(graph), 2u);

    CPComponents components;
    EXPECT_EQ(pano.findControlPointComponents(graph, components), 3);
    // Components come out as sorted lists ordered by their smallest member, with the unlinked
    // image 4 alone.
    EXPECT_EQ(components, (CPComponents{{0, 1}, {2, 3}, {4}}));

    // a point naming an image beyond the list still gets its vertex
    pano.controlPoints.push_back(point(4, 6));
    // Rebuilding into the same graph gives 7 vertices, not 12, so earlier contents do not carry
    // over; image 5 gets a vertex without an edge and is listed last.
    pano.buildControlPointGraph(graph);
    EXPECT_EQ(boost::num_vertices(graph), 7u);
    EXPECT_EQ(pano.findControlPointComponents(graph, components), 4);
    EXPECT_EQ(components, (CPComponents{{0, 1}, {2, 3}, {4, 6}, {5}}));
}
