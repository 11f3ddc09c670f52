// Where the panel opens on screens of every size, and how much of its
// photograph a screen too short for it cuts: the designed corner wherever
// the frame fits there, moved no further than it must otherwise.
#include "PanelPlacement.h"

#include <QTest>

Q_DECLARE_METATYPE(zuv::PanelFit)

namespace {

const QSize Client(610, 516);
const int PictureRows = 427;
// Frames as the window managers give them: openbox (left, top, right,
// bottom), metacity at Xft.dpi 192, xfwm4.
const QMargins Openbox(1, 20, 1, 1);
const QMargins MetacityLargeFonts(0, 41, 0, 0);
const QMargins Xfwm4(5, 29, 5, 5);

} // namespace

class PanelPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void fit_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<zuv::PanelFit>("expected");

        QTest::newRow("1280x1024: as designed")
            << QRect(0, 0, 1280, 1024) << Openbox << zuv::PanelFit{{279, 160}, 0};
        QTest::newRow("1280x720: just fits as designed")
            << QRect(0, 0, 1280, 720) << MetacityLargeFonts << zuv::PanelFit{{279, 160}, 0};
        // 160 + 537 is past 600: up by as much as that, no further.
        QTest::newRow("1024x600: up to the bottom edge")
            << QRect(0, 0, 1024, 600) << Openbox << zuv::PanelFit{{279, 63}, 0};
        QTest::newRow("1024x600, xfwm4")
            << QRect(0, 0, 1024, 600) << Xfwm4 << zuv::PanelFit{{279, 50}, 0};
        // 537 rows on a screen of 480: 57 rows of the photograph go, and the
        // frame stands against the right edge.
        QTest::newRow("800x480") << QRect(0, 0, 800, 480) << Openbox << zuv::PanelFit{{188, 0}, 57};
        QTest::newRow("800x480, large fonts")
            << QRect(0, 0, 800, 480) << MetacityLargeFonts << zuv::PanelFit{{190, 0}, 77};
        // A desktop's bar at the top leaves 444 rows below it.
        QTest::newRow("800x480 under a bar")
            << QRect(0, 36, 800, 444) << Openbox << zuv::PanelFit{{188, 36}, 93};
        // Shorter than the controls alone: the whole photograph goes, and the
        // frame keeps to the top.
        QTest::newRow("shorter than the controls")
            << QRect(0, 0, 800, 100) << Openbox << zuv::PanelFit{{188, 0}, PictureRows};
        QTest::newRow("narrower than the frame")
            << QRect(0, 0, 600, 1024) << Openbox << zuv::PanelFit{{0, 160}, 0};
        QTest::newRow("no frame at all (no window manager)")
            << QRect(0, 0, 889, 676) << QMargins() << zuv::PanelFit{{279, 160}, 0};
    }
    void fit() {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(zuv::PanelFit, expected);
        const zuv::PanelFit fit =
            zuv::FitPanel(available, frame, zuv::DesignedCorner, Client, PictureRows);
        QCOMPARE(fit.corner, expected.corner);
        QCOMPARE(fit.pictureRowsCut, expected.pictureRowsCut);
    }

    // Copies of the program opened one after another each find a corner of
    // their own, a title bar's height apart; the first keeps the designed one.
    void cascade_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QList<QPoint>>("taken");
        QTest::addColumn<QPoint>("expected");
        const QRect large(0, 0, 1280, 1024);
        QTest::newRow("alone") << large << QList<QPoint>{} << QPoint(279, 160);
        QTest::newRow("another elsewhere") << large << QList<QPoint>{{0, 0}} << QPoint(279, 160);
        QTest::newRow("second") << large << QList<QPoint>{{279, 160}} << QPoint(311, 192);
        QTest::newRow("third") << large << QList<QPoint>{{279, 160}, {311, 192}}
                               << QPoint(343, 224);
        QTest::newRow("second, a few pixels off")
            << large << QList<QPoint>{{281, 158}} << QPoint(311, 192);
        // Against the bottom right corner down-right leads nowhere: up-left.
        QTest::newRow("second on 800x480")
            << QRect(0, 0, 800, 480) << QList<QPoint>{{188, 0}} << QPoint(156, 0);
    }
    void cascade() {
        QFETCH(QRect, available);
        QFETCH(QList<QPoint>, taken);
        QFETCH(QPoint, expected);
        const zuv::PanelFit fit =
            zuv::FitPanelAmong(taken, available, Openbox, Client, PictureRows);
        QCOMPARE(fit.corner, expected);
        QVERIFY(!taken.contains(fit.corner));
    }
};

QTEST_MAIN(PanelPlacementTest)
#include "tst_panel_placement.moc"
