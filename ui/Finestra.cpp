#include "Finestra.h"

#include "BusyCursor.h"
#include "ErrorDisplay.h"
#include "HeldKeyPlaysOnce.h"
#include "MotionCommand.h"
#include "PanelFont.h"
#include "PanelPlacement.h"
#include "PortWrite.h"
#include "WindowManagerHints.h"

#include <QScopeGuard>

namespace {

using Handler = void (TForm1::*)(QObject*);

// Each button of the stored layout and the handler its click runs.
struct ButtonBinding {
    PanelButton* TForm1::*button;
    Handler handler;
};

constexpr ButtonBinding ButtonBindings[] = {
    {&TForm1::ButtonAvanti, &TForm1::ButtonAvantiClick}, {&TForm1::Button1, &TForm1::Button1Click},
    {&TForm1::Button3, &TForm1::Button3Click},           {&TForm1::Button4, &TForm1::Button4Click},
    {&TForm1::Button5, &TForm1::Button5Click},           {&TForm1::Button6, &TForm1::Button6Click},
    {&TForm1::Button7, &TForm1::Button7Click},           {&TForm1::Button8, &TForm1::Button8Click},
    {&TForm1::btnRead, &TForm1::btnReadClick},           {&TForm1::Exit, &TForm1::ExitClick},
};

} // namespace

TForm1::TForm1(zuv::ParallelPort& port, const zuv::StopLatch& stop, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , port_(port)
    , stop_(stop)
    , busy_(new zuv::BusyCursor(this)) {
    setupUi(this);
    zuv::ApplyPanelFont(*this);
    setFixedSize(zuv::DesignedClientSize);
    move(zuv::DesignedCorner); // the outer corner, frame included
    zuv::KeepFixedCaptionOnlyFrame(*this);
    zuv::PlaceOnItsScreen(*this, *FotoSfondo);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    // A list box with no colour of its own: the panel shows through.
    QPalette listPalette = ListBox1->palette();
    listPalette.setColor(QPalette::Base, Qt::transparent);
    ListBox1->setPalette(listPalette);
    ButtonAvanti->setFocus(Qt::OtherFocusReason);
    new zuv::HeldKeyPlaysOnce(this);

    // Whatever a handler throws is shown to the operator here and the panel
    // carries on.
    for (const ButtonBinding& binding : ButtonBindings) {
        PanelButton* button = this->*binding.button;
        connect(button, &QAbstractButton::clicked, this, [this, button, handler = binding.handler] {
            zuv::ShowingExceptions([&] {
                if (beforeEachPress_)
                    beforeEachPress_();
                (this->*handler)(button);
            });
        });
    }
}

bool TForm1::runHandlerOf(QStringView name) {
    for (const ButtonBinding& binding : ButtonBindings) {
        PanelButton* button = this->*binding.button;
        if (button->objectName() == name) {
            (this->*binding.handler)(button);
            return true;
        }
    }
    return false;
}

void TForm1::ButtonAvantiClick(QObject*) {
    play(zuv::MotionCommand::MoveForward);
}
void TForm1::Button1Click(QObject*) {
    play(zuv::MotionCommand::TurnRight);
}
void TForm1::Button3Click(QObject*) {
    play(zuv::MotionCommand::TurnLeft);
}
void TForm1::Button4Click(QObject*) {
    play(zuv::MotionCommand::MoveBackward);
}
void TForm1::Button5Click(QObject*) {
    play(zuv::MotionCommand::RightTrackForward);
}
void TForm1::Button6Click(QObject*) {
    play(zuv::MotionCommand::RightTrackBackward);
}
void TForm1::Button7Click(QObject*) {
    play(zuv::MotionCommand::LeftTrackBackward);
}
void TForm1::Button8Click(QObject*) {
    play(zuv::MotionCommand::LeftTrackForward);
}
void TForm1::btnReadClick(QObject*) {
    zuv::ReleaseMotors(port_);
}
void TForm1::ExitClick(QObject*) {
    close();
}

void TForm1::play(zuv::MotionCommand command) {
    busy_->commandStarts();
    const auto ended = qScopeGuard([this] { busy_->commandEnded(); });
    // The priority is lent for the steps alone: the cursor above and what
    // the handler's caller does next (drawing, the next event) run at the
    // thread's own.
    const zuv::PriorityLender::Loan loan =
        lender_ != nullptr ? lender_->lend() : zuv::PriorityLender::Loan();
    zuv::RunMotionCommand(port_, command, stop_);
}
