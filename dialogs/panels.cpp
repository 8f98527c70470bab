// The two panels that paint the task dialog's fixed parts: TPanelEx (glyph, header, remark,
// the button band's edge) and TTaskPanelEx (body and footer under it).
#include "fonts.h"
#include "svComp.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

using dialogs::makeFont;

QStringList SplitLines(const QString& text)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text.at(i) != QChar(0)) {
        const qsizetype start = i;
        while (i < n && text.at(i) != QChar(0) && text.at(i) != u'\r' && text.at(i) != u'\n')
            ++i;
        lines.append(text.mid(start, i - start));
        if (i < n && text.at(i) == u'\r')
            ++i;
        if (i < n && text.at(i) == u'\n')
            ++i;
    }
    return lines;
}

namespace {

// Floor division, so the centring rule holds for rectangles above the origin too.
int floorHalf(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TPanelEx

TPanelEx::TPanelEx(QWidget* owner)
    : QFrame(owner)
{
    RegisterStandInFonts();
    // A standard panel: opaque, with a raised outer bevel.
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    followParent();
    if (owner)
        owner->installEventFilter(this);
    FButtonPanelHeight = 60;
    FHeaderFont = makeFont(QStringLiteral("Tahoma"), 12, true);
    FRemarkFont = makeFont(QStringLiteral("Arial"), 8, false);
    FHeader = QStringLiteral("Panel Ex");
    FRemark = QString();
}

TPanelEx::~TPanelEx() = default;

void TPanelEx::SetBitmap(const QPixmap& value)
{
    FBitmap = value.isNull() ? QPixmap() : value.copy();
    update();
}

void TPanelEx::setButtonPanelHeight(int value)
{
    FButtonPanelHeight = value;
    update();
}

void TPanelEx::setHeaderFont(const QFont& value)
{
    FHeaderFont = value;
    update();
}

void TPanelEx::setRemarkFont(const QFont& value)
{
    FRemarkFont = value;
    update();
}

void TPanelEx::setHeader(const QString& value)
{
    FHeader = value;
    update();
}

void TPanelEx::setRemark(const QString& value)
{
    FRemark = value;
    update();
}

void TPanelEx::followParent()
{
    if (QWidget* parent = parentWidget())
        setGeometry(parent->rect());
}

bool TPanelEx::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followParent();
    return QFrame::eventFilter(watched, event);
}

void TPanelEx::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        followParent();
    }
    QFrame::changeEvent(event);
}

void TPanelEx::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    WMPaint(painter);
}

QFont TPanelEx::PaintFont(const QString& family, qreal pointSize, const QFont& styleFrom)
{
    // Bold, italic and underline carry over; strike-out does not.
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setBold(styleFrom.bold());
    font.setItalic(styleFrom.italic());
    font.setUnderline(styleFrom.underline());
    font.setStrikeOut(false);
    return font;
}

QFont TPanelEx::PaintFont(const QFont& sizeFrom, const QFont& styleFrom)
{
    // A font written with a pixel size has no point size; its size still counts.
    const qreal points = sizeFrom.pointSizeF();
    QFont font = PaintFont(sizeFrom.family(), points > 0 ? points : 9, styleFrom);
    if (points <= 0 && sizeFrom.pixelSize() > 0)
        font.setPixelSize(sizeFrom.pixelSize());
    return font;
}

void TPanelEx::DrawText(
    QPainter& painter, const QFont& font, const QColor& color, QPoint at, const QString& text)
{
    if (text.isEmpty())
        return;
    painter.setFont(font);
    painter.setPen(color);
    // Anchored at the top-left point: no box, so no wrapping, clipping or alignment.
    const QFontMetricsF metrics(painter.font(), painter.device());
    qreal baseline = at.y() + metrics.ascent();
    // Bold in Wine's Tahoma is emboldened the way the system draws a simulated bold: struck a
    // second time one pixel to the right. The advance widths, and so every measurement, stay.
    const bool overstrike = dialogs::lightTahomaBold() && font.bold()
        && QFontInfo(painter.font()).family() == QLatin1String("Tahoma");
    for (const QString& line : SplitLines(text)) {
        painter.drawText(QPointF(at.x(), baseline), line);
        if (overstrike)
            painter.drawText(QPointF(at.x() + 1, baseline), line);
        // A negative leading (Wine's Tahoma has one) would make the lines touch.
        baseline += std::max(metrics.lineSpacing(), metrics.height());
    }
}

void TPanelEx::DrawGlyph(QPainter& painter, const QPixmap& glyph, const QRect& square)
{
    if (glyph.isNull() || glyph.width() <= 0)
        return;
    painter.save();
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(square, glyph);
    painter.restore();
}

void TPanelEx::DrawSeparator(QPainter& painter, int left, int top, int right, int bottom) const
{
    QStyle* st = style();
    const int thickness
        = std::max(1, st->pixelMetric(QStyle::PM_ToolBarSeparatorExtent, nullptr, this));
    const int centre = floorHalf(top + bottom);
    QStyleOption option;
    option.initFrom(this);
    // Without State_Horizontal the style draws the separator of a vertical tool bar: a
    // horizontal rule through the middle of the band.
    option.state &= ~QStyle::State_Horizontal;
    option.rect = QRect(left, centre - thickness / 2, right - left, thickness);
    painter.save();
    st->drawPrimitive(QStyle::PE_IndicatorToolBarSeparator, &option, &painter, this);
    painter.restore();
}

void TPanelEx::WMPaint(QPainter& painter)
{
    const int w = width();
    const int h = height();
    DrawGlyph(painter, FBitmap, QRect(16, 16, 32, 32));
    DrawSeparator(painter, 66, 32, w - 16, 33);
    DrawSeparator(painter, 0, h - FButtonPanelHeight, w, h - FButtonPanelHeight + 1);
    DrawText(painter, PaintFont(FHeaderFont, FHeaderFont), palette().color(QPalette::WindowText),
        QPoint(66, 8), FHeader);
    DrawText(painter, PaintFont(FRemarkFont, FRemarkFont), palette().color(QPalette::ButtonText),
        QPoint(76, 35), FRemark);
}

// ---------------------------------------------------------------------------------------------
// TTaskPanelEx

TTaskPanelEx::TTaskPanelEx(QWidget* owner)
    : TPanelEx(owner)
{
}

TTaskPanelEx::~TTaskPanelEx() = default;

void TTaskPanelEx::SetFooterBitmap(const QPixmap& value)
{
    FFooterBitmap = value.isNull() ? QPixmap() : value.copy();
    update();
}

void TTaskPanelEx::setFooter(const QString& value)
{
    FFooter = value;
    update();
}

void TTaskPanelEx::setContent(const QString& value)
{
    FContent = value;
    update();
}

void TTaskPanelEx::WMPaint(QPainter& painter)
{
    TPanelEx::WMPaint(painter);
    const int w = width();
    const int h = height();
    const QColor text = palette().color(QPalette::ButtonText);
    const bool hasFooterGlyph = FFooterBitmap.width() > 0;
    if (!FContent.isEmpty()) {
        // The body uses only the header font's family.
        DrawText(
            painter, PaintFont(HeaderFont().family(), 9, QFont()), text, QPoint(90, 55), FContent);
    }
    if (!FFooter.isEmpty()) {
        DrawSeparator(painter, 0, h - 40, w, h + 1);
        DrawText(painter, PaintFont(RemarkFont(), QFont()), text,
            QPoint(hasFooterGlyph ? 30 : 8, h - 16), FFooter);
    }
    if (hasFooterGlyph)
        DrawGlyph(painter, FFooterBitmap, QRect(8, h - 18, 16, 16));
}
