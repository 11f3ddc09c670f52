#pragma once

#include <QColor>
#include <QWidget>

namespace zuv {

// A small round indicator for one line of the port: lit while the line is high.
class SignalLamp : public QWidget {
    Q_OBJECT

public:
    explicit SignalLamp(QColor litColor, QWidget* parent = nullptr);

    void setLit(bool lit);
    bool isLit() const noexcept { return lit_; }

    QSize sizeHint() const override { return {20, 20}; }
    QSize minimumSizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor litColor_;
    bool lit_ = false;
};

} // namespace zuv
