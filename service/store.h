#pragma once
// The service's durable record of every printing request, in SQLite (WAL). A request is written
// before its printer is touched and its outcome after, so a kill at any moment leaves a row
// that says how far it got. Each thread uses its own connection to the one file.
#include "ledger.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <optional>

namespace service {

// The record's states (State, stateName) and their moves are the ledger's (ledger.h).

struct Snapshot {
    int lastDocument = 0;
    bool open = false;
    int openDocument = 0;
    int zNumber = 0;
};

struct Request {
    QString task;
    QString key; // empty: the caller sent none
    QString printer;
    QString operation;
    QString bodyHash;
    QByteArray body; // canonical JSON
    State state = State::Queued;
    int attempts = 0;
    std::optional<Snapshot> before; // the printer's status just before it was touched
    bool settlePending = false;
    int httpStatus = 0; // from the state and the answer's error code (errors.h); 0: none yet
    QJsonObject result;
    QDateTime created;
    QDateTime updated;
    qint64 id = 0; // the row's id: the cursor of a listing
    int version = 0; // how often it became final or unknown: the central database's version
    QJsonObject toJson() const;
};

struct ListFilter {
    QString operation; // empty: every operation
    QString printer; // empty: every printer
    std::optional<State> state;
    QDateTime since;
    QDateTime until;
    qint64 before = 0; // cursor: only rows older than this id
    int limit = 100;
};

// Which receipts a summary takes: one day of the service's local clock, or one Z period (the Z
// number the printer gave the receipts); of one printer or of all.
struct SummaryFilter {
    QString operation; // the receipts' operation
    QString printer; // empty: every printer
    std::optional<QDate> date;
    std::optional<int> z;
};

// The figures of a day or a Z period, from the receipts' records. Money in kuruş.
struct Summary {
    int printed = 0; // receipts done
    qint64 total = 0;
    QMap<int, qint64> byVat; // rate -> the lines' amounts
    qint64 cash = 0; // the total less the card: the change goes back in cash
    qint64 card = 0;
    int voided = 0; // begun, then voided: nothing printed
    int unknown = 0; // may have printed
    std::array<int, 24> hourReceipts {};
    std::array<qint64, 24> hourTotals {};
    QJsonObject toJson() const;
};

// One version of a record waiting in the outbox for the central database.
struct OutboxEntry {
    qint64 seq = 0; // the local change sequence: shipping goes up it in order
    Request record; // as it stood at that version (version, state, result, ...)
};

class Store {
public:
    explicit Store(QString path);
    ~Store();
    // Opens the file, switches to WAL and migrates the schema; false with *error otherwise.
    bool open(QString* error);
    QString path() const { return m_path; }

    static constexpr int kSchemaVersion = 3;
    int schemaVersion();

    // Inserts a new request; false when the key is taken (another thread was first).
    bool insert(const Request& r, QString* error);
    std::optional<Request> byTask(const QString& task);
    std::optional<Request> byKey(const QString& key);
    // Requests of an operation, newest first, optionally of one printer and since a time.
    // Newest first, at most f.limit, older than the cursor f.before when it is set.
    QList<Request> list(const ListFilter& f);
    // The receipts of a day or a Z period, summed up.
    Summary summary(const SummaryFilter& f);
    // An operator's word on an unknown record (after reading the roll); false when the record is
    // not unknown (the printer already told).
    bool resolve(const QString& task, State state, const QJsonObject& result);
    // Deletes final records (done, failed) last changed before `before`; the number, -1 on error.
    int purge(const QDateTime& before);
    // Requests of a printer in these states, oldest first.
    QList<Request> inStates(const QString& printer, const QList<State>& states);
    QList<Request> awaitingSettlement(const QString& printer);

    // A failed request queued again under its key.
    bool requeue(const QString& task);
    // Marks that the printer is about to be touched, with its status just before.
    bool markPrinting(const QString& task, const std::optional<Snapshot>& before);
    bool setState(const QString& task, State state);
    // The final word: state, HTTP status and result; settlePending as given.
    bool finish(
        const QString& task, State state, const QJsonObject& result, bool settlePending = false);

    // Shipping to the central database. While it is on, each new version of a record is queued
    // in the outbox in the transaction that makes it; turning it on queues the current version
    // of every record already final or unknown (the centre ignores one it has).
    bool setCentralEnabled(bool enabled, QString* error);
    // The oldest waiting versions, at most `limit` and (but for the first) `maxBytes` of sale
    // and answer text.
    QList<OutboxEntry> outbox(int limit, qint64 maxBytes = 4 * 1024 * 1024);
    // A synced commit: every change committed before it is on the disk when it returns true.
    // Called after the outbox was read and before it is shipped, so nothing that a power loss
    // could still take back leaves the store.
    bool syncBarrier();
    // The centre committed everything up to `seq`: those entries leave the outbox.
    bool shipped(qint64 seq, const QDateTime& at);
    qint64 backlog();
    QDateTime lastShipped();

    // Closes this thread's connection (a worker thread calls it before it ends).
    void closeThreadConnection();

private:
    QString connectionName() const;
    bool exec(const QString& sql, QString* error);

    QString m_path;
    QString m_prefix;
};

} // namespace service
