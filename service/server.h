#pragma once
// The print service: HTTP routes in front of one worker per printer and the request store.
#include "central.h"
#include "config.h"
#include "guard.h"
#include "operations.h"
#include "store.h"
#include "worker.h"

#include "settings/filelock.h"

#include <QFuture>
#include <QHash>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QObject>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace service {

class Service : public QObject {
    Q_OBJECT

public:
    explicit Service(Config config, QObject* parent = nullptr);
    ~Service() override;

    // Opens the store, settles what a previous run left in flight, starts the workers and
    // listens. False with *error when the service cannot serve.
    bool start(QString* error);
    // Stops the workers after the job each has in hand.
    void stop();
    quint16 port() const { return m_port; }
    bool https() const { return !m_config.certFile.isEmpty(); }
    const Config& config() const { return m_config; }

private:
    using Response = QFuture<QHttpServerResponse>;
    // The operations table names the service's own handlers.
    friend std::span<const Operation> operations();

    using Handler = std::function<Response(const QHttpServerRequest&, const QString&)>;
    // A route for every row of the operations table, and the answer where none matches.
    void addRoutes();
    void missing(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    // The configured certificate and key; false with *error when they do not load.
    bool tlsConfiguration(QSslConfiguration* out, QString* error);
    // Deletes final records older than the retention (RETENTIONDAYS; 0 keeps all).
    void purgeOld();
    // One route: the guards against other web pages first, then the handler (which gets the
    // path's <arg>, or empty). Every route is known to the 405 answer.
    void route(const QString& pattern, QHttpServerRequest::Method method, Handler handler);
    // "GET, POST" for a path some route serves under other methods; empty for an unknown path.
    QString allowedMethods(const QString& path) const;
    // A foreign Host or Origin (403), a write that is no JSON (415); nothing when it may go on.
    std::optional<QHttpServerResponse> foreign(const QHttpServerRequest& request) const;
    QHttpServerResponse unauthorized() const;
    // The service's own operations (the table's `serve`); `arg` is the path's <arg>.
    Response health(const QHttpServerRequest& request, const QString& arg);
    Response central(const QHttpServerRequest& request, const QString& arg);
    Response openApi(const QHttpServerRequest& request, const QString& arg);
    // A file of the admin page from the resources, by its path, with its security headers.
    Response pageFile(const QHttpServerRequest& request, const QString& arg);
    Response printerList(const QHttpServerRequest& request, const QString& arg);
    Response taskRecord(const QHttpServerRequest& request, const QString& task);
    Response listing(const QHttpServerRequest& request, const QString& arg);
    Response receiptRecord(const QHttpServerRequest& request, const QString& key);
    Response resolve(const QHttpServerRequest& request, const QString& key);
    Response summary(const QHttpServerRequest& request, const QString& arg);
    // The shared path of every printing operation: checks, the key, the record, the queue.
    Response printing(
        const QString& printer, const Operation& op, const QHttpServerRequest& request);
    Response query(const QString& printer, const Operation& op, const QHttpServerRequest& request);
    Response waitFor(const QString& task, int seconds, bool stored);
    void dispatch(const QString& task, PrinterWorker* worker, const Operation& op,
        const QJsonObject& body, bool resume = false);
    void complete(const QString& task, const Outcome& outcome);

    // Null (and *refusal set) unless the caller may proceed.
    bool authorized(const QHttpServerRequest& request) const;
    PrinterWorker* worker(const QString& id) const;
    // ?wait=SECONDS within the limit; false when it is not a number in range.
    bool waitSeconds(const QHttpServerRequest& request, int* seconds) const;
    QHttpServerResponse json(const QJsonObject& body, int status) const;
    QHttpServerResponse error(Error e, const QString& message) const;
    Response ready(QHttpServerResponse&& response) const;
    // Bodies over the limit are refused before they are read as JSON or stored.
    bool tooLarge(const QHttpServerRequest& request) const;

    Config m_config;
    HostRule m_hosts;
    settings::FileLock m_lock;
    struct RouteInfo {
        QRegularExpression path;
        QHttpServerRequest::Method method;
    };
    QList<RouteInfo> m_routes;
    Store m_store;
    std::unique_ptr<CentralPusher> m_central; // null: no [CENTRAL]
    // The shipping's figures with this thread's backlog.
    CentralStatus centralStatus();
    QHttpServer m_http;
    std::vector<std::unique_ptr<PrinterWorker>> m_workers;
    // Callers waiting for a task's outcome, by task; main thread only.
    QHash<QString, QList<std::function<void(const Outcome&)>>> m_waiters;
    // Answers still to come (see SocketKeeper in server.cpp).
    int m_pendingAnswers = 0;
    QObject* m_socketKeeper = nullptr;
    void answerPending();
    void answerGiven();
    quint16 m_port = 0;
};

// Equal texts in a time that does not depend on where they differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace service
