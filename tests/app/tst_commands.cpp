// Every device button pressed against the virtual printer on an ephemeral loopback port: what
// the operator sees (the recorded boxes) and what the printer did (its state and journal).
#include "tst_commands.h"

#include "apptestutil.h"
#include "emulator/virtualprinter.h"

#include <QCursor>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

using app::BoxKind;
using apptest::BoxRecorder;
using apptest::ModalCloser;
using apptest::SettingsFileGuard;

namespace {

// Compared whole wherever a command reports success, so extra text in the success box fails the
// test.
const QString kSuccess = QStringLiteral("Bağlantı Başarılı");

// init creates it and cleanup destroys it, so openWindow can write settings freely and the file
// that was there before comes back after each test row.
std::unique_ptr<SettingsFileGuard> g_file;

// Gives a port number on which nothing listens. Port 0 lets the system choose a free port, and
// closing the server leaves the number without a listener, so a connection attempt to it is
// refused.
int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // The number has to be read before close, because a server that is not listening reports port
    // 0.
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// Defined here and not in the header: destroying m_printer needs the complete VirtualPrinterThread
// type, which the header only declares.
CommandTest::CommandTest() = default;
CommandTest::~CommandTest() = default;

// Qt Test calls this before every test function and again for every data row. Both sources are
// static, so they hold for each window and driver built until cleanup.
void CommandTest::init()
{
    // A fixed loopback address keeps the driver independent of the network interfaces of the
    // machine that runs the tests.
    TYNOKCBase::setLocalAddressProvider([] { return QStringList { QStringLiteral("127.0.0.1") }; });
    TmainForm::setMotherBoardSerialSource([] { return QStringLiteral("BOARD-1"); });
    g_file = std::make_unique<SettingsFileGuard>();
}

// Qt Test also calls this when a check has failed and returned early, so nothing set up in init
// leaks into the next row.
void CommandTest::cleanup()
{
    // The windows are locals of the test functions and are gone by now, so no window outlives the
    // printer it talks to.
    m_printer.reset();
    g_file.reset();
    // An empty function replaces the lambda of the test. waitCursorWhileCommandRuns installs one
    // that refers to its own local list, which would dangle if it stayed in place.
    TYNOKCBase::setLocalAddressProvider({});
    TmainForm::setMotherBoardSerialSource({});
}

// Call this before openWindow, which reads the serial number, host and port from m_printer. A
// second call replaces the printer, so counters and journal start afresh.
void CommandTest::startPrinter(bool pty)
{
    emulator::ServerOptions options;
    options.pty = pty;
    m_printer = std::make_unique<emulator::VirtualPrinterThread>(options);
}

// Writes the settings first and shows the window second, because the controls are filled from the
// file at show time. The default connection type "0" selects TCP/IP.
std::unique_ptr<TmainForm> CommandTest::openWindow(
    const QString& connectionType, const QString& serialPort)
{
    // The port is chosen when the printer starts, so it is asked of the running printer rather
    // than written as a constant.
    g_file->write(apptest::settingsText(
        { { "SERINO", m_printer->serialNumber() }, { "CONNECTIONTYPE", connectionType },
            { "IPADDRESS", m_printer->host() }, { "IPPORT", QString::number(m_printer->port()) },
            { "SERIALPORT", serialPort }, { "BAUDRATE", "9600" } }));
    auto form = std::make_unique<TmainForm>();
    form->show();
    return form;
}

// The recorder must exist before the press: click runs the whole command before it returns, and
// without the recorder a real modal box would hold it there.
void CommandTest::testConnects()
{
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn1->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].first, BoxKind::Plain);
    QCOMPARE(boxes.boxes[0].second, kSuccess);
    // "Test" neither reads nor writes the settings file.
    QCOMPARE(g_file->read().count("IPPORT="), 1);
}

// The printer serves one terminal at a time: a driver left connected would lock out the second.
void CommandTest::testTwiceOpensTwoConnections()
{
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn1->click();
    form->BitBtn1->click();
    form->BitBtn6->click(); // and a command after them still gets the printer
    // The two entries belong to the two test presses. The X report shows no box, so its success is
    // read from the journal in the next check.
    QCOMPARE(boxes.texts(BoxKind::Plain), (QStringList { kSuccess, kSuccess }));
    QVERIFY(m_printer->journalText().contains(QStringLiteral("X RAPORU")));
}

// The rows cover values outside the two buttons as well: a negative one selects no button and ends
// in TCP/IP, while 5 is above the last index and counts as serial.
void CommandTest::testConnectionTypes_data()
{
    QTest::addColumn<QString>("connectionType");
    QTest::addColumn<bool>("pty");
    QTest::newRow("none selected: TCP/IP") << "-1" << false;
    QTest::newRow("-7: TCP/IP") << "-7" << false;
    QTest::newRow("serial over a pseudo-terminal") << "1" << true;
    QTest::newRow("5: serial") << "5" << true;
}

// The same press and the same success text are expected over both transports; the row decides
// which one the printer offers and which one the settings name.
void CommandTest::testConnectionTypes()
{
    QFETCH(QString, connectionType);
    QFETCH(bool, pty);
    startPrinter(pty);
    // A machine that cannot provide a pseudo-terminal reports the serial rows as skipped, not as
    // failed.
    if (pty && m_printer->ptyPath().isEmpty())
        QSKIP("no pseudo-terminal on this machine");
    // The pty's path matches no listed port: the window adds it so it can be used.
    auto form = openWindow(connectionType, pty ? m_printer->ptyPath() : QStringLiteral("COM4"));
    BoxRecorder boxes;
    form->BitBtn1->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].second, kSuccess);
}

// One row for each of nine buttons that need the printer. BitBtn2 is left out because saving the
// settings makes no connection.
void CommandTest::testClosedPort_data()
{
    QTest::addColumn<QString>("button");
    for (const char* name : { "BitBtn1", "BitBtn3", "BitBtn4", "BitBtn5", "BitBtn6", "BitBtn7",
             "BitBtn10", "BitBtn8", "BitBtn9" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The printer switched off: one box, "Bağlantı Hatası" run straight into the driver's text.
void CommandTest::testClosedPort()
{
    QFETCH(QString, button);
    startPrinter();
    auto form = openWindow();
    // The edit is changed after the settings were loaded. The printer is running on its own port,
    // so the failure also shows that a command uses the port on screen and not the one in the
    // file.
    form->ebYazarkasaPort->setText(QString::number(closedPort()));
    // A marker for the logo page. BitBtn9 fills these edits from the printer, and after a failed
    // connection the marker must still be there.
    form->logo1->setText(QStringLiteral("kalsın"));
    BoxRecorder boxes;
    // The row holds an object name, so the button is found by name instead of through a member.
    form->findChild<QToolButton*>(button)->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].first, BoxKind::Plain);
    const QString prefix = QStringLiteral("Bağlantı HatasıTCP/IP Bağlantı Hatası: ");
    QVERIFY2(boxes.boxes[0].second.startsWith(prefix), qPrintable(boxes.boxes[0].second));
    // A longer text means that a reason follows the fixed prefix; the wording of the reason
    // depends on the system and is not compared.
    QVERIFY(boxes.boxes[0].second.size() > prefix.size());
    QCOMPARE(form->logo1->text(), QStringLiteral("kalsın"));
    // The wait cursor is an application-wide override, so a failed command has to take it off
    // again.
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

// There is no recorder here, so the failure opens a real QMessageBox. Its event loop runs inside
// click and lets the closer poll, read the text and press OK; the closer therefore has to be
// created before the press.
void CommandTest::testShowsARealMessageBox()
{
    startPrinter();
    auto form = openWindow();
    form->ebYazarkasaPort->setText(QString::number(closedPort()));
    QString shown;
    ModalCloser closer(QStringLiteral("OK"), [&shown](QWidget* modal) {
        // Any other kind of modal window leaves the text empty, and the prefix check below then
        // fails.
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown = box->text();
    });
    form->BitBtn1->click();
    QCOMPARE(closer.closed(), 1);
    QVERIFY2(shown.startsWith(QStringLiteral("Bağlantı HatasıTCP/IP Bağlantı Hatası: ")),
        qPrintable(shown));
}

void CommandTest::waitCursorWhileCommandRuns()
{
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    // The driver asks for this computer's address while it is being built, inside the command.
    QList<int> shapes;
    TYNOKCBase::setLocalAddressProvider([&shapes] {
        const QCursor* cursor = QApplication::overrideCursor();
        // -1 stands for no override cursor, which keeps a missing cursor apart from one with the
        // wrong shape.
        shapes.append(cursor ? int(cursor->shape()) : -1);
        return QStringList { QStringLiteral("127.0.0.1") };
    });
    form->BitBtn6->click();
    form->BitBtn1->click();
    // Exactly two entries: one address request per press, each made while the wait cursor was up.
    // A further request, or one made outside the command, would change the list.
    QCOMPARE(shapes, (QList<int> { int(Qt::WaitCursor), int(Qt::WaitCursor) }));
    QVERIFY(QApplication::overrideCursor() == nullptr); // and gone before the box
}

// The document is started and voided in one press, so the printer must count one void and have no
// document left open.
void CommandTest::documentTest()
{
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn3->click();
    QVERIFY(boxes.boxes.isEmpty());
    // Copied once after the press, so the checks that follow look at the same moment.
    const emulator::DeviceState state = m_printer->state();
    QCOMPARE(state.day.voids, 1);
    QVERIFY(!state.document.has_value());
    QVERIFY(m_printer->journalText().contains(QStringLiteral("BELGE İPTAL")));
}

// With the start refused there is no document for the later steps to act on. With the void refused
// the document is still open, and the close step ends it as a receipt without sales.
void CommandTest::documentTestRunsEveryStep_data()
{
    QTest::addColumn<int>("refused"); // the step the printer refuses
    QTest::addColumn<bool>("emptyReceiptClosed"); // the close step closed the open document
    QTest::newRow("start refused") << int(sdk::Command::PrintDocumentHeader) << false;
    QTest::newRow("void refused") << int(sdk::Command::VoidReceipt) << true;
}

// The three steps run one after the other whatever each returns: a refused step neither ends
// the command nor shows anything.
void CommandTest::documentTestRunsEveryStep()
{
    QFETCH(int, refused);
    QFETCH(bool, emptyReceiptClosed);
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    // What one untroubled press makes the printer execute, connection included.
    int before = m_printer->executedRequests();
    form->BitBtn3->click();
    // The counter runs on over the printer's life, so one press is measured as a difference. This
    // count includes the requests of the connection and serves as the yardstick for the second
    // press.
    const int untroubled = m_printer->executedRequests() - before;
    QCOMPARE(m_printer->state().day.voids, 1);

    // A refused step never reaches the printer's model; the other two still do.
    m_printer->failCommand(sdk::Command(refused), 21, QStringLiteral("Reddedildi"));
    before = m_printer->executedRequests();
    form->BitBtn3->click();
    // Exactly one request fewer. If the command stopped at a refused start, the void and the close
    // would be missing too and the difference would be three.
    QCOMPARE(m_printer->executedRequests() - before, untroubled - 1);
    QVERIFY(boxes.boxes.isEmpty());
    const emulator::DeviceState state = m_printer->state();
    QVERIFY(!state.document.has_value());
    // Still the one void of the first press: in one row there was nothing to void, in the other
    // the void itself was refused.
    QCOMPARE(state.day.voids, 1);
    QCOMPARE(m_printer->journalText().contains(QStringLiteral("SATIŞ YAPILMAMIŞTIR")),
        emptyReceiptClosed);
}

// The printer starts without products, so whatever is found after the press was sent by it.
void CommandTest::sendDataProgramsProducts()
{
    startPrinter();
    QVERIFY(m_printer->state().products.isEmpty());
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn4->click();
    QVERIFY(boxes.boxes.isEmpty());
    const emulator::DeviceState state = m_printer->state();
    // One product per VAT rate that a department sells at, in that department.
    for (int id = 1; id <= 8; ++id) {
        // Checked before the lookup, since reading an absent id would only give a default product
        // and a less helpful failure.
        QVERIFY2(state.products.contains(id), qPrintable(QString::number(id)));
        const emulator::Product& p = state.products[id];
        // The lists count from 0 and the ids from 1: product 4 is named after vatRates[3] and
        // belongs to department 4.
        QCOMPARE(p.name, QStringLiteral("URUN %1").arg(state.vatRates[id - 1]));
        QCOMPARE(p.deptId, id);
    }
}

void CommandTest::zReportPrints()
{
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn5->click();
    QVERIFY(boxes.boxes.isEmpty());
    // A new printer has 0 here, so 1 means that one Z report was completed.
    QCOMPARE(m_printer->state().lastZ, 1);
    QVERIFY(m_printer->journalText().contains(QStringLiteral("Z RAPORU")));
}

// A refused Z report is passed over in silence, unlike a refused receipt, which
// driverErrorIsShownAndDriverReleased expects in an error box. The number staying 0 shows that the
// report was not counted.
void CommandTest::zReportRefusedShowsNothing()
{
    startPrinter();
    // The refusal can be set before the window opens, because no connection is made until a button
    // is pressed.
    m_printer->failCommand(sdk::Command::PrintZReport, 21, QStringLiteral("Kağıt bitti"));
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn5->click();
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(m_printer->state().lastZ, 0);
}

void CommandTest::xReportPrints()
{
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn6->click();
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(m_printer->journalText().contains(QStringLiteral("X RAPORU")));
    // An X report leaves the day open, so the Z number must not move.
    QCOMPARE(m_printer->state().lastZ, 0);
}

// The box lists the printer's answers one after the other, with a line break in front of each.
// Department 3 is made to refuse, to show that a refusal stands in its own place and does not cut
// the list short.
void CommandTest::departmentsShowsRawResponses()
{
    startPrinter();
    m_printer->faults().refuseDepartments = { 3 };
    // The changed fault set is handed over here, before the press that is meant to meet it.
    m_printer->applyFaults();
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn7->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].first, BoxKind::Plain);
    const QString text = boxes.boxes[0].second;
    QVERIFY(text.startsWith(QStringLiteral("\r\n")));
    QVERIFY(!text.endsWith(QStringLiteral("\r\n")));
    const QStringList parts = text.split(QStringLiteral("\r\n"));
    // The text starts with a line break, so splitting it gives one empty part and then eight
    // answers. Department d is therefore parts[d], with no offset.
    QCOMPARE(parts.size(), 9);
    const emulator::DeviceState state = m_printer->state();
    for (int d = 1; d <= 8; ++d) {
        if (d == 3) {
            QVERIFY2(parts[d].startsWith(u'1'), qPrintable(parts[d])); // the refusal, as is
            continue;
        }
        QVERIFY2(parts[d].startsWith(QStringLiteral("0|1|")), qPrintable(parts[d]));
        QVERIFY2(parts[d].contains(state.departments[d - 1].name), qPrintable(parts[d]));
    }
}

// Prints the six sample lines that WindowTest::sampleLines lists, and checks the same money by
// payment, by total and by VAT number.
void CommandTest::receiptTestPrintsSixLines()
{
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn10->click();
    QVERIFY(boxes.boxes.isEmpty());
    const emulator::DeviceState state = m_printer->state();
    QCOMPARE(state.day.receipts, 1);
    QVERIFY(!state.document.has_value());
    // Amounts are in hundredths: 20.00 in cash and 9.00 by card make the 29.00 of the receipt.
    QCOMPARE(state.day.cash, 2000);
    QCOMPARE(state.day.card, 900);
    QCOMPARE(state.day.gross(), 2900);
    const QString journal = m_printer->journalText();
    // The names contain Turkish letters, so they are decoded as UTF-8.
    for (const char* name :
        { "PARLIAMENT", "MARLBORO SİGARA", "DENEME 0", "DENEME 1", "DENEME8", "DENEME18" })
        QVERIFY2(journal.contains(QString::fromUtf8(name)), name);
    // The sample rates reach their own VAT numbers: 0 % (three lines, 8.00), 1 %, 8 %, 18 %.
    QCOMPARE(state.day.byVat.value(1).gross, 800);
    QCOMPARE(state.day.byVat.value(2).gross, 400);
    QCOMPARE(state.day.byVat.value(3).gross, 500);
    // DENEME18 is sold twice at 6.00, which gives 1200.
    QCOMPARE(state.day.byVat.value(4).gross, 1200);
}

// A refusal inside the receipt command must reach the operator as an error with the printer's own
// words and a negative code, and must still give the connection back.
void CommandTest::driverErrorIsShownAndDriverReleased()
{
    startPrinter();
    m_printer->failCommand(
        sdk::Command::PrintJSONDocumentDeptOnly, 21, QStringLiteral("Kağıt bitti"));
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn10->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].first, BoxKind::Error);
    QVERIFY2(boxes.boxes[0].second.contains(QStringLiteral("Kağıt bitti")),
        qPrintable(boxes.boxes[0].second));
    QVERIFY2(boxes.boxes[0].second.contains(QStringLiteral("\r\nCode = -")),
        qPrintable(boxes.boxes[0].second));
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // The window goes on and the printer is free again.
    m_printer->clearFaults();
    // The recorder keeps everything it has seen, so it is emptied before the next press is judged.
    boxes.boxes.clear();
    // The printer serves one terminal at a time. A success here means that the failed command did
    // not keep its connection.
    form->BitBtn1->click();
    QCOMPARE(boxes.texts(BoxKind::Plain), QStringList { kSuccess });
}

void CommandTest::loadLogoLines_data()
{
    QTest::addColumn<QList<int>>("refused");
    QTest::addColumn<QList<int>>("expectedLines"); // printer line per edit, -1: kept
    QTest::newRow("six back") << QList<int> {} << QList<int> { 0, 1, 2, 3, 4, 5 };
    QTest::newRow("four back") << QList<int> { 1, 4 } << QList<int> { 0, 2, 3, 5, -1, -1 };
    QTest::newRow("none back") << QList<int> { 0, 1, 2, 3, 4, 5 }
                               << QList<int> { -1, -1, -1, -1, -1, -1 };
}

void CommandTest::loadLogoLines()
{
    QFETCH(QList<int>, refused);
    QFETCH(QList<int>, expectedLines);
    startPrinter();
    for (int index : refused)
        m_printer->refuseLogoIndex(index);
    auto form = openWindow();
    QLineEdit* const edits[6]
        = { form->logo1, form->logo2, form->logo3, form->logo4, form->logo5, form->logo6 };
    // Every edit starts with its own old text, so an edit that was left alone can be told from one
    // that was filled.
    for (int i = 0; i < 6; ++i)
        edits[i]->setText(QStringLiteral("eski %1").arg(i + 1));
    BoxRecorder boxes;
    form->BitBtn9->click();
    QVERIFY(boxes.boxes.isEmpty());
    const QStringList logo = m_printer->state().logo;
    for (int i = 0; i < 6; ++i) {
        const QString expected = expectedLines[i] < 0 ? QStringLiteral("eski %1").arg(i + 1)
                                                      : logo.at(expectedLines[i]);
        QCOMPARE(edits[i]->text(), expected);
    }
}

// The rows with empty texts show that an empty edit is stored as an empty line and is not skipped.
void CommandTest::storeLogoLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("six texts") << QStringList { "ÇAĞRI BÜFE", "GÜNEŞ SOK. 5", "ŞİŞLİ", "İSTANBUL",
        "VD: ŞİŞLİ", "VKN: 9876543210" };
    QTest::newRow("some empty") << QStringList { "BÜFE", "", "", "ANKARA", "", "" };
    QTest::newRow("all empty") << QStringList { "", "", "", "", "", "" };
}

void CommandTest::storeLogoLines()
{
    QFETCH(QStringList, lines);
    startPrinter();
    auto form = openWindow();
    QLineEdit* const edits[6]
        = { form->logo1, form->logo2, form->logo3, form->logo4, form->logo5, form->logo6 };
    for (int i = 0; i < 6; ++i)
        edits[i]->setText(lines[i]);
    BoxRecorder boxes;
    form->BitBtn8->click();
    QVERIFY(boxes.boxes.isEmpty());
    // The whole list is compared, so order, empty lines and the count of six are checked together.
    QCOMPARE(m_printer->state().logo, lines);
}

// The rows place the refused line first, in the middle and last, so a loop that stops early or
// skips an end would be noticed.
void CommandTest::storeLogoLinesWritesAllAndNamesRefused_data()
{
    QTest::addColumn<QList<int>>("tooLong"); // lines (from 1) longer than the printer takes
    QTest::newRow("second and fifth") << QList<int> { 2, 5 };
    QTest::newRow("first") << QList<int> { 1 };
    QTest::newRow("last") << QList<int> { 6 };
    QTest::newRow("all six") << QList<int> { 1, 2, 3, 4, 5, 6 };
}

// A refused line neither stops the others nor goes unsaid: all six are written, and one error
// names each refused line with the printer's reason.
void CommandTest::storeLogoLinesWritesAllAndNamesRefused()
{
    QFETCH(QList<int>, tooLong);
    startPrinter();
    // Taken before the press: a refused line must still hold this text afterwards.
    const QStringList before = m_printer->state().logo;
    auto form = openWindow();
    QLineEdit* const edits[6]
        = { form->logo1, form->logo2, form->logo3, form->logo4, form->logo5, form->logo6 };
    QStringList typed;
    for (int n = 1; n <= 6; ++n) {
        // 49 letters are more than the printer takes on a line; the short texts carry their
        // number, so a line stored in the wrong place shows up.
        typed.append(tooLong.contains(n) ? QString(49, u'Ş') : QStringLiteral("SATIR %1").arg(n));
        edits[n - 1]->setText(typed.last());
    }
    BoxRecorder boxes;
    form->BitBtn8->click();
    // One box even when all six lines are refused: the refusals are collected and shown together
    // after the last line was tried.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].first, BoxKind::Error);
    const QString text = boxes.boxes[0].second;
    const QStringList logo = m_printer->state().logo;
    for (int n = 1; n <= 6; ++n) {
        const QString named = QStringLiteral("%1. Satır: Satır çok uzun").arg(n);
        if (tooLong.contains(n)) {
            QCOMPARE(logo.at(n - 1), before.at(n - 1));
            QVERIFY2(text.contains(named), qPrintable(text));
        } else {
            QCOMPARE(logo.at(n - 1), typed.at(n - 1));
            // Searched without the reason, so an accepted line may not be mentioned in any
            // wording.
            QVERIFY2(!text.contains(QStringLiteral("%1. Satır").arg(n)), qPrintable(text));
        }
    }
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

// Every product is offered to the printer even when it refuses them, and the error says which.
void CommandTest::sendDataTriesEveryProductAndNamesRefused()
{
    startPrinter();
    // The refusal stays in force until clearFaults, so it meets every product of the press and not
    // just the first.
    m_printer->failCommand(sdk::Command::SaveProduct, 31, QStringLiteral("Ürün hafızası dolu"));
    const QList<int> rates = m_printer->state().vatRates;
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn4->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].first, BoxKind::Error);
    const QString text = boxes.boxes[0].second;
    // One name is expected per VAT rate. Had the command stopped at the first refusal, the names
    // from product 2 on would be missing.
    for (int id = 1; id <= rates.size(); ++id) {
        const QString named
            = QStringLiteral("Ürün %1 (URUN %2): Ürün hafızası dolu").arg(id).arg(rates.at(id - 1));
        QVERIFY2(text.contains(named), qPrintable(text));
    }
    QVERIFY(m_printer->state().products.isEmpty());

    // Once the printer takes them, the same press stores them all and says nothing.
    m_printer->clearFaults();
    boxes.boxes.clear();
    form->BitBtn4->click();
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(m_printer->state().products.size(), rates.size());
}

void CommandTest::enterPressesFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void CommandTest::enterPressesFocusedButton()
{
    QFETCH(int, key);
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    // Keyboard focus takes hold in an active window, so the window is activated before the button
    // is given the focus.
    form->activateWindow();
    form->BitBtn1->setFocus();
    QTest::keyClick(form->BitBtn1, Qt::Key(key));
    // A single success text also means that one key stroke starts the command once, not twice.
    QCOMPARE(boxes.texts(BoxKind::Plain), QStringList { kSuccess });

    // Enter on an edit presses nothing.
    boxes.boxes.clear();
    form->ebYazarkasaIP->setFocus();
    QTest::keyClick(form->ebYazarkasaIP, Qt::Key(key));
    QVERIFY(boxes.boxes.isEmpty());
}

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The filter sees the events of this widget, not those of its child widgets.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the widget still paints itself while being counted.
        return false;
    }
};

} // namespace

// A printer that accepts the connection and never answers: while the command waits for it, the
// window still paints, shows the wait cursor and takes no other press; when the link ends, the
// one box of the command follows.
void CommandTest::windowPaintsWhileCommandWaits()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> accepted;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        // One signal can stand for several waiting connections, so the queue is emptied. The
        // sockets are kept because the timer below reads from the first and their number is
        // checked.
        while (QTcpSocket* s = silent.nextPendingConnection())
            accepted.append(s);
    });
    // Written by hand because openWindow takes its values from m_printer, and this test runs
    // without a virtual printer.
    g_file->write(apptest::settingsText({ { "SERINO", "FP300TEST01" }, { "CONNECTIONTYPE", "0" },
        { "IPADDRESS", "127.0.0.1" }, { "IPPORT", QString::number(silent.serverPort()) },
        { "SERIALPORT", "COM4" }, { "BAUDRATE", "9600" } }));
    auto form = std::make_unique<TmainForm>();
    form->show();
    // Set after show, which selects the first page. The buttons pressed during the wait are on
    // this page and must be visible to take mouse and keyboard input.
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    BoxRecorder boxes;
    PaintCounter painted(form.get());

    bool sawCommandWaiting = false;
    // The starting values -1 mean not measured, so a timer step that never ran cannot pass for a
    // good result.
    int cursorWhileWaiting = -1;
    int paintsWhileWaiting = 0;
    int boxesWhileWaiting = -1;
    int connectionsAfterOtherPresses = -1;
    // BitBtn1's click does not return until the command ends. What happens during the wait can
    // therefore only be observed from this timer, which fires in the event loop the command keeps
    // running.
    QTimer poll;
    int step = 0;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (accepted.isEmpty())
            return; // the driver has not reached the printer yet
        QTcpSocket* link = accepted.first();
        if (step == 0 && link->bytesAvailable() == 0 && !link->waitForReadyRead(0))
            return; // nor sent its greeting
        // Step 0 acts and step 1 measures at the next tick, so the window gets a turn of the event
        // loop in between to paint or to react to the presses.
        switch (step++) {
        case 0:
            sawCommandWaiting = true;
            cursorWhileWaiting = QApplication::overrideCursor()
                ? int(QApplication::overrideCursor()->shape())
                : -1;
            // Reset so that paints from before the wait do not count.
            painted.paints = 0;
            form->update();
            // Another press by the operator, with the mouse and the keyboard.
            QTest::mouseClick(form->BitBtn6, Qt::LeftButton);
            form->BitBtn5->setFocus();
            QTest::keyClick(form->BitBtn5, Qt::Key_Return);
            break;
        case 1:
            paintsWhileWaiting = painted.paints;
            boxesWhileWaiting = int(boxes.boxes.size());
            connectionsAfterOtherPresses = int(accepted.size());
            // The printer goes away: the command ends.
            link->abort();
            // Both steps are done; without the stop the timer would go on firing on a closed link.
            poll.stop();
            break;
        }
    });
    poll.start(5);
    form->BitBtn1->click();
    // Lets a press that was only postponed start now, so the checks below would see its box or its
    // connection.
    QCoreApplication::processEvents();

    QVERIFY(sawCommandWaiting);
    QCOMPARE(cursorWhileWaiting, int(Qt::WaitCursor));
    QVERIFY(paintsWhileWaiting > 0);
    QCOMPARE(boxesWhileWaiting, 0);
    // A second command would have opened a connection of its own, so one connection means that
    // both presses were dropped.
    QCOMPARE(connectionsAfterOtherPresses, 1);
    // Only the command's own box, after it ended; the dropped presses started nothing later.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].first, BoxKind::Plain);
    QVERIFY2(boxes.boxes[0].second.startsWith(QStringLiteral("Bağlantı Hatası")),
        qPrintable(boxes.boxes[0].second));
    QCOMPARE(accepted.size(), 1);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    qDeleteAll(accepted);
}
