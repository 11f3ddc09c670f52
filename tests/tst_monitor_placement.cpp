// Where the monitor's frame goes for a given screen and panel: beside the
// panel when a side has room for all of it, else wherever most of it shows,
// never over the panel's controls.
#include "MonitorPlacement.h"

#include <QTest>

namespace {

// The panel's frame as designed: corner (279, 160), client 610 x 516 in a
// frame of 4, 32, 4, 4, and its controls' strip.
const QRect Panel(279, 160, 4 + 610 + 4, 32 + 516 + 4);
const QRect Controls(279 + 4 + 104, 160 + 32 + 427, 506, 89);
// The monitor at the default font, and at twice its density (Xft.dpi 192).
const QSize Whole(360, 600);
const QSize WholeLargeFonts(634, 1080);
const QSize Smallest(168, 152);
const QSize Roomy(960, 720);
const int ScrollBar = 14;

// On an 800x480 screen the panel stands at the right edge, its photograph
// 72 rows shorter.
const QRect SmallPanel(182, 0, 618, 480);
const QRect SmallControls(182 + 4 + 104, 32 + 427 - 72, 506, 89);

} // namespace

class MonitorPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void placement_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("panel");
        QTest::addColumn<QRect>("controls");
        QTest::addColumn<QSize>("whole");
        QTest::addColumn<QSize>("smallest");
        QTest::addColumn<QRect>("expected");

        // Right of the panel, up to the screen's edge, at the panel's height.
        QTest::newRow("1280x800") << QRect(0, 0, 1280, 800) << Panel << Controls << Whole
                                  << Smallest << QRect(913, 80, 367, 720);
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << Panel << Controls << Whole
                                   << Smallest << QRect(913, 160, 960, 720);
        // A panel near the right edge leaves room on its left only.
        QTest::newRow("panel at the right edge, 1280 wide")
            << QRect(-620, 0, 1280, 800) << Panel << Controls << Whole << Smallest
            << QRect(-620, 80, 883, 720);
        // Neither side has room for all of it; against the left edge it shows
        // all of its width over 81 columns of the photograph, clear of the
        // controls, and beats the 263 columns left of the panel.
        QTest::newRow("1024x768") << QRect(0, 0, 1024, 768) << Panel << Controls << Whole
                                  << Smallest << QRect(0, 0, 360, 720);
        // Against an edge it would have to stop above the controls, 603 rows
        // of its 1080: beside the panel, 367 wide and the screen's height,
        // shows more and covers nothing.
        QTest::newRow("1280x1024, large fonts")
            << QRect(0, 0, 1280, 1024) << Panel << Controls << WholeLargeFonts << Smallest
            << QRect(913, 0, 367, 1024);
        // The 166 columns left of the panel are too few; the left edge above
        // the controls, as wide as all of it and a scroll bar (the screen is
        // too short for it), covers less of the panel than the right one.
        QTest::newRow("800x480") << QRect(0, 0, 800, 480) << SmallPanel << SmallControls << Whole
                                 << Smallest << QRect(0, 0, 374, 371);
        // Above the controls there is less than the smallest monitor's height.
        QTest::newRow("no room above the controls")
            << QRect(0, 0, 1024, 768) << Panel << Controls << QSize(420, 500) << QSize(168, 640)
            << QRect(0, 48, 263, 720);
    }
    void placement() {
        QFETCH(QRect, available);
        QFETCH(QRect, panel);
        QFETCH(QRect, controls);
        QFETCH(QSize, whole);
        QFETCH(QSize, smallest);
        QFETCH(QRect, expected);
        const QRect placed = zuv::PlaceMonitor(
            available, panel, controls, {whole, smallest, Roomy.expandedTo(whole), ScrollBar});
        QCOMPARE(placed, expected);
        QVERIFY(!placed.intersects(controls));
        QVERIFY(available.contains(placed));
    }
};

QTEST_MAIN(MonitorPlacementTest)
#include "tst_monitor_placement.moc"
