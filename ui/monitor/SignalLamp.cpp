/*
 * Paints a round lamp from a stored on/off state; changing the state only schedules a repaint, so
 * of several quick changes just the last shows.
 */
#include "SignalLamp.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace zuv {

SignalLamp::SignalLamp(QColor litColor, QWidget* parent)
    : QWidget(parent)
    , litColor_(litColor) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SignalLamp::setLit(bool lit) {
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
}

void SignalLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves one pixel each side for the outline, which straddles the disc's edge: a 20x20 widget
    // gets an 18-pixel disc at (1, 1).
    const qreal diameter = std::min(width(), height()) - 2;
    const QRectF disc((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter);

    // Off is a dark version of the same colour, so an unlit lamp still reads as a lamp.
    const QColor face = lit_ ? litColor_ : litColor_.darker(400);
    // Off-centre towards the top left; past the gradient's radius the last colour, the plain face,
    // continues to the rim.
    QRadialGradient shine(disc.center() - QPointF(diameter / 6, diameter / 6), diameter / 2);
    shine.setColorAt(0, lit_ ? face.lighter(160) : face.lighter(130));
    shine.setColorAt(1, face);
    painter.setBrush(shine);
    painter.setPen(QPen(palette().color(QPalette::Dark), 1));
    painter.drawEllipse(disc);
}

} // namespace zuv
