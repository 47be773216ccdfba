/*
 * Shows one pixmap scaled to fit, with a circle on top that is given in full-image pixels. A
 * full-size copy is kept and rescaled on every redraw, so a new image, a resize and each circle
 * change all pass through updateScale and redrawCircle. Without the lock, a drag moves the centre
 * and the wheel changes the radius, and each change emits a signal with the new value. With the
 * lock, both are ignored and the scroll bars follow the default policy.
 */
#include "app/widgets/ImageViewer.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

ImageViewer::ImageViewer(QWidget* parent, bool lockInteraction, bool drawCircle)
    : QScrollArea(parent), lockInteraction(lockInteraction), drawCircle(drawCircle), label(new QLabel)
{
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    if (!lockInteraction)
    {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    setWidgetResizable(true);
    setWidget(label);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(
        "QScrollArea{border:none;}"
        "QScrollBar:horizontal{height:5px; margin:0px 20px 0px 20px; background:rgb(88,88,88);}"
        "QScrollBar::handle:horizontal{background:rgb(130,130,130); border-radius:2px;}"
        "QScrollBar:vertical{width:15px; background:rgb(88,88,88);}"
        "QScrollBar::handle:vertical{background:rgb(130,130,130); border-radius:2px;}"
        "QScrollBar::add-line, QScrollBar::sub-line{width:15px; height:15px; border:2px solid grey;}"
        "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow"
        "{width:3px; height:3px; background:rgb(130,130,130);}"
        "QScrollBar::add-page, QScrollBar::sub-page{background:none;}");
}

void ImageViewer::updateScale()
{
    const QRect r = rect();
    // The +1 prevents a division by zero for an empty pixmap; a 900-high viewport and a 1080-row
    // image give 900 / 1081, about 0.83.
    scale = std::min(float(r.height()) / (pixmap.height() + 1), float(r.width()) / (pixmap.width() + 1));
}

void ImageViewer::setImagePixmap(const QPixmap& image)
{
    pixmap = image.copy();
    updateScale();
    redrawCircle();
}

void ImageViewer::redrawCircle()
{
    if (pixmap.isNull())
        return;
    QPixmap shown = pixmap.scaled(size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    if (drawCircle)
    {
        QPainter painter(&shown);
        painter.setPen(QPen(circleColor));
        const double r = circleRadius;
        // Centre and radius are multiplied by scale to turn image pixels into shown pixels; radius
        // 445 at scale 0.5 is drawn with radius 222.5.
        painter.drawEllipse(QRectF(scale * circleCenter[0] - scale * r, scale * circleCenter[1] - scale * r,
                                   2 * scale * r, 2 * scale * r));
    }
    label->setPixmap(shown);
}

void ImageViewer::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    updateScale();
    redrawCircle();
}

void ImageViewer::mousePressEvent(QMouseEvent* event)
{
    if (lockInteraction)
        return;
    setCursor(Qt::OpenHandCursor);
    lastPos = event->pos();
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (lockInteraction)
        return;
    const QPoint d = event->pos() - lastPos;
    // Moves of one pixel or less leave lastPos where it was, so a slow drag builds up until it
    // passes that threshold.
    if (d.x() * d.x() + d.y() * d.y() <= 1)
        return;
    // The move is added unscaled, so a drag of N view pixels shifts the centre by N image pixels.
    circleCenter[0] += d.x();
    circleCenter[1] += d.y();
    lastPos = event->pos();
    Q_EMIT centerPointChanged(QPointF(circleCenter[0], circleCenter[1]));
    redrawCircle();
}

void ImageViewer::mouseReleaseEvent(QMouseEvent*)
{
    // There is no lock check here; it only resets the drag state and the cursor.
    lastPos = QPoint(0, 0);
    setCursor(Qt::ArrowCursor);
}

void ImageViewer::wheelEvent(QWheelEvent* event)
{
    if (lockInteraction)
        return;
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    // Only the sign of the wheel delta counts: each event changes the radius by 5, whatever its
    // size, and no lower limit is applied.
    circleRadius += delta > 0 ? 5 : -5;
    Q_EMIT radiusChanged(circleRadius);
    redrawCircle();
}
