#pragma once

#include <utility>
#include <vector>

// Finds the bright image circle of a circular fisheye snapshot: edge points from the four
// borders along every tenth row and column, a whole-pixel centre that makes them as
// equidistant as possible, and the worst points trimmed in passes of 2 percent.
class CircleDetector
{
public:
    CircleDetector(int width, int height);

    // data: width x height pixels of 3 bytes (R, G, B), rows without padding, top row first.
    // Replaces the previous result.
    void detect(const unsigned char* data, int sensitivity);

    std::pair<int, int> getCenter() const { return {centerX, centerY}; }
    double getRadius() const { return radius; }

    std::vector<std::pair<int, int>> edgePoints;
    int centerX = 0;
    int centerY = 0;
    double radius = 0;
    int imageWidth = 0;
    int imageHeight = 0;

private:
    void fitCenter();
    void fitRadius();
    double rms(double cx, double cy) const;
    double spread(double cx, double cy) const;
};
