// svComp: the task dialog that serves as the operator window's message box, and the two
// panels that paint its fixed parts (glyph, header, remark, body, button band, footer).
#pragma once

#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

class QPainter;

// Splits a line-list text at CR LF, a lone CR or a lone LF. A break at the very end adds no
// line, an empty line between two breaks counts, and a NUL character ends the text.
QStringList SplitLines(const QString& text);

// Makes the fonts the dialog is drawn in ("Tahoma") resolve to metric-compatible faces shipped
// with the system, so measured widths do not depend on the machine. Safe to call repeatedly;
// does nothing before a QGuiApplication exists.
void RegisterStandInFonts();

// A TrueType font's bytes with the dotted capital I (U+0130) redrawn as the capital I with the
// dot accent (U+02D9) over it, when its own outline is narrower than I's in I's advance (Wine's
// Tahoma: "Nİ VRA"). Anything else, including bytes that are not such a font, comes back
// unchanged.
QByteArray MendDottedCapitalI(QByteArray font);

// A panel that paints a header: a 32 x 32 glyph top left, the header line beside it, a rule
// under it, a remark line, and the top edge of a bottom band of ButtonPanelHeight pixels.
// It follows its parent's client area, like a panel aligned to the client.
class TPanelEx : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE setGlyph)
    Q_PROPERTY(int ButtonPanelHeight READ ButtonPanelHeight WRITE setButtonPanelHeight)
    Q_PROPERTY(QFont HeaderFont READ HeaderFont WRITE setHeaderFont)
    Q_PROPERTY(QFont RemarkFont READ RemarkFont WRITE setRemarkFont)
    Q_PROPERTY(QString Header READ Header WRITE setHeader)
    Q_PROPERTY(QString Remark READ Remark WRITE setRemark)

public:
    explicit TPanelEx(QWidget* owner = nullptr);
    ~TPanelEx() override;

    const QPixmap& Glyph() const { return FBitmap; }
    void setGlyph(const QPixmap& value) { SetBitmap(value); }
    // Copies the picture; a null picture leaves the glyph empty.
    void SetBitmap(const QPixmap& value);

    int ButtonPanelHeight() const { return FButtonPanelHeight; }
    void setButtonPanelHeight(int value);

    // The fonts stay the panel's own: writing one copies name, size and style into it.
    const QFont& HeaderFont() const { return FHeaderFont; }
    void setHeaderFont(const QFont& value);
    const QFont& RemarkFont() const { return FRemarkFont; }
    void setRemarkFont(const QFont& value);

    const QString& Header() const { return FHeader; }
    void setHeader(const QString& value);
    const QString& Remark() const { return FRemark; }
    void setRemark(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Draws this panel's own parts over the standard frame painting.
    virtual void WMPaint(QPainter& painter);

    // Shared drawing rules of both panels.
    void DrawSeparator(QPainter& painter, int left, int top, int right, int bottom) const;
    static void DrawText(
        QPainter& painter, const QFont& font, const QColor& color, QPoint at, const QString& text);
    static void DrawGlyph(QPainter& painter, const QPixmap& glyph, const QRect& square);
    // A text font: the family and size given, bold, italic and underline of styleFrom.
    static QFont PaintFont(const QString& family, qreal pointSize, const QFont& styleFrom);
    // The same with the family and size of sizeFrom, in points or, if it has none, in pixels.
    static QFont PaintFont(const QFont& sizeFrom, const QFont& styleFrom);

private:
    void followParent();

    QPixmap FBitmap;
    int FButtonPanelHeight = 60;
    QFont FHeaderFont;
    QFont FRemarkFont;
    QString FHeader;
    QString FRemark;
};

// The task dialog's surface: the header panel plus the body text and a footer band with a
// 16 x 16 glyph and a footer line.
class TTaskPanelEx : public TPanelEx {
    Q_OBJECT
    Q_PROPERTY(QPixmap FooterGlyph READ FooterGlyph WRITE setFooterGlyph)
    Q_PROPERTY(QString Footer READ Footer WRITE setFooter)
    Q_PROPERTY(QString Content READ Content WRITE setContent)
    Q_PROPERTY(QString Verify READ Verify WRITE setVerify)

public:
    explicit TTaskPanelEx(QWidget* owner = nullptr);
    ~TTaskPanelEx() override;

    const QPixmap& FooterGlyph() const { return FFooterBitmap; }
    void setFooterGlyph(const QPixmap& value) { SetFooterBitmap(value); }
    void SetFooterBitmap(const QPixmap& value);

    const QString& Footer() const { return FFooter; }
    void setFooter(const QString& value);
    const QString& Content() const { return FContent; }
    void setContent(const QString& value);
    // Held for the dialog; not painted.
    const QString& Verify() const { return FVerify; }
    void setVerify(const QString& value) { FVerify = value; }

protected:
    void WMPaint(QPainter& painter) override;

private:
    QPixmap FFooterBitmap;
    QString FFooter;
    QString FContent;
    QString FVerify;
};

// A message box in the manner of a task dialog, configured through properties. Execute builds
// a new modal window each time and returns the index of the pressed push button; the option
// states are copied back into RadioValue, CheckValue and VerifyChecked on a button press only.
class TSVTaskDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(int AddExtraHeight READ AddExtraHeight WRITE setAddExtraHeight)
    Q_PROPERTY(QString Radios READ Radios WRITE setRadios)
    Q_PROPERTY(QString Footer READ Footer WRITE setFooter)
    Q_PROPERTY(QString Content READ Content WRITE setContent)
    Q_PROPERTY(QString Inst READ Inst WRITE setInst)
    Q_PROPERTY(QString Buttons READ Buttons WRITE setButtons)
    Q_PROPERTY(QString Verify READ Verify WRITE setVerify)
    Q_PROPERTY(QString Remark READ Remark WRITE setRemark)
    Q_PROPERTY(QString CheckBoxes READ CheckBoxes WRITE setCheckBoxes)
    Q_PROPERTY(QString FooterLink READ FooterLink WRITE setFooterLink)
    Q_PROPERTY(bool VerifyChecked READ VerifyChecked WRITE setVerifyChecked)
    Q_PROPERTY(int Tag READ Tag WRITE setTag)
    Q_PROPERTY(int RadioValue READ RadioValue WRITE setRadioValue)
    Q_PROPERTY(int CheckValue READ CheckValue WRITE setCheckValue)
    Q_PROPERTY(int ButtonWidth READ ButtonWidth WRITE setButtonWidth)
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE setGlyph)
    Q_PROPERTY(QPixmap FooterGlyph READ FooterGlyph WRITE setFooterGlyph)

public:
    // Gap between two push buttons.
    static constexpr int btnSpace = 10;

    explicit TSVTaskDialog(QObject* owner = nullptr);
    ~TSVTaskDialog() override;

    // Shows the dialog modally; returns Tag once the window has closed.
    int Execute();

    int AddExtraHeight() const { return FAddExtraHeight; }
    void setAddExtraHeight(int value) { FAddExtraHeight = value; }
    // The dialog window while Execute runs, null otherwise.
    QDialog* TaskDialogForm() const { return FTaskDialogForm; }
    const QString& Radios() const { return FRadios; }
    void setRadios(const QString& value) { FRadios = value; }
    const QString& Footer() const { return FFooter; }
    void setFooter(const QString& value) { FFooter = value; }
    const QString& Content() const { return FContent; }
    void setContent(const QString& value) { FContent = value; }
    const QString& Inst() const { return FInst; }
    void setInst(const QString& value) { FInst = value; }
    const QString& Buttons() const { return FButtons; }
    void setButtons(const QString& value) { FButtons = value; }
    const QString& Verify() const { return FVerify; }
    void setVerify(const QString& value) { FVerify = value; }
    const QString& Remark() const { return FRemark; }
    void setRemark(const QString& value) { FRemark = value; }
    const QString& CheckBoxes() const { return FCheckBoxes; }
    void setCheckBoxes(const QString& value) { FCheckBoxes = value; }
    // Carried with the component; the dialog neither shows nor uses it.
    const QString& FooterLink() const { return FFooterLink; }
    void setFooterLink(const QString& value) { FFooterLink = value; }
    bool VerifyChecked() const { return FVerifyChecked; }
    void setVerifyChecked(bool value) { FVerifyChecked = value; }
    int Tag() const { return FTag; }
    void setTag(int value) { FTag = value; }
    int RadioValue() const { return FRadioValue; }
    void setRadioValue(int value) { FRadioValue = value; }
    // A set of bits: check box i is 2 to the power i; -1 is every bit.
    int CheckValue() const { return FCheckValue; }
    void setCheckValue(int value) { FCheckValue = value; }
    int ButtonWidth() const { return FButtonWidth; }
    void setButtonWidth(int value) { FButtonWidth = value; }
    const QPixmap& Glyph() const { return FBitmap; }
    void setGlyph(const QPixmap& value) { SetBitmap(value); }
    void SetBitmap(const QPixmap& value);
    const QPixmap& FooterGlyph() const { return FFooterBitmap; }
    void setFooterGlyph(const QPixmap& value) { SetFooterBitmap(value); }
    void SetFooterBitmap(const QPixmap& value);

    // Click handler of every push button: records the index and the options, closes the window.
    void OnButtonClick(QObject* sender);
    // Copies the option states from the window's controls into the result properties.
    void ReadValues();
    // On-show handler of the window: places the push buttons and the verification box.
    void OnFormShow(QObject* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    int FindWidth();
    void CreateMainPanel();
    void CreateRadios();
    void CreateCheck();
    void CreateVerify();
    void CreateButtons();

private:
    int FAddExtraHeight = 0;
    QPointer<QDialog> FTaskDialogForm;
    QString FRadios;
    QString FFooter;
    QString FContent;
    QString FInst;
    QString FButtons;
    QString FVerify;
    QString FRemark;
    QString FCheckBoxes;
    QString FFooterLink;
    bool FVerifyChecked = false;
    int FTag = 0;
    int FRadioValue = -1;
    int FCheckValue = -1;
    int FButtonWidth = 75;
    QPixmap FBitmap;
    QPixmap FFooterBitmap;

    // Running vertical position shared by the steps of Execute.
    int FY = 0;
    TTaskPanelEx* m_panel = nullptr;
};
