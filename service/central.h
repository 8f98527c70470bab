#pragma once
// Shipping the store's records to the chain's central PostgreSQL (the outbox of store.h): on a
// thread and connections of its own, so printing never waits for the centre. A batch is one
// central transaction keyed by (store, record, version); the outbox lets go of it only after that
// transaction committed, so a crash anywhere repeats a batch harmlessly and loses none.
#include "config.h"
#include "store.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <memory>

namespace service {

// What the store knows of its shipping, for /health, GET /central and the admin page.
struct CentralStatus {
    bool enabled = false;
    QString storeId;
    qint64 backlog = 0; // versions waiting in the outbox
    QDateTime lastPush; // the last batch the centre committed (kept in the store)
    QString lastError; // empty: the last attempt went through
    QDateTime lastErrorAt;
    QDateTime nextAttempt; // after an error: when it tries again
    qint64 shipped = 0; // versions shipped since the service started
    int schema = 0; // the centre's schema version, once seen
    QJsonObject toJson() const;
};

// The central schema's version this service writes; migrations are applied in order.
inline constexpr int kCentralSchemaVersion = 1;

// The rows one batch becomes at the centre: one per version, with the figures head office sums
// (document, Z, the receipt's total, cash and card, its VAT totals, the day it belongs to).
QJsonArray centralRows(const QString& storeId, const QList<OutboxEntry>& entries);

// A driver's error text as the operator reads it: the reason in Turkish, then the driver's
// first line (already without the password).
QString centralReason(const QString& driverText);

// How long to wait after `failures` failed attempts in a row: the push interval doubled each
// time, at most a minute, so a centre that is back is caught up with soon.
int centralBackoffMs(int pushSeconds, int failures);

class CentralPusher {
public:
    CentralPusher(CentralConfig config, QString storePath);
    ~CentralPusher();
    CentralPusher(const CentralPusher&) = delete;
    CentralPusher& operator=(const CentralPusher&) = delete;

    void start();
    // Ends the thread after the batch in hand (bounded by the connection's timeouts).
    void stop();
    // A copy, from any thread; the backlog and the last push are read by the caller from its
    // own store, which keeps them.
    CentralStatus status() const;

    // Up to this many versions go in one central transaction.
    static constexpr int kBatch = 500;
    // ... and at most this much sale and answer text (a backlog of long receipts after an
    // outage stays a few MB in memory).
    static constexpr qint64 kBatchBytes = 4 * 1024 * 1024;
    // A connection with nothing to ship for this long is closed (opened again with the next).
    static constexpr int kIdleCloseMs = 60'000;

private:
    void run();
    // One batch; the number shipped (0: nothing waited), -1 with *error on failure.
    int pushOnce(QString* error);
    bool connectCentral(QString* error);
    bool migrate(QString* error);
    void disconnectCentral();
    QString scrubbed(const QString& text) const;

    CentralConfig m_config;
    Store m_store;
    QString m_connection; // this pusher's QSqlDatabase name at the centre
    bool m_migrated = false;
    bool m_more = false; // the last batch left versions behind
    QElapsedTimer m_idle; // since the last batch; invalid while not connected
    std::unique_ptr<QThread> m_thread;
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_stopping = false;
    CentralStatus m_status;
};

} // namespace service
