#include "Finestra.h"

#include "ErrorDisplay.h"
#include "HeldKeyPlaysOnce.h"
#include "MotionCommand.h"
#include "PanelFont.h"
#include "PortWrite.h"
#include "WindowManagerHints.h"

TForm1* Form1 = nullptr;

namespace {

using Handler = void (TForm1::*)(QObject*);

// Wires a button to its handler; whatever the handler throws is shown to the
// operator here and the panel carries on.
void Bind(TForm1* form, QAbstractButton* button, Handler handler) {
    QObject::connect(button, &QAbstractButton::clicked, form, [form, button, handler] {
        zuv::ShowingExceptions([&] { (form->*handler)(button); });
    });
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setupUi(this);
    zuv::ApplyPanelFont(*this);
    setFixedSize(610, 516);
    zuv::KeepFixedCaptionOnlyFrame(*this);
    move(279, 160); // the outer corner, frame included: where it was designed
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    // A list box with no colour of its own: the panel shows through.
    QPalette listPalette = ListBox1->palette();
    listPalette.setColor(QPalette::Base, Qt::transparent);
    ListBox1->setPalette(listPalette);
    ButtonAvanti->setFocus(Qt::OtherFocusReason);
    new zuv::HeldKeyPlaysOnce(this);

    Bind(this, ButtonAvanti, &TForm1::ButtonAvantiClick);
    Bind(this, Button1, &TForm1::Button1Click);
    Bind(this, Button3, &TForm1::Button3Click);
    Bind(this, Button4, &TForm1::Button4Click);
    Bind(this, Button5, &TForm1::Button5Click);
    Bind(this, Button6, &TForm1::Button6Click);
    Bind(this, Button7, &TForm1::Button7Click);
    Bind(this, Button8, &TForm1::Button8Click);
    Bind(this, btnRead, &TForm1::btnReadClick);
    Bind(this, Exit, &TForm1::ExitClick);
}

void TForm1::ButtonAvantiClick(QObject*) {
    zuv::RunMotionCommand(zuv::MotionCommand::MoveForward);
}
void TForm1::Button1Click(QObject*) {
    zuv::RunMotionCommand(zuv::MotionCommand::TurnRight);
}
void TForm1::Button3Click(QObject*) {
    zuv::RunMotionCommand(zuv::MotionCommand::TurnLeft);
}
void TForm1::Button4Click(QObject*) {
    zuv::RunMotionCommand(zuv::MotionCommand::MoveBackward);
}
void TForm1::Button5Click(QObject*) {
    zuv::RunMotionCommand(zuv::MotionCommand::RightTrackForward);
}
void TForm1::Button6Click(QObject*) {
    zuv::RunMotionCommand(zuv::MotionCommand::RightTrackBackward);
}
void TForm1::Button7Click(QObject*) {
    zuv::RunMotionCommand(zuv::MotionCommand::LeftTrackBackward);
}
void TForm1::Button8Click(QObject*) {
    zuv::RunMotionCommand(zuv::MotionCommand::LeftTrackForward);
}
void TForm1::btnReadClick(QObject*) {
    zuv::ReleaseMotors();
}
void TForm1::ExitClick(QObject*) {
    close();
}
