#pragma once
// The virtual printer's device model: the state a fiscal printer keeps and the rules it applies
// to every command. No I/O besides the state file and the journal, so tests drive it directly.
//
// Response texts (read by position by the driver):
//   accepted  "0|k|value"  k: the queried index (VAT rate, logo line) or 0; value from the 5th
//                          character on (e.g. GetVATRate(3) -> "0|3|18")
//   department "0|1|name|vatNo|price|weighable" (third character '1' when defined)
//   refusal   "1|code|reason" (code: an ErrorCode below, reason in Turkish)
#include "journal.h"
#include "state.h"

#include <QDateTime>
#include <QString>
#include <functional>

namespace sdk {
struct Request;
}

namespace emulator {

// The printer's own error numbers. docs/virtual-printer.md lists them with their texts.
enum ErrorCode : int {
    ErrDocumentOpen = 1,
    ErrNoDocument = 2,
    ErrUndefinedDepartment = 3,
    ErrPaymentInsufficient = 4,
    ErrMalformedDocument = 5,
    ErrBadVatIndex = 6,
    ErrBadDepartment = 7,
    ErrBadLogoIndex = 8,
    ErrBadQuantity = 9,
    ErrBadPrice = 10,
    ErrBadPayment = 11,
    ErrNoSale = 12,
    ErrBadName = 13,
    ErrBadProduct = 14,
    ErrLineTooLong = 15,
    ErrStorage = 16,
    ErrUnknownCommand = 17,
    ErrBadCopies = 18,
    ErrBadVatNumber = 19,
    ErrBadWeighable = 20,
    ErrPrinter = 21, // a general printer fault (what an injected error uses by default)
    ErrTerminalMismatch = 101, // handshake: the terminal number is not this printer's serial
};

// The Turkish text of an error number.
QString errorText(int code);

struct Reply {
    bool accepted = false;
    int code = 0; // 0 when accepted
    QString text; // the response text (see above)
    int printedLines = 0; // receipt-roll lines this command printed (paces a slow printer)

    static Reply ok(const QString& value, int key = 0);
    static Reply refused(int code, const QString& detail = {});
};

class PrinterModel {
public:
    // A model on factory defaults with no state file or journal (everything in memory).
    explicit PrinterModel(const QString& serialNumber = QStringLiteral("FP300TEST01"));

    // Loads the state file when it exists (else starts from factory defaults and writes it), and
    // trims the journal to what the state file acknowledges. Empty paths: in memory only.
    // Returns false with a reason when a file exists but cannot be read or written.
    bool open(const QString& statePath, const QString& journalPath, QString* error = nullptr);

    const DeviceState& state() const { return m_state; }
    QString serialNumber() const { return m_state.serial; }
    QString statePath() const { return m_statePath; }
    QString journalPath() const { return m_journal.path(); }

    // Where printed text goes besides the journal (standard output in the executable).
    void setPrintSink(std::function<void(const QString&)> sink) { m_printSink = std::move(sink); }
    // The clock printed on documents (tests fix it).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    Reply getVATRate(int index) const;
    Reply getDepartment(int deptId) const;
    Reply getLogo(int index) const;
    // "0|0|lastDocument|open|openDocument|zNumber"; the Z number is the one the day's documents
    // carry (the next Z report's).
    Reply getPrinterStatus() const;
    Reply setDepartment(int id, const QString& name, int vatId, double price, int weighable);
    Reply saveProduct(int productId, const QString& name, int deptId, double price, int weighable,
        const QString& barcode, int subCatId);
    Reply printDocumentHeader();
    Reply printJSONDocumentDeptOnly(const QString& json);
    Reply closeReceipt(bool slipCopy);
    Reply voidReceipt();
    Reply openDrawer();
    Reply printXReport(int copies);
    Reply printZReport();
    Reply setLogo(int index, const QString& line);

    // Runs a decoded wire request.
    Reply execute(const sdk::Request& request);

private:
    // Journals `printout`, saves `next` and only then adopts it: nothing is acknowledged before
    // it is on disk, and a failed write leaves the previous state in force.
    Reply commit(DeviceState next, const QString& printout, Reply reply);
    QString documentHead(const DeviceState& s, const QString& title) const;

    DeviceState m_state;
    QString m_statePath;
    Journal m_journal;
    std::function<void(const QString&)> m_printSink;
    std::function<QDateTime()> m_clock;
};

} // namespace emulator
