// Every device button pressed against the virtual printer on an ephemeral loopback port: what
// the operator sees (the recorded boxes) and what the printer did (its state and journal).
#include "tst_commands.h"

#include "apptestutil.h"
#include "virtualprinter.h"

#include <QCursor>
#include <QLineEdit>
#include <QMessageBox>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

using app::BoxKind;
using apptest::BoxRecorder;
using apptest::ModalCloser;
using apptest::SettingsFileGuard;

namespace {

const QString kSuccess = QStringLiteral("Bağlantı Başarılı");

std::unique_ptr<SettingsFileGuard> g_file;

int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace

CommandTest::CommandTest() = default;
CommandTest::~CommandTest() = default;

void CommandTest::init()
{
    TYNOKCBase::setLocalAddressProvider([] { return QStringList { QStringLiteral("127.0.0.1") }; });
    TmainForm::setMotherBoardSerialSource([] { return QStringLiteral("BOARD-1"); });
    g_file = std::make_unique<SettingsFileGuard>();
}

void CommandTest::cleanup()
{
    m_printer.reset();
    g_file.reset();
    TYNOKCBase::setLocalAddressProvider({});
    TmainForm::setMotherBoardSerialSource({});
}

void CommandTest::startPrinter(bool pty)
{
    emulator::ServerOptions options;
    options.pty = pty;
    m_printer = std::make_unique<emulator::VirtualPrinterThread>(options);
}

std::unique_ptr<TmainForm> CommandTest::openWindow(
    const QString& connectionType, const QString& serialPort)
{
    g_file->write(apptest::settingsText(
        { { "SERINO", m_printer->serialNumber() }, { "CONNECTIONTYPE", connectionType },
            { "IPADDRESS", m_printer->host() }, { "IPPORT", QString::number(m_printer->port()) },
            { "SERIALPORT", serialPort }, { "BAUDRATE", "9600" } }));
    auto form = std::make_unique<TmainForm>();
    form->show();
    return form;
}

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
    QCOMPARE(boxes.texts(BoxKind::Plain), (QStringList { kSuccess, kSuccess }));
    QVERIFY(m_printer->journalText().contains(QStringLiteral("X RAPORU")));
}

void CommandTest::testConnectionTypes_data()
{
    QTest::addColumn<QString>("connectionType");
    QTest::addColumn<bool>("pty");
    QTest::newRow("none selected: TCP/IP") << "-1" << false;
    QTest::newRow("-7: TCP/IP") << "-7" << false;
    QTest::newRow("serial over a pseudo-terminal") << "1" << true;
    QTest::newRow("5: serial") << "5" << true;
}

void CommandTest::testConnectionTypes()
{
    QFETCH(QString, connectionType);
    QFETCH(bool, pty);
    startPrinter(pty);
    if (pty && m_printer->ptyPath().isEmpty())
        QSKIP("no pseudo-terminal on this machine");
    // The pty's path matches no listed port: the window adds it so it can be used.
    auto form = openWindow(connectionType, pty ? m_printer->ptyPath() : QStringLiteral("COM4"));
    BoxRecorder boxes;
    form->BitBtn1->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].second, kSuccess);
}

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
    form->ebYazarkasaPort->setText(QString::number(closedPort()));
    form->logo1->setText(QStringLiteral("kalsın"));
    BoxRecorder boxes;
    form->findChild<QToolButton*>(button)->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].first, BoxKind::Plain);
    const QString prefix = QStringLiteral("Bağlantı HatasıTCP/IP Bağlantı Hatası: ");
    QVERIFY2(boxes.boxes[0].second.startsWith(prefix), qPrintable(boxes.boxes[0].second));
    QVERIFY(boxes.boxes[0].second.size() > prefix.size());
    QCOMPARE(form->logo1->text(), QStringLiteral("kalsın"));
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void CommandTest::testShowsARealMessageBox()
{
    startPrinter();
    auto form = openWindow();
    form->ebYazarkasaPort->setText(QString::number(closedPort()));
    QString shown;
    ModalCloser closer(QStringLiteral("OK"), [&shown](QWidget* modal) {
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
        shapes.append(cursor ? int(cursor->shape()) : -1);
        return QStringList { QStringLiteral("127.0.0.1") };
    });
    form->BitBtn6->click();
    form->BitBtn1->click();
    QCOMPARE(shapes, (QList<int> { int(Qt::WaitCursor), int(Qt::WaitCursor) }));
    QVERIFY(QApplication::overrideCursor() == nullptr); // and gone before the box
}

void CommandTest::documentTest()
{
    startPrinter();
    auto form = openWindow();
    BoxRecorder boxes;
    form->BitBtn3->click();
    QVERIFY(boxes.boxes.isEmpty());
    const emulator::DeviceState state = m_printer->state();
    QCOMPARE(state.day.voids, 1);
    QVERIFY(!state.document.has_value());
    QVERIFY(m_printer->journalText().contains(QStringLiteral("BELGE İPTAL")));
}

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
    const int untroubled = m_printer->executedRequests() - before;
    QCOMPARE(m_printer->state().day.voids, 1);

    // A refused step never reaches the printer's model; the other two still do.
    m_printer->failCommand(sdk::Command(refused), 21, QStringLiteral("Reddedildi"));
    before = m_printer->executedRequests();
    form->BitBtn3->click();
    QCOMPARE(m_printer->executedRequests() - before, untroubled - 1);
    QVERIFY(boxes.boxes.isEmpty());
    const emulator::DeviceState state = m_printer->state();
    QVERIFY(!state.document.has_value());
    QCOMPARE(state.day.voids, 1);
    QCOMPARE(m_printer->journalText().contains(QStringLiteral("SATIŞ YAPILMAMIŞTIR")),
        emptyReceiptClosed);
}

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
        QVERIFY2(state.products.contains(id), qPrintable(QString::number(id)));
        const emulator::Product& p = state.products[id];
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
    QCOMPARE(m_printer->state().lastZ, 1);
    QVERIFY(m_printer->journalText().contains(QStringLiteral("Z RAPORU")));
}

void CommandTest::zReportRefusedShowsNothing()
{
    startPrinter();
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
    QCOMPARE(m_printer->state().lastZ, 0);
}

void CommandTest::departmentsShowsRawResponses()
{
    startPrinter();
    m_printer->faults().refuseDepartments = { 3 };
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
    QCOMPARE(state.day.cash, 2000);
    QCOMPARE(state.day.card, 900);
    QCOMPARE(state.day.gross(), 2900);
    const QString journal = m_printer->journalText();
    for (const char* name :
        { "PARLIAMENT", "MARLBORO SİGARA", "DENEME 0", "DENEME 1", "DENEME8", "DENEME18" })
        QVERIFY2(journal.contains(QString::fromUtf8(name)), name);
    // The sample rates reach their own VAT numbers: 0 % (three lines, 8.00), 1 %, 8 %, 18 %.
    QCOMPARE(state.day.byVat.value(1).gross, 800);
    QCOMPARE(state.day.byVat.value(2).gross, 400);
    QCOMPARE(state.day.byVat.value(3).gross, 500);
    QCOMPARE(state.day.byVat.value(4).gross, 1200);
}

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
    boxes.boxes.clear();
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
    QCOMPARE(m_printer->state().logo, lines);
}
