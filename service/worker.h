#pragma once
// One printer's worker: a thread that owns the printer's driver and carries out that printer's
// requests one at a time, in the order they were handed in. Nothing else touches the driver.
#include "config.h"
#include "errors.h"
#include "ledger.h"
#include "operations.h"
#include "store.h"

#include "sdk/contract.h"

#include <QJsonObject>
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

namespace service {

class Driver;

// What a request came to: what happened (the ledger says what the record becomes; nothing: the
// record stays as it is), the HTTP status and the JSON to answer with.
struct Outcome {
    std::optional<ledger::Event> event = ledger::Event::NotPrinted;
    int httpStatus = 500;
    QJsonObject body;
};

class PrinterWorker : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(const Outcome&)>;

    PrinterWorker(PrinterConfig config, Store* store);
    ~PrinterWorker() override;

    const PrinterConfig& config() const { return m_config; }
    // Starts the thread; the first job settles what a previous run left open.
    void start();
    // Finishes the job in hand, drops the rest and ends the thread.
    void stop();

    // Queues a recorded request of a printing operation (its task) or a query (a task of its
    // own, nothing recorded). `resume`: the recorded request is settled first, then answered
    // from its record or, when it was settled as never printed, carried out. `done` runs on
    // the worker thread when it is over.
    void submit(const QString& task, const Operation& op, const QJsonObject& body, Done done,
        bool resume = false);

private:
    // The operations table names the functions that carry each operation out.
    friend std::span<const Operation> operations();

    Outcome resume(const QString& task, const Operation& op, const QJsonObject& body);
    Outcome receipt(const QString& task, const QJsonObject& body);
    Outcome xReport(const QString& task, const QJsonObject& body);
    Outcome zReport(const QString& task, const QJsonObject& body);
    Outcome report(const QString& task, bool z);
    Outcome documentTest(const QString& task, const QJsonObject& body);
    Outcome drawer(const QString& task, const QJsonObject& body);
    Outcome reset(const QString& task, const QJsonObject& body);
    Outcome logoWrite(const QString& task, const QJsonObject& body);
    Outcome status(const QString& task, const QJsonObject& body);
    Outcome departments(const QString& task, const QJsonObject& body);
    Outcome logoRead(const QString& task, const QJsonObject& body);

    // Connects when there is no live driver; on failure sets *failure to the answer to give.
    bool ensureConnected(Outcome* failure);
    void dropDriver();
    // The printer's status, or nothing (the driver is dropped on a transport fault).
    std::optional<sdk::PrinterStatus> snapshot(QString* error, int* code);
    // Settles every request of this printer whose outcome is not known yet.
    void settlePending();
    // Settles one record from the printer's status now; `state` follows a void sent meanwhile.
    Outcome settle(const Request& r, State& state, const sdk::PrinterStatus& now);
    // The final word on a record in `state`: the outcome's move through the ledger, written with
    // its answer. A move the ledger refuses is not written, and the answer says so.
    void conclude(const QString& task, State& state, Outcome& o);
    // The answer for a failure of the printer access layer before anything was printed.
    Outcome failureBeforePrint(const QString& message, int code);
    // Marks printing (with the status just before); false when the store refused.
    bool begin(const QString& task, Outcome* failure);

    PrinterConfig m_config;
    Store* m_store;
    QThread m_thread;
    std::unique_ptr<Driver> m_driver;
    bool m_stopping = false;
    // The record of the job in hand, as this worker last moved it.
    State m_state = State::Queued;
    // The counters begin() recorded for it.
    std::optional<sdk::PrinterStatus> m_before;
};

} // namespace service
