// The window as the operator first sees it: layout, defaults, what Load selects, what Save
// writes, the save dialog, and the error box for a settings write or conversion failure.
#include "tst_window.h"
#include "app/icons.h"
#include "app/start.h"
#include "apptestutil.h"
#include "dialogs/svComp.h"

#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSerialPortInfo>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <memory>

using app::BoxKind;
using apptest::BoxRecorder;
using apptest::ModalCloser;
using apptest::SettingsFileGuard;

namespace {

// Settings a test wants loaded must be written before this call. Tests that need the state before
// loading create the form themselves and do not show it.
std::unique_ptr<TmainForm> openWindow()
{
    auto form = std::make_unique<TmainForm>();
    form->show(); // FormShow: Load, first page
    return form;
}

// Turns the settings file into comparable lines whatever its line ending: "A\r\nB\r\n" gives A and
// B.
QStringList lines(const QByteArray& text)
{
    QStringList result = QString::fromUtf8(text).split(QStringLiteral("\n"));
    for (QString& line : result) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    // The text after the last line break is an empty entry and is removed here. Empty lines in the
    // middle stay, so they would still fail a comparison.
    while (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

} // namespace

// Runs before each test row and fixes the two machine-dependent inputs. The settings file is not
// handled here: each test that builds a window holds its own SettingsFileGuard.
void WindowTest::init()
{
    TYNOKCBase::setLocalAddressProvider([] { return QStringList { QStringLiteral("127.0.0.1") }; });
    TmainForm::setMotherBoardSerialSource([] { return QStringLiteral("BOARD-1"); });
}

// Restores both static sources. motherBoardSerialReadOnce installs a lambda that refers to its
// local counter, which must not be called after that test.
void WindowTest::cleanup()
{
    TYNOKCBase::setLocalAddressProvider({});
    TmainForm::setMotherBoardSerialSource({});
}

// Checks the caption, font, size and tabs before the window is shown, and the arrangement of the
// panel and the pages after it.
void WindowTest::captionFontAndPages()
{
    SettingsFileGuard file;
    auto form = std::make_unique<TmainForm>();
    QCOMPARE(form->windowTitle(), QStringLiteral("Nivra Hugin FP300 Fiskal Printer"));
    QCOMPARE(form->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form->font().pixelSize(), 13);
    QCOMPARE(form->size(), QSize(1011, 413));
    QCOMPARE(form->PageControl1->count(), 3);
    QCOMPARE(form->PageControl1->tabText(0), QStringLiteral("Bağlantı Ayarları"));
    QCOMPARE(form->PageControl1->tabText(1), QStringLiteral("Gönder / Al"));
    QCOMPARE(form->PageControl1->tabText(2), QStringLiteral("Logo"));

    // Panel1 is the 41-pixel band at the bottom; the page control fills the rest.
    form->show();
    QCOMPARE(form->Panel1->height(), 41);
    // QRect::bottom is the last row inside the rectangle, hence the -1. At height 413 the panel
    // covers rows 372 to 412.
    QCOMPARE(form->Panel1->geometry().bottom(), form->height() - 1);
    // The same rule from the other side: the pages end at row 371 and the panel starts at 372,
    // with neither gap nor overlap.
    QCOMPARE(form->PageControl1->geometry().bottom() + 1, form->Panel1->y());
    QCOMPARE(form->PageControl1->width(), form->width());
    // The band is bare: no widget of any kind lies in it.
    QVERIFY(form->Panel1->findChildren<QWidget*>().isEmpty());
}

// One row per control, with coordinates relative to its parent. Labels have size 0 by 0 in the
// table, because their extent follows from the font and the text.
void WindowTest::controlGeometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // an empty size: only the position is checked
    QTest::addColumn<QString>("text");

    struct Row {
        const char* name;
        const char* parent;
        QRect geometry;
        const char* text;
    };
    const Row rows[] = {
        { "Label1", "TabSheet1", QRect(16, 16, 0, 0), "Cihaz Seri Numarası" },
        { "ebYazarkasaSeriNo", "TabSheet1", QRect(140, 13, 237, 24), "" },
        { "ebConnect", "TabSheet1", QRect(140, 48, 237, 54), " Bağlantı Tipi " },
        { "GroupBox1", "TabSheet1", QRect(140, 111, 237, 79), " TCP/IP " },
        { "Label2", "GroupBox1", QRect(23, 23, 0, 0), "Yazarkasa IP" },
        { "ebYazarkasaIP", "GroupBox1", QRect(104, 19, 121, 24), "" },
        { "Label3", "GroupBox1", QRect(11, 50, 0, 0), "Yazarkasa Port" },
        { "ebYazarkasaPort", "GroupBox1", QRect(104, 46, 121, 24), "" },
        { "GroupBox2", "TabSheet1", QRect(140, 207, 237, 79), " Seri Port " },
        { "Label4", "GroupBox2", QRect(51, 20, 0, 0), "Port Adı" },
        { "cbYazarkasaComPort", "GroupBox2", QRect(104, 16, 121, 22), "COM4" },
        { "Label5", "GroupBox2", QRect(42, 47, 0, 0), "BaudRate" },
        { "cbBaudRate", "GroupBox2", QRect(104, 43, 121, 22), "9600" },
        { "BitBtn1", "TabSheet1", QRect(404, 16, 237, 74), "Test" },
        { "BitBtn2", "TabSheet1", QRect(404, 131, 237, 74), "Kaydet" },
        { "BitBtn3", "TabSheet1", QRect(647, 16, 237, 74), "Belge Test" },
        { "BitBtn4", "TabSheet2", QRect(24, 24, 233, 73), "Bilgi gönder" },
        { "BitBtn5", "TabSheet2", QRect(24, 120, 233, 73), "Z Raporu" },
        { "BitBtn6", "TabSheet2", QRect(24, 216, 233, 73), "X Raporu" },
        { "BitBtn7", "TabSheet2", QRect(288, 256, 201, 73), "Departmanlar" },
        { "BitBtn10", "TabSheet2", QRect(520, 256, 201, 73), "Fiş Test" },
        { "Label6", "TabSheet3", QRect(328, 35, 0, 0), "1. Satır" },
        { "Label7", "TabSheet3", QRect(328, 58, 0, 0), "2. Satır" },
        { "Label8", "TabSheet3", QRect(328, 81, 0, 0), "3. Satır" },
        { "Label9", "TabSheet3", QRect(328, 104, 0, 0), "4. Satır" },
        { "Label10", "TabSheet3", QRect(328, 127, 0, 0), "5. Satır" },
        { "Label11", "TabSheet3", QRect(328, 150, 0, 0), "6. Satır" },
        { "logo1", "TabSheet3", QRect(376, 32, 361, 24), "" },
        { "logo2", "TabSheet3", QRect(376, 55, 361, 24), "" },
        { "logo3", "TabSheet3", QRect(376, 78, 361, 24), "" },
        { "logo4", "TabSheet3", QRect(376, 101, 361, 24), "" },
        { "logo5", "TabSheet3", QRect(376, 124, 361, 24), "" },
        { "logo6", "TabSheet3", QRect(376, 147, 361, 24), "" },
        { "BitBtn9", "TabSheet3", QRect(381, 192, 175, 69), "Yükle" },
        { "BitBtn8", "TabSheet3", QRect(562, 192, 175, 69), "Sakla" },
    };
    // The object names are plain ASCII, but the captions contain Turkish letters and are decoded
    // as UTF-8.
    for (const Row& r : rows) {
        QTest::newRow(r.name) << QString::fromLatin1(r.name) << QString::fromLatin1(r.parent)
                              << r.geometry << QString::fromUtf8(r.text);
    }
}

// The window is not shown, so nothing has been loaded and the texts are the ones the controls are
// created with, such as "COM4" and "9600".
void WindowTest::controlGeometry()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    SettingsFileGuard file;
    auto form = std::make_unique<TmainForm>();
    auto* widget = form->findChild<QWidget*>(name);
    QVERIFY(widget);
    // Checked before the geometry, since the same numbers under another parent would mean another
    // place on the screen.
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    // A rectangle without width and height counts as empty, which selects the check of the
    // position alone.
    if (geometry.isEmpty())
        QCOMPARE(widget->pos(), geometry.topLeft());
    else
        QCOMPARE(widget->geometry(), geometry);

    if (auto* l = qobject_cast<QLabel*>(widget))
        QCOMPARE(l->text(), text);
    else if (auto* e = qobject_cast<QLineEdit*>(widget))
        QCOMPARE(e->text(), text);
    else if (auto* g = qobject_cast<QGroupBox*>(widget))
        QCOMPARE(g->title(), text);
    else if (auto* c = qobject_cast<QComboBox*>(widget))
        QCOMPARE(c->currentText(), text);
    else if (auto* b = qobject_cast<QToolButton*>(widget))
        QCOMPARE(b->text(), text);
    else
        QFAIL("unexpected kind of control");
}

// The tests reach controls both through members and through findChild. This ties the two together:
// a member must point to the object that carries its name.
void WindowTest::controlsAreMembers()
{
    SettingsFileGuard file;
    TmainForm form;
    const QList<QPair<QWidget*, const char*>> members = {
        { form.ebYazarkasaSeriNo, "ebYazarkasaSeriNo" },
        { form.ebConnect, "ebConnect" },
        { form.ebYazarkasaIP, "ebYazarkasaIP" },
        { form.ebYazarkasaPort, "ebYazarkasaPort" },
        { form.cbYazarkasaComPort, "cbYazarkasaComPort" },
        { form.cbBaudRate, "cbBaudRate" },
        { form.BitBtn1, "BitBtn1" },
        { form.BitBtn10, "BitBtn10" },
        { form.logo1, "logo1" },
        { form.logo6, "logo6" },
        { form.TabSheet3, "TabSheet3" },
    };
    for (const auto& [widget, name] : members)
        QCOMPARE(widget->objectName(), QString::fromLatin1(name));
    QCOMPARE(form.nivraT->objectName(), QStringLiteral("nivraT"));
}

// Eight buttons carry a picture; the two in the second half of the send page, BitBtn7 and
// BitBtn10, show text alone.
void WindowTest::pictureButtons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("picture");
    for (const char* name :
        { "BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4", "BitBtn5", "BitBtn6", "BitBtn8", "BitBtn9" })
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    QTest::newRow("BitBtn7") << QStringLiteral("BitBtn7") << false;
    QTest::newRow("BitBtn10") << QStringLiteral("BitBtn10") << false;
}

void WindowTest::pictureButtons()
{
    QFETCH(QString, name);
    QFETCH(bool, picture);
    SettingsFileGuard file;
    TmainForm form;
    auto* button = form.findChild<QToolButton*>(name);
    QVERIFY(button);
    if (!picture) {
        QVERIFY(button->icon().isNull());
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
        return;
    }
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QCOMPARE(button->iconSize(), QSize(32, 32));
    // Drawn, not looked up in a theme: the picture has visible pixels on a bare machine.
    const QImage image = button->icon().pixmap(32, 32).toImage();
    QCOMPARE(image.size(), QSize(32, 32));
    // Counts the pixels that are not fully transparent. More than 100 of the 1024 must be, which a
    // blank or missing picture cannot reach.
    int opaque = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x)
            opaque += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    QVERIFY2(opaque > 100, qPrintable(QStringLiteral("%1 opaque pixels").arg(opaque)));
}

// Compares every pair once, 28 pairs for eight pictures, so two buttons cannot end up with the
// same drawing.
void WindowTest::picturesDiffer()
{
    const QList<app::Picture> all = { app::Picture::Connection, app::Picture::Save,
        app::Picture::Document, app::Picture::Send, app::Picture::ZReport, app::Picture::XReport,
        app::Picture::Upload, app::Picture::Download };
    QList<QImage> images;
    for (app::Picture p : all)
        images.append(app::drawPicture(p).toImage());
    for (int i = 0; i < images.size(); ++i) {
        // Starting at i + 1 avoids comparing a picture with itself and testing a pair twice.
        for (int j = i + 1; j < images.size(); ++j)
            QVERIFY2(images[i] != images[j], qPrintable(QStringLiteral("%1 == %2").arg(i).arg(j)));
    }
}

// The buttons' icons draw their picture on first use; every size, mode and way of drawing must
// then give what an icon made from the drawn pixmap gives.
void WindowTest::pictureIconsMatchTheirPixmaps()
{
    const QList<app::Picture> all = { app::Picture::Connection, app::Picture::Save,
        app::Picture::Document, app::Picture::Send, app::Picture::ZReport, app::Picture::XReport,
        app::Picture::Upload, app::Picture::Download };
    for (app::Picture p : all) {
        const QIcon lazy = app::pictureIcon(p);
        const QIcon drawn(app::drawPicture(p));
        QVERIFY(!lazy.isNull());
        // Taken before the first drawing, so the copy is tested in the state where no picture
        // exists yet.
        const QIcon copy = lazy; // a copy shares or redraws the same picture
        for (QIcon::Mode mode :
            { QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected }) {
            // 32 is the size the buttons use; 16 and 48 ask for a smaller and a larger one, where
            // scaling must agree as well.
            for (int side : { 16, 32, 48 }) {
                const QSize size(side, side);
                const QString where = QStringLiteral("picture %1, mode %2, %3 px")
                                          .arg(int(p))
                                          .arg(int(mode))
                                          .arg(side);
                QVERIFY2(lazy.pixmap(size, mode).toImage() == drawn.pixmap(size, mode).toImage(),
                    qPrintable(where));
                QVERIFY2(copy.pixmap(size, mode).toImage() == drawn.pixmap(size, mode).toImage(),
                    qPrintable(where));
                QCOMPARE(lazy.actualSize(size, mode), drawn.actualSize(size, mode));
                QImage painted(60, 60, QImage::Format_ARGB32_Premultiplied);
                // Both images share their data until the fills below separate them; the fills also
                // give every pixel a defined value before the comparison.
                QImage expected = painted;
                painted.fill(Qt::white);
                expected.fill(Qt::white);
                {
                    // The painters live in this block so that both have finished before the images
                    // are compared.
                    QPainter a(&painted);
                    // The rectangle is 4 pixels taller than wide and does not start at the corner,
                    // so a picture that ignores the alignment or the offset would land elsewhere.
                    lazy.paint(&a, QRect(3, 5, side, side + 4), Qt::AlignCenter, mode);
                    QPainter b(&expected);
                    drawn.paint(&b, QRect(3, 5, side, side + 4), Qt::AlignCenter, mode);
                }
                QVERIFY2(painted == expected, qPrintable(where));
            }
        }
        QCOMPARE(lazy.availableSizes(), drawn.availableSizes());
    }
}

// An edit's context menu is a window of its own and takes the application's font, not the
// main window's: start-up makes them one.
void WindowTest::startUpGivesMenusTheWindowFont()
{
    const QFont appFont = QApplication::font();
    const QString name = QApplication::applicationName();
    const QString displayName = QApplication::applicationDisplayName();
    // The font and the names belong to the whole application and would affect later tests. The
    // guard restores them even when a check below returns early.
    const auto restore = qScopeGuard([&] {
        QApplication::setFont(appFont);
        QApplication::setApplicationName(name);
        QApplication::setApplicationDisplayName(displayName);
    });
    // Runs before the form and the menu are created, since both are to be built under the
    // application font it sets.
    prepareOperatorApplication();
    SettingsFileGuard file;
    TmainForm form;
    // The caller owns a standard context menu, so the pointer deletes it at the end of the test.
    std::unique_ptr<QMenu> menu(form.ebYazarkasaSeriNo->createStandardContextMenu());
    QVERIFY(menu);
    // QFontInfo tells which font is really used, where QFont would only repeat what was asked for.
    const QFontInfo shown(menu->font());
    const QFontInfo window(form.ebYazarkasaSeriNo->font());
    QCOMPARE(shown.family(), window.family());
    QCOMPARE(shown.pixelSize(), window.pixelSize());
    QCOMPARE(window.pixelSize(), 13);
}

// Checks both lists and the connection buttons as they are before anything is loaded, and then
// what opening the port list does to its items.
void WindowTest::listsAreChoiceOnly()
{
    SettingsFileGuard file;
    TmainForm form;
    QVERIFY(!form.cbYazarkasaComPort->isEditable());
    QVERIFY(!form.cbBaudRate->isEditable());
    QCOMPARE(form.cbYazarkasaComPort->itemText(0), QStringLiteral("COM4"));
    QCOMPARE(form.cbBaudRate->count(), 3);
    QCOMPARE(form.cbBaudRate->itemText(1), QStringLiteral("14400"));
    QCOMPARE(form.cbBaudRate->itemText(2), QStringLiteral("19200"));
    QCOMPARE(form.ebConnect->Count(), 2);
    QCOMPARE(form.ebConnect->Button(0)->text(), QStringLiteral("TCP / IP"));
    QCOMPARE(form.ebConnect->Button(1)->text(), QStringLiteral("Seri Port"));
    // Two columns: the buttons sit side by side.
    QCOMPARE(form.ebConnect->Button(0)->y(), form.ebConnect->Button(1)->y());
    // Compared with the right edge of the first button, so the two may not overlap either.
    QVERIFY(form.ebConnect->Button(1)->x() > form.ebConnect->Button(0)->geometry().right());
    // Nothing selected until Load runs.
    QCOMPARE(form.ebConnect->ItemIndex(), -1);

    // Opening the port list adds this machine's serial ports behind "COM4", once.
    form.cbYazarkasaComPort->showPopup();
    form.cbYazarkasaComPort->hidePopup();
    // Opened a second time on purpose: ports already in the list must not be added again.
    form.cbYazarkasaComPort->showPopup();
    form.cbYazarkasaComPort->hidePopup();
    // Built from the ports of the machine that runs the test. Without any serial port the list is
    // just "COM4".
    QStringList expected { QStringLiteral("COM4") };
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (!expected.contains(info.systemLocation()))
            expected.append(info.systemLocation());
    }
    QStringList shown;
    for (int i = 0; i < form.cbYazarkasaComPort->count(); ++i)
        shown.append(form.cbYazarkasaComPort->itemText(i));
    QCOMPARE(shown, expected);
    // Filling the list must leave the selection alone.
    QCOMPARE(form.cbYazarkasaComPort->currentText(), QStringLiteral("COM4"));
}

// Loading without a file has to put a usable value in every choice: TCP/IP, port 4444, COM4 and
// 9600. The serial number and the address stay empty, because there is nothing sensible to assume.
void WindowTest::noSettingsFileGivesDefaults()
{
    SettingsFileGuard file;
    BoxRecorder boxes;
    auto form = openWindow();
    QCOMPARE(form->ebYazarkasaSeriNo->text(), QString());
    QCOMPARE(form->ebYazarkasaIP->text(), QString());
    // The selection comes from loading: before it, ItemIndex is -1, as listsAreChoiceOnly shows.
    QCOMPARE(form->ebConnect->ItemIndex(), 0);
    QVERIFY(form->ebConnect->Button(0)->isChecked());
    QCOMPARE(form->ebYazarkasaPort->text(), QStringLiteral("4444"));
    QCOMPARE(form->cbYazarkasaComPort->currentText(), QStringLiteral("COM4"));
    QCOMPARE(form->cbBaudRate->currentText(), QStringLiteral("9600"));
    QVERIFY(!QFile::exists(apptest::settingsPath())); // reading creates nothing
    QVERIFY(boxes.boxes.isEmpty());
}

// The values differ from the defaults where the test can tell them apart, for instance 5555
// instead of 4444, so a key that is not read is noticed.
void WindowTest::loadFillsControls()
{
    SettingsFileGuard file;
    file.write(apptest::settingsText(
        { { "SERINO", "FP300X" }, { "CONNECTIONTYPE", "1" }, { "IPADDRESS", "10.0.0.7" },
            { "IPPORT", "5555" }, { "SERIALPORT", "COM4" }, { "BAUDRATE", "19200" } }));
    auto form = openWindow();
    QCOMPARE(form->ebYazarkasaSeriNo->text(), QStringLiteral("FP300X"));
    QCOMPARE(form->ebConnect->ItemIndex(), 1);
    QCOMPARE(form->ebYazarkasaIP->text(), QStringLiteral("10.0.0.7"));
    QCOMPARE(form->ebYazarkasaPort->text(), QStringLiteral("5555"));
    QCOMPARE(form->cbBaudRate->currentText(), QStringLiteral("19200"));
    QCOMPARE(form->cbBaudRate->count(), 3); // an item that exists is selected, not added
}

// Links the stored text to the selected button and to the driver's type. Values above 1 select the
// last button, negative ones select none and count as TCP/IP, "0x1" is read as hexadecimal, and
// text that is no number falls back to 0.
void WindowTest::connectionTypeSelects_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("driverType");
    QTest::newRow("0") << "0" << 0 << int(pctTCPIP);
    QTest::newRow("1") << "1" << 1 << int(pctSerial);
    QTest::newRow("5") << "5" << 1 << int(pctSerial);
    QTest::newRow("-1") << "-1" << -1 << int(pctTCPIP);
    QTest::newRow("-7") << "-7" << -1 << int(pctTCPIP);
    QTest::newRow("0x1") << "0x1" << 1 << int(pctSerial);
    QTest::newRow("abc") << "abc" << 0 << int(pctTCPIP);
}

void WindowTest::connectionTypeSelects()
{
    QFETCH(QString, stored);
    QFETCH(int, index);
    QFETCH(int, driverType);
    SettingsFileGuard file;
    file.write(apptest::settingsText({ { "CONNECTIONTYPE", stored } }));
    auto form = openWindow();
    QCOMPARE(form->ebConnect->ItemIndex(), index);
    // With index -1 both of these expect an unchecked button, so no button may stay checked from
    // an earlier state.
    QCOMPARE(form->ebConnect->Button(0)->isChecked(), index == 0);
    QCOMPARE(form->ebConnect->Button(1)->isChecked(), index == 1);
    // Creating the driver copies the selection and makes no connection, so this works without a
    // printer.
    const auto driver = form->CreateHuginFP300();
    QCOMPARE(int(driver->ConnectionType()), driverType);
}

// A stored port or speed that the lists do not offer must survive loading. It becomes an
// additional item and is selected, because a list without free text could not show it otherwise.
void WindowTest::unknownStoredPortIsAddedAndSelected()
{
    SettingsFileGuard file;
    file.write(
        apptest::settingsText({ { "SERIALPORT", "/dev/ttyUSB0" }, { "BAUDRATE", "38400" } }));
    auto form = openWindow();
    // The new port goes behind the built-in item and does not replace it.
    QCOMPARE(form->cbYazarkasaComPort->itemText(0), QStringLiteral("COM4"));
    QCOMPARE(form->cbYazarkasaComPort->currentText(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(form->cbBaudRate->currentText(), QStringLiteral("38400"));
    const auto driver = form->CreateHuginFP300();
    QCOMPARE(driver->DeviceSerialPort(), QStringLiteral("/dev/ttyUSB0"));
    // The driver holds the speed as a number, so the added text has to convert.
    QCOMPARE(driver->DeviceBaudRate(), 38400);
}

// Follows each value from the file through the controls into the driver. SERIALPORT is left out of
// the file, so the expected COM4 is the default.
void WindowTest::createCopiesControls()
{
    SettingsFileGuard file;
    file.write(apptest::settingsText({ { "SERINO", "FP300TEST01" }, { "CONNECTIONTYPE", "0" },
        { "IPADDRESS", "printer.local" }, { "IPPORT", "4455" }, { "BAUDRATE", "14400" } }));
    auto form = openWindow();
    const auto driver = form->CreateHuginFP300();
    // The host name need not exist: building the driver copies it and does not connect.
    QVERIFY(!driver->Connected());
    QCOMPARE(driver->DeviceID(), QStringLiteral("FP300TEST01"));
    QCOMPARE(driver->MotherBoardID(), QStringLiteral("BOARD-1"));
    QCOMPARE(driver->DeviceIPAddress(), QStringLiteral("printer.local"));
    QCOMPARE(driver->DeviceIPPort(), 4455);
    QCOMPARE(driver->DeviceSerialPort(), QStringLiteral("COM4"));
    QCOMPARE(driver->DeviceBaudRate(), 14400);
    QCOMPARE(driver->DeviceNo(), QStringLiteral("1")); // untouched by the window
}

// Every showing starts on the first page and loads the settings again, not just the first one.
void WindowTest::showSelectsFirstPage()
{
    SettingsFileGuard file;
    TmainForm form;
    // Another page is chosen first, so that page one being current afterwards is the work of show.
    form.PageControl1->setCurrentIndex(2);
    form.show();
    QCOMPARE(form.PageControl1->currentWidget(), form.TabSheet1);
    // Load runs at show time: a value stored after creation is what the control shows.
    form.hide();
    file.write(apptest::settingsText({ { "SERINO", "LATER" } }));
    form.PageControl1->setCurrentIndex(1);
    form.show();
    QCOMPARE(form.ebYazarkasaSeriNo->text(), QStringLiteral("LATER"));
    QCOMPARE(form.PageControl1->currentIndex(), 0);
}

// The source returns a new number at each call. A second reading would therefore show as "MB-2" in
// a driver and as a higher count.
void WindowTest::motherBoardSerialReadOnce()
{
    SettingsFileGuard file;
    int calls = 0;
    TmainForm::setMotherBoardSerialSource([&calls] {
        ++calls;
        return QStringLiteral("MB-%1").arg(calls);
    });
    auto form = openWindow();
    // Showing the window has already read it once; the two drivers below must use the stored
    // value.
    QCOMPARE(calls, 1);
    QCOMPARE(form->MotherBoardID(), QStringLiteral("MB-1"));
    QCOMPARE(form->CreateHuginFP300()->MotherBoardID(), QStringLiteral("MB-1"));
    QCOMPARE(form->CreateHuginFP300()->MotherBoardID(), QStringLiteral("MB-1"));
    QCOMPARE(calls, 1);
}

// A failure while reading the board serial is reported with its own text, leaves the id empty and
// does not keep the window from opening.
void WindowTest::motherBoardSerialFailureIsShown()
{
    SettingsFileGuard file;
    BoxRecorder boxes;
    TmainForm::setMotherBoardSerialSource(
        []() -> QString { throw std::runtime_error("WMI hizmeti yok"); });
    auto form = openWindow();
    QCOMPARE(boxes.texts(BoxKind::Error), QStringList { QStringLiteral("WMI hizmeti yok") });
    QCOMPARE(form->MotherBoardID(), QString());
    QVERIFY(form->isVisible());
    // The default port appears when the settings are loaded, so loading was still carried out.
    QCOMPARE(form->ebYazarkasaPort->text(), QStringLiteral("4444")); // the window went on
}

// Saves an untouched window and compares the whole file: one section with six keys in a fixed
// order, empty values included.
void WindowTest::saveWritesExactlyTheSection()
{
    SettingsFileGuard file;
    BoxRecorder boxes;
    auto form = openWindow();
    // Saving opens a real dialog that the box recorder does not catch. The closer has to exist
    // before the press, or click would not return.
    ModalCloser closer(QStringLiteral("Kapat"));
    form->BitBtn2->click();
    QCOMPARE(closer.closed(), 1);
    const QStringList expected = { "[HUGINFP300]", "SERINO=", "CONNECTIONTYPE=0",
        "IPADDRESS=", "IPPORT=4444", "SERIALPORT=COM4", "BAUDRATE=9600" };
    QCOMPARE(lines(file.read()), expected);
    QVERIFY(boxes.boxes.isEmpty());
}

// Calls Save directly, which writes the file without opening the dialog, so no closer is needed.
void WindowTest::saveWritesEditedValues()
{
    SettingsFileGuard file;
    auto form = openWindow();
    // The dotted capital İ lies outside Latin-1, so the name comes back intact only if writing and
    // reading agree on the encoding.
    form->ebYazarkasaSeriNo->setText(QStringLiteral("FP300İ"));
    // No selection is a value of its own and is stored as -1, not turned into the default 0.
    form->ebConnect->setItemIndex(-1);
    form->ebYazarkasaIP->setText(QStringLiteral("192.168.1.20"));
    form->ebYazarkasaPort->setText(QStringLiteral("not a port")); // written as shown
    form->cbBaudRate->setCurrentIndex(2);
    form->Save();
    const QStringList expected = { "[HUGINFP300]", "SERINO=FP300İ", "CONNECTIONTYPE=-1",
        "IPADDRESS=192.168.1.20", "IPPORT=not a port", "SERIALPORT=COM4", "BAUDRATE=19200" };
    QCOMPARE(lines(file.read()), expected);
    // And the next start shows them again.
    form.reset();
    // A new window is built after the first one is gone, so the values can only come from the
    // file.
    form = openWindow();
    QCOMPARE(form->ebYazarkasaSeriNo->text(), QStringLiteral("FP300İ"));
    QCOMPARE(form->ebConnect->ItemIndex(), -1);
    QCOMPARE(form->cbBaudRate->currentText(), QStringLiteral("19200"));
}

// Saves twice, because the same dialog component serves each time: the second showing must look
// like the first and leave nothing behind.
void WindowTest::saveDialogEachTime()
{
    SettingsFileGuard file;
    BoxRecorder boxes;
    auto form = openWindow();
    struct Seen {
        QString header, remark, content, footer;
        QStringList buttons;
    };
    QList<Seen> seen;
    // Runs while the dialog is open. The texts are copied into Seen, so they can be compared after
    // the dialog has closed.
    ModalCloser closer(QStringLiteral("Kapat"), [&seen](QWidget* modal) {
        Seen s;
        // If the panel is not found, the fields stay empty and the comparisons below fail.
        if (auto* panel = modal->findChild<TTaskPanelEx*>(QStringLiteral("TASKPANELEX"))) {
            s.header = panel->Header();
            s.remark = panel->Remark();
            s.content = panel->Content();
            s.footer = panel->Footer();
        }
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
            s.buttons.append(b->text());
        seen.append(s);
    });
    form->BitBtn2->click();
    form->BitBtn2->click();
    QCOMPARE(closer.closed(), 2);
    QCOMPARE(seen.size(), 2);
    for (const Seen& s : seen) {
        QCOMPARE(s.header, QStringLiteral("Bilgi"));
        QCOMPARE(s.remark, QStringLiteral("Bilgiler Saklandı"));
        QCOMPARE(s.content, QStringLiteral("Yazarkasa Bilgileri Saklandı"));
        QCOMPARE(s.footer, QStringLiteral("Daha Fazla Bilgi için www.nivra.com.tr"));
        QCOMPARE(s.buttons, QStringList { QStringLiteral("Kapat") });
    }
    // After closing, the component keeps its button text but no longer refers to a dialog form.
    QCOMPARE(form->nivraT->Buttons(), QStringLiteral("Kapat"));
    QCOMPARE(form->nivraT->Tag(), 0);
    QVERIFY(form->nivraT->TaskDialogForm() == nullptr);
    QVERIFY(boxes.boxes.isEmpty());
}

// "SERVER" is a placeholder: the number of the listening port is known only once the test has
// opened it.
void WindowTest::saveBuildsNoDriver_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("printer listening") << "SERVER";
    QTest::newRow("port not a number") << "abc";
}

// "Kaydet" only writes the settings: it neither connects nor converts the port text.
void WindowTest::saveBuildsNoDriver()
{
    QFETCH(QString, port);
    // A listener stands at the address and port on screen, so an unwanted connection attempt would
    // arrive and be seen.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    if (port == QLatin1String("SERVER"))
        port = QString::number(server.serverPort());

    SettingsFileGuard file;
    BoxRecorder boxes;
    auto form = openWindow();
    form->ebYazarkasaIP->setText(QStringLiteral("127.0.0.1"));
    form->ebYazarkasaPort->setText(port);
    ModalCloser closer(QStringLiteral("Kapat"));
    form->BitBtn2->click();
    QCOMPARE(closer.closed(), 1);
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(lines(file.read()).contains(QStringLiteral("IPPORT=") + port));
    // The event loop of the dialog may already have accepted a connection, and one may still be
    // waiting in the system. This call asks for the second kind without waiting, and the next
    // check covers the first.
    QVERIFY(!server.waitForNewConnection(0));
    QVERIFY(!server.hasPendingConnections());
}

// The properties as the form creates them, before anything has been shown. CheckValue and
// RadioValue of -1 stand beside empty check box and radio lists.
void WindowTest::taskDialogStoredProperties()
{
    SettingsFileGuard file;
    TmainForm form;
    TSVTaskDialog* t = form.nivraT;
    QCOMPARE(t->parent(), &form);
    QCOMPARE(t->Tag(), 0);
    QCOMPARE(t->CheckValue(), -1);
    QCOMPARE(t->RadioValue(), -1);
    QCOMPARE(t->Footer(), QStringLiteral("Daha Fazla Bilgi için www.nivra.com.tr"));
    QCOMPARE(t->VerifyChecked(), false);
    QCOMPARE(t->ButtonWidth(), 75);
    QCOMPARE(t->AddExtraHeight(), 0);
    for (const QString& text : { t->Inst(), t->Remark(), t->Content(), t->Buttons(), t->Radios(),
             t->CheckBoxes(), t->Verify(), t->FooterLink() })
        QVERIFY(text.isEmpty());
    QVERIFY(t->Glyph().isNull());
    QVERIFY(t->FooterGlyph().isNull());
}

// Whatever an earlier showing left in the dialog, the message box has no pictures, no extra
// height, the footer text and the single "Kapat" button.
void WindowTest::messageBoxResetsLeftovers()
{
    SettingsFileGuard file;
    auto form = openWindow();
    TSVTaskDialog* t = form->nivraT;
    // From here on every property that a message box must reset gets a value that would be visible
    // in it.
    t->setGlyph(app::drawPicture(app::Picture::Save));
    t->setFooterGlyph(app::drawPicture(app::Picture::Document));
    t->setAddExtraHeight(40);
    t->setFooter(QStringLiteral("eski dipnot"));
    // Buttons are separated by line breaks, so this leaves two where the message box must show
    // one.
    t->setButtons(QStringLiteral("Evet\nHayır"));
    QVERIFY(!t->Glyph().isNull());

    QStringList buttons;
    QString footer;
    // Reads the open dialog as well as the component, so the test sees what the operator would and
    // not just the stored properties.
    ModalCloser closer(QStringLiteral("Kapat"), [&](QWidget* modal) {
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
            buttons.append(b->text());
        if (auto* panel = modal->findChild<TTaskPanelEx*>(QStringLiteral("TASKPANELEX")))
            footer = panel->Footer();
    });
    form->ShowMessageBox(QStringLiteral("Bilgi"), QStringLiteral("b"), QStringLiteral("c"));
    QCOMPARE(closer.closed(), 1);
    QCOMPARE(buttons, QStringList { QStringLiteral("Kapat") });
    QCOMPARE(footer, QStringLiteral("Daha Fazla Bilgi için www.nivra.com.tr"));
    QVERIFY(t->Glyph().isNull());
    QVERIFY(t->FooterGlyph().isNull());
    QCOMPARE(t->AddExtraHeight(), 0);
    // The three arguments arrive in this order: heading, remark, content.
    QCOMPARE(t->Inst(), QStringLiteral("Bilgi"));
    QCOMPARE(t->Remark(), QStringLiteral("b"));
    QCOMPARE(t->Content(), QStringLiteral("c"));
}

// The address is written after the window has loaded its settings, so it must be read when the
// message box is built.
void WindowTest::footerAddressIsASetting()
{
    SettingsFileGuard file;
    auto form = openWindow();
    file.write("[NIVRA]\r\nWEBADRES=https://ornek.com.tr\r\n");
    QString footer;
    ModalCloser closer(QStringLiteral("Kapat"), [&footer](QWidget* modal) {
        if (auto* panel = modal->findChild<TTaskPanelEx*>(QStringLiteral("TASKPANELEX")))
            footer = panel->Footer();
    });
    form->ShowMessageBox(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    QCOMPARE(closer.closed(), 1);
    QCOMPARE(footer, QStringLiteral("Daha Fazla Bilgi için https://ornek.com.tr"));
}

// When the file cannot be written, the operator sees the error and must not be told that the data
// was saved.
void WindowTest::saveFailureShowsErrorAndNoDialog()
{
    SettingsFileGuard file;
    BoxRecorder boxes;
    auto form = openWindow();
    // A folder where the file should be: no write can succeed, whoever runs the test.
    QVERIFY(QDir().mkpath(apptest::settingsPath()));
    // No dialog is expected here, so the closer is given few attempts.
    ModalCloser closer(QStringLiteral("Kapat"), {}, 50);
    form->BitBtn2->click();
    // click has returned by now without waiting in a dialog, and the closer has found nothing to
    // press.
    QCOMPARE(closer.closed(), 0);
    QCOMPARE(boxes.texts(BoxKind::Error),
        QStringList { QStringLiteral("Unable to write to ") + apptest::settingsPath() });
    QVERIFY(form->isVisible());
}

// Both numbers are converted whatever the connection type: an empty port fails under serial as
// well, and a wrong speed fails under TCP/IP. "PORT" is replaced by the listener's port, so in
// that row the speed alone is wrong.
void WindowTest::portNotANumber_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::newRow("letters") << "abc"
                             << "9600" << 0 << "'abc' is not a valid integer value";
    QTest::newRow("empty") << ""
                           << "9600" << 0 << "'' is not a valid integer value";
    QTest::newRow("empty, serial") << ""
                                   << "9600" << 1 << "'' is not a valid integer value";
    QTest::newRow("baud") << "PORT"
                          << "hızlı" << 0 << "'hızlı' is not a valid integer value";
}

// Presses each of nine device buttons with a value that cannot be converted. The error must come
// from the conversion, before any connection is tried.
void WindowTest::portNotANumber()
{
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(int, type);
    QFETCH(QString, message);

    // A listening server that a connection attempt would reach.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    if (port == QLatin1String("PORT"))
        port = QString::number(server.serverPort());

    SettingsFileGuard file;
    file.write(apptest::settingsText({ { "CONNECTIONTYPE", QString::number(type) },
        { "IPADDRESS", "127.0.0.1" }, { "BAUDRATE", baud } }));
    BoxRecorder boxes;
    auto form = openWindow();
    // Set on screen after loading, so the text reaches the conversion exactly as given, the empty
    // one included.
    form->ebYazarkasaPort->setText(port);
    const QList<QToolButton*> buttons = { form->BitBtn1, form->BitBtn3, form->BitBtn4,
        form->BitBtn5, form->BitBtn6, form->BitBtn7, form->BitBtn10, form->BitBtn8, form->BitBtn9 };
    for (QToolButton* button : buttons) {
        // Emptied for each button, so that every press has to produce its own single box.
        boxes.boxes.clear();
        button->click();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.first().first, BoxKind::Error);
        QCOMPARE(boxes.boxes.first().second, message);
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }
    // Checked after all nine presses: none of them may have reached the listener.
    QVERIFY(!server.waitForNewConnection(0));
    QVERIFY(!server.hasPendingConnections());
}

// Blanks may lead but not follow, and "$" and "0x" both mark hexadecimal: $1F is 1 * 16 + 15 = 31.
// The limits are those of a 32-bit int, so 2147483648 is one too many. Digits of other scripts are
// refused.
void WindowTest::strToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "4444" << true << 4444;
    QTest::newRow("leading blanks") << "  9600" << true << 9600;
    QTest::newRow("sign") << "-12" << true << -12;
    QTest::newRow("dollar hex") << "$1F" << true << 31;
    QTest::newRow("0x hex") << "0x10" << true << 16;
    QTest::newRow("max") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the minus sign would be
    // applied to a wider type.
    QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("too big") << "2147483648" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blank") << " " << false << 0;
    QTest::newRow("trailing blank") << "1 " << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
    QTest::newRow("arabic digits") << "١٢" << false << 0;
    QTest::newRow("sign alone") << "-" << false << 0;
    QTest::newRow("hex prefix alone") << "$" << false << 0;
}

void WindowTest::strToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    if (valid) {
        QCOMPARE(app::StrToInt(text), value);
        return;
    }
    try {
        app::StrToInt(text);
        // Reached only when the text was accepted; it ends the test as failed.
        QFAIL("no error raised");
    } catch (const std::invalid_argument& e) {
        // The message quotes the text unchanged, blanks included, because it is shown to the
        // operator as it is.
        QCOMPARE(QString::fromUtf8(e.what()),
            QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

// With two buttons the valid range is -1 to 1, where -1 means no selection. Values outside are
// moved to the nearer end: -7 becomes -1 and 99 becomes 1.
void WindowTest::radioGroupClamps_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("expected");
    QTest::newRow("-7") << -7 << -1;
    QTest::newRow("-1") << -1 << -1;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 1;
    QTest::newRow("99") << 99 << 1;
}

void WindowTest::radioGroupClamps()
{
    QFETCH(int, set);
    QFETCH(int, expected);
    app::TRadioGroup group(
        QStringLiteral("g"), { QStringLiteral("a"), QStringLiteral("b") }, 2, nullptr);
    // The start always differs from the expected result: for -1 and 0 it is button 1, for 1 it is
    // button 0. A setter that does nothing would therefore fail.
    group.setItemIndex(1 - std::clamp(expected, 0, 1)); // start from the other choice
    group.setItemIndex(set);
    QCOMPARE(group.ItemIndex(), expected);
    // Clicking a button still selects exactly one afterwards.
    group.Button(0)->click();
    // Matters most after -1, where no button was checked: the group must take up its one-of-two
    // behaviour again.
    QCOMPARE(group.ItemIndex(), 0);
    QVERIFY(!group.Button(1)->isChecked());
}

// These records are what the receipt test prints, so a change here also changes the totals that
// CommandTest::receiptTestPrintsSixLines expects.
void WindowTest::sampleLines()
{
    SettingsFileGuard file;
    TmainForm form;
    TMemDataSet& q = form.urunler;
    QVERIFY(q.Active());
    QCOMPARE(q.RecordCount(), 6);
    QCOMPARE(q.FieldCount(), 4);
    QCOMPARE(q.Fields(0).FieldName(), QStringLiteral("CINSI"));
    QCOMPARE(q.Fields(0).Size(), 32);
    // Name, quantity, price and rate, in that order and of these kinds.
    const QList<QPair<QString, TFieldType>> fields
        = { { QStringLiteral("CINSI"), ftString }, { QStringLiteral("MIKTARI"), ftFloat },
              { QStringLiteral("KDVDAHILFIYATI"), ftFloat }, { QStringLiteral("KDV"), ftInteger } };
    // Checked by position as well as by name, because fields can be reached through their index
    // too.
    for (int i = 0; i < fields.size(); ++i) {
        QCOMPARE(q.Fields(i).FieldName(), fields[i].first);
        QCOMPARE(int(q.Fields(i).DataType()), int(fields[i].second));
    }
    struct Line {
        const char* name;
        double quantity;
        double price;
        int kdv;
    };
    const Line expected[]
        = { { "PARLIAMENT", 1, 1, 0 }, { "MARLBORO SİGARA", 2, 2, 0 }, { "DENEME 0", 1, 3, 0 },
              { "DENEME 1", 1, 4, 1 }, { "DENEME8", 1, 5, 8 }, { "DENEME18", 2, 6, 18 } };
    double sum = 0;
    // Moves to the first record, so the walk does not depend on where the data set was left.
    q.First();
    for (const Line& line : expected) {
        // Fails if there are fewer records than expected; the check after the loop fails if there
        // are more.
        QVERIFY(!q.Eof());
        QCOMPARE(q.FieldByName(QStringLiteral("CINSI")).AsString(), QString::fromUtf8(line.name));
        QCOMPARE(q.FieldByName(QStringLiteral("MIKTARI")).AsFloat(), line.quantity);
        QCOMPARE(q.FieldByName(QStringLiteral("KDVDAHILFIYATI")).AsFloat(), line.price);
        QCOMPARE(q.FieldByName(QStringLiteral("KDV")).AsInteger(), line.kdv);
        sum += line.quantity * line.price;
        q.Next();
    }
    QVERIFY(q.Eof());
    // 1 + 4 + 3 + 4 + 5 + 12 = 29, the 29.00 that the printed receipt adds up to.
    QCOMPARE(sum, 29.0);
}

// The focus has to follow the return to the first page, even though the last page was current
// before the window was shown.
void WindowTest::firstEditHasFocus()
{
    SettingsFileGuard file;
    TmainForm form;
    form.PageControl1->setCurrentIndex(2);
    form.show();
    // Asks the form which widget holds its focus, which does not depend on the window being the
    // active one on the desktop.
    QCOMPARE(form.focusWidget(), form.ebYazarkasaSeriNo);
}

// The first row puts markup into text that ends up in a message: shown as rich text, the tags
// would vanish. The second covers the other kind of box, where only the beginning is compared
// because the driver's reason follows.
void WindowTest::boxesShowOutsideTextPlainInWindowFont_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("shown");
    QTest::newRow("conversion error, markup in the port")
        << "<b>1</b>"
        << "'<b>1</b>' is not a valid integer value";
    QTest::newRow("connection failed") << "CLOSED"
                                       << "Bağlantı Hatası";
}

// The real box, not the hook: outside text is shown as typed, in the window's own font.
void WindowTest::boxesShowOutsideTextPlainInWindowFont()
{
    QFETCH(QString, port);
    QFETCH(QString, shown);
    if (port == QLatin1String("CLOSED")) {
        // The server lives in this block only. It stops listening at the end of it, so its port
        // number refuses connections afterwards.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        port = QString::number(server.serverPort());
    }
    SettingsFileGuard file;
    file.write(apptest::settingsText({ { "IPADDRESS", "127.0.0.1" }, { "IPPORT", port } }));
    TmainForm form;
    form.show();
    QString text;
    // -1 means that no message box was inspected; -2, set below, means that the label showing the
    // text is not plain.
    int format = -1;
    QString family;
    int pixelSize = 0;
    apptest::ModalCloser closer(QStringLiteral("OK"), [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        text = box->text();
        format = int(box->textFormat());
        // What the box's text is drawn in.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            // A message box contains more than one label, so the one that shows the message is
            // found by its text.
            if (label->text() == box->text()) {
                format = label->textFormat() == Qt::PlainText ? format : -2;
                // Resolves the label's font to the one really used, because a message box could
                // draw its text in a font other than the window's.
                const QFontInfo info(label->font());
                family = info.family();
                pixelSize = info.pixelSize();
            }
        }
    });
    // No recorder is installed, so the press opens the real box and returns once the closer has
    // pressed OK.
    form.BitBtn1->click();
    QCOMPARE(closer.closed(), 1);
    QVERIFY2(text.startsWith(shown), qPrintable(text));
    QCOMPARE(format, int(Qt::PlainText));
    QCOMPARE(family, QFontInfo(form.font()).family());
    QCOMPARE(family, QStringLiteral("Tahoma"));
    QCOMPARE(pixelSize, 13);
}
