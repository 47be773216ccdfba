#include "calib/driver/ConvertImage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QtGlobal>

#include <opencv2/core.hpp>

#include <string>

namespace
{

std::string lastMessage;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    lastMessage = text.toStdString();
}

TEST(ConvertImage, MatToQImageByType)
{
    cv::Mat big(6, 9, CV_8UC3);
    for (int y = 0; y < big.rows; y++)
        for (int x = 0; x < big.cols; x++)
            big.at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, 200); // B, G, R
    // A view with a row step wider than its pixels.
    const cv::Mat colour = big(cv::Rect(2, 1, 5, 4));
    const QImage c = cvMat2QImage(colour);
    ASSERT_EQ(c.size(), QSize(5, 4));
    EXPECT_EQ(c.format(), QImage::Format_RGB888);
    EXPECT_EQ(c.pixel(3, 2), qRgb(200, 3, 5));

    cv::Mat four(3, 4, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    const QImage f = cvMat2QImage(four);
    four.setTo(cv::Scalar::all(0)); // the image owns its pixels
    EXPECT_EQ(f.format(), QImage::Format_RGB32);
    EXPECT_EQ(f.pixel(1, 1), qRgb(30, 20, 10));

    cv::Mat grey(3, 5, CV_8UC1);
    for (int x = 0; x < 5; x++)
        grey.col(x).setTo(x * 50);
    const QImage g = cvMat2QImage(grey);
    EXPECT_EQ(g.format(), QImage::Format_Indexed8);
    EXPECT_EQ(g.colorCount(), 256);
    EXPECT_EQ(g.pixel(4, 2), qRgb(200, 200, 200));

    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    const QImage none = cvMat2QImage(cv::Mat(4, 4, CV_16UC1, cv::Scalar(7)));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(lastMessage, "ERROR: Mat could not be converted to QImage.");
}

TEST(ConvertImage, QImageToMatViewsOrConverts)
{
    const QImage::Format viewed[] = {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied};
    for (QImage::Format format : viewed)
    {
        QImage image(7, 5, format);
        image.fill(qRgb(30, 60, 90));
        const cv::Mat m = QImage2cvMat(image);
        ASSERT_EQ(m.type(), CV_8UC4) << format;
        EXPECT_EQ(m.data, image.constBits());
        EXPECT_EQ(m.step, static_cast<size_t>(image.bytesPerLine()));
        EXPECT_EQ(m.at<cv::Vec4b>(4, 6), cv::Vec4b(90, 60, 30, 255));
    }

    QImage rgb(5, 3, QImage::Format_RGB888);
    rgb.fill(qRgb(1, 2, 3));
    const cv::Mat bgr = QImage2cvMat(rgb);
    ASSERT_EQ(bgr.type(), CV_8UC3);
    EXPECT_NE(bgr.data, rgb.constBits());
    EXPECT_EQ(bgr.at<cv::Vec3b>(2, 4), cv::Vec3b(3, 2, 1));

    QImage indexed(6, 2, QImage::Format_Indexed8);
    indexed.setColorCount(256);
    indexed.fill(77);
    const cv::Mat index = QImage2cvMat(indexed);
    ASSERT_EQ(index.type(), CV_8UC1);
    EXPECT_EQ(index.data, indexed.constBits());
    EXPECT_EQ(index.at<uchar>(1, 5), 77);

    QImage other(4, 4, QImage::Format_Grayscale8);
    other.fill(Qt::white);
    EXPECT_TRUE(QImage2cvMat(other).empty());

    // There and back.
    cv::Mat src(4, 6, CV_8UC3);
    cv::randu(src, 0, 256);
    EXPECT_EQ(cv::norm(QImage2cvMat(cvMat2QImage(src)), src, cv::NORM_INF), 0.0);
}

TEST(ConvertImage, GreyIsTruncatedWeightedSum)
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(200, 100, 50, 128));
    image.setPixel(2, 1, qRgb(255, 255, 255));
    const QImage g = toGrayImage(image);
    EXPECT_EQ(g.format(), QImage::Format_RGB32);
    // 100 * 0.587 + 200 * 0.299 + 50 * 0.114 = 124.2
    EXPECT_EQ(g.pixel(0, 0), qRgb(124, 124, 124));
    EXPECT_EQ(qAlpha(g.pixel(1, 1)), 255);
    EXPECT_EQ(g.pixel(2, 1), qRgb(255, 255, 255));
}

} // namespace
