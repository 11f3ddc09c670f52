#pragma once

#include <QPushButton>

// A push button that behaves like the panel's operators expect from the
// keyboard: Alt plus its accelerator letter and Enter both click it at once,
// every time, without becoming anybody's default button. Its command runs
// before the button is repainted.
class PanelButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    template <typename Action> void withRepaintDeferred(Action&& action);
};
