// AdjustmentView under a real window: the preview's size, drags that turn the panorama so
// the point under the cursor follows, and the angles kept at the release.
#include "GuiTestUtil.h"
#include "app/widgets/AdjustmentView.h"
#include "calib/pose/AdjustPose.h"

#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace ztvo_test;

namespace
{

// 8 x 8 blocks of unrelated colours, so a shift by a few pixels shows.
QImage blockPanorama(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            unsigned v = unsigned(x / 8) * 73856093u ^ unsigned(y / 8) * 19349663u;
            v = (v ^ (v >> 13)) * 2654435761u;
            image.setPixel(x, y, qRgb(40 + (v & 0xff) % 200, 40 + ((v >> 8) & 0xff) % 200, 40 + ((v >> 16) & 0xff) % 200));
        }
    return image;
}

QImage shown(AdjustmentView& view)
{
    QLabel* label = view.findChild<QLabel*>();
    return label && label->pixmap() ? label->pixmap()->toImage().convertToFormat(QImage::Format_RGB888) : QImage();
}

bool same(QRgb a, QRgb b, int tolerance = 12)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// True when x is at least two pixels from every grid line over n pixels.
bool offGrid(int x, int n)
{
    for (int i = 1; i < 18; ++i)
        if (std::abs(x - int(n / 18.0f * i)) < 2)
            return false;
    return true;
}

struct ShownView
{
    explicit ShownView(QSize size)
    {
        view.resize(size);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    AdjustmentView view;
};

// View 1000 x 600: a preview of 436 rows is stored as it is (872 x 436) and sits at (64, 82).
const QSize kViewSize(1000, 600);
const QPoint kOrigin(64, 82);

} // namespace

TEST(AdjustmentView, ScalesThePreviewTo436RowsUnlessTheViewIsHuge)
{
    ShownView small(kViewSize);
    small.view.setImage(blockPanorama(2048, 1024));
    EXPECT_EQ(QSize(872, 436), small.view.storedImage().size());
    EXPECT_EQ(QImage::Format_RGB888, small.view.storedImage().format());
    EXPECT_EQ(QSize(872, 436), shown(small.view).size());
    // The shown copy carries the grid, the stored one does not.
    const int gx = int(872 / 18.0f * 5);
    EXPECT_EQ(qRgb(64, 64, 64), shown(small.view).pixel(gx, 100));
    EXPECT_NE(qRgb(64, 64, 64), small.view.storedImage().pixel(gx, 100));
    saveScreenshot(&small.view, "adjustment_view");

    ShownView huge(QSize(3200, 700));
    huge.view.setImage(blockPanorama(2048, 1024));
    EXPECT_EQ(QSize(2048, 1024), huge.view.storedImage().size());
}

// The view shows at direction d what the preview shows at R d: a horizontal drag turns the
// panorama about the vertical axis by the drag's share of half a turn per half width, and
// a vertical drag tilts it by the rows dragged; both move the picture against the drag.
TEST(AdjustmentView, HorizontalDragTurnsThePanoramaAboutTheVerticalAxis)
{
    ShownView v(kViewSize);
    AdjustmentView& view = v.view;
    // A white disc where the drag starts shows in the screenshots where the point went.
    QImage picture = blockPanorama(872, 436);
    {
        QPainter painter(&picture);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPoint(300, 218), 7, 7);
    }
    view.setImage(picture);
    const QImage stored = view.storedImage();
    saveScreenshot(&view, "adjustment_view_before_drag");

    QTest::mousePress(&view, Qt::LeftButton, {}, kOrigin + QPoint(300, 218));
    QTest::mouseMove(&view, kOrigin + QPoint(350, 218));
    QTest::mouseMove(&view, kOrigin + QPoint(396, 218));
    double yaw = 1, pitch = 1, roll = 1;
    view.getAngles(yaw, pitch, roll);
    EXPECT_EQ(0, yaw) << "angles change only at the release";

    // A drag by 96 of 872 columns moves every row 96 pixels with the cursor (wrapping
    // round): the point pressed on lies under the cursor.
    const QImage turned = shown(view);
    int checked = 0, matched = 0;
    for (int y = 60; y < 376; y += 8)
        for (int x = 4; x < 872; x += 8)
        {
            const int tx = (x + 96) % 872;
            if (!offGrid(tx, 872) || !offGrid(y, 436))
                continue;
            ++checked;
            matched += same(stored.pixel(x, y), turned.pixel(tx, y));
        }
    EXPECT_GT(matched, checked * 95 / 100) << matched << " of " << checked;
    saveScreenshot(&view, "adjustment_view_turned");

    QTest::mouseRelease(&view, Qt::LeftButton, {}, kOrigin + QPoint(396, 218));
    view.getAngles(yaw, pitch, roll);
    EXPECT_NEAR(-96.0 / 436 * M_PI, yaw, 1e-9);
    EXPECT_NEAR(0, pitch, 1e-9);
    EXPECT_NEAR(0, roll, 1e-9);
}

TEST(AdjustmentView, VerticalDragInTheLowerPartOfAPictureInATallerView)
{
    // The picture is centred in the view both ways, so its lower rows lie below view row 436.
    ShownView v(kViewSize);
    AdjustmentView& view = v.view;
    view.setImage(blockPanorama(872, 436));
    const QImage stored = view.storedImage();

    QTest::mousePress(&view, Qt::LeftButton, {}, kOrigin + QPoint(404, 380));
    QTest::mouseMove(&view, kOrigin + QPoint(404, 356));
    QTest::mouseMove(&view, kOrigin + QPoint(404, 332));
    const QImage turned = shown(view);
    // The scene point pressed on moves up with the cursor.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            EXPECT_TRUE(same(stored.pixel(404 + dx, 380 + dy), turned.pixel(404 + dx, 332 + dy))) << dx << "," << dy;
    saveScreenshot(&view, "adjustment_view_tilted");
    QTest::mouseRelease(&view, Qt::LeftButton, {}, kOrigin + QPoint(404, 332));
    double yaw, pitch, roll;
    view.getAngles(yaw, pitch, roll);
    // A turn by 48 rows of a quarter turn per 218 rows, whatever axes it splits into.
    const cv::Matx33d pose = poseMatrix(yaw, pitch, roll);
    const double angle = std::acos((cv::trace(pose) - 1) / 2);
    EXPECT_NEAR(48.0 / 218 * M_PI / 2, angle, 1e-6);
}

TEST(AdjustmentView, ReleaseOutsideKeepsTheLastMoveInsideAndOtherButtonsDoNothing)
{
    ShownView a(kViewSize), b(kViewSize);
    a.view.setImage(blockPanorama(872, 436));
    b.view.setImage(blockPanorama(872, 436));

    QTest::mousePress(&a.view, Qt::LeftButton, {}, kOrigin + QPoint(300, 150));
    QTest::mouseMove(&a.view, kOrigin + QPoint(420, 260));
    QTest::mouseMove(&a.view, QPoint(990, 590)); // beyond the picture
    QTest::mouseRelease(&a.view, Qt::LeftButton, {}, QPoint(990, 590));

    QTest::mousePress(&b.view, Qt::LeftButton, {}, kOrigin + QPoint(300, 150));
    QTest::mouseMove(&b.view, kOrigin + QPoint(420, 260));
    QTest::mouseRelease(&b.view, Qt::LeftButton, {}, kOrigin + QPoint(420, 260));

    double ya, pa, ra, yb, pb, rb;
    a.view.getAngles(ya, pa, ra);
    b.view.getAngles(yb, pb, rb);
    EXPECT_GT(std::fabs(yb) + std::fabs(pb) + std::fabs(rb), 0.1);
    EXPECT_DOUBLE_EQ(yb, ya);
    EXPECT_DOUBLE_EQ(pb, pa);
    EXPECT_DOUBLE_EQ(rb, ra);

    // The angles handed out turn the preview as it is shown (the export turns by them).
    QImage stored = b.view.storedImage();
    cv::Mat src(stored.height(), stored.width(), CV_8UC3, stored.bits(), stored.bytesPerLine()), byAngles;
    rotateEquirectImage(src, byAngles, poseMatrix(yb, pb, rb));
    const QImage turned = shown(b.view);
    int checked = 0, matched = 0;
    for (int y = 4; y < 436; y += 8)
        for (int x = 4; x < 872; x += 8)
        {
            if (!offGrid(x, 872) || !offGrid(y, 436))
                continue;
            ++checked;
            const cv::Vec3b p = byAngles.at<cv::Vec3b>(y, x);
            matched += same(qRgb(p[0], p[1], p[2]), turned.pixel(x, y), 2);
        }
    EXPECT_GT(matched, checked * 99 / 100) << matched << " of " << checked;

    // A right-button drag turns nothing and stores nothing; a new image keeps the angles.
    const QImage before = shown(b.view);
    QTest::mousePress(&b.view, Qt::RightButton, {}, kOrigin + QPoint(300, 150));
    QTest::mouseMove(&b.view, kOrigin + QPoint(500, 300));
    QTest::mouseRelease(&b.view, Qt::RightButton, {}, kOrigin + QPoint(500, 300));
    EXPECT_EQ(before, shown(b.view));
    b.view.setImage(blockPanorama(1024, 512));
    double y2, p2, r2;
    b.view.getAngles(y2, p2, r2);
    EXPECT_DOUBLE_EQ(yb, y2);
    EXPECT_DOUBLE_EQ(pb, p2);
    EXPECT_DOUBLE_EQ(rb, r2);
}
