#pragma once

#include "FloorTrail.h"

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace zuv {

// How floor centimetres land on the view: the robot's starting direction
// points up the screen, its left is to the left.
struct FloorViewport {
    FloorPoint centre; // the floor point at the middle of the view
    double pixelsPerCm = 4;
    QSizeF size;

    QPointF toScreen(FloorPoint p) const;
    FloorPoint toFloor(QPointF screen) const;
};

// The robot seen from above on a centimetre grid, drawn to scale from the
// floor model, with the trail it has left and a mark wherever a motor jumped
// with no direction. Following, the view keeps the robot in its middle; the
// wheel zooms.
class FloorView : public QWidget {
    Q_OBJECT

public:
    explicit FloorView(const FloorTrail& trail, QWidget* parent = nullptr);

    // Call after recording writes.
    void showNewPose();

    bool following() const noexcept { return following_; }
    void setFollowing(bool on);
    void recentre();
    const FloorViewport& viewport() const noexcept { return viewport_; }

    // The scale bar in the bottom-left corner: 10 cm, or 5, 2 or 1 cm when
    // the view is zoomed in too far for a longer one and its label to fit.
    struct ScaleBar {
        QLineF line;
        QString label;
        QRectF labelRect;
    };
    ScaleBar scaleBar() const;

    QSize sizeHint() const override { return {360, 300}; }
    QSize minimumSizeHint() const override { return {240, 140}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    const FloorTrail& trail_;
    FloorViewport viewport_;
    bool following_ = true;
};

} // namespace zuv
