#pragma once

#include <QListWidget>

// The panel's list box. With the keyboard's focus it draws the style's focus
// frame around its first row, where the caret of a list box stands, even with
// no items: Tab stops on it, and the operator must see that it did.
class PanelListBox : public QListWidget {
    Q_OBJECT

public:
    using QListWidget::QListWidget;

    // Where the focus frame is drawn, in the viewport: the first row.
    QRect caretRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
