// Where the monitor's frame goes for a given screen and panel: beside the
// panel when a side has room, else at the edge where it covers least of the
// panel and none of its controls.
#include "MonitorPlacement.h"

#include <QTest>

namespace {

// The panel's frame as designed: corner (279, 160), client 610 x 516, with
// the placement's frame allowance, and its controls' strip.
const QRect Panel(279, 160, 4 + 610 + 4, 32 + 516 + 4);
const QRect Controls(279 + 4 + 104, 160 + 32 + 427, 506, 89);
const QSize Minimum(360, 600);
const QSize Preferred(960, 720);

} // namespace

class MonitorPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void placement_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");

        // Right of the panel, up to the screen's edge, at the panel's height.
        QTest::newRow("1280x800") << QRect(0, 0, 1280, 800) << QRect(905, 80, 375, 720);
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QRect(905, 160, 960, 720);
        // A panel near the right edge leaves room on its left only.
        QTest::newRow("panel at the right edge, 1280 wide")
            << QRect(-620, 0, 1280, 800) << QRect(-620, 80, 891, 720);
        // Neither side: the left edge covers 79 columns of the panel, the
        // right one 234, and neither reaches the controls.
        QTest::newRow("1024x768") << QRect(0, 0, 1024, 768) << QRect(0, 0, 360, 720);
    }
    void placement() {
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(zuv::PlaceMonitor(available, Panel, Controls, Minimum, Preferred), expected);
    }

    void keepsOffTheControls_data() {
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("expected");

        // 420 wide from the left edge would reach the controls at x 387:
        // only as tall as the space above them.
        QTest::newRow("fits above the controls") << QSize(420, 500) << QRect(0, 0, 420, 611);
        QTest::newRow("too tall to fit above them: smallest, at the corner")
            << QSize(420, 640) << QRect(0, 0, 420, 640);
    }
    void keepsOffTheControls() {
        QFETCH(QSize, minimum);
        QFETCH(QRect, expected);
        QCOMPARE(zuv::PlaceMonitor(QRect(0, 0, 1024, 768), Panel, Controls, minimum, Preferred),
                 expected);
    }
};

QTEST_MAIN(MonitorPlacementTest)
#include "tst_monitor_placement.moc"
