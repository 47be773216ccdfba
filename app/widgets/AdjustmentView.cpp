/*
 * Shows a preview panorama in a label and turns it under the mouse. A left press starts a drag on
 * the AdjustPose. Each move redraws the stored image, rotated by the inverse of the dragged pose,
 * with a grid on top. The release ends the drag and stores the yaw, pitch and roll of the
 * resulting base pose. The grid is only ever drawn on copies, so the stored image stays clean for
 * later rotations. Moves are ignored until setImage has stored an image, and the pose gets the
 * image size from setImage.
 */
#include "app/widgets/AdjustmentView.h"

#include "calib/pose/AdjustPose.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <iostream>

namespace
{

// The Mat shares the QImage's pixels and row stride without copying them; it is valid only for
// RGB888 images, and only while the image is alive and unchanged.
cv::Mat wrap(QImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC3, image.bits(), image.bytesPerLine());
}

// 17 vertical and 17 horizontal lines that split the image into 18 x 18 cells.
void drawGrid(QImage& image)
{
    cv::Mat m = wrap(image);
    const int rows = m.rows, cols = m.cols;
    const cv::Scalar colour(64, 64, 64);
    for (int i = 1; i < 18; ++i)
    {
        // A float step spreads the lines evenly: for 436 rows the step is 24.22, giving lines at
        // 24, 48 and so on up to 411.
        const int x = int(cols / 18.0f * i);
        const int y = int(rows / 18.0f * i);
        cv::line(m, cv::Point(x, 0), cv::Point(x, rows), colour, 1, cv::LINE_8);
        cv::line(m, cv::Point(0, y), cv::Point(cols, y), colour, 1, cv::LINE_8);
    }
}

} // namespace

AdjustmentView::AdjustmentView(QWidget* parent)
    : QWidget(parent), label(new QLabel(this)), pose(std::make_shared<AdjustPose>())
{
    setStyleSheet("background-color: rgb(50, 50, 50);");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

AdjustmentView::~AdjustmentView() = default;

void AdjustmentView::setImage(QImage source)
{
    if (source.isNull())
        return;
    // The test is on the view's size, not the source's; in a normal view a 2000 x 1000 source gets
    // scale 0.436 and becomes 872 x 436.
    imageScale = (width() > 3000 || height() > 3000) ? 1.0f : 436.0f / source.height();
    QImage scaled = source.scaled(int(source.width() * imageScale), int(source.height() * imageScale),
                                  Qt::KeepAspectRatio, Qt::FastTransformation);
    if (scaled.format() != QImage::Format_RGB888)
        scaled = scaled.convertToFormat(QImage::Format_RGB888);
    image = scaled;
    QImage shown = image.copy();
    drawGrid(shown);
    display(shown);
    // The pose gets the stored, scaled size, because drag points arrive in those pixels.
    pose->setImageSize(cv::Size(image.width(), image.height()));
}

void AdjustmentView::getAngles(double& yaw, double& pitch, double& roll) const
{
    yaw = angles[0];
    pitch = angles[1];
    roll = angles[2];
}

QPoint AdjustmentView::imagePoint(const QPoint& viewPos) const
{
    // The label centres the picture both ways.
    const QPoint p = label->mapFrom(this, viewPos);
    // Subtracting half the free space turns label coordinates into image pixels; with a 1000-wide
    // view and an 872-wide image, x is reduced by 64.
    return QPoint(p.x() - (width() - image.width()) / 2, p.y() - (height() - image.height()) / 2);
}

void AdjustmentView::display(const QImage& shown)
{
    label->setPixmap(QPixmap::fromImage(shown));
}

void AdjustmentView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = imagePoint(event->pos());
    std::cout << p.x() << "   " << p.y() << std::endl;
    pose->beginDrag(cv::Point(p.x(), p.y()));
}

void AdjustmentView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || image.isNull())
        return;
    const QPoint p = imagePoint(event->pos());
    // The pose turns directions of the shown picture to where the scene was; the picture
    // shows the scene through its inverse, so the point under the cursor follows it.
    const cv::Matx33d dragPose = pose->dragTo(cv::Point(p.x(), p.y()));
    QImage turned(image.size(), QImage::Format_RGB888);
    cv::Mat dst = wrap(turned);
    // Every move rotates the clean stored image, not the last turned frame, so rounding errors do
    // not pile up across moves.
    rotateEquirectImage(wrap(image), dst, dragPose.t());
    drawGrid(turned);
    display(turned);
}

void AdjustmentView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pose->endDrag();
    // The angles of the turn the picture shows (the export turns the cameras by them).
    const cv::Vec3d a = poseAngles(pose->basePose.t());
    angles[0] = a[0];
    angles[1] = a[1];
    angles[2] = a[2];
}
