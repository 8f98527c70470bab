// Widget tests of the task dialog and its painted panels, on the offscreen platform.
#include "dialogs/svComp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>
#include <functional>

namespace {

// What one showing of the dialog did.
struct Showing {
    // What Execute returned: the index of the pressed button, or the Tag held before the showing
    // when the window closed without a press.
    int result = 0;
    bool reached = false; // the action ran on the modal window
    bool leftOpen = false; // the action did not close the window: the harness had to
};

// Runs Execute; once the modal window is up, `act` drives it (it must close it: a click on a
// push button, Escape, ...). A window left open is closed by the harness and reported; a safety
// timer covers a window that never became the active modal one, so no test can hang.
Showing runDialog(TSVTaskDialog& dialog, const std::function<void(QDialog*)>& act)
{
    Showing showing;
    QTimer kick;
    kick.setSingleShot(true);
    // The lambdas capture locals by reference. That holds because both timers live in this
    // function and are destroyed, and so stopped, when it returns.
    QObject::connect(&kick, &QTimer::timeout, [&] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!form)
            return;
        showing.reached = true;
        // A QVERIFY or QCOMPARE that fails inside act returns from the lambda alone, so the test
        // goes on after runDialog. The form is read once more after act, which relies on a closed
        // window staying alive until Execute's loop has ended.
        act(form);
        // A failed check returns from the action early: close at once rather than wait.
        if (form->isVisible()) {
            showing.leftOpen = true;
            form->close();
        }
    });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            showing.leftOpen = true;
            modal->close();
        }
    });
    // Neither timer can fire before Execute runs an event loop, so starting them ahead of the
    // blocking call is what lets act reach the window.
    kick.start(0);
    safety.start(10000);
    showing.result = dialog.Execute();
    return showing;
}

// The push buttons of the window, left to right.
QList<QPushButton*> pushButtons(QDialog* form)
{
    // findChildren gives the order of the object tree, which need not be the order on screen,
    // hence the sort by x.
    QList<QPushButton*> buttons = form->findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(),
        [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    return buttons;
}

// The tag property holds the caption's line index, which is also what Execute returns for that
// button. A button without the property would read as 0 and match tag 0; nullptr means that no
// button has the tag.
QPushButton* buttonWithTag(QDialog* form, int tag)
{
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        if (button->property("tag").toInt() == tag)
            return button;
    }
    return nullptr;
}

// A real click on a radio button or check box lands on its indicator.
void clickIndicator(QAbstractButton* button)
{
    QStyleOptionButton option;
    // The indicator's place depends on the style and on the button's current state and size, so it
    // is asked from the style and not assumed at the left edge.
    option.initFrom(button);
    const auto element = qobject_cast<QRadioButton*>(button) ? QStyle::SE_RadioButtonIndicator
                                                             : QStyle::SE_CheckBoxIndicator;
    const QPoint at = button->style()->subElementRect(element, &option, button).center();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}

// Gives one character for each control, by index: '1' checked, '0' unchecked, '?' when no control
// has that name. With the second of three radios selected the result is "010". Searching for
// QAbstractButton lets the same helper serve radio buttons and check boxes.
QString checkedPattern(QDialog* form, const QString& prefix, int count)
{
    QString pattern;
    for (int i = 0; i < count; ++i) {
        auto* box = form->findChild<QAbstractButton*>(prefix + QString::number(i));
        pattern += !box ? QLatin1Char('?') : box->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    }
    return pattern;
}

// Expected widths and heights are computed from these metrics instead of fixed pixel counts, so
// they follow the font and resolution the tests run with.
QFontMetrics tahoma(int pointSize, bool bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(pointSize);
    font.setBold(bold);
    return QFontMetrics(font);
}

// RGB32 pixels read back with full alpha, just as QColor::rgb() gives them, so a pixel can be
// compared directly with the palette's background.
QImage render(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels that differ from the panel's background.
bool inked(const QImage& image, int x, int y, QRgb background)
{
    return image.pixel(x, y) != background;
}

bool rowInked(const QImage& image, int y, int from, int to, QRgb background)
{
    // The columns are half open, from up to but without to, and nothing is clamped: the caller has
    // to keep the row and the columns inside the image.
    for (int x = from; x < to; ++x) {
        if (inked(image, x, y, background))
            return true;
    }
    return false;
}

// Leftmost inked column within the rows [top, bottom) and columns [from, to); -1 when none.
int leftmostInk(const QImage& image, int top, int bottom, int from, int to, QRgb background)
{
    for (int x = from; x < to; ++x) {
        // The rows are clamped to the image but the columns are not, so a band may reach past the
        // top or bottom edge while to must not exceed the width.
        for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
            if (inked(image, x, y, background))
                return x;
        }
    }
    return -1;
}

QPixmap solid(int w, int h, QColor color)
{
    QPixmap pixmap(w, h);
    pixmap.fill(color);
    return pixmap;
}

// The inputs that decide the window's size. Assigning {} resets a row to one "Kapat" button 75
// wide with everything else empty, so each row can name just what it changes.
struct Sizing {
    QString content, inst, remark, verify, buttons = QStringLiteral("Kapat"), radios, checks,
                                           footer;
    bool footerGlyph = false;
    int addExtra = 0;
    int buttonWidth = 75;
};

} // namespace

// Needed for Sizing to travel through QTest::addColumn and QFETCH, which store it in a QVariant.
// The macro specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Sizing)

class TestSvComp : public QObject {
    Q_OBJECT

public:
    // QTEST_MAIN calls a static initMain before it constructs the application, which is the last
    // moment at which the platform can still be chosen.
    static void initMain()
    {
        // Runs without a display too.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }

private slots:
    // Qt Test runs this slot once before the tests, and cleanup after each test function, or after
    // each of its data rows.
    void initTestCase();
    void cleanup();

    // A slot whose name ends in _data fills the table for the slot of the same name, which then
    // runs once per row; renaming one of the pair alone breaks the link.
    void standInFonts_data();
    void standInFonts();
    void splitLines_data();
    void splitLines();
    void defaults();

    void buttons_data();
    void buttons();
    void enterPressesFocusedButton();
    void radios_data();
    void radios();
    void checks_data();
    void checks();
    void verify_data();
    void verify();
    void width_data();
    void width();
    void height_data();
    void height();
    void widestControlWidensWindow();
    void centred_data();
    void centred();
    void shownAgain_data();
    void shownAgain();
    void closeWithoutPress();
    void escapePressesNothing();
    void minimizedComesBackWithOwner_data();
    void minimizedComesBackWithOwner();
    void dottedCapitalI_data();
    void dottedCapitalI();
    void mendDottedCapitalILeavesOtherBytes_data();
    void mendDottedCapitalILeavesOtherBytes();
    void windowAndDisposal();
    void ownerNotAWidget();

    void headerGlyph_data();
    void headerGlyph();
    void headerLineBreak();
    void fontStyles_data();
    void fontStyles();
    void fontInPixels_data();
    void fontInPixels();
    void bodyFont_data();
    void bodyFont();
    void footer_data();
    void footer();
    void buttonBandFollowsHeight();
};

void TestSvComp::initTestCase()
{
    // The style is fixed so that control sizes, indicator positions and rendered pixels do not
    // depend on the desktop the tests run on.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Nivra Yazarkasa"));
    // This has to happen before the data slots run, since several of them measure text in Tahoma
    // to compute their expected sizes.
    RegisterStandInFonts();
}

void TestSvComp::cleanup()
{
    // No window of a showing may outlive its Execute.
    for (QWidget* widget : QApplication::allWidgets())
        QVERIFY2(!qobject_cast<TTaskPanelEx*>(widget), "a task panel survived its showing");
}

void TestSvComp::standInFonts_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("Tahoma") << "Tahoma" << false << "Tahoma";
    QTest::newRow("Tahoma bold") << "Tahoma" << true << "Tahoma";
    // Arial is answered by another family, while Tahoma has to resolve under its own name in both
    // weights.
    QTest::newRow("Arial") << "Arial" << false << "Liberation Sans";
}

void TestSvComp::standInFonts()
{
    QFETCH(QString, family);
    QFETCH(bool, bold);
    QFETCH(QString, resolved);
    QFont font(family);
    font.setPointSize(9);
    font.setBold(bold);
    // QFontInfo describes the font actually used, not the one asked for, so a family that was not
    // registered shows up here as a different name.
    const QFontInfo info(font);
    QCOMPARE(info.family(), resolved);
    QCOMPARE(info.bold(), bold);
}

void TestSvComp::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // An empty text gives no lines at all, whereas a text holding just a break, further down,
    // gives one empty line.
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("one") << "Kapat" << QStringList { "Kapat" };
    QTest::newRow("CR LF") << "a\r\nb" << QStringList { "a", "b" };
    QTest::newRow("lone CR") << "a\rb" << QStringList { "a", "b" };
    QTest::newRow("lone LF") << "a\nb" << QStringList { "a", "b" };
    QTest::newRow("final break adds none") << "a\r\n" << QStringList { "a" };
    QTest::newRow("final LF adds none") << "a\nb\n" << QStringList { "a", "b" };
    QTest::newRow("empty line between") << "a\n\nb" << QStringList { "a", "", "b" };
    QTest::newRow("only a break") << "\r\n" << QStringList { "" };
    // CR LF counts as one break in that order alone; LF followed by CR is two, with an empty line
    // between them.
    QTest::newRow("LF then CR is two breaks") << "a\n\rb" << QStringList { "a", "", "b" };
    // The length is passed explicitly because the literal holds a NUL: all seven characters reach
    // SplitLines, which itself has to stop at the fourth.
    QTest::newRow("NUL ends") << QString::fromUtf16(u"a\nb\0c\nd", 7) << QStringList { "a", "b" };
    QTest::newRow("NUL first") << QString::fromUtf16(u"\0a", 2) << QStringList();
    QTest::newRow("Turkish") << "Evet\r\nHayır\r\nİptal"
                             << QStringList { "Evet", "Hayır", "İptal" };
}

void TestSvComp::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(SplitLines(text), lines);
}

void TestSvComp::defaults()
{
    TSVTaskDialog dialog;
    QCOMPARE(dialog.AddExtraHeight(), 0);
    QVERIFY(!dialog.TaskDialogForm());
    QCOMPARE(dialog.Tag(), 0);
    // -1 means that no radio button is selected. For CheckValue the same number has every bit set,
    // so it ticks all boxes when the dialog is shown.
    QCOMPARE(dialog.RadioValue(), -1);
    QCOMPARE(dialog.CheckValue(), -1);
    QCOMPARE(dialog.ButtonWidth(), 75);
    QCOMPARE(dialog.VerifyChecked(), false);
    for (const QString& text :
        { dialog.Radios(), dialog.Footer(), dialog.Content(), dialog.Inst(), dialog.Buttons(),
            dialog.Verify(), dialog.Remark(), dialog.CheckBoxes(), dialog.FooterLink() })
        QVERIFY(text.isEmpty());
    QVERIFY(dialog.Glyph().isNull());
    QVERIFY(dialog.FooterGlyph().isNull());
    // Writing a null picture empties a glyph that held one.
    dialog.setGlyph(solid(4, 4, Qt::red));
    QCOMPARE(dialog.Glyph().width(), 4);
    dialog.setGlyph(QPixmap());
    QVERIFY(dialog.Glyph().isNull());

    TTaskPanelEx panel;
    QCOMPARE(panel.ButtonPanelHeight(), 60);
    QCOMPARE(panel.Header(), QStringLiteral("Panel Ex"));
    QVERIFY(panel.Remark().isEmpty());
    QCOMPARE(panel.HeaderFont().family(), QStringLiteral("Tahoma"));
    QCOMPARE(panel.HeaderFont().pointSize(), 12);
    QVERIFY(panel.HeaderFont().bold());
    QCOMPARE(panel.RemarkFont().family(), QStringLiteral("Arial"));
    QCOMPARE(panel.RemarkFont().pointSize(), 8);
    QVERIFY(!panel.RemarkFont().bold() && !panel.RemarkFont().italic());
    QVERIFY(panel.Footer().isEmpty() && panel.Content().isEmpty() && panel.Verify().isEmpty());
    QVERIFY(panel.Glyph().isNull() && panel.FooterGlyph().isNull());

    // A panel fills its parent's client area and follows it.
    QWidget parent;
    parent.resize(300, 200);
    auto* child = new TPanelEx(&parent);
    QCOMPARE(child->geometry(), QRect(0, 0, 300, 200));
    // A hidden widget gets its resize event only when it is shown, so the parent is made visible
    // before the second resize is checked.
    parent.show();
    parent.resize(420, 260);
    QCOMPARE(child->geometry(), QRect(0, 0, 420, 260));
}

void TestSvComp::buttons_data()
{
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<int>("buttonWidth");
    QTest::addColumn<int>("press");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("three, first pressed")
        << "Evet\r\nHayır\r\nİptal" << 75 << 0 << QStringList { "Evet", "Hayır", "İptal" };
    QTest::newRow("three, third pressed")
        << "Evet\r\nHayır\r\nİptal" << 75 << 2 << QStringList { "Evet", "Hayır", "İptal" };
    QTest::newRow("trailing break adds none") << "Kapat\r\n" << 75 << 0 << QStringList { "Kapat" };
    // The longer of the two widths counts: a caption wider than ButtonWidth widens its own button,
    // while "Kapat" beside it stays at 75.
    QTest::newRow("caption wider than ButtonWidth")
        << "Yazarkasa bilgilerini yeniden gönder\nKapat" << 75 << 1
        << QStringList { "Yazarkasa bilgilerini yeniden gönder", "Kapat" };
    QTest::newRow("narrow ButtonWidth")
        << "Tamam\rVazgeç" << 20 << 0 << QStringList { "Tamam", "Vazgeç" };
    // An empty line still takes an index, so "B" has tag 2 and pressing the blank button returns
    // 1.
    QTest::newRow("empty line is a button") << "A\n\nB" << 75 << 1 << QStringList { "A", "", "B" };
}

void TestSvComp::buttons()
{
    QFETCH(QString, buttons);
    QFETCH(int, buttonWidth);
    QFETCH(int, press);
    QFETCH(QStringList, captions);

    TSVTaskDialog dialog;
    dialog.setButtons(buttons);
    dialog.setButtonWidth(buttonWidth);
    // No button has the index -5, so the Tag compared after the showing can only come from the
    // press.
    dialog.setTag(-5);
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        QCOMPARE(dialog.TaskDialogForm(), form);
        const QList<QPushButton*> found = pushButtons(form);
        QCOMPARE(found.size(), captions.size());
        const QFontMetrics metrics = tahoma(9);
        auto* panel = form->findChild<TTaskPanelEx*>(QStringLiteral("TASKPANELEX"));
        QVERIFY(panel);
        // The buttons sit 7 below the top of the button band. In a 200 high window with a band of
        // 40 that is 200 - 40 + 7 = 167.
        const int top = panel->height() - panel->ButtonPanelHeight() + 7;
        for (int i = 0; i < found.size(); ++i) {
            QPushButton* button = found.at(i);
            QCOMPARE(button->text(), captions.at(i));
            QCOMPARE(button->property("tag").toInt(), i);
            QVERIFY(button->objectName().isEmpty());
            QCOMPARE(button->parentWidget(), panel);
            // The caption's advance counts without any padding here, although the window's width
            // is computed with extra room for wide captions.
            QCOMPARE(
                button->width(), std::max(metrics.horizontalAdvance(captions.at(i)), buttonWidth));
            QCOMPARE(button->height(), 25);
            QCOMPARE(button->y(), top);
            QVERIFY(!button->isDefault());
            // Buttons are laid out towards the right edge with gaps of 10. Three buttons 75 wide
            // in a 350 wide window end at 330 and so start at 255, 170 and 85.
            if (i > 0)
                QCOMPARE(button->x(), found.at(i - 1)->x() + found.at(i - 1)->width() + 10);
        }
        QCOMPARE(found.last()->x() + found.last()->width(), form->width() - 20);
        // The last button takes the focus when the window opens, so Enter presses it unless the
        // user moves on.
        QCOMPARE(form->focusWidget(), found.last());
        QTest::mouseClick(found.at(press), Qt::LeftButton);
    });
    QVERIFY(showing.reached);
    QVERIFY(!showing.leftOpen);
    QCOMPARE(showing.result, press);
    QCOMPARE(dialog.Tag(), press);
    QVERIFY(!dialog.TaskDialogForm());
}

void TestSvComp::enterPressesFocusedButton()
{
    TSVTaskDialog dialog;
    dialog.setButtons(QStringLiteral("Evet\nHayır\nİptal"));
    dialog.setRadios(QStringLiteral("Bir\nİki"));
    bool openAfterRadio = false;
    // Two Enter presses are sent to one showing: the first must leave the window open, which is
    // noted in openAfterRadio, and the second, on the focused last button, must close it with that
    // button's index, 2.
    Showing showing = runDialog(dialog, [&](QDialog* form) {
        QPushButton* last = pushButtons(form).last();
        // On a radio button Enter presses nothing: no button is the window's default.
        auto* radio = form->findChild<QRadioButton*>(QStringLiteral("SVRB_0"));
        radio->setFocus();
        QTest::keyClick(radio, Qt::Key_Return);
        openAfterRadio = form->isVisible();
        last->setFocus();
        QTest::keyClick(last, Qt::Key_Return);
    });
    QVERIFY(!showing.leftOpen);
    QVERIFY(openAfterRadio);
    QCOMPARE(showing.result, 2);
}

void TestSvComp::radios_data()
{
    QTest::addColumn<QString>("radios");
    QTest::addColumn<int>("radioValue");
    // The radio to click before the press, or -1 to leave the selection alone. initially is the
    // pattern expected on opening, and result is the RadioValue after the press.
    QTest::addColumn<int>("click");
    QTest::addColumn<QString>("initially");
    QTest::addColumn<int>("result");
    QTest::newRow("second starts selected, untouched") << "A\nB\nC" << 1 << -1 << "010" << 1;
    QTest::newRow("default: none selected") << "A\nB\nC" << -1 << -1 << "000" << -1;
    // An index with no matching line selects nothing, and the press then writes -1 over the 7 that
    // was held.
    QTest::newRow("no such index: none selected") << "A\nB\nC" << 7 << -1 << "000" << -1;
    QTest::newRow("select the third") << "A\nB\nC" << 1 << 2 << "010" << 2;
    QTest::newRow("select from none") << "A\nB\nC" << -1 << 0 << "000" << 0;
    // Without radio lines a press still overwrites the value, here 2 becomes -1.
    QTest::newRow("no radio lines") << "" << 2 << -1 << "" << -1;
}

void TestSvComp::radios()
{
    QFETCH(QString, radios);
    QFETCH(int, radioValue);
    QFETCH(int, click);
    QFETCH(QString, initially);
    QFETCH(int, result);

    TSVTaskDialog dialog;
    dialog.setButtons(QStringLiteral("Tamam"));
    dialog.setContent(QStringLiteral("Bir satır\nİkinci satır"));
    dialog.setRadios(radios);
    dialog.setRadioValue(radioValue);
    dialog.setButtonWidth(90);
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        QCOMPARE(checkedPattern(form, QStringLiteral("SVRB_"), int(initially.size())), initially);
        // The column of controls starts at 90 plus one line height + 2 for each body line; the
        // content above has two lines, hence the factor 2.
        const int firstTop = 90 + 2 * (tahoma(9).height() + 2);
        for (int i = 0; i < initially.size(); ++i) {
            auto* radio = form->findChild<QRadioButton*>(QStringLiteral("SVRB_%1").arg(i));
            // Radio buttons are 20 high at a step of 25, and as wide as ButtonWidth, which is set
            // to 90 here so that it differs from the default 75.
            QCOMPARE(radio->geometry(), QRect(90, firstTop + 25 * i, 90, 20));
            QCOMPARE(radio->text(), SplitLines(radios).at(i));
        }
        if (click >= 0)
            clickIndicator(form->findChild<QRadioButton*>(QStringLiteral("SVRB_%1").arg(click)));
        QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
    });
    QVERIFY(!showing.leftOpen);
    QCOMPARE(dialog.RadioValue(), result);
}

void TestSvComp::checks_data()
{
    QTest::addColumn<QString>("checks");
    QTest::addColumn<int>("checkValue");
    // The indexes of the boxes clicked before the press; a click turns a ticked box off as well as
    // an unticked one on.
    QTest::addColumn<QList<int>>("toggle");
    QTest::addColumn<QString>("initially");
    QTest::addColumn<int>("result");
    const QString three = QStringLiteral("A\nB\nC");
    // Bit i stands for box i: 5 is binary 101, which ticks the first and third of three boxes and
    // comes back as 1 + 4 = 5.
    QTest::newRow("5: first and third") << three << 5 << QList<int> {} << "101" << 5;
    QTest::newRow("-1: every box") << three << -1 << QList<int> {} << "111" << 7;
    // No ticked box is reported as -1 and not 0. Since -1 ticks every box on opening, the value
    // written by such a press does not reproduce the same state at the next showing.
    QTest::newRow("none ticked gives -1") << three << 0 << QList<int> {} << "000" << -1;
    QTest::newRow("all unticked gives -1") << three << -1 << QList<int> { 0, 1, 2 } << "111" << -1;
    QTest::newRow("first two ticked gives 3") << three << 0 << QList<int> { 0, 1 } << "000" << 3;
    // 0x7f0 has bits 4 to 10 set and none of the lowest three, so all boxes start empty. Ticking
    // the third gives 4: the higher bits are dropped, not carried over.
    QTest::newRow("bits past the lines ignored")
        << three << 0x7f0 << QList<int> { 2 } << "000" << 4;
    QTest::newRow("no check lines") << "" << 6 << QList<int> {} << "" << -1;
}

void TestSvComp::checks()
{
    QFETCH(QString, checks);
    QFETCH(int, checkValue);
    QFETCH(QList<int>, toggle);
    QFETCH(QString, initially);
    QFETCH(int, result);

    TSVTaskDialog dialog;
    dialog.setButtons(QStringLiteral("Tamam"));
    dialog.setRadios(QStringLiteral("R"));
    dialog.setCheckBoxes(checks);
    dialog.setCheckValue(checkValue);
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        QCOMPARE(checkedPattern(form, QStringLiteral("SVCB_"), int(initially.size())), initially);
        // Check boxes follow the radio buttons in the same column.
        for (int i = 0; i < initially.size(); ++i) {
            auto* box = form->findChild<QCheckBox*>(QStringLiteral("SVCB_%1").arg(i));
            // One radio button stands above the boxes, so box i takes place i + 1 in the column.
            // There is no body text, so the column starts at 90 itself.
            QCOMPARE(box->geometry(), QRect(90, 90 + 25 * (i + 1), 75, 20));
        }
        for (int i : toggle)
            clickIndicator(form->findChild<QCheckBox*>(QStringLiteral("SVCB_%1").arg(i)));
        QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
    });
    QVERIFY(!showing.leftOpen);
    QCOMPARE(dialog.CheckValue(), result);
}

void TestSvComp::verify_data()
{
    QTest::addColumn<QString>("verify");
    QTest::addColumn<bool>("verifyChecked");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<int>("buttonWidth");
    QTest::addColumn<bool>("beside"); // level with the buttons, else below them
    QTest::addColumn<bool>("result");
    const QString caption = QStringLiteral("Bir daha gösterme");
    // The held true is not shown as a tick, so without a click the press writes false over it.
    QTest::newRow("starts unticked whatever was held")
        << caption << true << false << 75 << true << false;
    QTest::newRow("ticked at the press") << caption << false << true << 75 << true << true;
    // Two buttons 150 wide in a 350 wide window start at 350 - 20 - 150 - 10 - 150 = 20. That
    // leaves no room for a box at x 10, so it moves below the buttons.
    QTest::newRow("wide buttons: below them") << caption << false << true << 150 << false << true;
    QTest::newRow("no box: false") << "" << true << false << 75 << true << false;
}

void TestSvComp::verify()
{
    QFETCH(QString, verify);
    QFETCH(bool, verifyChecked);
    QFETCH(bool, tick);
    QFETCH(int, buttonWidth);
    QFETCH(bool, beside);
    QFETCH(bool, result);

    TSVTaskDialog dialog;
    dialog.setButtons(QStringLiteral("Evet\nHayır"));
    dialog.setButtonWidth(buttonWidth);
    dialog.setFooter(QStringLiteral("Daha Fazla Bilgi"));
    dialog.setVerify(verify);
    dialog.setVerifyChecked(verifyChecked);
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        auto* box = form->findChild<QCheckBox*>(QStringLiteral("VERIFYCHECK"));
        // The box exists exactly when there is a caption; without one, the press still sets
        // VerifyChecked to false.
        QCOMPARE(box != nullptr, !verify.isEmpty());
        if (box) {
            QVERIFY(!box->isChecked());
            QCOMPARE(box->text(), verify);
            QCOMPARE(box->x(), 10);
            QCOMPARE(box->height(), 20);
            QCOMPARE(box->width(), box->sizeHint().width());
            // In the button band, clear of the buttons and above the footer's separator.
            const QPushButton* first = pushButtons(form).first();
            const QRect buttonRow(0, first->y(), form->width(), first->height());
            if (beside) {
                // A 20 high box beside a 25 high button, set 2 lower, looks centred on the row.
                QCOMPARE(box->y(), first->y() + 2);
                QVERIFY(box->x() + box->width() <= first->x());
            } else {
                QVERIFY(!box->geometry().intersects(buttonRow));
                QVERIFY(box->y() > first->y());
            }
            // The footer's separator is painted 20 above the bottom edge, so the box has to end
            // before that row.
            QVERIFY(box->geometry().bottom() < form->height() - 20);
            // The box comes first in the focus chain; the last button still has the focus.
            QCOMPARE(form->focusWidget(), buttonWithTag(form, 1));
            if (tick)
                clickIndicator(box);
        }
        QTest::mouseClick(buttonWithTag(form, 1), Qt::LeftButton);
    });
    QVERIFY(!showing.leftOpen);
    QCOMPARE(dialog.VerifyChecked(), result);
    QCOMPARE(showing.result, 1);
}

void TestSvComp::width_data()
{
    QTest::addColumn<Sizing>("sizing");
    QTest::addColumn<int>("expected");
    // Two fonts are measured: body, remark, verify and button captions in regular 9 pt, the header
    // in bold 12 pt.
    const QFontMetrics regular = tahoma(9);
    const QFontMetrics bold = tahoma(12, true);
    const QString longLine
        = QStringLiteral("Yazarkasa ile bağlantı kurulamadı, ayarları kontrol edin");
    Sizing s;
    // The window is as wide as its most demanding part, with 350 as the floor. The rows below make
    // one part at a time the widest one.
    QTest::newRow("never below 350") << s << 350;
    s = {};
    // A short first line shows that the widest line decides, not the first one or the text as a
    // whole.
    s.content = QStringLiteral("kısa\n") + longLine;
    QTest::newRow("widest body line + 150") << s << regular.horizontalAdvance(longLine) + 150;
    s = {};
    s.inst = longLine;
    QTest::newRow("header in bold 12 pt + 106") << s << bold.horizontalAdvance(longLine) + 106;
    s = {};
    // The remark and the verify caption have no margin added, unlike body and header, so the line
    // is doubled to lift them clearly over the 350 floor.
    s.remark = longLine + longLine;
    QTest::newRow("remark measured in 9 pt") << s << regular.horizontalAdvance(longLine + longLine);
    s = {};
    s.verify = longLine + longLine;
    QTest::newRow("verify caption") << s << regular.horizontalAdvance(longLine + longLine);
    s = {};
    s.buttons = QStringLiteral("1\n2\n3\n4\n5");
    // Five buttons at the default width ask for 10 + 5 * 75 = 385, just above the floor.
    QTest::newRow("buttons at ButtonWidth + 10") << s << 10 + 5 * 75;
    s = {};
    s.buttons = longLine + QStringLiteral("\nKapat");
    // A caption wider than ButtonWidth counts as its advance plus 20, while "Kapat" next to it
    // counts as 75.
    QTest::newRow("wide caption counted 20 wider")
        << s << 10 + regular.horizontalAdvance(longLine) + 20 + 75;
}

namespace {

// Every sizing input on the dialog; an empty text or zero is the property's default anyway.
void applySizing(TSVTaskDialog& dialog, const Sizing& sizing)
{
    dialog.setContent(sizing.content);
    dialog.setInst(sizing.inst);
    dialog.setRemark(sizing.remark);
    dialog.setVerify(sizing.verify);
    dialog.setButtons(sizing.buttons);
    dialog.setRadios(sizing.radios);
    dialog.setCheckBoxes(sizing.checks);
    dialog.setFooter(sizing.footer);
    // The glyph is set just on demand because its presence alone already changes the height of the
    // button band.
    if (sizing.footerGlyph)
        dialog.setFooterGlyph(solid(16, 16, Qt::blue));
    dialog.setAddExtraHeight(sizing.addExtra);
    dialog.setButtonWidth(sizing.buttonWidth);
}

} // namespace

void TestSvComp::width()
{
    QFETCH(Sizing, sizing);
    QFETCH(int, expected);
    TSVTaskDialog dialog;
    applySizing(dialog, sizing);
    // Stays -1 when the action did not run, so the comparison after the showing fails instead of
    // passing unnoticed. It is made outside the lambda, where a failure ends the test itself.
    int seen = -1;
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        seen = form->width();
        QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
    });
    QVERIFY(!showing.leftOpen);
    QCOMPARE(seen, expected);
}

void TestSvComp::height_data()
{
    QTest::addColumn<Sizing>("sizing");
    QTest::addColumn<int>("expectedHeight");
    // The height of the band with the buttons: 40 plain, 60 with a footer text or glyph, and 15
    // more for a verify box, so 55 or 75.
    QTest::addColumn<int>("band");
    const int line = tahoma(9).height() + 2;
    Sizing s;
    // The minimum is 200, or 225 with a verify box, and AddExtraHeight raises that minimum.
    QTest::newRow("minimum 200") << s << 200 << 40;
    s = {};
    s.addExtra = 120;
    QTest::newRow("minimum 200 + AddExtraHeight") << s << 320 << 40;
    s = {};
    s.verify = QStringLiteral("Onayla");
    QTest::newRow("verify: 225") << s << 225 << 55;
    s.addExtra = 50;
    QTest::newRow("verify: 225 + AddExtraHeight") << s << 275 << 55;
    s = {};
    s.footer = QStringLiteral("Daha Fazla Bilgi için www.nivra.com.tr");
    QTest::newRow("footer text: 60 band") << s << 200 << 60;
    s = {};
    s.footerGlyph = true;
    QTest::newRow("footer glyph: 60 band") << s << 200 << 60;
    s = {};
    s.content = QStringLiteral("1\n2\n3");
    s.radios = QStringLiteral("a\nb");
    s.checks = QStringLiteral("c\nd");
    s.footer = QStringLiteral("alt");
    // 90 above the body, the text lines, 25 for each of the four controls, the band and 30 spare.
    // Without a footer the 60 becomes 40; a verify box turns that into 65 and adds another 25.
    QTest::newRow("formula, footer") << s << 90 + 3 * line + 25 * 4 + 60 + 30 << 60;
    s.footer.clear();
    QTest::newRow("formula, no footer") << s << 90 + 3 * line + 25 * 4 + 40 + 30 << 40;
    s.verify = QStringLiteral("Onayla");
    QTest::newRow("formula, verify") << s << 90 + 3 * line + 25 * 4 + 65 + 30 + 25 << 55;
    s.footer = QStringLiteral("alt");
    s.addExtra = 400;
    // The window takes the larger of the formula and the minimum, so extra height is not added on
    // top of a tall body: here it is just 225 + 400 = 625.
    QTest::newRow("AddExtraHeight wins, verify, footer") << s << 625 << 75;
}

void TestSvComp::height()
{
    QFETCH(Sizing, sizing);
    QFETCH(int, expectedHeight);
    QFETCH(int, band);
    TSVTaskDialog dialog;
    applySizing(dialog, sizing);
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        QCOMPARE(form->height(), expectedHeight);
        auto* panel = form->findChild<TTaskPanelEx*>(QStringLiteral("TASKPANELEX"));
        QVERIFY(panel);
        QCOMPARE(panel->geometry(), form->rect());
        QCOMPARE(panel->ButtonPanelHeight(), band);
        // Measured from the bottom, so a taller window moves the buttons down with it. At the 225
        // minimum with a band of 55 they stand at 225 - 55 + 7 = 177.
        QCOMPARE(pushButtons(form).first()->y(), expectedHeight - band + 7);
        QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
    });
    QVERIFY(!showing.leftOpen);
}

void TestSvComp::widestControlWidensWindow()
{
    // A radio button as wide as ButtonWidth is wider than the window the buttons ask for.
    TSVTaskDialog dialog;
    dialog.setButtons(QStringLiteral("Tamam"));
    dialog.setRadios(QStringLiteral("Geniş seçenek"));
    // One button of 400 asks for 10 + 400 = 410. The radio button takes the same 400, and the
    // window has to be 20 wider than its widest control, which gives 420.
    dialog.setButtonWidth(400);
    int seen = -1;
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        seen = form->width();
        QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
    });
    QVERIFY(!showing.leftOpen);
    QCOMPARE(seen, 420);
}

void TestSvComp::centred_data()
{
    QTest::addColumn<Sizing>("sizing");
    QTest::addColumn<int>("expectedWidth");
    Sizing s;
    QTest::newRow("350 wide") << s << 350;
    s.buttons = QStringLiteral("1\n2\n3\n4\n5\n6");
    // Six buttons at the default width need 10 + 6 * 75 = 460.
    QTest::newRow("wide for its buttons") << s << 10 + 6 * 75;
    s = {};
    s.radios = QStringLiteral("Geniş seçenek");
    s.buttonWidth = 400;
    QTest::newRow("widened when shown") << s << 420;
    s.verify = QStringLiteral("Onayla");
    // Extra height is part of this row because centring has to use the final height as well as the
    // final width.
    s.addExtra = 77;
    QTest::newRow("widened, verify, taller") << s << 420;
}

void TestSvComp::centred()
{
    QFETCH(Sizing, sizing);
    QFETCH(int, expectedWidth);
    TSVTaskDialog dialog;
    applySizing(dialog, sizing);
    QRect seen;
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        seen = QRect(form->pos(), form->size());
        QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
    });
    QVERIFY(!showing.leftOpen);
    QCOMPARE(seen.width(), expectedWidth);
    // Centred with the size it is shown at, including a width the show handler gave it.
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    // Each half is rounded down by itself, so the expected value is written as two divisions. A
    // 350 wide window on an 800 wide screen at x 0 stands at 400 - 175 = 225.
    QCOMPARE(seen.x(), desktop.x() + desktop.width() / 2 - seen.width() / 2);
    QCOMPARE(seen.y(), desktop.y() + desktop.height() / 2 - seen.height() / 2);
}

void TestSvComp::shownAgain_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("verify");
    const QString verify = QStringLiteral("Onayla");
    QTest::newRow("minimized and restored, verify") << "minimize" << verify;
    QTest::newRow("minimized and restored") << "minimize" << QString();
    QTest::newRow("show event from the window system, verify") << "spontaneous" << verify;
}

void TestSvComp::shownAgain()
{
    QFETCH(QString, how);
    QFETCH(QString, verify);
    TSVTaskDialog dialog;
    dialog.setButtons(QStringLiteral("Evet\nHayır"));
    dialog.setFooter(QStringLiteral("Daha Fazla Bilgi"));
    dialog.setVerify(verify);
    // The footer gives a band of 60, and a verify box adds 15. A show handler that ran again would
    // add its part once more, which this fixed value would reveal.
    const int band = verify.isEmpty() ? 60 : 75;
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        auto* panel = form->findChild<TTaskPanelEx*>(QStringLiteral("TASKPANELEX"));
        QVERIFY(panel);
        // Taken before the second showing and compared after it, so the check holds wherever the
        // window stands.
        const QPoint at = form->pos();
        if (how == QLatin1String("minimize")) {
            form->showMinimized();
            // State changes are delivered as events, so each one is processed before the next is
            // asked for; otherwise both could pass without the window ever being shown again.
            QApplication::processEvents();
            form->showNormal();
            QApplication::processEvents();
        } else {
            QShowEvent show;
            QSpontaneKeyEvent::setSpontaneous(&show);
            QApplication::sendEvent(form, &show);
        }
        // The show handler ran once: the band and the buttons are where the first showing
        // put them, and a window the user may have moved is not placed again.
        QCOMPARE(panel->ButtonPanelHeight(), band);
        for (QPushButton* button : pushButtons(form))
            QCOMPARE(button->y(), form->height() - band + 7);
        QCOMPARE(form->pos(), at);
        QTest::mouseClick(buttonWithTag(form, 1), Qt::LeftButton);
    });
    QVERIFY(!showing.leftOpen);
    QCOMPARE(showing.result, 1);
}

// The window manager's close is the one way out without a press.
void TestSvComp::closeWithoutPress()
{
    TSVTaskDialog dialog;
    dialog.setButtons(QStringLiteral("Evet\nHayır"));
    dialog.setRadios(QStringLiteral("A\nB\nC"));
    dialog.setCheckBoxes(QStringLiteral("A\nB\nC"));
    dialog.setVerify(QStringLiteral("Onayla"));
    // 42 is the index of no button, so getting it back from Execute shows that nothing was
    // pressed. The other three values are chosen so that a copy from the screen would change them.
    dialog.setTag(42);
    dialog.setRadioValue(1);
    dialog.setCheckValue(5);
    dialog.setVerifyChecked(true);
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        // Options changed on screen are not copied back without a press.
        clickIndicator(form->findChild<QRadioButton*>(QStringLiteral("SVRB_2")));
        // Box 0 starts ticked because 5 is binary 101; this click unticks it, and a wrongly copied
        // state would read 4.
        clickIndicator(form->findChild<QCheckBox*>(QStringLiteral("SVCB_0")));
        // Makes sure the click really changed the selection; otherwise the unchanged values below
        // would prove nothing.
        QVERIFY(form->findChild<QRadioButton*>(QStringLiteral("SVRB_2"))->isChecked());
        form->close();
    });
    QVERIFY(showing.reached);
    QVERIFY(!showing.leftOpen);
    QCOMPARE(showing.result, 42);
    QCOMPARE(dialog.Tag(), 42);
    QCOMPARE(dialog.RadioValue(), 1);
    QCOMPARE(dialog.CheckValue(), 5);
    QCOMPARE(dialog.VerifyChecked(), true);
}

// No button is the cancel button: Escape presses nothing and closes nothing; the press that
// follows is what counts.
void TestSvComp::escapePressesNothing()
{
    TSVTaskDialog dialog;
    dialog.setButtons(QStringLiteral("Evet\nHayır"));
    dialog.setRadios(QStringLiteral("A\nB\nC"));
    dialog.setTag(42);
    dialog.setRadioValue(1);
    bool openAfterEscape = false;
    int tagAfterEscape = 0;
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        clickIndicator(form->findChild<QRadioButton*>(QStringLiteral("SVRB_2")));
        // Escape goes to the focused button first and then to the window itself, since either
        // could handle the key.
        QTest::keyClick(form->focusWidget(), Qt::Key_Escape);
        QTest::keyClick(form, Qt::Key_Escape);
        QApplication::processEvents();
        openAfterEscape = form->isVisible();
        // Read while the window is still open, because the press that follows overwrites the Tag
        // with 0.
        tagAfterEscape = dialog.Tag();
        QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
    });
    QVERIFY(showing.reached);
    QVERIFY(openAfterEscape);
    QCOMPARE(tagAfterEscape, 42);
    QVERIFY(!showing.leftOpen);
    QCOMPARE(showing.result, 0);
    // The radio button clicked before Escape still counts: its state stayed on screen and was
    // copied by the later press.
    QCOMPARE(dialog.RadioValue(), 2);
}

void TestSvComp::minimizedComesBackWithOwner_data()
{
    QTest::addColumn<bool>("ownerMinimizedToo");
    QTest::newRow("the dialog") << false;
    QTest::newRow("the dialog and its owner") << true;
}

// A minimized modal dialog would leave nothing to click: it and its owner come straight back.
void TestSvComp::minimizedComesBackWithOwner()
{
    QFETCH(bool, ownerMinimizedToo);
    QMainWindow owner;
    // The owner starts maximized so that the test can tell a true restore from one that falls back
    // to the normal size.
    owner.showMaximized();
    TSVTaskDialog dialog(&owner);
    dialog.setButtons(QStringLiteral("Kapat"));
    bool dialogBack = false;
    bool ownerBack = false;
    bool ownerMaximized = false;
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        // Or-ing the flag in keeps the maximized bit, as a window manager does, so there is a
        // state to come back to.
        if (ownerMinimizedToo)
            owner.setWindowState(owner.windowState() | Qt::WindowMinimized);
        form->setWindowState(form->windowState() | Qt::WindowMinimized);
        // The way back may need several passes of the event loop, so it is polled for about 20 * 5
        // = 100 ms and ends as soon as both windows are up.
        for (int i = 0; i < 20 && (form->isMinimized() || owner.isMinimized()); ++i)
            QTest::qWait(5);
        // The states are stored and checked after the showing, because they could no longer be
        // read from the form once the press has disposed of it.
        dialogBack = form->isVisible() && !form->isMinimized();
        ownerBack = owner.isVisible() && !owner.isMinimized();
        ownerMaximized = owner.isMaximized();
        QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
    });
    QVERIFY(showing.reached);
    QVERIFY(dialogBack);
    QVERIFY(ownerBack);
    QVERIFY(ownerMaximized);
    QVERIFY(!showing.leftOpen);
}

namespace {

// The columns holding ink, left to right, of text drawn in black on white.
QList<bool> inkColumns(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(font);
    // Leaves 4 pixels on the left and right and 2 above and below, so strokes that reach a little
    // outside the text's advance are not cut off.
    QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // drawText takes the baseline, not the top, hence the ascent added to the margin.
    painter.drawText(4, 2 + metrics.ascent(), text);
    painter.end();
    QList<bool> ink;
    for (int x = 0; x < image.width(); ++x) {
        bool any = false;
        // Gray levels of 160 and above count as blank, so the faint edges of smoothed glyphs do
        // not close a gap or widen a letter.
        for (int y = 0; y < image.height() && !any; ++y)
            any = qGray(image.pixel(x, y)) < 160;
        ink.append(any);
    }
    return ink;
}

// The widest run of blank columns between the first and the last inked one.
int widestGap(const QList<bool>& ink)
{
    // Without any ink both are -1 and the loop does not start, which gives a gap of 0. For ink,
    // blank, blank, ink the result is 2.
    const qsizetype first = ink.indexOf(true), last = ink.lastIndexOf(true);
    int widest = 0, run = 0;
    for (qsizetype x = first; x >= 0 && x <= last; ++x) {
        run = ink[x] ? 0 : run + 1;
        widest = std::max(widest, run);
    }
    return widest;
}

// Twice the centre of the inked columns.
int inkCentre2(const QList<bool>& ink)
{
    // Kept doubled to stay in whole numbers: ink from column 4 to column 9 gives 13, which stands
    // for 6.5. Callers have to double their tolerance too.
    return int(ink.indexOf(true) + ink.lastIndexOf(true));
}

} // namespace

void TestSvComp::dottedCapitalI_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    // The smaller sizes are those of the dialog's parts at 96 dpi, where 9 pt is 12 pixels, 12 pt
    // is 16 and 8 pt is about 11. Each size is rasterised differently, so each is checked on its
    // own.
    QTest::newRow("window, 13 px") << 13 << false;
    QTest::newRow("body, 9 pt") << 12 << false;
    QTest::newRow("buttons, 8 pt") << 11 << false;
    QTest::newRow("header, 12 pt bold") << 16 << true;
    QTest::newRow("large") << 40 << false;
}

// İ keeps the capital I's advance (the layout's widths stay) and is drawn as I with a dot, so a
// Turkish word has no gap after it.
void TestSvComp::dottedCapitalI()
{
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Tahoma"));
    const QFontMetricsF metrics(font);
    // The fractional metrics show differences that whole-pixel metrics would round away.
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("İ")), metrics.horizontalAdvance(u'I'));
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("NİVRA")),
        metrics.horizontalAdvance(QStringLiteral("NIVRA")));

    const QList<bool> dotted = inkColumns(font, QStringLiteral("İ"));
    const QList<bool> plain = inkColumns(font, QStringLiteral("I"));
    // The centres are doubled, so a difference of 2 allows the dotted letter to be one pixel off
    // the plain one.
    QVERIFY2(std::abs(inkCentre2(dotted) - inkCentre2(plain)) <= 2,
        qPrintable(QStringLiteral("ink centre %1 against %2")
                       .arg(inkCentre2(dotted) / 2.0)
                       .arg(inkCentre2(plain) / 2.0)));
    for (const QString& word : { QStringLiteral("NİVRA"), QStringLiteral("İSTANBUL") }) {
        QString undotted = word;
        undotted.replace(u'İ', u'I');
        // The undotted word is the yardstick: it has the same letters and advances, so a wider gap
        // in the original can only come from how İ is drawn.
        QVERIFY2(widestGap(inkColumns(font, word)) <= widestGap(inkColumns(font, undotted)),
            qPrintable(word));
    }
}

void TestSvComp::mendDottedCapitalILeavesOtherBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a font") << QByteArray("Selvane.Dat is no font at all");
    QByteArray header(12, '\0');
    // Byte 4 is the high half of the big-endian table count, so 0xFF followed by 0 gives 0xFF00.
    // Reading that many table entries would run far past the twelve bytes.
    header[4] = char(0xFF); // claims 65,280 tables in twelve bytes
    QTest::newRow("table count past the end") << header;
    QFile dejavu(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // This row and the next exist just where the font file is installed, so the number of rows
    // differs between machines.
    if (dejavu.open(QIODevice::ReadOnly))
        QTest::newRow("a face whose İ is right") << dejavu.readAll();
    QFile tahoma(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    // The first 4096 bytes carry a genuine font header whose tables may lie beyond the end, which
    // a header check alone would not notice.
    if (tahoma.open(QIODevice::ReadOnly))
        QTest::newRow("Wine's Tahoma cut short") << tahoma.read(4096);
}

void TestSvComp::mendDottedCapitalILeavesOtherBytes()
{
    QFETCH(QByteArray, bytes);
    // Input that cannot be mended, or needs no mending, has to come back byte for byte, because
    // the caller has no other sign of what happened.
    QCOMPARE(MendDottedCapitalI(bytes), bytes);
}

void TestSvComp::windowAndDisposal()
{
    QMainWindow mainWindow;
    auto* holder = new QWidget(&mainWindow);
    mainWindow.setCentralWidget(holder);
    mainWindow.show();
    // The dialog belongs to an inner widget, yet its form has to be parented to the window around
    // it, as checked below.
    TSVTaskDialog dialog(holder);
    dialog.setInst(QStringLiteral("Bilgi"));
    dialog.setRemark(QStringLiteral("Bilgiler Saklandı"));
    dialog.setContent(QStringLiteral("Yazarkasa Bilgileri Saklandı"));
    dialog.setFooter(QStringLiteral("Daha Fazla Bilgi için www.nivra.com.tr"));
    dialog.setFooterLink(QStringLiteral("https://www.nivra.com.tr"));
    dialog.setVerify(QStringLiteral("Onayla"));
    dialog.setRadios(QStringLiteral("A"));
    dialog.setCheckBoxes(QStringLiteral("B"));
    dialog.setButtons(QStringLiteral("Kapat"));
    dialog.setGlyph(solid(32, 32, Qt::red));

    // Two rounds show that the component can be executed again and builds a fresh window each
    // time.
    for (int showingNo = 0; showingNo < 2; ++showingNo) {
        // A QPointer turns null when its object is destroyed, so the list can be checked after
        // Execute without touching freed memory.
        QList<QPointer<QObject>> made;
        const Showing showing = runDialog(dialog, [&](QDialog* form) {
            QCOMPARE(form->parentWidget(), &mainWindow);
            const Qt::WindowFlags flags = form->windowFlags();
            QVERIFY(flags & Qt::CustomizeWindowHint);
            QVERIFY(flags & Qt::WindowTitleHint);
            QVERIFY(!(flags
                & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint
                    | Qt::WindowMinMaxButtonsHint)));
            QCOMPARE(form->windowTitle(), QStringLiteral("Nivra Yazarkasa"));
            // Equal minimum and maximum sizes mean that the user cannot resize the window.
            QCOMPARE(form->minimumSize(), form->maximumSize());

            auto* panel = form->findChild<TTaskPanelEx*>(QStringLiteral("TASKPANELEX"));
            QVERIFY(panel);
            QCOMPARE(panel->parent(), form);
            QCOMPARE(panel->frameShape(), QFrame::NoFrame);
            QCOMPARE(panel->Header(), dialog.Inst());
            QCOMPARE(panel->Remark(), dialog.Remark());
            QCOMPARE(panel->Content(), dialog.Content());
            QCOMPARE(panel->Footer(), dialog.Footer());
            QCOMPARE(panel->Verify(), dialog.Verify());
            QCOMPARE(panel->Glyph().toImage(), dialog.Glyph().toImage());
            QVERIFY(panel->FooterGlyph().isNull());

            made.append(form);
            for (QObject* child : form->findChildren<QObject*>())
                made.append(child);
            // One push button, one radio button, one check box and the verify box.
            QCOMPARE(form->findChildren<QAbstractButton*>().size(), 4);
            QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
        });
        QVERIFY(showing.reached);
        QVERIFY(!showing.leftOpen);
        QVERIFY(!dialog.TaskDialogForm());
        // The form, its panel and the four buttons already make six, so this guards against a loop
        // over an almost empty list that would pass without checking much.
        QVERIFY(made.size() > 5);
        for (const QPointer<QObject>& object : made)
            QVERIFY(object.isNull());
    }
    QVERIFY(mainWindow.findChildren<QDialog*>().isEmpty());
}

void TestSvComp::ownerNotAWidget()
{
    // A component owned by a non-visual object takes the active window as the form's owner.
    QMainWindow mainWindow;
    mainWindow.show();
    mainWindow.activateWindow();
    // The form's owner is taken from the active window at the time of Execute, so the test has to
    // wait until the window system has made this one active.
    QVERIFY(QTest::qWaitForWindowActive(&mainWindow));
    QObject owner;
    TSVTaskDialog dialog(&owner);
    dialog.setButtons(QStringLiteral("Kapat"));
    QWidget* formParent = nullptr;
    const Showing showing = runDialog(dialog, [&](QDialog* form) {
        formParent = form->parentWidget();
        QTest::mouseClick(buttonWithTag(form, 0), Qt::LeftButton);
    });
    QVERIFY(!showing.leftOpen);
    // Only the pointer is compared, after the form is gone; the window it names still lives in
    // this function.
    QCOMPARE(formParent, &mainWindow);
}

// ---------------------------------------------------------------------------------------------
// Painting, checked on rendered images.

void TestSvComp::headerGlyph_data()
{
    QTest::addColumn<QPixmap>("glyph");
    QTest::addColumn<QColor>("topLeft");
    QTest::addColumn<QColor>("topRight");
    // The left half is red and the right half transparent, so one picture shows both that colour
    // is painted and that transparency survives the scaling.
    QPixmap half(8, 8);
    half.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is copied into the data rows.
        QPainter painter(&half);
        painter.fillRect(0, 0, 4, 8, Qt::red);
    }
    QTest::newRow("empty leaves the corner blank") << QPixmap() << QColor() << QColor();
    QTest::newRow("opaque, scaled to 32")
        << solid(8, 8, Qt::red) << QColor(Qt::red) << QColor(Qt::red);
    QTest::newRow("transparency kept") << half << QColor(Qt::red) << QColor();
}

void TestSvComp::headerGlyph()
{
    QFETCH(QPixmap, glyph);
    QFETCH(QColor, topLeft);
    QFETCH(QColor, topRight);
    TPanelEx panel;
    // A frame would put its own pixels along the edges, and the checks below take every pixel that
    // is not background for content.
    panel.setFrameStyle(QFrame::NoFrame);
    panel.resize(400, 200);
    panel.setGlyph(glyph);
    const QImage image = render(panel);
    const QRgb background = panel.palette().color(QPalette::Window).rgb();
    // An invalid colour stands for the background.
    auto expect = [&](const QColor& c) { return c.isValid() ? c.rgb() : background; };
    // The samples lie just inside the corners of the scaled square. An 8 pixel glyph drawn at its
    // own size would miss three of them, so they also prove the scaling.
    QCOMPARE(image.pixel(18, 18), expect(topLeft));
    QCOMPARE(image.pixel(18, 45), expect(topLeft));
    QCOMPARE(image.pixel(45, 18), expect(topRight));
    QCOMPARE(image.pixel(45, 45), expect(topRight));
    // Nothing outside the square, and the header still starts at x 66.
    for (int i = 0; i < 64; ++i) {
        // Rows and columns 14 and 50 lie just outside the square, one on each side, and have to be
        // plain background.
        QCOMPARE(image.pixel(i, 14), background);
        QCOMPARE(image.pixel(i, 50), background);
        QCOMPARE(image.pixel(14, i), background);
        QCOMPARE(image.pixel(50, i), background);
    }
    // The header was not set here, so the default text provides the ink. It has to start at the
    // same x with and without a glyph; up to 2 pixels are allowed for the blank at the left of the
    // first letter.
    const int headerX = leftmostInk(image, 8, 30, 50, 200, background);
    QVERIFY2(headerX >= 66 && headerX <= 68, qPrintable(QString::number(headerX)));
}

void TestSvComp::headerLineBreak()
{
    TPanelEx panel;
    panel.setFrameStyle(QFrame::NoFrame);
    panel.resize(400, 200);
    const QRgb background = panel.palette().color(QPalette::Window).rgb();
    // Both lines use the same letters, so their left edges can be compared without allowing for
    // different side bearings.
    panel.setHeader(QStringLiteral("HH"));
    const QImage one = render(panel);
    panel.setHeader(QStringLiteral("HH\r\nHH"));
    const QImage two = render(panel);
    const int firstX = leftmostInk(one, 0, 30, 0, 200, background);
    // The second line is what the two renderings differ in.
    int secondX = -1, secondTop = -1;
    for (int y = 0; y < two.height() && secondX < 0; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (one.pixel(x, y) != two.pixel(x, y)) {
                secondTop = y;
                break;
            }
        }
    }
    for (int x = 0; x < 200 && secondX < 0; ++x) {
        for (int y = secondTop; y < secondTop + 10; ++y) {
            if (one.pixel(x, y) != two.pixel(x, y)) {
                secondX = x;
                break;
            }
        }
    }
    QVERIFY(firstX >= 66);
    QCOMPARE(secondX, firstX);
    QFont font = panel.HeaderFont();
    QVERIFY(secondTop >= 8 + QFontMetrics(font).lineSpacing());
}

void TestSvComp::fontStyles_data()
{
    QTest::addColumn<bool>("remark");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("shows");
    QTest::newRow("header strike-out") << false << "strikeout" << false;
    // Strike-out is the one change that must not show, in either font; the other rows change
    // something that has to be visible.
    QTest::newRow("remark strike-out") << true << "strikeout" << false;
    QTest::newRow("header not bold") << false << "regular" << true;
    QTest::newRow("header italic") << false << "italic" << true;
    QTest::newRow("remark bold") << true << "bold" << true;
    QTest::newRow("remark underline") << true << "underline" << true;
    QTest::newRow("remark size") << true << "size" << true;
}

void TestSvComp::fontStyles()
{
    QFETCH(bool, remark);
    QFETCH(QString, change);
    QFETCH(bool, shows);
    TPanelEx panel;
    panel.setFrameStyle(QFrame::NoFrame);
    panel.resize(400, 200);
    panel.setHeader(QStringLiteral("Başlık"));
    panel.setRemark(QStringLiteral("Açıklama satırı"));
    const QImage before = render(panel);
    // Starts from the panel's own font and alters one property, so a difference between the images
    // can have no other cause.
    QFont font = remark ? panel.RemarkFont() : panel.HeaderFont();
    if (change == QLatin1String("strikeout"))
        font.setStrikeOut(true);
    else if (change == QLatin1String("regular"))
        font.setBold(false);
    else if (change == QLatin1String("italic"))
        font.setItalic(true);
    else if (change == QLatin1String("bold"))
        font.setBold(true);
    else if (change == QLatin1String("underline"))
        font.setUnderline(true);
    else if (change == QLatin1String("size"))
        font.setPointSize(11);
    remark ? panel.setRemarkFont(font) : panel.setHeaderFont(font);
    QCOMPARE(render(panel) != before, shows);
}

void TestSvComp::fontInPixels_data()
{
    // The part whose text is set; the footer takes the remark font's family and size.
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("pointSize");
    QTest::newRow("header") << "header" << 15;
    QTest::newRow("remark") << "remark" << 12;
    QTest::newRow("footer") << "footer" << 12;
}

void TestSvComp::fontInPixels()
{
    // A font sized in pixels paints as large as the same size given in points.
    QFETCH(QString, part);
    QFETCH(int, pointSize);
    const bool remarkFont = part != QLatin1String("header");
    TTaskPanelEx panel;
    panel.setFrameStyle(QFrame::NoFrame);
    panel.resize(400, 200);
    // The header is not empty by default, so it is cleared when another part is tested; just the
    // part in question may change the image.
    panel.setHeader(part == QLatin1String("header") ? QStringLiteral("Başlık") : QString());
    panel.setRemark(
        part == QLatin1String("remark") ? QStringLiteral("Açıklama satırı") : QString());
    panel.setFooter(
        part == QLatin1String("footer") ? QStringLiteral("Daha Fazla Bilgi") : QString());
    const int dpi = panel.logicalDpiY();
    // At 96 dpi the sizes come out whole: 15 * 96 / 72 = 20 and 12 * 96 / 72 = 16 pixels. Where
    // they do not, the pixel size could only be rounded and the images would differ for that
    // reason alone.
    if (pointSize * dpi % 72 != 0)
        QSKIP("the point size is no whole number of pixels at this resolution");
    const QImage defaults = render(panel);
    QFont font = remarkFont ? panel.RemarkFont() : panel.HeaderFont();
    font.setPointSize(pointSize);
    remarkFont ? panel.setRemarkFont(font) : panel.setHeaderFont(font);
    const QImage inPoints = render(panel);
    // Shows that the new size reaches the painting at all; otherwise the equality below would also
    // hold if both fonts were ignored.
    QVERIFY(inPoints != defaults);
    // Setting a pixel size clears the point size, so from here the font reports -1 points and the
    // panel has to work from the pixels.
    font.setPixelSize(pointSize * dpi / 72);
    remarkFont ? panel.setRemarkFont(font) : panel.setHeaderFont(font);
    QVERIFY(render(panel) == inPoints);
}

void TestSvComp::bodyFont_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("changes");
    // The body takes just the family from the header font; a size of 20 or an italic style has to
    // leave the image the same.
    QTest::newRow("header size not used") << "Tahoma" << 20 << false << false;
    QTest::newRow("header style not used") << "Tahoma" << 12 << true << false;
    QTest::newRow("header family used") << "Arial" << 12 << false << true;
}

void TestSvComp::bodyFont()
{
    QFETCH(QString, family);
    QFETCH(int, pointSize);
    QFETCH(bool, italic);
    QFETCH(bool, changes);
    TTaskPanelEx panel;
    panel.setFrameStyle(QFrame::NoFrame);
    panel.resize(400, 220);
    // With an empty header the header font can show in the body text alone, so a changed image
    // means a changed body.
    panel.setHeader(QString());
    panel.setContent(QStringLiteral("Yazarkasa Bilgileri\nSaklandı"));
    const QRgb background = panel.palette().color(QPalette::Window).rgb();
    const QImage before = render(panel);
    // The body stands at (90, 55), below and right of the header's parts.
    QCOMPARE(leftmostInk(before, 50, 100, 60, 400, background), 90 + 0);
    // The scan starts at 40, below the rule under the header on row 32, and ends right above the
    // body's top at 55.
    for (int y = 40; y < 55; ++y)
        QVERIFY(!rowInked(before, y, 60, 400, background));

    QFont font(family);
    font.setPointSize(pointSize);
    font.setBold(true);
    font.setItalic(italic);
    panel.setHeaderFont(font);
    QCOMPARE(render(panel) != before, changes);
}

void TestSvComp::footer_data()
{
    QTest::addColumn<QString>("footer");
    QTest::addColumn<bool>("glyph");
    QTest::addColumn<int>("textX"); // -1: no footer text
    QTest::newRow("glyph alone: no separator, no text") << "" << true << -1;
    // Text alone starts at x 8, where the glyph would stand. With the 16 wide glyph there, it
    // moves to 30.
    QTest::newRow("text without glyph at x 8") << "Daha Fazla Bilgi" << false << 8;
    QTest::newRow("text with glyph at x 30") << "Daha Fazla Bilgi" << true << 30;
    QTest::newRow("neither") << "" << false << -1;
}

void TestSvComp::footer()
{
    QFETCH(QString, footer);
    QFETCH(bool, glyph);
    QFETCH(int, textX);
    TTaskPanelEx panel;
    panel.setFrameStyle(QFrame::NoFrame);
    panel.resize(400, 200);
    panel.setHeader(QString());
    // A band of 100 puts the rule above the buttons on row 200 - 100 = 100, well away from the
    // footer rows examined below.
    panel.setButtonPanelHeight(100);
    panel.setFooter(footer);
    if (glyph)
        panel.setFooterGlyph(solid(4, 4, Qt::blue));
    const QImage image = render(panel);
    const QRgb background = panel.palette().color(QPalette::Window).rgb();
    const int h = 200;
    // The footer separator centres on row Height - 20.
    QCOMPARE(rowInked(image, h - 20, 30, 370, background), !footer.isEmpty());
    QVERIFY(!rowInked(image, h - 23, 30, 370, background));
    // The glyph fills (8, H-18)..(24, H-2).
    QCOMPARE(image.pixel(9, h - 17) == QColor(Qt::blue).rgb(), glyph);
    // The 4 pixel glyph has to fill its square, so corners on opposite sides are sampled, and the
    // two checks after them make sure that it does not spill over.
    QCOMPARE(image.pixel(23, h - 3) == QColor(Qt::blue).rgb(), glyph);
    QCOMPARE(image.pixel(25, h - 10), background);
    QCOMPARE(image.pixel(9, h - 1), background);
    // With a glyph the search starts at 25, right of it, since its own pixels would otherwise be
    // found first.
    const int x = leftmostInk(image, h - 16, h, glyph ? 25 : 0, 400, background);
    if (textX < 0)
        QCOMPARE(x, -1);
    else
        QVERIFY2(x >= textX && x <= textX + 2, qPrintable(QString::number(x)));
}

void TestSvComp::buttonBandFollowsHeight()
{
    TPanelEx panel;
    panel.setFrameStyle(QFrame::NoFrame);
    panel.resize(400, 200);
    panel.setHeader(QString());
    const QRgb background = panel.palette().color(QPalette::Window).rgb();
    // The rule under the header line is centred on row 32.
    QImage image = render(panel);
    // The rule runs from where the header starts and not from the panel's edge, so the columns
    // left of 66 are checked to be blank.
    QVERIFY(rowInked(image, 32, 66, 384, background));
    QVERIFY(!rowInked(image, 28, 66, 384, background));
    QVERIFY(!rowInked(image, 36, 66, 384, background));
    QVERIFY(!rowInked(image, 32, 0, 66, background));

    const int heights[] = { 60, 40, 85 };
    // Taller and lower bands follow each other on the same panel, so a position kept from the
    // height before would be noticed.
    for (int band : heights) {
        panel.setButtonPanelHeight(band);
        image = render(panel);
        for (int other : heights) {
            // The rule lies on the row 200 - band, so 140, 160 or 115. The other two rows have to
            // be blank, which shows that the rule moved and no second one was painted.
            QCOMPARE(rowInked(image, 200 - other, 20, 380, background), other == band);
            QCOMPARE(rowInked(image, 200 - other - 3, 20, 380, background), false);
        }
    }
}

QTEST_MAIN(TestSvComp)
#include "tst_svcomp.moc"
