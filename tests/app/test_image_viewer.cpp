// ImageViewer under a real window: the circle follows drags and the wheel, its signals,
// the locked mode, and what the label shows.
#include "GuiTestUtil.h"
#include "app/widgets/ImageViewer.h"

#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace ztvo_test;

namespace
{

// The gradient runs from (20, 60, 120) to (40, 160, 60), so its red never exceeds 40 and no pixel
// of it can pass isCircleRed. Any red that is found is the circle.
QPixmap testPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(20, 60, 120));
    g.setColorAt(1, QColor(40, 160, 60));
    p.fillRect(image.rect(), g);
    return QPixmap::fromImage(image);
}

// Reads back what the viewer's QLabel shows. It returns a null image when the viewer's widget is
// not a label or when the label holds no pixmap.
QImage shownImage(ImageViewer& viewer)
{
    QLabel* label = qobject_cast<QLabel*>(viewer.widget());
    return label && label->pixmap() ? label->pixmap()->toImage() : QImage();
}

bool isCircleRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

// True when a red pixel lies within one pixel of (x, y) of the shown image.
bool redNear(const QImage& image, double x, double y)
{
    // Checks the 3 x 3 block around the truncated point. For example, (99.7, 50.2) checks x
    // 98..100 and y 49..51. valid() skips points that fall outside the image.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const int px = int(x) + dx, py = int(y) + dy;
            if (image.valid(px, py) && isCircleRed(image.pixel(px, py)))
                return true;
        }
    return false;
}

struct ShownViewer
{
    explicit ShownViewer(bool locked, bool circle) : viewer(nullptr, locked, circle)
    {
        viewer.resize(400, 300);
        viewer.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    }
    ImageViewer viewer;
};

} // namespace

// The expected scale uses 481 and 641, one more than the image size. That gives min(0.6237,
// 0.6240) = 0.6237, so the height is the limit.
TEST(ImageViewer, DragMovesTheCircleByTheMouseDeltaAndTheWheelResizesIt)
{
    ShownViewer v(false, true);
    ImageViewer& viewer = v.viewer;
    EXPECT_EQ(445, viewer.circleRadius);
    viewer.circleCenter[0] = 320;
    viewer.circleCenter[1] = 240;
    viewer.circleRadius = 150;
    viewer.setImagePixmap(testPicture(640, 480));
    const float scale = viewer.displayScale();
    EXPECT_FLOAT_EQ(std::min(300.f / 481, 400.f / 641), scale);

    QSignalSpy centres(&viewer, &ImageViewer::centerPointChanged);
    QSignalSpy radii(&viewer, &ImageViewer::radiusChanged);

    QTest::mousePress(&viewer, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(Qt::OpenHandCursor, viewer.cursor().shape());
    // Moves of one pixel are ignored and do not move the reference point. After (130, 120) gives
    // centre (350, 260), the later move to (140, 110) is therefore measured from (130, 120): (10,
    // -10) gives (360, 250).
    QTest::mouseMove(&viewer, QPoint(101, 100)); // one pixel: nothing
    EXPECT_EQ(0, centres.count());
    QTest::mouseMove(&viewer, QPoint(130, 120));
    QTest::mouseMove(&viewer, QPoint(131, 120)); // one pixel from the last position
    QTest::mouseMove(&viewer, QPoint(140, 110));
    QTest::mouseRelease(&viewer, Qt::LeftButton, {}, QPoint(140, 110));
    EXPECT_EQ(Qt::ArrowCursor, viewer.cursor().shape());

    // The widget-pixel delta (40, 10) is added to the image-pixel centre as it is.
    ASSERT_EQ(2, centres.count());
    EXPECT_EQ(QPointF(350, 260), centres.at(0).at(0).toPointF());
    EXPECT_EQ(QPointF(360, 250), centres.at(1).at(0).toPointF());
    EXPECT_DOUBLE_EQ(360, viewer.circleCenter[0]);
    EXPECT_DOUBLE_EQ(250, viewer.circleCenter[1]);

    const struct
    {
        int delta;
        int radius;
    } turns[] = {{120, 155}, {15, 160}, {0, 160}, {-120, 155}, {-1, 150}};
    for (const auto& t : turns)
    {
        wheel(&viewer, QPoint(200, 150), t.delta);
        EXPECT_EQ(t.radius, viewer.circleRadius) << "delta " << t.delta;
    }
    ASSERT_EQ(4, radii.count()); // a zero delta emits nothing
    EXPECT_EQ(155, radii.at(0).at(0).toInt());
    EXPECT_EQ(150, radii.at(3).at(0).toInt());

    // The label shows the scaled picture with the circle at scale x centre and radius.
    viewer.circleRadius = 200;
    viewer.redrawCircle();
    const QImage shown = shownImage(viewer);
    ASSERT_FALSE(shown.isNull());
    EXPECT_LE(shown.width(), 400);
    EXPECT_LE(shown.height(), 300);
    const double cx = scale * 360, cy = scale * 250, r = scale * 200;
    EXPECT_TRUE(redNear(shown, cx, cy - r));
    EXPECT_TRUE(redNear(shown, cx - r, cy));
    EXPECT_TRUE(redNear(shown, cx + r, cy));
    EXPECT_FALSE(redNear(shown, cx, cy));
    saveScreenshot(&viewer, "image_viewer_circle");
}

// A locked viewer keeps its default centre (470, 482) and radius 445 through a press, a move and a
// wheel turn. It leaves the cursor set before the press alone, but the release still sets the
// arrow.
TEST(ImageViewer, LockedViewerIgnoresMouseAndWheelButReleaseResetsTheCursor)
{
    ShownViewer v(true, false);
    ImageViewer& viewer = v.viewer;
    viewer.setImagePixmap(testPicture(640, 480));
    QSignalSpy centres(&viewer, &ImageViewer::centerPointChanged);
    QSignalSpy radii(&viewer, &ImageViewer::radiusChanged);
    viewer.setCursor(Qt::CrossCursor);

    QTest::mousePress(&viewer, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(Qt::CrossCursor, viewer.cursor().shape());
    QTest::mouseMove(&viewer, QPoint(150, 160));
    wheel(&viewer, QPoint(150, 160), 120);
    QTest::mouseRelease(&viewer, Qt::LeftButton, {}, QPoint(150, 160));

    EXPECT_EQ(0, centres.count());
    EXPECT_EQ(0, radii.count());
    EXPECT_DOUBLE_EQ(470, viewer.circleCenter[0]);
    EXPECT_DOUBLE_EQ(482, viewer.circleCenter[1]);
    EXPECT_EQ(445, viewer.circleRadius);
    EXPECT_EQ(Qt::ArrowCursor, viewer.cursor().shape());

    // No circle is drawn on a viewer without one.
    const QImage shown = shownImage(viewer);
    ASSERT_FALSE(shown.isNull());
    // Only every third pixel in each direction is checked.
    for (int y = 0; y < shown.height(); y += 3)
        for (int x = 0; x < shown.width(); x += 3)
            ASSERT_FALSE(isCircleRed(shown.pixel(x, y))) << x << "," << y;
}

TEST(ImageViewer, FollowsResizesAndKeepsThePictureForANullImage)
{
    ShownViewer v(false, true);
    ImageViewer& viewer = v.viewer;
    viewer.setImagePixmap(testPicture(640, 480));
    const QImage before = shownImage(viewer);

    // A null pixmap is ignored and the label keeps the previous picture.
    viewer.setImagePixmap(QPixmap());
    EXPECT_EQ(before, shownImage(viewer)) << "a null image leaves the previous picture";

    viewer.setImagePixmap(testPicture(640, 480));
    viewer.resize(800, 600);
    QTest::qWait(50);
    // After resizing to 800 x 600, the scale becomes min(1.2474, 1.2480) = 1.2474, and the label's
    // image is expected to be exactly the widget's size.
    EXPECT_FLOAT_EQ(std::min(600.f / 481, 800.f / 641), viewer.displayScale());
    EXPECT_EQ(QSize(800, 600), shownImage(viewer).size());
}
