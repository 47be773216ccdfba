#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

class AdjustPose;
class QLabel;

// Shows the calculation's preview panorama with a grid and turns it while the user drags
// with the left button; the angles of the last release are the chosen orientation.
class AdjustmentView : public QWidget
{
    Q_OBJECT

public:
    explicit AdjustmentView(QWidget* parent = nullptr);
    ~AdjustmentView() override;

    // Scales the preview (to 436 rows, or not at all in a view wider or higher than 3000
    // pixels), keeps it as RGB888 and shows it with the grid; resets the pose, not the angles.
    void setImage(QImage image);
    // Yaw, pitch and roll in radians stored at the last release (0 before the first).
    void getAngles(double& yaw, double& pitch, double& roll) const;

    // The preview as stored (scaled, without grid).
    const QImage& storedImage() const { return image; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint imagePoint(const QPoint& viewPos) const;
    void display(const QImage& shown);

    QLabel* label;
    QImage image;
    std::shared_ptr<AdjustPose> pose;
    double angles[3] = {0, 0, 0};
    float imageScale = 1.0f;
};
