#pragma once

#include <QPushButton>

// A push button that behaves like the panel's operators expect from the
// keyboard: Alt plus its accelerator letter, Enter and Space click it at once,
// every time, without becoming anybody's default button.
class PanelButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};
