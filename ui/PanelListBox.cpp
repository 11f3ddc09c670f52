/*
 * Adds a focus frame on top of the normal list painting, sized by caretRect() and drawn by the
 * current style.
 */
#include "PanelListBox.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

#include <algorithm>

QRect PanelListBox::caretRect() const {
    // With no rows to measure, one line of the font stands in for the row height.
    const int rowHeight = count() > 0 ? sizeHintForRow(0) : fontMetrics().height();
    return {0, 0, viewport()->width(), std::min(rowHeight, viewport()->height())};
}

void PanelListBox::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(viewport());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = caretRect();
    // Some styles leave the frame out unless focus is marked as having come from the keyboard.
    option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    option.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
