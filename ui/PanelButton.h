#pragma once

#include <QPushButton>

// A push button that behaves like the panel's operators expect from the
// keyboard: Alt plus its accelerator letter, Enter and Space click it at once,
// every time, without becoming anybody's default button.
//
// The button that Enter and Space would press always shows it, with the
// style's focus frame, from the moment the panel opens and after a click as
// much as after Tab: Qt draws the frame only once the keyboard has moved the
// focus, and the operator would not know which button the keys press.
//
// With the mouse it looks and acts like any push button, but its pressed and
// released looks are drawn the way every other change is, once the event
// loop gets to them: QAbstractButton draws both synchronously, before it
// emits clicked(), so each queued click waited for two trips of the picture
// to the display server before its command's first write.
class PanelButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void initStyleOption(QStyleOptionButton* option) const override;
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // The left mouse button went down on this button and is still held.
    bool held_ = false;
};
