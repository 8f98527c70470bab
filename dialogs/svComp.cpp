#include "svComp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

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

// Wine's Tahoma Bold has Tahoma Bold's advance widths but regular-weight strokes.
bool lightTahomaBold = false;

} // namespace

namespace {

quint16 be16(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b[at]) << 8 | quint8(b[at + 1]));
}

quint32 be32(const QByteArray& b, qsizetype at)
{
    return quint32(be16(b, at)) << 16 | be16(b, at + 2);
}

struct FontTables {
    qsizetype cmap = -1, glyf = -1, head = -1, hhea = -1, hmtx = -1, loca = -1;
};

// The glyph of a character through the Windows Unicode map (format 4), or 0.
int glyphOf(const QByteArray& b, qsizetype cmap, char16_t c)
{
    const int count = be16(b, cmap + 2);
    for (int i = 0; i < count; ++i) {
        const qsizetype rec = cmap + 4 + 8 * i;
        if (be16(b, rec) != 3 || be16(b, rec + 2) != 1)
            continue;
        const qsizetype sub = cmap + be32(b, rec + 4);
        if (sub + 14 > b.size() || be16(b, sub) != 4)
            return 0;
        const int segX2 = be16(b, sub + 6);
        const qsizetype ends = sub + 14, starts = ends + segX2 + 2, deltas = starts + segX2,
                        ranges = deltas + segX2;
        if (ranges + segX2 > b.size())
            return 0;
        for (int k = 0; k < segX2; k += 2) {
            if (c > be16(b, ends + k) || c < be16(b, starts + k))
                continue;
            const int offset = be16(b, ranges + k);
            int glyph = c;
            if (offset) {
                const qsizetype at = ranges + k + offset + 2 * (c - be16(b, starts + k));
                if (at + 2 > b.size() || !(glyph = be16(b, at)))
                    return 0;
            }
            return (glyph + be16(b, deltas + k)) & 0xFFFF;
        }
        return 0;
    }
    return 0;
}

struct GlyphBox {
    qsizetype at = 0; // the glyph's data in the font
    qsizetype size = 0;
    int contours = 0; // below 0: made of other glyphs
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

bool glyphBox(const QByteArray& b, const FontTables& t, int glyph, GlyphBox& box)
{
    const bool longOffsets = be16(b, t.head + 50) != 0;
    const qsizetype entry = t.loca + (longOffsets ? 4 : 2) * glyph;
    if (entry + (longOffsets ? 8 : 4) > b.size())
        return false;
    const auto offset = [&](qsizetype e) {
        return longOffsets ? qsizetype(be32(b, e)) : 2 * qsizetype(be16(b, e));
    };
    box.at = t.glyf + offset(entry);
    box.size = offset(entry + (longOffsets ? 4 : 2)) - offset(entry);
    if (box.size < 10 || box.at + box.size > b.size())
        return false;
    box.contours = qint16(be16(b, box.at));
    box.xMin = qint16(be16(b, box.at + 2));
    box.yMin = qint16(be16(b, box.at + 4));
    box.xMax = qint16(be16(b, box.at + 6));
    box.yMax = qint16(be16(b, box.at + 8));
    return true;
}

void put16(QByteArray& b, qsizetype at, int value)
{
    b[at] = char(quint16(value) >> 8);
    b[at + 1] = char(value & 0xFF);
}

} // namespace

QByteArray MendDottedCapitalI(QByteArray font)
{
    if (font.size() < 12)
        return font;
    FontTables t;
    const int tables = be16(font, 4);
    for (int i = 0; i < tables && 12 + 16 * i + 16 <= font.size(); ++i) {
        const qsizetype rec = 12 + 16 * i;
        const QByteArray tag = font.mid(rec, 4);
        const qsizetype offset = be32(font, rec + 8);
        if (offset >= font.size())
            return font;
        if (tag == "cmap")
            t.cmap = offset;
        else if (tag == "glyf")
            t.glyf = offset;
        else if (tag == "head")
            t.head = offset;
        else if (tag == "hhea")
            t.hhea = offset;
        else if (tag == "hmtx")
            t.hmtx = offset;
        else if (tag == "loca")
            t.loca = offset;
    }
    if (t.cmap < 0 || t.glyf < 0 || t.head < 0 || t.hhea < 0 || t.hmtx < 0 || t.loca < 0
        || t.head + 52 > font.size() || t.hhea + 36 > font.size())
        return font;
    const int capitalI = glyphOf(font, t.cmap, u'I');
    const int dotted = glyphOf(font, t.cmap, u'\u0130');
    const int dot = glyphOf(font, t.cmap, u'\u02D9');
    const int longMetrics = be16(font, t.hhea + 34);
    if (!capitalI || !dotted || !dot || capitalI >= longMetrics || dotted >= longMetrics)
        return font;
    const qsizetype metricI = t.hmtx + 4 * capitalI, metricDotted = t.hmtx + 4 * dotted;
    if (metricDotted + 4 > font.size() || metricI + 4 > font.size())
        return font;
    GlyphBox i, d, o;
    if (!glyphBox(font, t, capitalI, i) || !glyphBox(font, t, dotted, d)
        || !glyphBox(font, t, dot, o))
        return font;
    // Only the fault this mends: a plain outline narrower than I's in I's advance.
    if (be16(font, metricI) != be16(font, metricDotted) || d.contours < 0
        || d.xMax - d.xMin >= i.xMax - i.xMin || d.size < 26)
        return font;
    // İ becomes I with the dot centred over it at the old dot's height, in the glyph's own
    // bytes: I's metrics (ARG_1_AND_2_ARE_WORDS | ARGS_ARE_XY_VALUES | ROUND_XY_TO_GRID |
    // MORE_COMPONENTS | USE_MY_METRICS), then the dot.
    const int dx = (i.xMin + i.xMax) / 2 - (o.xMin + o.xMax) / 2;
    const int dy = d.yMax - o.yMax;
    QByteArray glyph(d.size, '\0');
    put16(glyph, 0, -1);
    put16(glyph, 2, std::min(i.xMin, o.xMin + dx));
    put16(glyph, 4, std::min(i.yMin, o.yMin + dy));
    put16(glyph, 6, std::max(i.xMax, o.xMax + dx));
    put16(glyph, 8, std::max(i.yMax, o.yMax + dy));
    put16(glyph, 10, 0x0227);
    put16(glyph, 12, capitalI);
    put16(glyph, 14, 0);
    put16(glyph, 16, 0);
    put16(glyph, 18, 0x0007);
    put16(glyph, 20, dot);
    put16(glyph, 22, dx);
    put16(glyph, 24, dy);
    font.replace(d.at, d.size, glyph);
    put16(font, metricDotted + 2, std::min(i.xMin, o.xMin + dx));
    return font;
}

namespace {

// Registers a font file with İ set right; false when it could not be registered.
bool registerTahoma(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QFontDatabase::addApplicationFontFromData(MendDottedCapitalI(file.readAll())) >= 0;
}

} // namespace

void RegisterStandInFonts()
{
    static bool done = false;
    if (done || !QGuiApplication::instance())
        return;
    done = true;
    // A real Tahoma installed on the machine wins; otherwise Wine's metric-compatible one
    // (fontconfig alone would substitute the wider DejaVu Sans). Wine's İ is a narrow stem
    // with a dot at the left of the capital I's wide cell ("Nİ VRA"): it is mended to I with
    // a dot, so every advance stays as it is.
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        return;
    const QString folder = QStringLiteral("/usr/share/wine/fonts/");
    registerTahoma(folder + QStringLiteral("tahoma.ttf"));
    lightTahomaBold = registerTahoma(folder + QStringLiteral("tahomabd.ttf"));
}

namespace {

QFont makeFont(const QString& family, qreal pointSize, bool bold)
{
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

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
    const bool overstrike = lightTahomaBold && font.bold()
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

// ---------------------------------------------------------------------------------------------
// TSVTaskDialog

namespace {

// The dialog window: no default and no cancel button, so Enter presses only the focused push
// button and Escape presses nothing; every press goes through OnButtonClick. Only the window
// manager's close closes it without a press.
class TaskDialogWindow : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
                button->click();
                return;
            }
            event->ignore();
            return;
        }
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }

    // A modal window that is minimized takes its owner with it on many window managers, and
    // the operator is left with nothing to click. It comes straight back, and so does the owner.
    void changeEvent(QEvent* event) override
    {
        QDialog::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized))
            return;
        QTimer::singleShot(0, this, [this] {
            if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
                if (owner->windowState() & Qt::WindowMinimized)
                    owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
            }
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
            raise();
            activateWindow();
        });
    }
};

QFont measuringFont(qreal pointSize, bool bold)
{
    return makeFont(QStringLiteral("Tahoma"), pointSize, bold);
}

// Centres the window on the screen of its owner (or the primary one), by its current size.
void centreOnDesktop(QWidget* form)
{
    QWidget* owner = form->parentWidget();
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->geometry();
    form->move(desktop.x() + desktop.width() / 2 - form->width() / 2,
        desktop.y() + desktop.height() / 2 - form->height() / 2);
}

} // namespace

TSVTaskDialog::TSVTaskDialog(QObject* owner)
    : QObject(owner)
{
}

TSVTaskDialog::~TSVTaskDialog() = default;

void TSVTaskDialog::SetBitmap(const QPixmap& value)
{
    FBitmap = value.isNull() ? QPixmap() : value.copy();
}

void TSVTaskDialog::SetFooterBitmap(const QPixmap& value)
{
    FFooterBitmap = value.isNull() ? QPixmap() : value.copy();
}

int TSVTaskDialog::Execute()
{
    RegisterStandInFonts();
    FY = 90;

    QWidget* ownerWindow = nullptr;
    if (auto* ownerWidget = qobject_cast<QWidget*>(parent()))
        ownerWindow = ownerWidget->window();
    else
        ownerWindow = QApplication::activeWindow();
    auto* form = new TaskDialogWindow(ownerWindow);
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    FTaskDialogForm = form;
    // A new window's font: what the options and buttons show in, the same on every machine.
    form->setFont(measuringFont(8, false));

    form->setFixedWidth(FindWidth());
    form->setWindowTitle(QGuiApplication::applicationDisplayName());

    CreateMainPanel();
    m_panel->setHeader(FInst);
    m_panel->setRemark(FRemark);
    m_panel->setContent(FContent);
    m_panel->setFooter(FFooter);
    m_panel->setVerify(FVerify);
    m_panel->setGlyph(FBitmap);
    m_panel->setFooterGlyph(FFooterBitmap);

    CreateRadios();
    CreateCheck();
    FY += m_panel->ButtonPanelHeight() + 30;
    if (FY < FAddExtraHeight + 200)
        FY = FAddExtraHeight + 200;
    if (!FVerify.isEmpty())
        CreateVerify();
    form->setFixedHeight(FY);

    centreOnDesktop(form);

    form->installEventFilter(this);
    CreateButtons();

    form->exec();

    const int result = FTag;
    m_panel = nullptr;
    // The owner's window may have taken the form with it while the modal loop ran.
    if (QDialog* shown = FTaskDialogForm.data()) {
        shown->removeEventFilter(this);
        FTaskDialogForm = nullptr;
        delete shown;
    }
    return result;
}

int TSVTaskDialog::FindWidth()
{
    const QFontMetrics regular(measuringFont(9, false), FTaskDialogForm.data());
    int width = 350;
    for (const QString& line : SplitLines(FContent)) {
        width = std::max(width, regular.horizontalAdvance(line) + 150);
        FY += regular.height() + 2;
    }
    int buttons = 10;
    for (const QString& line : SplitLines(FButtons))
        buttons += std::max(regular.horizontalAdvance(line) + 20, FButtonWidth);
    width = std::max(width, buttons);
    const QFontMetrics bold(measuringFont(12, true), FTaskDialogForm.data());
    width = std::max(width, bold.horizontalAdvance(FInst) + 106);
    width = std::max(width, regular.horizontalAdvance(FRemark));
    width = std::max(width, regular.horizontalAdvance(FVerify));
    return width;
}

void TSVTaskDialog::CreateMainPanel()
{
    m_panel = new TTaskPanelEx(FTaskDialogForm);
    m_panel->setObjectName(QStringLiteral("TASKPANELEX"));
    m_panel->setFrameStyle(QFrame::NoFrame);
    int band = (!FFooter.isEmpty() || FFooterBitmap.width() > 0) ? 60 : 40;
    if (!FVerify.isEmpty())
        band += 25;
    m_panel->setButtonPanelHeight(band);
}

void TSVTaskDialog::CreateRadios()
{
    const QStringList lines = SplitLines(FRadios);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto* radio = new QRadioButton(lines.at(i), m_panel);
        radio->setChecked(i == FRadioValue);
        radio->setGeometry(90, FY, FButtonWidth, 20);
        radio->setObjectName(QStringLiteral("SVRB_%1").arg(i));
        FY += 25;
    }
}

void TSVTaskDialog::CreateCheck()
{
    const QStringList lines = SplitLines(FCheckBoxes);
    const auto value = static_cast<quint32>(FCheckValue);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Boxes past the 32nd have no bit in CheckValue: they start unticked.
        const quint32 bit = i < 32 ? quint32(1) << i : 0;
        auto* box = new QCheckBox(lines.at(i), m_panel);
        box->setChecked(bit != 0 && (value & bit) == bit);
        box->setGeometry(90, FY, FButtonWidth, 20);
        box->setObjectName(QStringLiteral("SVCB_%1").arg(i));
        FY += 25;
    }
}

void TSVTaskDialog::CreateVerify()
{
    auto* box = new QCheckBox(FVerify, m_panel);
    box->setChecked(false);
    box->setGeometry(10, 0, FButtonWidth, 20);
    // Sizes itself to its caption; OnFormShow sets its row.
    box->resize(box->sizeHint().width(), 20);
    box->setObjectName(QStringLiteral("VERIFYCHECK"));
    FY += 25;
}

void TSVTaskDialog::CreateButtons()
{
    const QFontMetrics regular(measuringFont(9, false), FTaskDialogForm.data());
    const QStringList lines = SplitLines(FButtons);
    int x = FTaskDialogForm->width() - 20;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const int w = std::max(regular.horizontalAdvance(lines.at(i)), FButtonWidth);
        auto* button = new QPushButton(lines.at(i), m_panel);
        button->setGeometry(x - w, 0, w, 25);
        button->setProperty("tag", int(i));
        // Neither default nor auto-default: no button answers Enter unless it has the focus.
        button->setAutoDefault(false);
        button->setDefault(false);
        connect(button, &QPushButton::clicked, this, [this, button] { OnButtonClick(button); });
        if (i == lines.size() - 1)
            button->setFocus();
        x -= w + btnSpace;
    }
}

bool TSVTaskDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: a window being destroyed still sends events, but never a show.
    if (event->type() == QEvent::Show && watched == FTaskDialogForm.data()) {
        // Once per showing: a window restored after being minimized is shown again, and a
        // second run would take another 10 pixels off the button band.
        watched->removeEventFilter(this);
        OnFormShow(watched);
        // The window is placed after its show handler, which may have widened it.
        centreOnDesktop(FTaskDialogForm.data());
    }
    return QObject::eventFilter(watched, event);
}

void TSVTaskDialog::OnFormShow(QObject* sender)
{
    auto* form = qobject_cast<QWidget*>(sender);
    if (!form)
        return;
    TTaskPanelEx* panel = nullptr;
    for (QObject* child : form->children()) {
        if (child->metaObject() == &TTaskPanelEx::staticMetaObject) {
            panel = static_cast<TTaskPanelEx*>(child);
            break;
        }
    }
    if (!panel)
        return;
    if (!FVerify.isEmpty())
        panel->setButtonPanelHeight(panel->ButtonPanelHeight() - 10);
    const int buttonTop = panel->height() - panel->ButtonPanelHeight() + 7;
    int widest = 0;
    int firstButtonX = form->width();
    QWidget* verifyBox = nullptr;
    for (QObject* child : panel->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget)
            continue;
        if (qobject_cast<QPushButton*>(widget)) {
            widget->move(widget->x(), buttonTop);
            firstButtonX = std::min(firstButtonX, widget->x());
        } else if (widget->objectName().compare(QStringLiteral("VERIFYCHECK"), Qt::CaseInsensitive)
            == 0) {
            verifyBox = widget;
        }
        widest = std::max(widest, widget->width());
    }
    if (verifyBox) {
        // Level with the push buttons when it fits left of them; otherwise in the 15 pixels the
        // band has to spare below them, so the two never overlap.
        const bool fitsBeside = verifyBox->x() + verifyBox->width() + btnSpace <= firstButtonX;
        verifyBox->move(verifyBox->x(),
            fitsBeside ? buttonTop + (25 - verifyBox->height()) / 2 : buttonTop + 25 + 1);
    }
    if (widest + 20 > form->width())
        form->setFixedWidth(widest + 20);
}

void TSVTaskDialog::OnButtonClick(QObject* sender)
{
    FTag = sender->property("tag").toInt();
    FVerifyChecked = false;
    FRadioValue = -1;
    FCheckValue = -1;
    ReadValues();
    if (FTaskDialogForm)
        FTaskDialogForm->accept();
}

void TSVTaskDialog::ReadValues()
{
    if (!FTaskDialogForm)
        return;
    const QList<QAbstractButton*> controls = FTaskDialogForm->findChildren<QAbstractButton*>();
    for (auto it = controls.crbegin(); it != controls.crend(); ++it) {
        QAbstractButton* control = *it;
        const QString name = control->objectName();
        if (auto* radio = qobject_cast<QRadioButton*>(control)) {
            bool ok = false;
            const int index = name.mid(5).toInt(&ok);
            if (radio->isChecked() && ok)
                FRadioValue = index;
        } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
            if (name.compare(QStringLiteral("VERIFYCHECK"), Qt::CaseInsensitive) == 0) {
                FVerifyChecked = box->isChecked();
                continue;
            }
            bool ok = false;
            const int index = name.mid(5).toInt(&ok);
            if (!box->isChecked() || !ok || index < 0 || index >= 32)
                continue;
            const quint32 bit = quint32(1) << index;
            if (FCheckValue < 0)
                FCheckValue = static_cast<int>(bit);
            else
                FCheckValue = static_cast<int>(static_cast<quint32>(FCheckValue) | bit);
        }
    }
}
