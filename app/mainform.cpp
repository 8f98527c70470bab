/*
 * Builds the operator window's three tab pages in code, loads the connection controls from the
 * settings file when the window is shown, and turns the device buttons into commands. A device
 * button's slot passes a lambda to runDeviceCommand, which builds a driver from the controls on
 * the window's thread, moves it to a worker thread, connects it and runs the lambda there. Results
 * come back as an optional text or an exception, and both end in a box shown after the driver is
 * gone. The commands share the control values, the motherboard serial read at construction and the
 * flag that keeps a second command out.
 */
#include "mainform.h"

#include "captionbox.h"
#include "commandrunner.h"
#include "database/connection.h"
#include "device/connection.h"
#include "device/samples.h"
#include "dialogs/svComp.h"
#include "driver.h"
#include "icons.h"
#include "messages.h"
#include "settings/keys.h"
#include "settings/printersection.h"
#include "settings/svTools.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSerialPortInfo>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>
#include <stdexcept>

// Does not own the window; the destructor resets it so that it does not dangle.
TmainForm* mainForm = nullptr;

namespace {

using app::BoxKind;
using app::Picture;

// runDeviceCommand puts the driver's ErrorString straight after this text, with nothing added in
// between.
const QString kConnectionFailed = QStringLiteral("Bağlantı Hatası");

TmainForm::SerialSource& serialSource()
{
    // A function-local static is built on first use, so the setter can run before any window
    // exists. An empty function means GetMotherBoardSerial is used.
    static TmainForm::SerialSource source;
    return source;
}

bool& quitAfterFirstShow()
{
    // Good for one show: showEvent clears it before queuing the quit.
    static bool quit = false;
    return quit;
}

// The hourglass for the length of a blocking device command: the one the data layer shows.
const database::WaitCursor* formsCursor()
{
    // Static, so the pointer handed to a Scope stays valid for as long as the scope lives.
    static const database::WaitCursor cursor; // provider "Forms"
    return &cursor;
}

// A drop-down list that asks the machine for its serial ports only when it is first opened:
// the enumeration is the slowest step of opening the window, and only the open list needs it.
class PortList : public QComboBox {
public:
    PortList(QWidget* parent, std::function<void()> fill)
        : QComboBox(parent)
        , m_fill(std::move(fill))
    {
    }
    void showPopup() override
    {
        // The function is taken out of the member before it is called, so a fill that raises or
        // reopens the list is not run again. The explicit nullptr is needed because a moved-from
        // std::function is left in an unspecified state and might still test as set.
        if (m_fill) {
            const auto fill = std::move(m_fill);
            m_fill = nullptr;
            fill();
        }
        // Comes after the fill, so the list opens with the new entries already in it.
        QComboBox::showPopup();
    }

private:
    // Empty once the list has been opened.
    std::function<void()> m_fill;
};

// A button that Enter and Return press as well as Space, as on the desktop the window was made
// for.
class PressButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // A held key clicks once: its auto-repeats fall through to the base class, which does not
        // click on Return or Enter.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && !event->isAutoRepeat()) {
            event->accept();
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

// Returns the widget with its own type, so creating, naming and storing it fit in one expression.
template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1StringView(name));
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* l = named(new QLabel(text, parent), name);
    l->move(left, top);
    // Measures the text with the font in force now, so the page must already be inside the window,
    // and the window's font set, before labels are made.
    l->adjustSize();
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* e = named(new QLineEdit(parent), name);
    e->setGeometry(geometry);
    return e;
}

QComboBox* list(QWidget* parent, const char* name, const QStringList& items, const QRect& geometry,
    std::function<void()> fillOnOpen = {})
{
    // Without a fill function this is a plain combo box; with one, the items given here are what
    // the list holds until it is first opened.
    auto* c = named(
        fillOnOpen ? new PortList(parent, std::move(fillOnOpen)) : new QComboBox(parent), name);
    c->setEditable(false);
    c->addItems(items);
    c->setCurrentIndex(0);
    c->setGeometry(geometry);
    return c;
}

// A button with its 32 x 32 picture above the caption, or the caption alone.
QToolButton* button(QWidget* parent, const char* name, const QString& caption,
    const QRect& geometry, std::optional<Picture> picture)
{
    auto* b = named(new PressButton(parent), name);
    b->setText(caption);
    b->setGeometry(geometry);
    b->setAutoRaise(false);
    if (picture) {
        b->setIcon(app::pictureIcon(*picture));
        b->setIconSize(QSize(32, 32));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    } else {
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    return b;
}

// Selects the item whose text equals value; a value that matches none (a port typed into the
// settings file, a pseudo-terminal) is added so it can be used.
void selectItem(QComboBox* combo, const QString& value)
{
    // Case counts, so "com4" does not match "COM4". With the list { "COM4" } and the value
    // "/dev/pts/3", findText gives -1, the value is appended, count is 2 and index 1 is selected.
    int index = combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        combo->addItem(value);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

} // namespace

QFont TmainForm::windowFont()
{
    // A pixel size does not follow the screen's DPI as a point size would, which matters because
    // the pages place their controls at fixed pixel positions.
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    return font;
}

TmainForm::TmainForm(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mainForm"));
    setWindowTitle(QStringLiteral("Nivra Hugin FP300 Fiskal Printer"));
    // Set before the pages are built: the labels size themselves by the font they inherit.
    setFont(windowFont());
    resize(1011, 413);

    PageControl1 = named(new QTabWidget(this), "PageControl1");
    Panel1 = named(new QWidget(this), "Panel1");
    Panel1->setFixedHeight(41);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The tab widget takes whatever height the fixed panel leaves: at the initial size 413 - 41 =
    // 372 pixels.
    layout->addWidget(PageControl1, 1);
    layout->addWidget(Panel1);

    buildPage1();
    buildPage2();
    buildPage3();
    PageControl1->setCurrentIndex(0);

    nivraT = new TSVTaskDialog(this);
    nivraT->setObjectName(QStringLiteral("nivraT"));
    nivraT->setTag(0);
    nivraT->setCheckValue(-1);
    nivraT->setRadioValue(-1);
    nivraT->setFooter(footerText());
    nivraT->setVerifyChecked(false);
    nivraT->setButtonWidth(75);
    nivraT->setAddExtraHeight(0);

    fillSampleLines();
    // Reads no connection settings; those wait for FormShow, so until the first show the controls
    // hold the values the page builders gave them.
    FormCreate();
}

TmainForm::~TmainForm()
{
    // A second window that is destroyed leaves the pointer to the first one alone.
    if (mainForm == this)
        mainForm = nullptr;
}

void TmainForm::buildPage1()
{
    TabSheet1 = named(new QWidget, "TabSheet1");
    // addTab gives the page its parent, so the page and the controls on it are deleted with the
    // window.
    PageControl1->addTab(TabSheet1, QStringLiteral("Bağlantı Ayarları"));
    QWidget* page = TabSheet1;

    Label1 = label(page, "Label1", QStringLiteral("Cihaz Seri Numarası"), 16, 16);
    ebYazarkasaSeriNo = edit(page, "ebYazarkasaSeriNo", QRect(140, 13, 237, 24));

    // The order of the two entries is part of the settings format: Save stores the index, Load
    // restores it, and createDriver takes index 1 as serial.
    ebConnect = named(new app::TRadioGroup(QStringLiteral(" Bağlantı Tipi "),
                          { QStringLiteral("TCP / IP"), QStringLiteral("Seri Port") }, 2, page),
        "ebConnect");
    ebConnect->setGeometry(140, 48, 237, 54);

    GroupBox1 = named(new app::TCaptionBox(QStringLiteral(" TCP/IP "), page), "GroupBox1");
    // Controls inside a group box are placed relative to the box: the IP edit at (104, 19) in a
    // box at (140, 111) lies at (244, 130) on the page.
    GroupBox1->setGeometry(140, 111, 237, 79);
    Label2 = label(GroupBox1, "Label2", QStringLiteral("Yazarkasa IP"), 23, 23);
    ebYazarkasaIP = edit(GroupBox1, "ebYazarkasaIP", QRect(104, 19, 121, 24));
    Label3 = label(GroupBox1, "Label3", QStringLiteral("Yazarkasa Port"), 11, 50);
    ebYazarkasaPort = edit(GroupBox1, "ebYazarkasaPort", QRect(104, 46, 121, 24));

    GroupBox2 = named(new app::TCaptionBox(QStringLiteral(" Seri Port "), page), "GroupBox2");
    GroupBox2->setGeometry(140, 207, 237, 79);
    Label4 = label(GroupBox2, "Label4", QStringLiteral("Port Adı"), 51, 20);
    cbYazarkasaComPort = list(GroupBox2, "cbYazarkasaComPort", { QStringLiteral("COM4") },
        QRect(104, 16, 121, 22), [this] { fillSerialPorts(); });
    Label5 = label(GroupBox2, "Label5", QStringLiteral("BaudRate"), 42, 47);
    // createDriver converts the selected text with StrToInt, so an entry added here must be a
    // whole number.
    cbBaudRate = list(GroupBox2, "cbBaudRate",
        { QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200") },
        QRect(104, 43, 121, 22));

    BitBtn1 = button(
        page, "BitBtn1", QStringLiteral("Test"), QRect(404, 16, 237, 74), Picture::Connection);
    BitBtn2 = button(
        page, "BitBtn2", QStringLiteral("Kaydet"), QRect(404, 131, 237, 74), Picture::Save);
    BitBtn3 = button(
        page, "BitBtn3", QStringLiteral("Belge Test"), QRect(647, 16, 237, 74), Picture::Document);
    connect(BitBtn1, &QToolButton::clicked, this, &TmainForm::BitBtn1Click);
    connect(BitBtn2, &QToolButton::clicked, this, &TmainForm::BitBtn2Click);
    connect(BitBtn3, &QToolButton::clicked, this, &TmainForm::BitBtn3Click);
}

void TmainForm::buildPage2()
{
    TabSheet2 = named(new QWidget, "TabSheet2");
    PageControl1->addTab(TabSheet2, QStringLiteral("Gönder / Al"));
    QWidget* page = TabSheet2;
    BitBtn4 = button(
        page, "BitBtn4", QStringLiteral("Bilgi gönder"), QRect(24, 24, 233, 73), Picture::Send);
    BitBtn5 = button(
        page, "BitBtn5", QStringLiteral("Z Raporu"), QRect(24, 120, 233, 73), Picture::ZReport);
    BitBtn6 = button(
        page, "BitBtn6", QStringLiteral("X Raporu"), QRect(24, 216, 233, 73), Picture::XReport);
    // No picture is passed, so the button shows its caption alone.
    BitBtn7 = button(
        page, "BitBtn7", QStringLiteral("Departmanlar"), QRect(288, 256, 201, 73), std::nullopt);
    BitBtn10 = button(
        page, "BitBtn10", QStringLiteral("Fiş Test"), QRect(520, 256, 201, 73), std::nullopt);
    connect(BitBtn4, &QToolButton::clicked, this, &TmainForm::BitBtn4Click);
    connect(BitBtn5, &QToolButton::clicked, this, &TmainForm::BitBtn5Click);
    connect(BitBtn6, &QToolButton::clicked, this, &TmainForm::BitBtn6Click);
    connect(BitBtn7, &QToolButton::clicked, this, &TmainForm::BitBtn7Click);
    connect(BitBtn10, &QToolButton::clicked, this, &TmainForm::BitBtn10Click);
}

void TmainForm::buildPage3()
{
    TabSheet3 = named(new QWidget, "TabSheet3");
    PageControl1->addTab(TabSheet3, QStringLiteral("Logo"));
    QWidget* page = TabSheet3;
    static const char* const labelNames[6]
        = { "Label6", "Label7", "Label8", "Label9", "Label10", "Label11" };
    static const char* const editNames[6]
        = { "logo1", "logo2", "logo3", "logo4", "logo5", "logo6" };
    QLineEdit* edits[6];
    // Rows are 23 pixels apart and the edits 24 high, so neighbouring frames share one pixel line.
    // The last row (i = 5) starts at 32 + 23 * 5 = 147.
    for (int i = 0; i < 6; ++i) {
        logoLabels[i]
            = label(page, labelNames[i], QStringLiteral("%1. Satır").arg(i + 1), 328, 35 + 23 * i);
        edits[i] = edit(page, editNames[i], QRect(376, 32 + 23 * i, 361, 24));
    }
    logo1 = edits[0];
    logo2 = edits[1];
    logo3 = edits[2];
    logo4 = edits[3];
    logo5 = edits[4];
    logo6 = edits[5];
    BitBtn9 = button(
        page, "BitBtn9", QStringLiteral("Yükle"), QRect(381, 192, 175, 69), Picture::Download);
    BitBtn8 = button(
        page, "BitBtn8", QStringLiteral("Sakla"), QRect(562, 192, 175, 69), Picture::Upload);
    connect(BitBtn9, &QToolButton::clicked, this, &TmainForm::BitBtn9Click);
    connect(BitBtn8, &QToolButton::clicked, this, &TmainForm::BitBtn8Click);
}

// After "COM4" (and any stored port Load added), the serial ports this machine has.
void TmainForm::fillSerialPorts()
{
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        // This is the device path, such as "/dev/ttyUSB0", not the short port name. The same text
        // is what Save stores and createDriver passes to the driver.
        const QString location = info.systemLocation();
        // Keeps a stored port that Load has already added from appearing twice. Items are appended
        // and the current index is not touched, so the operator's selection stays.
        if (cbYazarkasaComPort->findText(location, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            cbYazarkasaComPort->addItem(location);
    }
}

// The receipt reads the price from "KDVDAHILFIYATI" and the quantity from "MIKTARI".
void TmainForm::fillSampleLines()
{
    urunler.AddField(QStringLiteral("CINSI"), ftString, 32);
    urunler.AddField(QStringLiteral("MIKTARI"), ftFloat);
    urunler.AddField(QStringLiteral("KDVDAHILFIYATI"), ftFloat);
    urunler.AddField(QStringLiteral("KDV"), ftInteger);
    urunler.Open();
    // The four values stand in the order of the AddField calls above; a change to one list needs
    // the same change in the other.
    for (const device::SampleLine& line : device::kSampleLines)
        urunler.Append(
            { QString::fromUtf8(line.name), double(line.quantity), double(line.price), line.kdv });
    urunler.First();
}

QString TmainForm::footerText() const
{
    // Read anew on each call, both by the constructor and before each ShowMessageBox.
    return QStringLiteral("Daha Fazla Bilgi için ")
        + ReaderWriter()->ReadString(
            settings::SectionNivra, settings::KeyWebAdres, settings::DefaultWebAdres);
}

void TmainForm::setMotherBoardSerialSource(SerialSource source)
{
    // Affects windows built after this call, because FormCreate reads the serial number inside the
    // constructor.
    serialSource() = std::move(source);
}

void TmainForm::setQuitAfterFirstShow(bool quit)
{
    quitAfterFirstShow() = quit;
}

// A failure to read the serial number is shown; the window goes on with an empty one.
void TmainForm::FormCreate()
{
    // Read once per window; createDriver hands this same value to each driver it makes.
    app::guarded(this,
        [this] { FMotherBoardID = serialSource() ? serialSource()() : GetMotherBoardSerial(); });
}

void TmainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Loading again then would overwrite what the operator has typed but not saved. A
    // hide and show made by the program is not spontaneous and does reload.
    if (event->spontaneous())
        return;
    FormShow();
    if (quitAfterFirstShow()) {
        quitAfterFirstShow() = false;
        // Queued rather than called directly: quit has no effect while the event loop is not yet
        // running, and the first show can come before it starts.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
}

void TmainForm::FormShow()
{
    // If Load raises, the error box is shown and the page change and focus below are skipped.
    app::guarded(this, [this] {
        Load();
        PageControl1->setCurrentWidget(TabSheet1);
        // Typing goes straight into the first edit.
        ebYazarkasaSeriNo->setFocus();
    });
}

void TmainForm::Load()
{
    // The whole section is read before the first control changes, so a read that raises leaves the
    // controls as they were.
    const settings::PrinterSection s = settings::readPrinterSection(*ReaderWriter());
    ebYazarkasaSeriNo->setText(s.serialNo);
    ebConnect->setItemIndex(s.connectionType);
    ebYazarkasaIP->setText(s.ipAddress);
    ebYazarkasaPort->setText(s.ipPort);
    // A stored port or baud rate that the list lacks is added, so Save writes the same text back.
    selectItem(cbYazarkasaComPort, s.serialPort);
    selectItem(cbBaudRate, s.baudRate);
}

void TmainForm::Save()
{
    using namespace settings;
    // A write that raises skips the ones after it; BitBtn2Click then shows the error instead of
    // the confirmation. The port and baud rate are stored as text without a check, since they are
    // converted in createDriver.
    TBaseReaderWriter* rw = ReaderWriter();
    rw->WriteString(SectionHuginFP300, KeySerino, ebYazarkasaSeriNo->text());
    rw->WriteInteger(SectionHuginFP300, KeyConnectionType, ebConnect->ItemIndex());
    rw->WriteString(SectionHuginFP300, KeyIpAddress, ebYazarkasaIP->text());
    rw->WriteString(SectionHuginFP300, KeyIpPort, ebYazarkasaPort->text());
    rw->WriteString(SectionHuginFP300, KeySerialPort, cbYazarkasaComPort->currentText());
    rw->WriteString(SectionHuginFP300, KeyBaudRate, cbBaudRate->currentText());
}

std::unique_ptr<THuginFP300> TmainForm::CreateHuginFP300()
{
    // The same driver the buttons use, returned as its base type.
    return createDriver();
}

std::unique_ptr<app::WindowDriver> TmainForm::createDriver()
{
    // Reads widgets, so this must run on the window's thread, before the command's thread starts.
    device::ConnectionValues v;
    // Only the second radio button is serial; none selected keeps the constructor's TCP/IP.
    v.type = ebConnect->ItemIndex() == 1 ? pctSerial : pctTCPIP;
    v.serialNo = ebYazarkasaSeriNo->text();
    v.host = ebYazarkasaIP->text();
    // Both this and the baud rate are converted whichever connection type is chosen, so a bad TCP
    // port raises EConvertError even for a serial connection.
    v.port = app::StrToInt(ebYazarkasaPort->text());
    v.serialPort = cbYazarkasaComPort->currentText();
    v.baudRate = app::StrToInt(cbBaudRate->currentText());
    // The maker's SDK, when it is installed in the folder fixed at build time: the settings
    // file keeps its keys, so the choice is the machine's, not the operator's.
    if (const QString dir = device::buildTimeSdkDir(); device::holdsMakerSdk(dir))
        v.sdkDir = dir;
    return device::makeDriver<app::WindowDriver>(v, FMotherBoardID);
}

void TmainForm::ShowMessageBox(const QString& sInst, const QString& sRemark, const QString& sMsg)
{
    // The one dialog object is reused, so texts, pictures and buttons are set again before each
    // Execute and nothing carries over from the box before.
    nivraT->setInst(sInst);
    nivraT->setRemark(sRemark);
    nivraT->setContent(sMsg);
    nivraT->setFooter(footerText());
    nivraT->setAddExtraHeight(0);
    nivraT->setGlyph(QPixmap());
    nivraT->setFooterGlyph(QPixmap());
    nivraT->setButtons(QStringLiteral("Kapat"));
    nivraT->Execute();
}

void TmainForm::runDeviceCommand(
    const DeviceOperation& operation, const std::function<void()>& afterwards)
{
    // One command at a time: a press that reaches a button while one runs (from code, since
    // the operator's input is blocked) does nothing.
    if (m_commandRunning)
        return;
    // Stays set until the result box is closed, because that box is shown inside guarded. A press
    // from code while the box is open is therefore ignored too.
    m_commandRunning = true;
    // Capturing the two functions by reference is sound because guarded calls the lambda before it
    // returns.
    app::guarded(this, [this, &operation, &afterwards] {
        // Declared outside the inner block so that the result outlives the driver and the wait
        // cursor.
        std::optional<QString> message;
        bool connected = false;
        {
            // Ends with the block, also when an exception passes through, so the normal cursor is
            // back before a box appears.
            const database::WaitCursor::Scope wait(formsCursor());
            // Built here from the controls; from now on only the command's thread touches it,
            // and it is released there too, link objects included.
            std::unique_ptr<app::WindowDriver> driver = createDriver();
            // Returns once the thread has ended, so the locals captured by reference stay alive
            // and can be read afterwards without a lock. An exception from Connect or the
            // operation is raised again here, skips afterwards and the plain box, and reaches
            // guarded, which shows it as an error.
            app::runOffGuiThread([&] {
                // Moving the driver into a local of the worker makes its destructor run on that
                // thread, also when the operation raises.
                const std::unique_ptr<app::WindowDriver> owned = std::move(driver);
                connected = owned->Connect();
                if (connected)
                    message = operation(*owned);
                else
                    message = kConnectionFailed + owned->ErrorString();
            });
        }
        // Runs before the message is shown and is skipped after a failed connection, so it can
        // rely on the operation having finished.
        if (connected && afterwards)
            afterwards();
        if (message)
            app::showBox(this, BoxKind::Plain, *message);
    });
    // Reached on every path because guarded is noexcept and swallows what the command raises;
    // otherwise one failure would block the buttons for good.
    m_commandRunning = false;
}

QLineEdit* TmainForm::logoEdit(int n) const
{
    // n counts from 1 to 6 and is not checked; another value would read outside the array.
    QLineEdit* const edits[6] = { logo1, logo2, logo3, logo4, logo5, logo6 };
    return edits[n - 1];
}

// Line I of SL (counted from 1) into the edit; a shorter list leaves the edit as it was.
void TmainForm::setEditText(QLineEdit* edt, const QStringList& SL, int I)
{
    // With four lines, I = 4 sets the edit from index 3, while I = 5 fails the test and leaves its
    // edit alone.
    if (SL.size() >= I)
        edt->setText(SL.at(I - 1));
}

void TmainForm::BitBtn1Click()
{
    // The operation has nothing to do: it runs after Connect has succeeded, so reaching it is the
    // test result.
    runDeviceCommand([](app::WindowDriver&) {
        return std::optional<QString>(QStringLiteral("Bağlantı Başarılı"));
    });
}

void TmainForm::BitBtn2Click()
{
    app::guarded(this, [this] {
        Save();
        ShowMessageBox(QStringLiteral("Bilgi"), QStringLiteral("Bilgiler Saklandı"),
            QStringLiteral("Yazarkasa Bilgileri Saklandı"));
    });
}

void TmainForm::BitBtn3Click()
{
    runDeviceCommand([](app::WindowDriver& driver) {
        driver.StartDocument();
        driver.CancelDocument();
        driver.CloseDocument();
        // An empty result shows no box, so a successful run ends silently.
        return std::optional<QString>();
    });
}

void TmainForm::BitBtn4Click()
{
    // Every product is sent whatever became of the ones before; those the printer refused are
    // named in one error.
    runDeviceCommand([](app::WindowDriver& driver) -> std::optional<QString> {
        const QStringList refused = driver.sendDataEach();
        // Thrown rather than returned, so the text appears in an error box instead of a plain one.
        // toStdString writes UTF-8 and guarded reads UTF-8 back, which keeps the Turkish letters
        // intact.
        if (!refused.isEmpty())
            throw std::runtime_error(
                app::refusalText(QStringLiteral("Yazarkasanın kabul etmediği bilgiler:"), refused)
                    .toStdString());
        return std::nullopt;
    });
}

void TmainForm::BitBtn5Click()
{
    runDeviceCommand([](app::WindowDriver& driver) {
        driver.ZReport();
        return std::optional<QString>();
    });
}

void TmainForm::BitBtn6Click()
{
    runDeviceCommand([](app::WindowDriver& driver) {
        driver.XReport();
        return std::optional<QString>();
    });
}

void TmainForm::BitBtn7Click()
{
    runDeviceCommand([](app::WindowDriver& driver) {
        QString S;
        // The driver fills S with the text to show; when it returns false no box appears.
        return driver.KDVDepartmanlari(S) ? std::optional<QString>(S) : std::nullopt;
    });
}

// The VAT table is loaded first, so each sample line finds its VAT number and department.
void TmainForm::BitBtn10Click()
{
    // The worker reads urunler through this while the window's thread waits in runDeviceCommand.
    // It is a data set and not a widget, so the operation may use it.
    runDeviceCommand([this](app::WindowDriver& driver) {
        driver.LoadKDVList();
        driver.FisKes(&urunler, 20.00, 9.00);
        return std::optional<QString>();
    });
}

void TmainForm::BitBtn8Click()
{
    QStringList SL;
    for (int n = 1; n <= 6; ++n)
        SL.append(logoEdit(n)->text());
    // All six are written; the lines the printer refused are named in one error.
    runDeviceCommand([SL](app::WindowDriver& driver) -> std::optional<QString> {
        const QStringList refused = driver.writeLogoLinesEach(SL);
        if (!refused.isEmpty())
            throw std::runtime_error(app::refusalText(
                QStringLiteral("Yazarkasanın kabul etmediği logo satırları:"), refused)
                                         .toStdString());
        return std::nullopt;
    });
}

void TmainForm::BitBtn9Click()
{
    // Shared by both functions: the worker fills it, and the second one copies it into the edits
    // on the window's thread after the worker has ended. If reading raises, the edits keep their
    // text.
    QStringList SL;
    runDeviceCommand(
        [&SL](app::WindowDriver& driver) {
            driver.ReadLogoLines(SL);
            return std::optional<QString>();
        },
        [this, &SL] {
            for (int n = 1; n <= 6; ++n)
                setEditText(logoEdit(n), SL, n);
        });
}
