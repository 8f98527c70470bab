// TSVTaskDialog: the task dialog that serves as the operator window's message box, built on
// the two panels.
#include "fonts.h"
#include "svComp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

using dialogs::makeFont;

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
