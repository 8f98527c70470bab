#pragma once
// Fiscal device drivers: the abstract driver TYNOKCBase, its VAT table TKDVList and the
// Hugin FP300 driver THuginFP300, which reaches the printer through sdk::CompactPrinter.
// Operations report through their Boolean result and ErrorString().
#include "dataset.h"
#include "receiptcall.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sdk {
class CompactPrinter;
class Socket;
class SerialPort;
} // namespace sdk

enum TPrinterConnectiontype { pctTCPIP = 0, pctSerial = 1 };

// One VAT table record: the printer's VAT number, its rate in percent and its department.
struct TKDV {
    std::int32_t ID = 0;
    std::int32_t KDV = 0;
    std::int32_t DepartmanID = 0;
};
using PKDV = TKDV*;

// The driver's VAT table. Owns its records; lookups return the first match in list order.
class TKDVList {
public:
    TKDVList() = default;
    ~TKDVList();
    TKDVList(const TKDVList&) = delete;
    TKDVList& operator=(const TKDVList&) = delete;

    // Appends a new record; duplicates are allowed.
    void AddKDV(std::int32_t ID, std::int32_t KDV, std::int32_t DepartmanID);
    // First record with that ID, or null; the record stays owned by the list.
    PKDV findItemByID(std::int32_t ID) const;
    // First record with that rate, or null.
    PKDV findItemByKDV(std::int32_t KDV) const;
    // Releases every record; returns how many there were.
    std::int32_t Reset();

    int Count() const { return int(m_items.size()); }
    PKDV Items(int index) const { return m_items.at(size_t(index)).get(); }

private:
    std::vector<std::unique_ptr<TKDV>> m_items;
};

// The abstract fiscal-device driver: connection settings, outcome text, virtual operations.
class TYNOKCBase {
public:
    // Raises std::runtime_error when this computer has no IPv4 address for LocalIP.
    TYNOKCBase();
    virtual ~TYNOKCBase();
    TYNOKCBase(const TYNOKCBase&) = delete;
    TYNOKCBase& operator=(const TYNOKCBase&) = delete;

    double IndirimTutari() const { return FIndirimTutari; }
    void setIndirimTutari(double v) { FIndirimTutari = v; }
    double IndirimYuzdesi() const { return FIndirimYuzdesi; }
    void setIndirimYuzdesi(double v) { FIndirimYuzdesi = v; }
    bool Connected() const { return Fconnected; }
    void setConnected(bool v) { Fconnected = v; }
    std::int32_t DeviceIPPort() const { return FIPPort; }
    void setDeviceIPPort(std::int32_t v) { FIPPort = v; }
    std::int32_t DeviceStopBit() const { return FStopBit; }
    void setDeviceStopBit(std::int32_t v) { FStopBit = v; }
    std::int32_t DeviceDataBit() const { return FDataBit; }
    void setDeviceDataBit(std::int32_t v) { FDataBit = v; }
    std::int32_t DeviceBaudRate() const { return FBaudRate; }
    void setDeviceBaudRate(std::int32_t v) { FBaudRate = v; }
    QString LocalIP() const { return FLocalIP; }
    void setLocalIP(const QString& v) { FLocalIP = v; }
    QString DeviceID() const { return FDeviceID; }
    void setDeviceID(const QString& v) { FDeviceID = v; }
    QString DeviceNo() const { return FDeviceNo; }
    void setDeviceNo(const QString& v) { FDeviceNo = v; }
    QString DeviceIPAddress() const { return FIPAddress; }
    void setDeviceIPAddress(const QString& v) { FIPAddress = v; }
    QString DeviceSerialPort() const { return FSerialPort; }
    void setDeviceSerialPort(const QString& v) { FSerialPort = v; }
    QString ErrorString() const { return FErrorString; }
    void setErrorString(const QString& v) { FErrorString = v; }
    QString MotherBoardID() const { return FMotherBoardID; }
    void setMotherBoardID(const QString& v) { FMotherBoardID = v; }
    TPrinterConnectiontype ConnectionType() const { return FConnectionType; }
    void setConnectionType(TPrinterConnectiontype v) { FConnectionType = v; }

    // The VAT table as LoadKDVList left it, to read (FisKes maps sale lines through it).
    const TKDVList& KDVList() const { return *FKDVList; }
    // The printer access layer's code (sdk::SdkError, negative) of the failure ErrorString
    // reports; 0 when the last operation did not fail or failed without one (not connected,
    // a check of the driver's own).
    int LastErrorCode() const { return FLastErrorCode; }

    // Opens the link and connects the printer.
    virtual bool Connect();
    // Closes the link.
    virtual bool DisConnect();
    // Appends the printer's logo lines to SL.
    virtual bool ReadLogoLines(QStringList& SL);
    // Writes SL's first six entries as logo lines and appends the printer's answers to SL.
    virtual bool WriteLogoLines(QStringList& SL);
    // Starts a document.
    virtual bool StartDocument();
    // Closes the open receipt.
    virtual bool CloseDocument();
    // Voids the open receipt.
    virtual bool CancelDocument();
    // Sends the VAT rates of a dataset.
    virtual bool SendKDV(TDataSet* KDVQ);
    // Sends the products of a dataset.
    virtual bool SendStok(TDataSet* StokQ);
    // SendKDV, then SendStok when that succeeded.
    virtual bool SendData(TDataSet* KDVQ, TDataSet* StokQ);
    // Prints the X report.
    virtual bool XReport();
    // Prints the Z report.
    virtual bool ZReport();
    // Fills the VAT table from the printer.
    virtual void LoadKDVList();
    // Opens the cash drawer.
    virtual void paraCekmecesiAc();
    // Prints a sale receipt: the lines of Q, paid Nakit in cash and VISA by card.
    virtual bool FisKes(TDataSet* Q, double Nakit, double VISA);
    // Sets S to the printer's department records, one per line.
    virtual bool KDVDepartmanlari(QString& S);

    // Seam for tests and for hosts that choose the terminal address themselves: returns this
    // computer's IPv4 addresses in the operating system's order. An empty function restores
    // the default (up, non-loopback interfaces from QNetworkInterface).
    using LocalAddressProvider = std::function<QStringList()>;
    static void setLocalAddressProvider(LocalAddressProvider provider);
    static QStringList systemLocalAddresses();

protected:
    double FIndirimTutari = 0;
    double FIndirimYuzdesi = 0;
    std::unique_ptr<TKDVList> FKDVList;
    bool Fconnected = false;
    std::int32_t FIPPort = 0;
    std::int32_t FStopBit = 0;
    std::int32_t FDataBit = 0;
    std::int32_t FBaudRate = 0;
    QString FLocalIP;
    QString FDeviceID = QStringLiteral("0");
    QString FDeviceNo = QStringLiteral("1");
    QString FIPAddress;
    QString FSerialPort;
    QString FErrorString;
    int FLastErrorCode = 0;
    QString FMotherBoardID;
    TPrinterConnectiontype FConnectionType = pctTCPIP;
};

// The Hugin FP300 driver over the printer access layer (sdk/).
class THuginFP300 : public TYNOKCBase {
public:
    THuginFP300();
    // Seam: drive a printer object of the caller's choosing (a recording printer in tests, a
    // host's own subclass). Null behaves as a printer that could not be created.
    explicit THuginFP300(std::unique_ptr<sdk::CompactPrinter> printer);
    ~THuginFP300() override;

    bool Connect() override;
    bool DisConnect() override;
    bool ReadLogoLines(QStringList& SL) override;
    bool WriteLogoLines(QStringList& SL) override;
    bool StartDocument() override;
    bool CloseDocument() override;
    bool CancelDocument() override;
    bool SendData(TDataSet* KDVQ, TDataSet* StokQ) override;
    bool XReport() override;
    bool ZReport() override;
    void LoadKDVList() override;
    void paraCekmecesiAc() override;
    bool FisKes(TDataSet* Q, double Nakit, double VISA) override;
    bool KDVDepartmanlari(QString& S) override;

    // Prints one sale as a receipt and says what became of it. Unlike FisKes it checks the sale
    // (sdk::sale), its VAT rates and their departments before the header goes out, so a refusal
    // opens no document; it reads the printer's status first, and when an answer is lost it
    // reconnects and settles from the printer's counters (voiding this sale's document when it
    // is still open). Loads the VAT table when it is empty. Never raises for the printer's or
    // the link's faults: they are in the result.
    device::ReceiptResult printReceipt(
        const sdk::sale::Sale& sale, const device::ReceiptOptions& options = {});
    // The printer's status (GetPrinterStatus) as read; raises SdkError on a link fault or a
    // malformed answer.
    sdk::PrinterStatus printerStatus();
    // Whether the printer object answers printerStatus: false through the maker's SDK (the
    // bridge), whose receipts printReceipt then cannot settle.
    bool hasStatusQuery() const;
    // Whether LoadKDVList found a department selling at the VAT number.
    bool hasDepartmentFor(int vatId) const;

    // The terminal serial number sent at Connect: the first 8 upper-case hex digits of the
    // MD5 digest of the text's code units, each below 128 as itself and any other as '?'.
    static QString TerminalSerialNumber(const QString& motherBoardID);

protected:
    std::unique_ptr<sdk::CompactPrinter> FCompactPrinter;
    std::unique_ptr<sdk::Socket> FSocket;
    std::unique_ptr<sdk::SerialPort> FComPort;

private:
    // Closes and releases link objects that a failed Connect left behind.
    void releaseLinks() noexcept;
    template <typename Call> bool singleCall(Call call);
    // Closes the link and connects anew with the same printer object (a fresh session).
    bool reconnect();
    // After a lost answer: the printer's status over a new link, tried until the deadline.
    std::optional<sdk::PrinterStatus> statusAfterLoss(qint64 deadlineMs, QString* why);
    void settleReceipt(device::ReceiptResult& r, const sdk::PrinterStatus& before,
        const device::ReceiptOptions& options, const QString& lost, bool voidSent = false);

    std::vector<bool> m_departmentFor; // by VAT number, as LoadKDVList found the departments
};

// This computer's motherboard serial number, trimmed; empty when it is not known or readable.
QString GetMotherBoardSerial();
