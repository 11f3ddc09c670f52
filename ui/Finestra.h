#pragma once

#include "MotionCommand.h"
#include "ParallelPort.h"
#include "PriorityLender.h"
#include "StopLatch.h"
#include "ui_Finestra.h"

#include <QStringView>
#include <QWidget>

#include <functional>

namespace zuv {
class BusyCursor;
}

// The operator's panel. Its controls come from the stored layout and are
// public, like the form's published members; each button has one handler.
// Every command goes to the port the panel was made with, and ends at its
// next step boundary once `stop` says so.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(zuv::ParallelPort& port, const zuv::StopLatch& stop = zuv::StopLatch::never(),
                    QWidget* parent = nullptr);

    void ButtonAvantiClick(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void btnReadClick(QObject* Sender);
    void ExitClick(QObject* Sender);

    // Where the motion commands borrow their real-time priority while they
    // play; none (the default) plays them at the thread's own priority.
    void setPriorityLender(zuv::PriorityLender* lender) noexcept { lender_ = lender; }

    // Called before the handler of every button pressed: whatever else came
    // before the press (a script's commands) has its turn first.
    void setBeforeEachPress(std::function<void()> before) { beforeEachPress_ = std::move(before); }

    // Runs the handler of the button whose object name is `button`, as its
    // click does, and lets what the handler throws through; false when the
    // panel has no such button.
    bool runHandlerOf(QStringView button);

private:
    // Where every motion command starts and ends.
    void play(zuv::MotionCommand command);

    zuv::ParallelPort& port_;
    const zuv::StopLatch& stop_;
    zuv::BusyCursor* busy_;
    zuv::PriorityLender* lender_ = nullptr;
    std::function<void()> beforeEachPress_;
};
