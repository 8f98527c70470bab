#pragma once
// The virtual printer's device model: the state a fiscal printer keeps and the rules it applies
// to every command; roll.h lays out what it prints. No I/O besides the state file and the
// journal, so tests drive it directly.
//
// Its answer texts are written with the contract's format functions (sdk/contract.h), the ones
// the driver and the command-line program read with.
#include "journal.h"
#include "state.h"
#include "statelock.h"

#include "sdk/contract.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace sdk {
struct Request;
}

namespace emulator {

// The printer's own error numbers and their Turkish texts are the contract's (sdk/contract.h);
// docs/virtual-printer.md lists them.
using ErrorCode = sdk::printer::ErrorCode;
using enum sdk::printer::ErrorCode;
using sdk::errorText;

struct Reply {
    bool accepted = false;
    int code = 0; // 0 when accepted
    QString text; // the response text (see above)
    int printedLines = 0; // receipt-roll lines this command printed (paces a slow printer)

    // An accepted answer, written by one of the contract's format functions.
    static Reply answer(const QString& text);
    static Reply refused(int code, const QString& detail = {});
};

class PrinterModel {
public:
    // A model on factory defaults with no state file or journal (everything in memory).
    explicit PrinterModel(const QString& serialNumber = QString(kDefaultSerial));

    // Locks the state file and the journal against a second printer, loads the state file when
    // it exists (else starts from factory defaults and writes it), and trims the journal to what
    // the state file acknowledges. Empty paths: in memory only. Returns false with a reason when
    // another printer holds a file, a file cannot be read or written, the state file is invalid
    // or the journal is shorter than the state acknowledges (see setAcceptJournalLoss).
    bool open(const QString& statePath, const QString& journalPath, QString* error = nullptr);
    // Lets open() go on with a journal shorter than the state acknowledges, recording the loss.
    void setAcceptJournalLoss(bool accept) { m_acceptJournalLoss = accept; }
    // The lock open() holds; describe() adds where the printer listens.
    StateLock& stateLock() { return m_lock; }

    const DeviceState& state() const { return m_state; }
    // Goes up whenever the state changes: an unchanged revision is an unchanged state.
    quint64 revision() const { return m_revision; }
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

    // The reply frame the printer sends for a reply: status, response text and, for a refusal,
    // the bare reason.
    static QByteArray replyFrame(quint16 seq, const Reply& reply);
    // What identifies a request's content: SHA-256 of its payload.
    static QByteArray requestDigest(QByteArrayView payload);

    // Terminal sessions (protocol version 2), each kept by its id and its owner (the terminal
    // that began it): another terminal on the same id has a session of its own. The last exchange
    // of a session the printer knows, or nothing.
    const Exchange* exchangeOf(const QString& session, const QString& owner = {}) const;
    // Starts a session afresh (forgetting anything kept under its id for that owner) and saves it
    // with the state, so that it is known after a restart. False when the state cannot be written.
    bool beginSession(const QString& session, const QString& owner = {});
    // Runs a session's request and keeps its reply frame as the session's last exchange. When
    // the request changes the printer, the exchange is saved in the same write as the change,
    // before the reply goes out; a query or refusal is kept in memory only (repeating it after a
    // restart runs it again, which changes nothing). Returns the reply frame.
    QByteArray executeExchange(const QString& session, quint16 seq, QByteArrayView payload,
        const sdk::Request& request, Reply* reply = nullptr, const QString& owner = {});
    // Keeps a reply that did not come from running the request (an injected refusal).
    void keepExchange(const QString& session, quint16 seq, QByteArrayView payload,
        const QByteArray& frame, const QString& owner = {});

private:
    // Journals `printout`, saves `next` and only then adopts it: nothing is acknowledged before
    // it is on disk, and a failed write leaves the previous state in force.
    Reply commit(DeviceState next, const QString& printout, Reply reply);
    // `list` with `e` in place of its session's entry (same id, same owner).
    static QList<Exchange> withExchange(QList<Exchange> list, const Exchange& e);

    StateLock m_lock;
    DeviceState m_state;
    quint64 m_revision = 0;
    // Every session's last exchange, queries included; m_state.exchanges is what is saved.
    QList<Exchange> m_exchanges;
    // The exchange the request being run belongs to, if any (commit() saves it).
    std::optional<Exchange> m_recording;
    QString m_statePath;
    Journal m_journal;
    bool m_acceptJournalLoss = false;
    std::function<void(const QString&)> m_printSink;
    std::function<QDateTime()> m_clock;
};

} // namespace emulator
