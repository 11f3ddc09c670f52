#include "TimingDiagram.h"

#include <QLocale>
#include <QPainter>
#include <QPolygonF>

namespace zuv {

namespace {

constexpr int FrameIntervalMs = 33; // about 30 frames a second
constexpr auto GridStep = std::chrono::milliseconds(250);
// How far apart the time axis's labels may stand, closest first; the span
// is a whole multiple of each.
constexpr std::chrono::milliseconds AxisLabelSteps[] = {std::chrono::milliseconds(500),
                                                        std::chrono::milliseconds(1000),
                                                        std::chrono::milliseconds(2000)};
// Room around the plot, in pixels; the line names stand to its left and the
// time axis below it.
constexpr int PlotTop = 4;
constexpr int PlotRightMargin = 8;
constexpr int PlotBottomMargin = 4;

const QColor Background(0x11, 0x18, 0x20);
const QColor GridColor(0x2a, 0x34, 0x40);
const QColor LeftTrackColor(0x4c, 0xe6, 0x6a);
const QColor RightTrackColor(0x4c, 0xc8, 0xf0);
const QColor StrobeColor(0xf0, 0xb4, 0x3c);

QColor ColorOf(PortLine line) {
    if (line == PortLine::Strobe)
        return StrobeColor;
    return static_cast<int>(line) < 4 ? LeftTrackColor : RightTrackColor;
}

QString NameOf(PortLine line) {
    return line == PortLine::Strobe ? QStringLiteral("STROBE")
                                    : QStringLiteral("D%1").arg(static_cast<int>(line));
}

// "-1,5 s": the decimal comma, as the operator reads numbers.
QString SecondsAgo(std::chrono::milliseconds ago) {
    if (ago.count() == 0)
        return QStringLiteral("0 s");
    return QStringLiteral("-%1 s").arg(QLocale(QLocale::Italian).toString(ago.count() / 1000.0));
}

} // namespace

TimingDiagram::TimingDiagram(const SignalHistory& history, QWidget* parent, Clock clock)
    : QWidget(parent)
    , history_(history)
    , clock_(std::move(clock)) {
    timer_.setInterval(FrameIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TimingDiagram::scrollOneFrame);
    setToolTip(tr("Verde: cingolo sinistro (D0–D3); azzurro: cingolo destro (D4–D7); "
                  "ambra: STROBE. A destra l'istante attuale."));
}

void TimingDiagram::showNewWrites() {
    scrollOneFrame();
}

void TimingDiagram::scrollOneFrame() {
    update();
    keepScrolling();
}

void TimingDiagram::keepScrolling() {
    // A frame its window will not draw is a wake-up of the robot's thread for
    // nothing; the repaint that comes once the window draws again starts the
    // frames anew.
    if (updatesEnabled() && anyWriteInView()) {
        if (!timer_.isActive())
            timer_.start();
    } else {
        timer_.stop();
    }
}

bool TimingDiagram::anyWriteInView() const {
    const auto last = history_.lastWrite();
    return last && *last >= clock_() - history_.span();
}

int TimingDiagram::labelWidth() const {
    return fontMetrics().horizontalAdvance(QStringLiteral("STROBE")) + 16;
}

int TimingDiagram::axisHeight() const {
    return fontMetrics().height() + 6;
}

QRectF TimingDiagram::plotRect() const {
    return QRectF(labelWidth(), PlotTop, width() - labelWidth() - PlotRightMargin,
                  height() - axisHeight() - PlotTop - PlotBottomMargin);
}

QList<TimingDiagram::AxisLabel> TimingDiagram::axisLabels() const {
    using namespace std::chrono;
    const QRectF plot = plotRect();
    const QFontMetrics metrics = fontMetrics();
    const auto spanMs = duration_cast<milliseconds>(history_.span());
    // Apart by at least two digits' width, so that neighbours read as two.
    const int gap = metrics.horizontalAdvance(QStringLiteral("00"));
    const double top = height() - PlotBottomMargin - metrics.height();
    for (const milliseconds every : AxisLabelSteps) {
        QList<AxisLabel> labels;
        for (milliseconds ago{0}; ago <= spanMs; ago += every) {
            const QString text = SecondsAgo(ago);
            const double x =
                plot.left() + plot.width() * (1.0 - double(ago.count()) / spanMs.count());
            const int w = metrics.horizontalAdvance(text);
            // The present's label ends at the right edge, the oldest starts at the left one.
            const double left = ago.count() == 0 ? x - w : ago == spanMs ? x : x - w / 2.0;
            labels.append({text, QRectF(left, top, w, metrics.height())});
        }
        // Labelled from the present back: the oldest comes last.
        bool apart = true;
        for (qsizetype i = 1; i < labels.size(); ++i)
            apart = apart && labels[i].rect.right() + gap <= labels[i - 1].rect.left();
        if (apart && labels.back().rect.left() >= 0)
            return labels;
    }
    // Too narrow for two labels: the present alone.
    const QString now = SecondsAgo(milliseconds{0});
    const int w = metrics.horizontalAdvance(now);
    return {{now, QRectF(plot.right() - w, top, w, metrics.height())}};
}

QSize TimingDiagram::minimumSizeHint() const {
    return {320,
            PlotTop + PortLineCount * fontMetrics().height() + PlotBottomMargin + axisHeight()};
}

QRectF TimingDiagram::rowRect(PortLine line) const {
    const QRectF plot = plotRect();
    const double rowHeight = plot.height() / PortLineCount;
    return QRectF(plot.left(), plot.top() + static_cast<int>(line) * rowHeight, plot.width(),
                  rowHeight);
}

void TimingDiagram::paintEvent(QPaintEvent*) {
    using namespace std::chrono;
    QPainter painter(this);
    painter.fillRect(rect(), Background);
    keepScrolling();

    const QRectF plot = plotRect();
    if (plot.width() <= 0 || plot.height() <= 0)
        return;

    const steady_clock::time_point now = clock_();
    const steady_clock::duration span = history_.span();
    const steady_clock::time_point from = now - span;
    auto xOf = [&](steady_clock::time_point t) {
        return plot.left() + plot.width() * duration<double>(t - from) / duration<double>(span);
    };

    // Grid lines counted back from now.
    painter.setPen(GridColor);
    const auto spanMs = duration_cast<milliseconds>(span);
    for (milliseconds ago{0}; ago <= spanMs; ago += GridStep) {
        const double x = xOf(now - ago);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    painter.setPen(palette().color(QPalette::Mid));
    for (const AxisLabel& label : axisLabels())
        painter.drawText(label.rect, Qt::AlignLeft | Qt::AlignVCenter, label.text);

    for (int row = 0; row < PortLineCount; ++row) {
        const auto line = static_cast<PortLine>(row);
        const QRectF band = rowRect(line);
        const double highY = band.top() + band.height() * 0.2;
        const double lowY = band.top() + band.height() * 0.8;

        painter.setPen(ColorOf(line));
        painter.drawText(QRectF(6, band.top(), labelWidth() - 10, band.height()), Qt::AlignVCenter,
                         NameOf(line));
        painter.setPen(GridColor);
        painter.drawLine(band.bottomLeft(), band.bottomRight());

        const std::vector<LevelChange> changes = history_.levels(line, from, now);
        QPolygonF trace;
        bool level = changes.front().high;
        trace << QPointF(xOf(from), level ? highY : lowY);
        for (std::size_t i = 1; i < changes.size(); ++i) {
            const double x = xOf(changes[i].at);
            trace << QPointF(x, level ? highY : lowY);
            level = changes[i].high;
            trace << QPointF(x, level ? highY : lowY);
        }
        trace << QPointF(xOf(now), level ? highY : lowY);
        painter.setPen(QPen(ColorOf(line), 2));
        painter.drawPolyline(trace);
    }
}

} // namespace zuv
