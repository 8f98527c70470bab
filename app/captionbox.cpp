/*
 * Paints a group box by hand: three full sides, then a top edge that stops on either side of the
 * caption drawn level with it.
 */
#include "captionbox.h"

#include <QPainter>

namespace app {

TCaptionBox::TCaptionBox(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent)
{
}

void TCaptionBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    // The frame's top runs through the middle of the caption's height: with a font 16 pixels high
    // it lies at y = 8.
    const int top = fm.height() / 2;
    const int right = width() - 1;
    const int bottom = height() - 1;
    const QString caption = title();
    const QRect captionRect(
        8, 0, caption.isEmpty() ? 0 : fm.horizontalAdvance(caption), fm.height());
    // The frame, with its top edge broken where the caption stands (the page shows through).
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, top, 0, bottom);
    p.drawLine(0, bottom, right, bottom);
    p.drawLine(right, bottom, right, top);
    if (caption.isEmpty()) {
        p.drawLine(0, top, right, top);
        return;
    }
    p.drawLine(0, top, captionRect.left() - 1, top);
    // QRect::right() is left + width - 1, so the line resumes on the first pixel past the caption.
    p.drawLine(captionRect.right() + 1, top, right, top);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
}

} // namespace app
