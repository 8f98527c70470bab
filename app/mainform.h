#pragma once
// The operator window: connection settings, the connection test and the device commands.
// Every device command builds its own driver from the controls, connects it, runs its
// operations and releases it before the command ends; no link stays open between commands.
#include "device/YNOKC.h"
#include "device/dataset.h"
#include "driver.h"
#include "radiogroup.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolButton;
class TSVTaskDialog;

class TmainForm : public QWidget {
    Q_OBJECT

public:
    // Builds the window and runs FormCreate.
    explicit TmainForm(QWidget* parent = nullptr);
    ~TmainForm() override;

    // Fills the connection controls from section "HUGINFP300" of the settings file.
    void Load();
    // Writes the connection controls to the same keys; raises when the file cannot be written.
    void Save();
    // A new, unconnected driver configured from the controls; raises when the port or baud-rate
    // text is not a whole number.
    std::unique_ptr<THuginFP300> CreateHuginFP300();
    // Shows the task dialog with one "Kapat" button.
    void ShowMessageBox(const QString& sInst, const QString& sRemark, const QString& sMsg);

    QString MotherBoardID() const { return FMotherBoardID; }

    // Seam for tests: where FormCreate reads the motherboard serial number. Empty restores
    // GetMotherBoardSerial.
    using SerialSource = std::function<QString()>;
    static void setMotherBoardSerialSource(SerialSource source);

    // When set, the window quits the application right after it is first shown (start-up
    // measurements).
    static void setQuitAfterFirstShow(bool quit);

    // The window's font: Tahoma, 13 pixels.
    static QFont windowFont();

    // The controls, named as their objectName.
    QWidget* Panel1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QLabel* Label1;
    QLineEdit* ebYazarkasaSeriNo;
    app::TRadioGroup* ebConnect;
    QGroupBox* GroupBox1;
    QLabel* Label2;
    QLineEdit* ebYazarkasaIP;
    QLabel* Label3;
    QLineEdit* ebYazarkasaPort;
    QGroupBox* GroupBox2;
    QLabel* Label4;
    QComboBox* cbYazarkasaComPort;
    QLabel* Label5;
    QComboBox* cbBaudRate;
    QToolButton* BitBtn1;
    QToolButton* BitBtn2;
    QToolButton* BitBtn3;
    QToolButton* BitBtn4;
    QToolButton* BitBtn5;
    QToolButton* BitBtn6;
    QToolButton* BitBtn7;
    QToolButton* BitBtn10;
    QLabel* logoLabels[6];
    QLineEdit* logo1;
    QLineEdit* logo2;
    QLineEdit* logo3;
    QLineEdit* logo4;
    QLineEdit* logo5;
    QLineEdit* logo6;
    QToolButton* BitBtn9;
    QToolButton* BitBtn8;

    // The save confirmation dialog and the sample sale lines of "Fiş Test".
    TSVTaskDialog* nivraT;
    TMemDataSet urunler;

public slots:
    void BitBtn1Click(); // "Test"
    void BitBtn2Click(); // "Kaydet"
    void BitBtn3Click(); // "Belge Test"
    void BitBtn4Click(); // "Bilgi gönder"
    void BitBtn5Click(); // "Z Raporu"
    void BitBtn6Click(); // "X Raporu"
    void BitBtn7Click(); // "Departmanlar"
    void BitBtn10Click(); // "Fiş Test"
    void BitBtn8Click(); // "Sakla"
    void BitBtn9Click(); // "Yükle"

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void buildPage1();
    void buildPage2();
    void buildPage3();
    void fillSerialPorts();
    void fillSampleLines();
    QString footerText() const;

    // One command, one driver: build, connect, run, release on every path. A failed connection
    // shows "Bağlantı Hatası" and the driver's text; what operation returns is shown after the
    // driver is released, so no link stays open while the operator reads a box.
    // The operation runs on the command's own thread (it must not touch a widget) and returns
    // the text of a plain box to show, or nothing; afterwards, when given, runs on the window's
    // thread once the operation has ended without an error.
    using DeviceOperation = std::function<std::optional<QString>(app::WindowDriver&)>;
    void runDeviceCommand(
        const DeviceOperation& operation, const std::function<void()>& afterwards = {});
    std::unique_ptr<app::WindowDriver> createDriver();
    QLineEdit* logoEdit(int n) const;
    static void setEditText(QLineEdit* edt, const QStringList& SL, int I);

    QString FMotherBoardID;
    bool m_commandRunning = false;
};

// The one window of the program, created at start-up.
extern TmainForm* mainForm;
