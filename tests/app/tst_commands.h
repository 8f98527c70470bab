/*
 * Presses the buttons of the operator window while a virtual printer answers in the same process,
 * then compares the recorded boxes with the printer's state and journal. Qt Test runs init, a test
 * and cleanup for each row that the matching _data slot supplies. A test calls startPrinter before
 * openWindow, because the settings the window loads are taken from the running printer.
 */
#pragma once
#include <QObject>
#include <memory>

namespace emulator {
class VirtualPrinterThread;
struct ServerOptions;
} // namespace emulator

class TmainForm;

class CommandTest : public QObject {
    Q_OBJECT

public:
    CommandTest();
    ~CommandTest() override;

private slots:
    void init();
    void cleanup();

    void testConnects();
    void testTwiceOpensTwoConnections();
    void testConnectionTypes_data();
    void testConnectionTypes();
    void testClosedPort_data();
    void testClosedPort();
    void testShowsARealMessageBox();
    void waitCursorWhileCommandRuns();
    void documentTest();
    void documentTestRunsEveryStep_data();
    void documentTestRunsEveryStep();
    void sendDataProgramsProducts();
    void zReportPrints();
    void zReportRefusedShowsNothing();
    void xReportPrints();
    void departmentsShowsRawResponses();
    void receiptTestPrintsSixLines();
    void driverErrorIsShownAndDriverReleased();
    void loadLogoLines_data();
    void loadLogoLines();
    void storeLogoLines_data();
    void storeLogoLines();
    void storeLogoLinesWritesAllAndNamesRefused_data();
    void storeLogoLinesWritesAllAndNamesRefused();
    void sendDataTriesEveryProductAndNamesRefused();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void windowPaintsWhileCommandWaits();

private:
    void startPrinter(bool pty = false);
    std::unique_ptr<TmainForm> openWindow(const QString& connectionType = QStringLiteral("0"),
        const QString& serialPort = QStringLiteral("COM4"));

    // Empty until a test calls startPrinter; cleanup destroys it, so no printer state carries
    // over.
    std::unique_ptr<emulator::VirtualPrinterThread> m_printer;
};
