// The operator window, driven as an operator would, on a recording port.
#include "RecordingFixture.h"

#include "ErrorDisplay.h"
#include "Finestra.h"
#include "MotionCommand.h"
#include "PanelApplication.h"
#include "PanelButton.h"
#include "PortWrite.h"

#include <QImageReader>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <cstdint>

#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>

// Sends keys, clicks and raw Qt events to TForm1 and compares the register writes that reach the
// port, kept as text, with the expected lists. Most tests use form_, which init() builds on the
// recording port and cleanup() destroys before clearing the record. Tests of the whole program
// drop form_ and let PanelApplication::run() make its own panel; session() does so with presses
// queued from inside the first port write, so that they wait behind a playing command. The
// application made in main() is shared by all tests, so none may leave a cursor or an Esc request
// behind.
Q_DECLARE_METATYPE(Qt::CursorShape)
Q_DECLARE_METATYPE(Qt::FocusPolicy)
Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// Register and value of each write in order: control to 1, data to 0, control back to 0. All
// outputs off is a single step, three writes long.
const QStringList Release = {"0x37A 0x01", "0x378 0x00", "0x37A 0x00"};
// Each code becomes three writes, so a command is 4 x 3 = 12 entries. The Esc tests cut this list
// at multiples of three, and the cursor test counts on the twelve.
const QStringList Forward = CommandWrites({0x99, 0xA5, 0x66, 0x5A});
// Forward with its second and fourth codes exchanged, which runs the same cycle the other way
// round.
const QStringList Backward = CommandWrites({0x99, 0x5A, 0x66, 0xA5});
// The high half of each code follows Forward (9, A, 6, 5) and the low half follows Backward (9, A,
// 6, 5), so the two tracks run against each other and the robot turns on the spot.
const QStringList Left = CommandWrites({0x99, 0xAA, 0x66, 0x55});

// A session's port: records every write into `recorder` and calls `onWrite`
// with the number of writes made so far, from inside the running command.
class SessionPort final : public zuv::ParallelPort {
public:
    // Keeps only a reference, so the recorder has to outlive this port; in session() it is the
    // fixture's, which outlives each run.
    explicit SessionPort(zuv::ParallelPort& recorder)
        : recorder_(recorder) {}
    // The write is recorded before the callback runs, so the callback already finds it in the
    // record. The count goes up only while a callback is set, and the first call gets 1.
    void write(zuv::PortRegister reg, std::uint8_t value) override {
        recorder_.write(reg, value);
        if (onWrite)
            onWrite(++written_);
    }
    std::function<void(int)> onWrite;

private:
    zuv::ParallelPort& recorder_;
    int written_ = 0;
};

// A port whose every write fails, as a broken device would.
class FailingPort final : public zuv::ParallelPort {
public:
    // Counts before throwing, so attempts includes the failed write. The text has no full stop on
    // purpose of the test: the message box is expected to show one.
    void write(zuv::PortRegister, std::uint8_t) override {
        ++attempts;
        throw std::runtime_error("la porta non risponde");
    }
    int attempts = 0;
};

// What the latest box showed, and how many there were. A count of 0 means none opened, and the
// other fields then keep their defaults.
struct MessageBoxSeen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int count = 0;
};

// Answers every message box that opens while `action` runs, noting what it showed.
MessageBoxSeen AnsweringMessageBoxes(const std::function<void()>& action) {
    MessageBoxSeen seen;
    // A modal box runs its own event loop inside action(), which does not return until the box is
    // closed. The timer fires in that inner loop and is the only thing that can answer it, so it
    // has to be started before action() is called.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The right side is built in full before it is assigned, so seen.count still holds the
            // old number when one is added to it.
            seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                    seen.count + 1};
            // The click closes the box and lets action() go on, so a second box raised by the same
            // action is answered too. Each box needs an Ok button for this.
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(10);
    action();
    return seen;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    RecordingFixture rec_;
    // Rebuilt for each test and each data row. Tests that call PanelApplication::run() reset it
    // first, because run() brings its own panel and the focus must not be split between two
    // windows.
    std::unique_ptr<TForm1> form_;

    // keyClick sends both press and release, and the events they post are then handled before the
    // caller looks at the focus or the record.
    void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        QCoreApplication::processEvents();
    }

    // A key as the window system delivers it: Qt first asks the focus widget
    // whether it takes the key itself, then looks it up among the
    // accelerators, then hands it over as a key press.
    void keyEvent(QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers, quint64 at,
                  bool flaggedRepeat) {
        // Looked up for each event, since an earlier key may have moved the focus.
        QWidget* focus = QApplication::focusWidget();
        // X11 gives a letter its text with Alt held too.
        const bool plainOrAlt = modifiers == Qt::NoModifier || modifiers == Qt::AltModifier;
        // The text is what a line edit would insert: Key_A + 3 gives "d". With modifiers other
        // than Alt a letter carries no text, while Space carries its blank with any of them.
        const QString text = plainOrAlt && key >= Qt::Key_A && key <= Qt::Key_Z
                                 ? QString(QChar('a' + (key - Qt::Key_A)))
                             : key == Qt::Key_Space ? QStringLiteral(" ")
                                                    : QString();
        // True means that an accelerator took the key, and then no key press follows, as in real
        // delivery. Sending one anyway would let the same stroke act twice, once on the button and
        // once on the focus widget.
        if (type == QEvent::KeyPress &&
            qt_sendShortcutOverrideEvent(focus, at, key, modifiers, text, flaggedRepeat))
            return;
        QKeyEvent event(type, key, modifiers, text, flaggedRepeat);
        // The constructor does not take a timestamp, and without one the repeats could not be told
        // from new presses when Qt has not flagged them.
        event.setTimestamp(at);
        QApplication::sendEvent(focus, &event);
        QCoreApplication::processEvents();
    }

    // A key held down as X11 sends it: the press, then a release and a press
    // with one timestamp for each repeat, then the release. Qt flags the
    // repeats, or on a busy machine may not.
    void holdKey(Qt::Key key, Qt::KeyboardModifiers modifiers, int repeats, bool flagged) {
        // A full second after anything before it, so a second hold cannot pass for a repeat of the
        // first.
        clock_ += 1000;
        keyEvent(QEvent::KeyPress, key, modifiers, clock_, false);
        for (int repeat = 0; repeat < repeats; ++repeat) {
            // One step for both events: the release and the press of a repeat carry the same time,
            // which is the mark of a repeat when the flag is missing.
            clock_ += 33;
            keyEvent(QEvent::KeyRelease, key, modifiers, clock_, flagged);
            keyEvent(QEvent::KeyPress, key, modifiers, clock_, flagged);
        }
        // The real release gets a time of its own and no press beside it, which sets it apart from
        // the releases inside the repeats.
        clock_ += 20;
        keyEvent(QEvent::KeyRelease, key, modifiers, clock_, false);
    }
    // Milliseconds, like the window system's timestamps. It is not reset between tests, so time
    // only moves forward for the shared application.
    quint64 clock_ = 1;

    // One of the operator's presses, as the window system delivers it to the
    // running panel once the loop gets to it: "click Button4@990" (press and
    // release, stamped 990 ms), "press ..." and "release ..." alone,
    // "key Alt+I@990" to the panel's focus widget, or "focus Edit1" and
    // "close" (the window manager's).
    static void deliver(const QString& press) {
        // The cast relies on main() having made a PanelApplication, and the panel exists only
        // while run() is going, so this must be called from inside its event loop.
        TForm1* panel = static_cast<zuv::PanelApplication*>(qApp)->form1();
        // "click Button4@990" splits into the verb click, the target Button4 and the time 990.
        // Without an "@" the time comes out as 0, which "focus" and "close" do not use.
        const QString what = press.section('@', 0, 0);
        const ulong at = press.section('@', 1).toULong();
        const QString verb = what.section(' ', 0, 0);
        const QString target = what.section(' ', 1);
        if (verb == "close") {
            panel->close();
        } else if (verb == "focus") {
            panel->findChild<QWidget*>(target)->setFocus();
        } else if (verb == "key") {
            // QKeySequence reads names such as "Alt+I" or "Return"; only the first stroke is used.
            const QKeyCombination keys = QKeySequence(target)[0];
            QWidget* focus = panel->focusWidget();
            // As in keyEvent(), a key taken by an accelerator gives no key press. These events
            // carry no text, so a key sent to Edit1 this way types nothing.
            if (!qt_sendShortcutOverrideEvent(focus, at, keys.key(), keys.keyboardModifiers())) {
                QKeyEvent down(QEvent::KeyPress, keys.key(), keys.keyboardModifiers());
                down.setTimestamp(at);
                QApplication::sendEvent(focus, &down);
            }
            // The release goes out in both cases, so the key does not look held when the next one
            // comes.
            QKeyEvent up(QEvent::KeyRelease, keys.key(), keys.keyboardModifiers());
            up.setTimestamp(at);
            QApplication::sendEvent(focus, &up);
        } else {
            auto* button = panel->findChild<QWidget*>(target);
            const QPointF centre = button->rect().center();
            // "click" is neither "release" nor "press" and so gets both events, while the other
            // two verbs drop the half that is not theirs.
            QList<QEvent::Type> types;
            if (verb != "release")
                types << QEvent::MouseButtonPress;
            if (verb != "press")
                types << QEvent::MouseButtonRelease;
            for (const QEvent::Type type : types) {
                // The buttons argument is the state after the event: left held for a press, none
                // for a release. Both halves of a click carry the same timestamp.
                QMouseEvent event(type, centre, button->mapToGlobal(centre), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier);
                event.setTimestamp(at);
                QApplication::sendEvent(button, &event);
            }
        }
    }

    // Runs the panel on a recording port: "key Return@100" on Avanti starts
    // a command; while it plays, `queued` wait behind it, in order, and
    // after its write `heardAfter` the Esc key's watcher tells of an Esc at
    // 1000 ms (0: it never does). The panel is closed at the end.
    void session(const QStringList& queued, int heardAfter,
                 const std::function<void()>& onEachWrite = {}) {
        // run() creates the panel that the presses go to, so the one from init() has to be gone.
        form_.reset();
        auto* application = static_cast<zuv::PanelApplication*>(qApp);
        SessionPort port(rec_.port);
        // Captures the locals of this function by reference, which holds because port is written
        // to only while run() below has not returned.
        port.onWrite = [&](int written) {
            if (onEachWrite)
                onEachWrite();
            // Posting from inside the first write places the presses behind a command that is
            // already playing. The "close" added at the end is what lets run() return.
            if (written == 1) {
                for (const QString& press : queued + QStringList{"close"})
                    QMetaObject::invokeMethod(
                        application, [press] { deliver(press); }, Qt::QueuedConnection);
            }
            // Writes are counted from 1, so a heardAfter of 0 matches none. The 1000 is on the
            // same scale as the times after "@", which makes it the moment of "key Escape@1000".
            if (written == heardAfter)
                application->escapeStop().latch().request(1000);
        };
        // Runs once the loop inside run() has started. A failed QVERIFY in here leaves only this
        // lambda, not the test.
        QTimer::singleShot(0, [&] {
            QVERIFY(QTest::qWaitForWindowActive(application->form1()));
            // ButtonAvanti has the focus when a panel opens, so Return starts Forward.
            deliver("key Return@100");
        });
        QCOMPARE(application->run(port), 0);
        // The application outlives the session, so a request still pending would cut short a
        // command of a later test.
        QVERIFY(!application->escapeStop().latch().pending());
    }

private slots:
    void init() {
        // Waits until the window is active, because QApplication::focusWidget() is null while no
        // window of the program has the focus.
        form_ = std::make_unique<TForm1>(rec_.port);
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }
    void cleanup() {
        // The panel goes first, so that anything it might write while being destroyed is cleared
        // with the rest and cannot reach the next test.
        form_.reset();
        rec_.clear();
    }

    void windowProperties() {
        QCOMPARE(form_->windowTitle(), "ZUV Controllo Robot");
        QCOMPARE(form_->size(), QSize(610, 516));
        // Equal minimum and maximum leave the window no room to be resized.
        QCOMPARE(form_->minimumSize(), form_->maximumSize());
        QCOMPARE(form_->pos(), QPoint(279, 160));
        const Qt::WindowFlags flags = form_->windowFlags();
        // CustomizeWindowHint turns off the default decorations; without it the absent hints below
        // would not keep the window manager from adding its buttons.
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(!(flags & (Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint)));
        QCOMPARE(form_->font().pixelSize(), 11);
        QCOMPARE(form_->palette().color(QPalette::Window),
                 form_->palette().color(QPalette::Button));
        QCOMPARE(QApplication::focusWidget(), form_->ButtonAvanti);
        QVERIFY(!form_->windowIcon().isNull());
    }

    void layout_data() {
        // The row name is the control's object name, by which layout() finds it. Kind is the exact
        // class name, so a plain QPushButton where a PanelButton is expected fails.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<Qt::CursorShape>("cursor");
        QTest::addColumn<Qt::FocusPolicy>("focus");
        using C = Qt::CursorShape;
        const auto no = Qt::NoFocus;
        const auto tab = Qt::StrongFocus;
        // clang-format off
        QTest::newRow("Label3")       << "QLabel"      << QRect(104, 432, 72, 13)  << "Cingolo Sinistro" << C::ArrowCursor      << no;
        QTest::newRow("Label4")       << "QLabel"      << QRect(376, 432, 69, 13)  << "Cingolo Destro"   << C::ArrowCursor      << no;
        // 30 pixels wider than the 610-pixel window, so the right edge of the picture is cut off
        // and not scaled down.
        QTest::newRow("FotoSfondo")   << "QLabel"      << QRect(0, 0, 640, 427)    << ""                 << C::ArrowCursor      << no;
        QTest::newRow("Edit1")        << "QLineEdit"   << QRect(6, 435, 41, 21)    << ""                 << C::IBeamCursor      << tab;
        QTest::newRow("Edit2")        << "QLineEdit"   << QRect(6, 458, 69, 21)    << ""                 << C::IBeamCursor      << tab;
        QTest::newRow("ListBox1")     << "PanelListBox" << QRect(5, 485, 88, 27)   << ""                 << C::ArrowCursor      << tab;
        QTest::newRow("btnRead")      << "PanelButton" << QRect(259, 459, 35, 27)  << "&Folle"           << C::WaitCursor       << tab;
        QTest::newRow("ButtonAvanti") << "PanelButton" << QRect(248, 432, 57, 25)  << "&Avanti"          << C::UpArrowCursor    << tab;
        QTest::newRow("Button1")      << "PanelButton" << QRect(304, 456, 41, 33)  << "&Destra"          << C::SizeHorCursor    << tab;
        QTest::newRow("Button3")      << "PanelButton" << QRect(208, 456, 41, 33)  << "&Sinistra"        << C::SizeHorCursor    << tab;
        QTest::newRow("Button4")      << "PanelButton" << QRect(248, 488, 57, 25)  << "&Indietro"        << C::SizeVerCursor    << tab;
        QTest::newRow("Button5")      << "PanelButton" << QRect(392, 448, 41, 25)  << "Avanti"           << C::SizeBDiagCursor  << tab;
        QTest::newRow("Button6")      << "PanelButton" << QRect(392, 472, 41, 25)  << "Indietro"         << C::SizeFDiagCursor  << tab;
        QTest::newRow("Button7")      << "PanelButton" << QRect(120, 472, 41, 25)  << "Indietro"         << C::SizeBDiagCursor  << tab;
        QTest::newRow("Button8")      << "PanelButton" << QRect(120, 448, 41, 25)  << "Avanti"           << C::SizeFDiagCursor  << tab;
        QTest::newRow("Exit")         << "PanelButton" << QRect(472, 496, 137, 17) << "esci!"            << C::ArrowCursor      << tab;
        // clang-format on
    }
    void layout() {
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(Qt::CursorShape, cursor);
        QFETCH(Qt::FocusPolicy, focus);

        auto* control = form_->findChild<QWidget*>(QTest::currentDataTag());
        QVERIFY(control != nullptr);
        // Being a direct child of the form, the control has its geometry in the window's own
        // coordinates, as the table gives it.
        QCOMPARE(control->parentWidget(), form_.get());
        QCOMPARE(control->metaObject()->className(), kind);
        QCOMPARE(control->geometry(), geometry);
        QCOMPARE(control->cursor().shape(), cursor);
        QCOMPARE(control->focusPolicy(), focus);
        QCOMPARE(control->font(), form_->font());
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), caption);
            // A default button could take an Enter meant for another control; here Enter has to
            // belong to the focused button alone.
            QVERIFY(!button->isDefault() && !button->autoDefault());
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), caption);
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(edit->text(), caption);
        } else {
            // Only ListBox1 comes this far. The class check above has already ended the test for a
            // control of the wrong kind, so the cast is not null.
            QCOMPARE(qobject_cast<QListWidget*>(control)->count(), 0);
        }
    }

    // children() lists siblings in the order they were made, and a later one is drawn over an
    // earlier one, so a control made before FotoSfondo could vanish behind the picture. Children
    // that are not widgets are left out.
    void creationOrderStacksControls() {
        QStringList order;
        for (QObject* child : form_->children())
            if (child->isWidgetType())
                order << child->objectName();
        QCOMPARE(order, QStringList({"Label3", "Label4", "FotoSfondo", "Edit1", "Edit2", "ListBox1",
                                     "btnRead", "ButtonAvanti", "Button1", "Button3", "Button4",
                                     "Button5", "Button6", "Button7", "Button8", "Exit"}));
    }

    void tabCyclesThroughTheTabOrder_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("visited");
        const QStringList order = {"Edit1",   "Edit2",   "ListBox1", "btnRead", "ButtonAvanti",
                                   "Button1", "Button3", "Button4",  "Button5", "Button6",
                                   "Button7", "Button8", "Exit"};
        // Starting on ButtonAvanti, thirteen presses come all the way round.
        QStringList forward = order.mid(5) + order.mid(0, 5);
        QStringList backward;
        // ButtonAvanti is index 4, so the first step back is index 3, btnRead. At i = 4 the index
        // is (-1 + 26) % 13 = 12, Exit, and at i = 12 it is 4 again. Adding 26 keeps the left side
        // positive, since % of a negative number is negative in C++.
        for (int i = 0; i < 13; ++i)
            backward << order[(4 - 1 - i + 26) % 13];
        QTest::newRow("Tab") << int(Qt::Key_Tab) << forward;
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << backward;
    }
    void tabCyclesThroughTheTabOrder() {
        QFETCH(int, key);
        QFETCH(QStringList, visited);
        QStringList seen;
        for (int i = 0; i < 13; ++i) {
            // Each press goes to whichever control the last one reached, so one wrong stop shows
            // up in all the entries after it.
            press(QApplication::focusWidget(), key);
            seen << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(seen, visited);
        QVERIFY(rec_.port.events().empty());
    }

    void eachButtonRunsItsAction_data() {
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("ButtonAvanti") << Forward;
        QTest::newRow("Button1") << CommandWrites({0x99, 0x55, 0x66, 0xAA});
        QTest::newRow("Button3") << CommandWrites({0x99, 0xAA, 0x66, 0x55});
        QTest::newRow("Button4") << CommandWrites({0x99, 0x5A, 0x66, 0xA5});
        // The per-track commands are halves of the two-track ones. Button5 has the high halves of
        // Forward, 9 A 6 5, and Button8 its low halves, 9 5 6 A; the zero half leaves the other
        // motor without current.
        QTest::newRow("Button5") << CommandWrites({0x90, 0xA0, 0x60, 0x50});
        QTest::newRow("Button6") << CommandWrites({0x90, 0x50, 0x60, 0xA0});
        QTest::newRow("Button7") << CommandWrites({0x09, 0x0A, 0x06, 0x05});
        QTest::newRow("Button8") << CommandWrites({0x09, 0x05, 0x06, 0x0A});
        QTest::newRow("btnRead") << Release;
    }
    void eachButtonRunsItsAction() {
        QFETCH(QStringList, writes);
        auto* button = form_->findChild<QPushButton*>(QTest::currentDataTag());
        QTest::mouseClick(button, Qt::LeftButton);
        // Compared straight after the click with no wait between: the whole command has been
        // written by the time mouseClick returns.
        QCOMPARE(rec_.writes(), writes);
        QVERIFY(form_->isVisible());
    }

    // The mouse as on any push button: released on the button it clicks;
    // dragged off, the button comes up and a release there does nothing;
    // dragged back on, it clicks again. Down while held, up afterwards.
    void mouseDraggedOnAndOff_data() {
        QTest::addColumn<QList<bool>>("moves"); // on the button after each move
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("released on it") << QList<bool>{} << Forward;
        QTest::newRow("dragged off") << QList<bool>{false} << QStringList();
        QTest::newRow("dragged off and back") << QList<bool>{false, true} << Forward;
    }
    void mouseDraggedOnAndOff() {
        QFETCH(QList<bool>, moves);
        QFETCH(QStringList, writes);
        PanelButton* button = form_->ButtonAvanti;
        const QPoint on = button->rect().center();
        // Three button heights, 75 pixels, below the centre of a button 25 high, so well outside
        // it.
        const QPoint off = on + QPoint(0, 3 * button->height());
        QTest::mousePress(button, Qt::LeftButton, {}, on);
        QVERIFY(button->isDown());
        QPoint at = on;
        for (const bool onTheButton : moves) {
            at = onTheButton ? on : off;
            QTest::mouseMove(button, at);
            QCOMPARE(button->isDown(), onTheButton);
        }
        // Let go where the last move ended, since the place of the release decides whether it
        // counts as a click.
        QTest::mouseRelease(button, Qt::LeftButton, {}, at);
        QVERIFY(!button->isDown());
        QCOMPARE(rec_.writes(), writes);
    }

    void exitClosesWithoutWriting() {
        QTest::mouseClick(form_->Exit, Qt::LeftButton);
        QVERIFY(!form_->isVisible());
        QVERIFY(rec_.port.events().empty());
    }

    void accelerators_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("Alt+F") << "F" << Release;
        QTest::newRow("Alt+F twice") << "FF" << Release + Release;
        QTest::newRow("Alt+A") << "A" << Forward;
        QTest::newRow("Alt+D") << "D" << CommandWrites({0x99, 0x55, 0x66, 0xAA});
        QTest::newRow("Alt+S") << "S" << CommandWrites({0x99, 0xAA, 0x66, 0x55});
        QTest::newRow("Alt+I") << "I" << CommandWrites({0x99, 0x5A, 0x66, 0xA5});
        QTest::newRow("Alt+F then Alt+A") << "FA" << Release + Forward;
        // The per-track buttons and esci! have no accelerator.
        QTest::newRow("Alt+E, Alt+C, Alt+N") << "ECN" << QStringList();
    }
    void accelerators() {
        QFETCH(QString, keys);
        QFETCH(QStringList, writes);
        // The offset from 'A' turns a letter into its Qt key: 'F' is 5 past it, as Key_F is past
        // Key_A. The key goes to the form itself and not to a button, so only an accelerator can
        // act on it.
        for (QChar letter : keys)
            press(form_.get(), Qt::Key_A + (letter.unicode() - 'A'), Qt::AltModifier);
        QCOMPARE(rec_.writes(), writes);
        QVERIFY(form_->isVisible());
        // An accelerator runs its button without moving the focus, so Enter still belongs to
        // Avanti afterwards.
        QCOMPARE(QApplication::focusWidget(), form_->ButtonAvanti);
    }

    // A key held down plays its command once, as a held mouse button does:
    // the keyboard's repeats never queue commands behind it. Letting go and
    // pressing again is a new press, and plays again.
    void heldKeyPlaysOnce_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("flagged");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QStringList>("writes");
        const int alt = Qt::AltModifier;
        const int none = Qt::NoModifier;
        for (const bool flagged : {true, false}) {
            // Added to the row names so that both passes of the loop get names of their own.
            const QByteArray how = flagged ? "" : ", repeats not flagged";
            QTest::newRow("Alt+A held" + how) << int(Qt::Key_A) << alt << flagged << 1 << Forward;
            QTest::newRow("Alt+F held" + how) << int(Qt::Key_F) << alt << flagged << 1 << Release;
            QTest::newRow("Alt+A held twice" + how)
                << int(Qt::Key_A) << alt << flagged << 2 << Forward + Forward;
            QTest::newRow("Enter held" + how)
                << int(Qt::Key_Return) << none << flagged << 1 << Forward;
            QTest::newRow("Space held" + how)
                << int(Qt::Key_Space) << none << flagged << 1 << Forward;
        }
    }
    void heldKeyPlaysOnce() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, flagged);
        QFETCH(int, presses);
        QFETCH(QStringList, writes);
        // Each hold is one press with five repeats, six key presses in all, of which only the
        // first may play.
        for (int press = 0; press < presses; ++press)
            holdKey(static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers), 5, flagged);
        QCOMPARE(rec_.writes(), writes);
    }

    // The repeats are the keyboard's to stop, not the text boxes': typing
    // still repeats there.
    void heldKeyStillRepeatsInATextBox() {
        form_->Edit1->setFocus();
        holdKey(Qt::Key_A, Qt::NoModifier, 3, true);
        // One press and three repeats make four letters.
        QCOMPARE(form_->Edit1->text(), "aaaa");
        QVERIFY(rec_.port.events().empty());
    }

    // An accelerator held in a text box plays its command once and types
    // nothing: its repeats reach neither the button nor the box.
    void heldAcceleratorTypesNothingInATextBox_data() {
        QTest::addColumn<bool>("flagged");
        QTest::addColumn<bool>("altLetGoFirst");
        QTest::newRow("repeats flagged") << true << false;
        QTest::newRow("repeats not flagged") << false << false;
        QTest::newRow("Alt let go before A") << true << true;
        QTest::newRow("Alt let go before A, repeats not flagged") << false << true;
    }
    void heldAcceleratorTypesNothingInATextBox() {
        QFETCH(bool, flagged);
        QFETCH(bool, altLetGoFirst);
        form_->Edit1->setFocus();
        // Sends release and press pairs without the final release, so that the state of Alt can
        // change in the middle of one long hold.
        const auto repeatA = [&](Qt::KeyboardModifiers modifiers, int repeats) {
            for (int repeat = 0; repeat < repeats; ++repeat) {
                clock_ += 33;
                keyEvent(QEvent::KeyRelease, Qt::Key_A, modifiers, clock_, flagged);
                keyEvent(QEvent::KeyPress, Qt::Key_A, modifiers, clock_, flagged);
            }
        };
        clock_ += 1000;
        keyEvent(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, clock_, false);
        repeatA(Qt::AltModifier, 10);
        if (altLetGoFirst) {
            clock_ += 10;
            // The event for letting go of Alt still carries AltModifier, as X11 reports the
            // modifiers held before the event.
            keyEvent(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier, clock_, false);
            // With Alt gone these repeats look like plain typing and carry the text "a", so they
            // would fill the box if the key were not still known as the accelerator's.
            repeatA(Qt::NoModifier, 5);
        }
        clock_ += 20;
        keyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, clock_, false);
        QCOMPARE(form_->Edit1->text(), "");
        QCOMPARE(rec_.writes(), Forward);
        // Pressed again, alone, A types as usual.
        holdKey(Qt::Key_A, Qt::NoModifier, 0, flagged);
        // The hold with no repeats is a single press, and shows that the key is released from the
        // accelerator once it has really been let go.
        QCOMPARE(form_->Edit1->text(), "a");
    }

    // The button that Enter and Space would press shows the focus, from the
    // start and after a click as after Tab; so does the list box when Tab
    // stops on it. Each control is drawn with the focus and without it.
    void focusIsDrawn_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("how");
        // clang-format off
        QTest::newRow("Avanti at start")               << "ButtonAvanti" << "start";
        QTest::newRow("Indietro after a click")        << "Button4"      << "click";
        QTest::newRow("esci! after a click, held off") << "Exit"         << "press";
        QTest::newRow("Destra after Tab")              << "Button1"      << "tab";
        QTest::newRow("the list box after Tab")        << "ListBox1"     << "tab";
        // clang-format on
    }
    void focusIsDrawn() {
        QFETCH(QString, control);
        QFETCH(QString, how);
        auto* widget = form_->findChild<QWidget*>(control);
        // Any control outside the table would do here; it takes the focus away from the one under
        // test, so that the first picture shows it without.
        form_->Edit2->setFocus();
        const QImage without = widget->grab().toImage();
        // Back to the state in which the panel opens. For the "start" row this is the whole
        // action.
        form_->ButtonAvanti->setFocus();
        if (how == "click") {
            QTest::mouseClick(widget, Qt::LeftButton);
        } else if (how == "press") {
            // Pressed and dragged off before it is let go: focus, no command.
            QTest::mousePress(widget, Qt::LeftButton);
            // The position is relative to the widget, so negative coordinates lie outside its
            // upper left corner.
            QTest::mouseMove(widget, QPoint(-20, -20));
            QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(-20, -20));
        } else if (how == "tab") {
            // Ends because Tab runs in a circle through all the controls in the table: Button1 is
            // one press away, ListBox1 eleven.
            while (QApplication::focusWidget() != widget)
                press(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), widget);
        QVERIFY2(widget->grab().toImage() != without,
                 "drawn the same with the keyboard's focus as without it");
    }

    void keyboardActivationRightAfterOpening_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("Enter") << int(Qt::Key_Return) << Forward;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Forward;
        QTest::newRow("Space") << int(Qt::Key_Space) << Forward;
        // Esc has nothing to stop here: it must neither write nor close the panel, as it would
        // close a dialog.
        QTest::newRow("Escape") << int(Qt::Key_Escape) << QStringList();
    }
    void keyboardActivationRightAfterOpening() {
        QFETCH(int, key);
        QFETCH(QStringList, writes);
        press(QApplication::focusWidget(), key);
        QCOMPARE(rec_.writes(), writes);
        QVERIFY(form_->isVisible());
    }

    void enterActsOnlyOnTheFocusedButton() {
        form_->btnRead->setFocus();
        press(form_->btnRead, Qt::Key_Return);
        form_->Edit1->setFocus();
        // Edit1 has the focus now, so this Enter must reach neither btnRead, which had it before,
        // nor Avanti. One Release in all is what remains.
        press(form_->Edit1, Qt::Key_Return);
        QCOMPARE(rec_.writes(), Release);
    }

    void typingIntoTheEditsWritesNothing() {
        for (QLineEdit* edit : {form_->Edit1, form_->Edit2}) {
            edit->setFocus();
            // The text holds button captions and a port value, and their letters without Alt are
            // only text.
            QTest::keyClicks(edit, "avanti 0x99 folle");
            press(edit, Qt::Key_Return);
            QCOMPARE(edit->text(), "avanti 0x99 folle");
        }
        QVERIFY(rec_.port.events().empty());
    }

    void openingWritesNothing() {
        TForm1 another(rec_.port);
        another.show();
        QVERIFY(QTest::qWaitForWindowExposed(&another));
        // The record has not been cleared since init(), so this covers the opening of form_ as
        // well as that of the second panel.
        QVERIFY(rec_.port.events().empty());
    }

    void pictureDecodesAtItsOwnSize() {
        // Checked first, so that a missing decoder is reported as such and not as an unreadable
        // picture.
        QVERIFY2(QImageReader::supportedImageFormats().contains("jpeg"),
                 "Qt has no JPEG decoder: the panel would show no picture");
        QImageReader reader(":/images/robot.jpg");
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage picture = reader.read();
        QVERIFY2(!picture.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(picture.size(), QSize(640, 427));
        QCOMPARE(form_->FotoSfondo->pixmap().size(), QSize(640, 427));
        // The picture and its label are both 640 x 427, so it is shown pixel for pixel.
        QVERIFY(!form_->FotoSfondo->hasScaledContents());
    }

    void handlerFailureIsShownAndThePanelCarriesOn() {
        FailingPort broken;
        form_ = std::make_unique<TForm1>(broken);
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        // Button1 starts a command of twelve writes, but the first one throws, and the exception
        // has to end up in a message box instead of leaving the event loop.
        const MessageBoxSeen seen =
            AnsweringMessageBoxes([&] { QTest::mouseClick(form_->Button1, Qt::LeftButton); });
        QCOMPARE(seen.count, 1);
        // The full stop is added by the rule that messageTextRule() tests.
        QCOMPARE(seen.text, "la porta non risponde.");
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QMessageBox::Ok);
        QCOMPARE(seen.title, zuv::ApplicationTitle());
        QCOMPARE(broken.attempts, 1); // the rest of the command was not played

        // btnRead fails at its first write too, which adds one attempt. The box is answered again,
        // since the click would otherwise not return.
        AnsweringMessageBoxes([&] { QTest::mouseClick(form_->btnRead, Qt::LeftButton); });
        QCOMPARE(broken.attempts, 2); // the next press tries again
        QVERIFY(form_->isVisible());
    }

    // However the panel goes, the loop ends, the exit code is 0 and nothing is written.
    void loopEndsWithThePanelAndReturnsZero_data() {
        using CloseIt = std::function<void(TForm1*)>;
        QTest::addColumn<CloseIt>("closeIt");
        QTest::newRow("esci!") << CloseIt(
            [](TForm1* panel) { QTest::mouseClick(panel->Exit, Qt::LeftButton); });
        QTest::newRow("window manager") << CloseIt([](TForm1* panel) { panel->close(); });
        // raise() sends the signal to this very process, which has to turn it into an ordinary end
        // of the loop with exit code 0.
        QTest::newRow("SIGTERM") << CloseIt([](TForm1*) { ::raise(SIGTERM); });
        QTest::newRow("SIGINT") << CloseIt([](TForm1*) { ::raise(SIGINT); });
    }
    void loopEndsWithThePanelAndReturnsZero() {
        QFETCH(std::function<void(TForm1*)>, closeIt);
        form_.reset();
        auto* application = static_cast<zuv::PanelApplication*>(qApp);
        // Set up before run(), which does not return until the panel has been closed from in here.
        QTimer::singleShot(0, [&] {
            TForm1* panel = application->form1();
            QVERIFY(panel != nullptr && panel->isVisible());
            closeIt(panel);
        });
        QCOMPARE(application->run(rec_.port), 0);
        // The panel lives only as long as run(), so form1() is null again afterwards.
        QVERIFY(application->form1() == nullptr);
        QVERIFY(rec_.port.events().empty());
    }

    // Esc, heard while a command plays, ends it at its next step boundary
    // and drops every press made before it, whatever it is; presses made
    // after it play. Heard only in its turn, it drops nothing before it.
    void escDropsThePressesMadeBeforeIt_data() {
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<int>("heardAfter");
        QTest::addColumn<QStringList>("writes");
        // Three writes a step, so six are two whole steps. An Esc heard at write 4 lets writes 5
        // and 6 finish the step and drops the other six.
        const QStringList cut = Forward.mid(0, 6); // heard inside the second step
        const QString esc = "key Escape@1000";
        QTest::newRow("click before") << QStringList{"click Button4@990", esc} << 4 << cut;
        // A press with the same time as the Esc counts as made before it: 1000 is dropped, while
        // 1001 in the row "click after" plays.
        QTest::newRow("click in the Esc's millisecond")
            << QStringList{"click Button4@1000", esc} << 4 << cut;
        QTest::newRow("two presses in the Esc's millisecond")
            << QStringList{"click Button4@1000", "key Alt+S@1000", esc} << 4 << cut;
        QTest::newRow("click after")
            << QStringList{esc, "click Button4@1001"} << 4 << cut + Backward;
        // A window manager that takes clicks through a grab of its own
        // (openbox) may hand one on after a key pressed later.
        QTest::newRow("click before, held back until after it")
            << QStringList{esc, "click Button4@990", "click Button3@1010"} << 4 << cut + Left;
        QTest::newRow("Folle before") << QStringList{"click btnRead@990", esc} << 4 << cut;
        QTest::newRow("accelerator before") << QStringList{"key Alt+I@990", esc} << 4 << cut;
        QTest::newRow("accelerator after")
            << QStringList{esc, "key Alt+I@1010"} << 4 << cut + Backward;
        QTest::newRow("Enter before") << QStringList{"key Return@990", esc} << 4 << cut;
        // It is the press at 990 that counts; the release at 1010, after the Esc, does not make it
        // a new click.
        QTest::newRow("pressed before, let go after")
            << QStringList{"press Button4@990", esc, "release Button4@1010"} << 4 << cut;
        QTest::newRow("in order around it")
            << QStringList{"click Button4@990", "key Alt+F@995", esc, "click Button3@1010",
                           "key Alt+F@1020"}
            << 4 << cut + Left + Release;
        QTest::newRow("from a text box")
            << QStringList{"focus Edit1", "key Alt+I@990", esc, "key Alt+I@1010"} << 4
            << cut + Backward;
        // Heard at write 1, the Esc still lets the first step finish, so three writes remain. The
        // click at 1010 then plays in full.
        QTest::newRow("heard before the command's first write")
            << QStringList{"click Button4@990", esc, "click Button3@1010"} << 1
            << Forward.mid(0, 3) + Left;
        // With heardAfter 0 the latch is not set, and by the time the Esc key arrives the commands
        // before it have already played.
        QTest::newRow("met only in its turn")
            << QStringList{"click Button4@990", esc, "click Button3@1010"} << 0
            << Forward + Backward + Left;
    }
    void escDropsThePressesMadeBeforeIt() {
        QFETCH(QStringList, queued);
        QFETCH(int, heardAfter);
        QFETCH(QStringList, writes);
        session(queued, heardAfter);
        QCOMPARE(rec_.writes(), writes);
    }

    // Closing the panel, by "esci!" or the window manager, ends the program
    // after the presses made before it; none made after it plays.
    void nothingPlaysAfterThePanelCloses_data() {
        QTest::addColumn<QString>("close");
        QTest::newRow("esci!") << "click Exit@250";
        QTest::newRow("window manager") << "close";
    }
    void nothingPlaysAfterThePanelCloses() {
        QFETCH(QString, close);
        // The later times do not matter by themselves: the two presses queued behind the close
        // must find nothing left to play them. No Esc is heard in this run.
        session({"click Button4@200", close, "click Button3@300", "key Alt+F@310"}, 0);
        QCOMPARE(rec_.writes(), Forward + Backward);
    }

    // While commands play, and as long as others follow them, the pointer is
    // the busy cursor; the next command starting at once does not flicker it.
    void busyCursorWhileCommandsPlay() {
        QList<int> shapes;
        session({"click Button4@200", "click Button3@300"}, 0, [&] {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            // Taken at each write; -1 stands for no busy cursor, so a gap between two commands
            // would show up in the list.
            shapes << (cursor != nullptr ? int(cursor->shape()) : -1);
        });
        QCOMPARE(rec_.writes(), Forward + Backward + Left);
        // Three commands of twelve writes each make 36 samples.
        QCOMPARE(shapes, QList<int>(36, Qt::BusyCursor));
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }

    // Once no command follows, every control has its own cursor again.
    void cursorComesBackAfterTheLastCommand_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("busy");
        QTest::newRow("Avanti") << "ButtonAvanti" << true;
        QTest::newRow("Folle, which does not pause") << "btnRead" << false;
    }
    void cursorComesBackAfterTheLastCommand() {
        QFETCH(QString, button);
        QFETCH(bool, busy);
        auto* pressed = form_->findChild<QPushButton*>(button);
        // Read before the click, while no override cursor can be in the way.
        const Qt::CursorShape own = pressed->cursor().shape();
        QTest::mouseClick(pressed, Qt::LeftButton);
        // Checked before the event loop runs again: the busy cursor stays on at the end of a
        // command, in case another follows, and goes only when the loop finds none waiting.
        QCOMPARE(QGuiApplication::overrideCursor() != nullptr, busy);
        // Keeps handling events until the cursor is gone or the time limit runs out.
        QTRY_VERIFY(QGuiApplication::overrideCursor() == nullptr);
        QCOMPARE(pressed->cursor().shape(), own);
    }

    void messageTextRule_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "abc"
                                << "abc.";
        QTest::newRow("full stop") << "abc."
                                   << "abc.";
        QTest::newRow("exclamation") << "abc!"
                                     << "abc!";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("digit") << "errore 5"
                               << "errore 5.";
        // A full stop is added when the last character sorts after "." itself. "/" is 0x2F, just
        // past 0x2E, and gets one; ")" is 0x29 and "," is 0x2C, so they do not. An empty text
        // stays empty.
        QTest::newRow("slash sorts after") << "in /dev/"
                                           << "in /dev/.";
        QTest::newRow("parenthesis sorts before") << "(ppdev)"
                                                  << "(ppdev)";
        QTest::newRow("comma sorts before") << "uno,"
                                            << "uno,";
        QTest::newRow("accented letter") << "non è così"
                                         << "non è così.";
    }
    void messageTextRule() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(zuv::ErrorMessageText(message), shown);
    }

    void applicationTitleRule_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "zuv-robot"
                               << "zuv-robot";
        // The first character is kept as it is and the rest is put in lower case, which is why
        // "zUV_Sim" becomes "zuv_sim" and not "Zuv_sim".
        QTest::newRow("upper case") << "ZUV-ROBOT"
                                    << "Zuv-robot";
        QTest::newRow("extension") << "Robot.exe"
                                   << "Robot";
        // Cut at the first full stop and not at the last, so "ZUV.Robot.Sim" leaves "ZUV", shown
        // as "Zuv".
        QTest::newRow("first full stop") << "ZUV.Robot.Sim"
                                         << "Zuv";
        QTest::newRow("mixed") << "zUV_Sim"
                               << "zuv_sim";
        QTest::newRow("empty") << ""
                               << "";
    }
    void applicationTitleRule() {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QCOMPARE(zuv::ApplicationTitleFor(file), title);
    }
};

int main(int argc, char* argv[]) {
    // Made here instead of by QTEST_MAIN because the tests cast qApp to this type. It comes before
    // the test object, so it is also destroyed after it, once no widget is left.
    zuv::PanelApplication application(argc, argv);
    MainWindowTest test;
    // Qt Test's crash handler would take the SIGTERM and SIGINT these tests send.
    QStringList arguments = QCoreApplication::arguments();
    // Added to the arguments from the command line, which Qt Test still reads as usual.
    arguments << "-nocrashhandler";
    return QTest::qExec(&test, arguments);
}

#include "tst_main_window.moc"
