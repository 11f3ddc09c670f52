#pragma once

#include "SignalHistory.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace zuv {

// A logic-analyser view of the port's recent writes: one trace per data line
// and one for STROBE, the present at the right edge and the history's span
// to the left of it. It draws from the recorded writes, never from the lines'
// present state, so steps made while the window could not repaint still show.
//
// While writes are still inside the span the picture moves with time: a timer
// repaints it about 30 times a second, and stops once the last write has
// scrolled out, so an idle panel costs nothing. While its window holds its
// repaints back it does not tick either.
class TimingDiagram : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TimingDiagram(const SignalHistory& history, QWidget* parent = nullptr,
                           Clock clock = &std::chrono::steady_clock::now);

    // Call after recording writes: repaints and keeps scrolling while they are in view.
    void showNewWrites();
    // No frames until the next showNewWrites(): its window is not drawn.
    void stopScrolling() { timer_.stop(); }
    bool isScrolling() const { return timer_.isActive(); }

    // Where a line's trace is drawn: high in its upper part, low in its lower part.
    QRectF rowRect(PortLine line) const;

    // A label of the time axis ("-1,5 s") and where it is written.
    struct AxisLabel {
        QString text;
        QRectF rect;
    };
    // The time axis's labels, from the present back, every half second where
    // they stand well apart at the present width and font, else every second
    // or two; none of them touches another or leaves the widget.
    QList<AxisLabel> axisLabels() const;

    QSize sizeHint() const override { return {640, 300}; }
    // Never so short that a line's name is taller than its row.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scrollOneFrame();
    void keepScrolling();
    bool anyWriteInView() const;
    int labelWidth() const;
    int axisHeight() const;
    QRectF plotRect() const;

    const SignalHistory& history_;
    Clock clock_;
    QTimer timer_;
};

} // namespace zuv
