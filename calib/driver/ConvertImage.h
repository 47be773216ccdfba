#pragma once

#include <QImage>

#include <opencv2/core.hpp>

// CV_8UC1 to an indexed grey image, CV_8UC3 (B, G, R) to RGB888, CV_8UC4 to RGB32; the
// result owns its pixels. Any other type: a debug message and a null image.
QImage cvMat2QImage(const cv::Mat& mat);

// Indexed8 and the 32-bit RGB formats give a view of the image's pixels (valid only while
// the image lives unchanged); RGB888 gives a new B, G, R Mat; any other format an empty Mat.
cv::Mat QImage2cvMat(const QImage& image);

// Opaque RGB32 grey copy: g = int(G 0.587 + R 0.299 + B 0.114).
QImage toGrayImage(const QImage& image);
