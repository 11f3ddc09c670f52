/*
 * Paints a floor plan seen from above: grid, robot, trail, jump marks and scale bar, in that
 * order, so later layers cover earlier ones. Each paint reads the pose and the points afresh from
 * the FloorTrail, which is held by reference and must outlive the view. Recentring, resizing and
 * the wheel change viewport_, through which paintEvent and scaleBar turn centimetres into pixels.
 */
#include "FloorView.h"

#include "RobotGeometry.h"

#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zuv {

namespace {

const QColor Floor(0x1b, 0x24, 0x30);
const QColor MinorGrid(0x26, 0x31, 0x3e);
const QColor MajorGrid(0x3a, 0x4a, 0x5c);
const QColor TrailColor(0xf0, 0xd0, 0x40);
const QColor UndefinedColor(0xff, 0x45, 0x3a);
const QColor BodyPaint(0xdb, 0x66, 0x12); // the scene's orange
const QColor Lid(0x29, 0x2b, 0x2e);
const QColor Bumper(0x0d, 0x33, 0x73);
const QColor TrackRubber(0x0a, 0x0a, 0x0b);
const QColor LeftTrackColor(0x4c, 0xe6, 0x6a); // as in the timing diagram
const QColor RightTrackColor(0x4c, 0xc8, 0xf0);

constexpr double MinPixelsPerCm = 1.0;
constexpr double MaxPixelsPerCm = 40.0;
constexpr double MajorGridCm = 10.0;
// The scale bar's lengths, longest first: the first that fits with its label.
constexpr int ScaleBarLengthsCm[] = {10, 5, 2, 1};
// Room between the scale bar and the view's edges.
constexpr int ScaleBarInset = 10;

// A rectangle of the robot's own frame (x forward, y left) in a frame whose
// up is the robot's forward: (-y, -x).
QRectF RobotRect(double rear, double front, double right, double left) {
    // Needs front > rear and left > right to give a positive size: rear -5, front 5, right 2, left
    // 4 spans -4 to -2 across and -5 to 5 down.
    return QRectF(QPointF(-left, -front), QPointF(-right, -rear));
}

} // namespace

QPointF FloorViewport::toScreen(FloorPoint p) const {
    // The axes swap and both flip: in a 360 x 300 view centred on (0, 0) at 4 pixels per cm, the
    // floor point x 10, y 5 lands at (160, 110).
    return {size.width() / 2 - (p.y - centre.y) * pixelsPerCm,
            size.height() / 2 - (p.x - centre.x) * pixelsPerCm};
}

FloorPoint FloorViewport::toFloor(QPointF screen) const {
    // The exact inverse of toScreen; it divides by the scale, which the wheel's lower limit keeps
    // above zero.
    return {centre.x - (screen.y() - size.height() / 2) / pixelsPerCm,
            centre.y - (screen.x() - size.width() / 2) / pixelsPerCm};
}

FloorView::FloorView(const FloorTrail& trail, QWidget* parent)
    : QWidget(parent)
    , trail_(trail) {
    setToolTip(tr("Il robot visto dall'alto, in scala: griglia di 1 cm, linee marcate ogni "
                  "10 cm. In giallo la strada fatta, in rosso i salti senza direzione. La "
                  "rotella ingrandisce."));
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FloorView::showNewPose() {
    if (following_)
        recentre();
    else
        update();
}

void FloorView::setFollowing(bool on) {
    following_ = on;
    if (on)
        recentre();
}

void FloorView::recentre() {
    const FloorPose& pose = trail_.robot().pose();
    viewport_.centre = {pose.x, pose.y};
    update();
}

void FloorView::resizeEvent(QResizeEvent*) {
    viewport_.size = size();
}

void FloorView::wheelEvent(QWheelEvent* event) {
    // One usual wheel notch is 120 units, so it scales by 1.0015^120, about 1.2; a notch back
    // undoes it, unless a limit was hit.
    const double factor = std::pow(1.0015, event->angleDelta().y());
    viewport_.pixelsPerCm =
        std::clamp(viewport_.pixelsPerCm * factor, MinPixelsPerCm, MaxPixelsPerCm);
    update();
    // Accepted, the event does not go on to scroll a surrounding scroll area.
    event->accept();
}

void FloorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Floor);
    painter.setRenderHint(QPainter::Antialiasing);
    const FloorViewport& view = viewport_;

    // The grid: every centimetre when there is room for it, else every 5.
    const double minorCm = view.pixelsPerCm >= 5 ? 1 : 5;
    // Floor x grows upwards and y leftwards, so the top left corner holds the largest of both and
    // the loops run from bottom right to top left.
    const FloorPoint topLeft = view.toFloor({0, 0});
    const FloorPoint bottomRight = view.toFloor(QPointF(width(), height()));
    // Starts on the multiple at or below the edge: with the edge at -37.5 and lines every 5 cm,
    // the first is at -40.
    for (double x = std::floor(bottomRight.x / minorCm) * minorCm; x <= topLeft.x; x += minorCm) {
        const double y = view.toScreen({x, 0}).y();
        // The small offset lets a value a hair under a multiple of 10 still count as one, where
        // the remainder would otherwise be nearly 10.
        const bool major = std::fmod(std::abs(x) + 1e-6, MajorGridCm) < 1e-3;
        painter.setPen(QPen(major ? MajorGrid : MinorGrid, 1));
        painter.drawLine(QPointF(0, y), QPointF(width(), y));
    }
    for (double y = std::floor(bottomRight.y / minorCm) * minorCm; y <= topLeft.y; y += minorCm) {
        const double x = view.toScreen({0, y}).x();
        const bool major = std::fmod(std::abs(y) + 1e-6, MajorGridCm) < 1e-3;
        painter.setPen(QPen(major ? MajorGrid : MinorGrid, 1));
        painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    }

    // The robot, to scale.
    const FloorPose& pose = trail_.robot().pose();
    painter.save();
    painter.translate(view.toScreen({pose.x, pose.y}));
    // QPainter turns clockwise for positive angles, so the sign is flipped: a heading of a quarter
    // turn points the robot to the left of the screen.
    painter.rotate(-pose.heading * 180 / std::numbers::pi);
    // From here to the restore one unit is a centimetre, pen widths and corner radii included.
    painter.scale(view.pixelsPerCm, view.pixelsPerCm);
    painter.setPen(Qt::NoPen);
    using namespace geometry;
    const double halfTrack = TrackLengthCm / 2;
    const double trackInner = TrackGaugeCm / 2 - TrackWidthCm / 2;
    const double trackOuter = TrackGaugeCm / 2 + TrackWidthCm / 2;
    const double halfBody = BodyWidthCm / 2;
    const QRectF leftTrack = RobotRect(-halfTrack, halfTrack, trackInner, trackOuter);
    const QRectF rightTrack = RobotRect(-halfTrack, halfTrack, -trackOuter, -trackInner);
    for (const auto& [track, color] :
         {std::pair{leftTrack, LeftTrackColor}, std::pair{rightTrack, RightTrackColor}}) {
        painter.setBrush(TrackRubber);
        painter.setPen(QPen(color, 0.35));
        painter.drawRoundedRect(track, 1.2, 1.2);
    }
    // Drops the tracks' coloured outline, which the body would otherwise get too.
    painter.setPen(Qt::NoPen);
    painter.setBrush(BodyPaint);
    painter.drawRoundedRect(RobotRect(BodyRearCm, BodyFrontCm, -halfBody, halfBody), 0.35, 0.35);
    painter.setBrush(Lid);
    painter.drawRoundedRect(
        RobotRect(BodyRearCm + 0.25, BodyFrontCm - 0.25, -halfBody + 0.25, halfBody - 0.25), 0.12,
        0.12);
    painter.setBrush(Bumper);
    // Starts 0.1 cm inside the body, so no gap shows between the two.
    painter.drawRect(RobotRect(BodyFrontCm - 0.1, BumperFrontCm, -3.2, 3.2));
    // The front: an arrow on the lid, pointing the way the robot goes forward.
    QPainterPath arrow;
    arrow.moveTo(0, -(BodyFrontCm - 1.0));
    arrow.lineTo(-2.6, -(BodyFrontCm - 4.6));
    arrow.lineTo(2.6, -(BodyFrontCm - 4.6));
    arrow.closeSubpath();
    painter.setBrush(QColor(0xf4, 0xf1, 0xea));
    painter.drawPath(arrow);
    // Back to pixels, which toScreen already gives for the trail and the marks.
    painter.restore();

    // The trail of the point between the tracks, over the robot: a short drive
    // stays under its body.
    const auto& points = trail_.points();
    if (points.size() > 1) {
        QPolygonF trail;
        trail.reserve(static_cast<qsizetype>(points.size()));
        for (const FloorPoint& p : points)
            trail << view.toScreen(p);
        painter.setPen(QPen(TrailColor, 2));
        painter.drawPolyline(trail);
    }

    // Where a motor jumped two codes: the pose may be off by two steps there.
    painter.setPen(QPen(UndefinedColor, 2));
    painter.setBrush(Qt::NoBrush);
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    for (const FloorPoint& p : trail_.undefinedAt()) {
        const QPointF at = view.toScreen(p);
        // The radius is in pixels, so the mark stays readable at any zoom.
        painter.drawEllipse(at, 7, 7);
        painter.drawText(QRectF(at.x() - 7, at.y() - 7, 14, 14), Qt::AlignCenter,
                         QStringLiteral("?"));
    }

    // A scale bar in the corner.
    const ScaleBar scale = scaleBar();
    painter.setPen(QPen(QColor(0xf4, 0xf1, 0xea), 2));
    painter.drawLine(scale.line);
    // Undoes the bold of the marks: scaleBar measures its label in the widget's own font.
    painter.setFont(font());
    painter.drawText(scale.labelRect, Qt::AlignLeft | Qt::AlignVCenter, scale.label);
}

FloorView::ScaleBar FloorView::scaleBar() const {
    const QFontMetrics metrics = fontMetrics();
    // Keeps the lower half of the label, centred on the bar, inside the view even with a large
    // font.
    const double y = height() - std::max(12, metrics.height() / 2 + 4);
    ScaleBar scale;
    for (const int cm : ScaleBarLengthsCm) {
        const double length = cm * viewport_.pixelsPerCm;
        scale.label = tr("%1 cm").arg(cm);
        const int labelWidth = metrics.horizontalAdvance(scale.label);
        scale.line = QLineF(ScaleBarInset, y, ScaleBarInset + length, y);
        scale.labelRect = QRectF(ScaleBarInset + length + 6, y - metrics.height() / 2.0, labelWidth,
                                 metrics.height());
        // With a 240 pixel view at 40 pixels per cm and a label 30 wide, 5 cm would end at 246 and
        // is passed over, while 2 cm ends at 126 and is taken. If none fits, the 1 cm bar from the
        // last turn is returned.
        if (scale.labelRect.right() + ScaleBarInset <= width())
            break;
    }
    return scale;
}

} // namespace zuv
