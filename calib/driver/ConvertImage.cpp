/*
 * Converts pixel data between OpenCV matrices and Qt images, handling memory layout and channel
 * order. cvMat2QImage returns an image that owns its pixels. QImage2cvMat returns a view for
 * formats whose memory OpenCV reads directly, and a converted copy otherwise. toGrayImage builds a
 * grey copy pixel by pixel.
 */
#include "calib/driver/ConvertImage.h"

#include <QDebug>
#include <QVector>

#include <opencv2/imgproc.hpp>

#include <cstring>

QImage cvMat2QImage(const cv::Mat& mat)
{
    switch (mat.type())
    {
    case CV_8UC1:
    {
        QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
        QVector<QRgb> table(256);
        for (int i = 0; i < 256; i++)
            table[i] = qRgb(i, i, i);
        image.setColorTable(table);
        // Copied row by row because the QImage's line stride and the Mat's step can differ.
        for (int row = 0; row < mat.rows; row++)
            std::memcpy(image.scanLine(row), mat.ptr(row), static_cast<size_t>(mat.cols));
        return image;
    }
    case CV_8UC3:
    {
        // Wraps the B, G, R bytes as RGB888 without copying. rgbSwapped returns a new image with R
        // and B exchanged, which also detaches the result from mat.
        const QImage view(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step), QImage::Format_RGB888);
        return view.rgbSwapped();
    }
    case CV_8UC4:
    {
        const QImage view(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step), QImage::Format_RGB32);
        // copy detaches the result from the matrix's memory.
        return view.copy();
    }
    default:
        qDebug("ERROR: Mat could not be converted to QImage.");
        return QImage();
    }
}

cv::Mat QImage2cvMat(const QImage& image)
{
    // The views share the image's pixels; constBits keeps a shared image from detaching.
    uchar* bits = const_cast<uchar*>(image.constBits());
    const size_t step = static_cast<size_t>(image.bytesPerLine());
    switch (image.format())
    {
    case QImage::Format_Indexed8:
        return cv::Mat(image.height(), image.width(), CV_8UC1, bits, step);
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return cv::Mat(image.height(), image.width(), CV_8UC4, bits, step);
    case QImage::Format_RGB888:
    {
        const cv::Mat view(image.height(), image.width(), CV_8UC3, bits, step);
        cv::Mat out;
        // Qt keeps RGB888 as R, G, B. The conversion gives OpenCV's order in a Mat that owns its
        // pixels.
        cv::cvtColor(view, out, cv::COLOR_RGB2BGR);
        return out;
    }
    default:
        return cv::Mat();
    }
}

QImage toGrayImage(const QImage& image)
{
    QImage grey(image.size(), QImage::Format_RGB32);
    // Works through pixel and setPixel, so any format that pixel reads is accepted.
    for (int x = 0; x < image.width(); x++)
    {
        for (int y = 0; y < image.height(); y++)
        {
            const QRgb p = image.pixel(x, y);
            const int g = static_cast<int>(qGreen(p) * 0.587 + qRed(p) * 0.299 + qBlue(p) * 0.114);
            grey.setPixel(x, y, qRgb(g, g, g));
        }
    }
    return grey;
}
