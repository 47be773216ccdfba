#pragma once

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QScrollArea>

class QLabel;

// Shows a pixmap scaled to fit and, optionally, a circle overlay in image pixels that the
// user moves by dragging and resizes with the wheel (unless interaction is locked).
class ImageViewer : public QScrollArea
{
    Q_OBJECT

public:
    ImageViewer(QWidget* parent = nullptr, bool lockInteraction = false, bool drawCircle = false);

    // Keeps a copy of the full-size image, recomputes the display scale and redraws.
    void setImagePixmap(const QPixmap& pixmap);
    // Draws the scaled image (and the circle) into the label.
    void redrawCircle();

    // Display scale: min(height / (image height + 1), width / (image width + 1)).
    float displayScale() const { return scale; }

    // Written directly by the owner; setImagePixmap or redrawCircle shows the change.
    bool lockInteraction;
    bool drawCircle;
    int circleRadius = 445;
    double circleCenter[2] = {470, 482};
    QColor circleColor = QColor(255, 0, 0, 255);

Q_SIGNALS:
    void radiusChanged(int radius);
    void centerPointChanged(QPointF center);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void updateScale();

    QLabel* label;
    QPixmap pixmap;
    float scale = 1.0f;
    QPoint lastPos = QPoint(0, 0);
};
