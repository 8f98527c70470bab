/*
 * Serves the HTTP API that turns callers' requests into jobs for printer workers and answers with
 * their outcomes. start() takes the lock, opens the store, settles what an earlier run left,
 * starts the workers, then registers routes and listens. A routed request passes the Host, Origin
 * and Content-Type checks before its handler runs. Printing work is recorded in the store before
 * dispatch() submits it; waitFor() then answers with the outcome or, once the wait is over, with
 * 202 and the task's address. Workers' callbacks are queued to this object's thread, so m_waiters
 * and m_pendingAnswers need no lock, and an entry in m_waiters also marks a task as in flight.
 */
#include "server.h"

#include "connections.h"
#include "guard.h"
#include "ledger.h"
#include "requests.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QFile>
#include <QFutureInterface>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <utility>

// The page and openapi.json live in this static library's resources, which the linker keeps only
// when something refers to them.
static void initResources()
{
    // The macro declares an external function, so it has to be expanded outside any namespace;
    // that is why this helper stands at global scope, apart from the other helpers.
    Q_INIT_RESOURCE(service);
}

namespace service {

namespace {

    // Counted in bytes, which here are also characters because validKey() lets only ASCII through.
    // The refusal text in printing() quotes the same constant.
    constexpr int kMaxKeyLength = 200;

    // A random UUID of 36 characters, without the braces so that it fits in /tasks/{task} as it
    // is. Queries get one too, though they have no record: it is their key in m_waiters.
    QString newTask()
    {
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    // Printable ASCII without blanks, and nothing a URL gives another meaning to (/ ? # %), so
    // the key can be looked up at /receipts/{key} as it was sent; stored and shown as it came.
    bool validKey(const QByteArray& key)
    {
        if (key.isEmpty() || key.size() > kMaxKeyLength)
            return false;
        // Bytes from 0x80 up are refused whichever way char is signed: as negative values they
        // fall under c <= ' ', as positive ones they lie above '~'. Tabs, line ends and DEL go the
        // same way.
        for (const char c : key)
            if (c <= ' ' || c > '~' || c == '/' || c == '?' || c == '#' || c == '%')
                return false;
        return true;
    }

    // Tells a header that was not sent from one sent empty, which request.value() alone cannot do.
    // The idempotency key, Host and Origin checks depend on that difference. Header names are
    // compared without regard to case, as HTTP requires.
    bool hasHeader(const QHttpServerRequest& request, const QByteArray& name)
    {
        for (const auto& h : request.headers())
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }

    QString methodName(QHttpServerRequest::Method m)
    {
        using Method = QHttpServerRequest::Method;
        switch (m) {
        case Method::Get:
            return QStringLiteral("GET");
        case Method::Put:
            return QStringLiteral("PUT");
        case Method::Delete:
            return QStringLiteral("DELETE");
        case Method::Post:
            return QStringLiteral("POST");
        case Method::Head:
            return QStringLiteral("HEAD");
        case Method::Options:
            return QStringLiteral("OPTIONS");
        case Method::Patch:
            return QStringLiteral("PATCH");
        default:
            break;
        }
        // Reads as "this method" in the 405 sentence of missing(), so the sentence still works for
        // a method without a name here.
        return QStringLiteral("bu yöntem");
    }

    // The query's parameters all among `allowed`; the first other one's name otherwise.
    std::optional<QString> unknownParameter(
        const QHttpServerRequest& request, const QStringList& allowed)
    {
        // Items come in the order they were sent, so the error names the first stray one: with
        // "wait" allowed, ?wait=5&foo=1 gives "foo". An empty list of allowed names, as resolve()
        // passes, refuses any parameter.
        for (const auto& item : request.query().queryItems())
            if (!allowed.contains(item.first))
                return item.first;
        return std::nullopt;
    }

} // namespace

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Digests of both: the same length whatever was sent, so the loop leaks no length either.
    const QByteArray da = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    // Differences are gathered with OR over all 32 bytes and judged once at the end. Returning at
    // the first mismatch would make the time taken tell how many leading bytes agreed.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < da.size(); ++i)
        diff |= static_cast<unsigned char>(da[i] ^ db[i]);
    return diff == 0;
}

// The later initialisers read m_config and not the moved-from parameter, so m_config has to be
// declared before them in the class. What can fail, such as locking, opening and listening, waits
// for start(), which can report it.
Service::Service(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_hosts(m_config.address.toString(), m_config.allowedHosts)
    , m_lock(QStringLiteral("%1 başka bir nivra-fp300d tarafından kullanılıyor (%2; kilit dosyası "
                            "%3): önce onu durdurun"))
    , m_store(m_config.databasePath)
{
    initResources();
}

Service::~Service()
{
    // Workers hold a pointer to m_store and callbacks that capture this, so they are stopped
    // before the members are destroyed. stop() may already have been called by then, so stopping
    // twice has to be harmless.
    stop();
}

void Service::stop()
{
    for (auto& w : m_workers)
        w->stop();
    if (m_central)
        m_central->stop();
}

CentralStatus Service::centralStatus()
{
    // With central off there is no pusher and the default status is returned. Otherwise the pusher
    // gives its own view, and the backlog and last shipment are then overwritten from the store,
    // which holds the records themselves.
    CentralStatus s = m_central ? m_central->status() : CentralStatus {};
    if (m_central) {
        s.backlog = m_store.backlog();
        s.lastPush = m_store.lastShipped();
    }
    return s;
}

bool Service::start(QString* error)
{
    // Checked first, so a refused configuration returns before the lock is taken or the database
    // opened. It also backs authorized(), which lets everyone in when the token is empty.
    if (needsToken(m_config.address) && m_config.token.isEmpty()) {
        *error = QStringLiteral("%1 loopback değil: belirteç (TOKEN) olmadan dinlenmez")
                     .arg(m_config.address.toString());
        return false;
    }
    // One service per store: a second one's start-up reconciliation would settle, and void, what
    // the first is printing, and each would take the other's documents for its own.
    if (!m_lock.acquire({ m_config.databasePath }, error))
        return false;
    if (!m_store.open(error))
        return false;
    if (!m_store.setCentralEnabled(m_config.central.enabled, error))
        return false;
    purgeOld();
    // Retention runs while the service runs too, a few times a day: a shop's service stays up.
    auto* retention = new QTimer(this);
    connect(retention, &QTimer::timeout, this, [this] { purgeOld(); });
    // 6 * 3600 * 1000 is 21,600,000 ms, or six hours: four runs a day after the one at start-up.
    retention->start(6 * 3600 * 1000);
    // A request still queued never reached its printer: it failed, and its key may try again.
    // One the printer was working on is settled by its worker before anything else.
    for (const PrinterConfig& p : std::as_const(m_config.printers))
        for (const Request& r :
            m_store.inStates(p.id, { State::Queued, State::Printing, State::Voiding }))
            if (const auto next = ledger::onRestart(r.state))
                m_store.finish(r.task, next->state,
                    errorBody(next->error, QString::fromUtf8(next->message)), next->settlePending);
    // Built after the loop above, so that it judges only states an earlier run left behind. No new
    // work can slip in between either, since the routes and the listening socket come later still.
    for (const PrinterConfig& p : std::as_const(m_config.printers))
        m_workers.push_back(std::make_unique<PrinterWorker>(p, &m_store));
    for (auto& w : m_workers)
        w->start();
    if (m_config.central.enabled) {
        m_central = std::make_unique<CentralPusher>(m_config.central, m_config.databasePath);
        m_central->start();
    }
    // Routes are in place before listen(), so the first connection already finds them all.
    addRoutes();
    // The listening socket is ours, guarded (connections.h); Qt HttpServer serves what it hands on.
    ConnectionLimits limits;
    limits.maxConnections = m_config.maxConnections;
    // The same limit that tooLarge() applies in printing(): here it guards the connection, there
    // it gives the caller a readable answer.
    limits.maxBodyBytes = m_config.maxBodyBytes;
    limits.headerTimeoutMs = m_config.headerSeconds * 1000;
    limits.idleTimeoutMs = m_config.idleSeconds * 1000;
    QTcpServer* server = nullptr;
    // A configured certificate means HTTPS alone. If its files cannot be used, start() fails
    // rather than falling back to plain HTTP. The workers already run at this point; stop() or the
    // destructor ends them.
    if (!m_config.certFile.isEmpty()) {
        QSslConfiguration tls;
        if (!tlsConfiguration(&tls, error))
            return false;
        auto* ssl = new GuardedSslServer(limits, this);
        ssl->setSslConfiguration(tls);
        server = ssl;
    } else {
        server = new GuardedTcpServer(limits, this);
    }
    if (server->listen(m_config.address, m_config.port)) {
        m_http.bind(server);
        // Read back from the socket because a configured port of 0 lets the system choose one. A
        // zero m_port after this block therefore means that listen() failed.
        m_port = server->serverPort();
    }
    if (!m_port) {
        *error = QStringLiteral("%1:%2 dinlenemiyor")
                     .arg(m_config.address.toString())
                     .arg(m_config.port);
        return false;
    }
    // Written only now because the real port is known only after listening; with port 0
    // configured, the lock names the one the system assigned.
    m_lock.describe(
        { QStringLiteral("listen %1:%2").arg(m_config.address.toString()).arg(m_port) });
    return true;
}

void Service::purgeOld()
{
    // Zero or a negative number of days keeps everything. Without this test 0 would put the cutoff
    // at the present moment and a negative number would put it in the future, so even fresh
    // records would fall before it.
    if (m_config.retentionDays <= 0)
        return;
    // The cutoff is counted back from now in UTC: with 30 days, a run at noon on 31 January purges
    // against noon on 1 January.
    m_store.purge(QDateTime::currentDateTimeUtc().addDays(-m_config.retentionDays));
}

// Builds the configuration in a local variable and copies it to *out only when all steps have
// succeeded; on failure *out is untouched and *error says which file or library was at fault.
bool Service::tlsConfiguration(QSslConfiguration* out, QString* error)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("HTTPS istendi ama bu makinede TLS kitaplığı yok");
        return false;
    }
    // Reads all certificates in the PEM file, in file order. The server's own certificate has to
    // come first and the intermediates after it, since the list is sent as the local chain.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_config.certFile);
    if (chain.isEmpty()) {
        *error = QStringLiteral("sertifika okunamadı: %1").arg(m_config.certFile);
        return false;
    }
    QFile keyFile(m_config.keyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("anahtar okunamadı: %1").arg(m_config.keyFile);
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    // QSslKey has to be told the algorithm and is null when the text does not parse as that kind,
    // so RSA is tried first and EC second. No passphrase is given, so an encrypted key also ends
    // as null.
    QSslKey key(pem, QSsl::Rsa);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec);
    if (key.isNull()) {
        *error = QStringLiteral("anahtar bir PEM RSA ya da EC anahtarı değil: %1")
                     .arg(m_config.keyFile);
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // Clients that speak nothing newer than TLS 1.1 fail the handshake.
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    *out = tls;
    return true;
}

// Finds a printer by exact id, or gives null for an unknown one. The pointer is borrowed:
// m_workers keeps ownership, and it is filled in start() before requests are served.
PrinterWorker* Service::worker(const QString& id) const
{
    for (const auto& w : m_workers)
        if (w->config().id == id)
            return w.get();
    return nullptr;
}

bool Service::authorized(const QHttpServerRequest& request) const
{
    if (m_config.token.isEmpty())
        return true;
    // The scheme's name is case-insensitive (RFC 9110); the token is not.
    const QByteArray header = request.value("Authorization").trimmed();
    // The header is already trimmed, so "Bearer" with nothing after it has no blank and is refused
    // here. Further blanks before the token, as in "Bearer   abc", are trimmed away below.
    const qsizetype space = header.indexOf(' ');
    if (space < 0 || header.left(space).toLower() != "bearer")
        return false;
    return constantTimeEquals(header.mid(space + 1).trimmed(), m_config.token.toUtf8());
}

// Puts the default into *seconds first, then lets the query override it; false means the parameter
// was given but unusable. With a maximum of 60, wait=60 passes while wait=61, wait=-1 and an empty
// wait= are refused. Zero is allowed: the timer then fires on the next turns of the event loop, so
// a printing request soon gets its 202.
bool Service::waitSeconds(const QHttpServerRequest& request, int* seconds) const
{
    const QUrlQuery q = request.query();
    *seconds = m_config.defaultWaitSeconds;
    if (!q.hasQueryItem(QStringLiteral("wait")))
        return true;
    bool ok = false;
    const int v = q.queryItemValue(QStringLiteral("wait")).toInt(&ok, 10);
    if (!ok || v < 0 || v > m_config.maxWaitSeconds)
        return false;
    *seconds = v;
    return true;
}

bool Service::tooLarge(const QHttpServerRequest& request) const
{
    bool ok = false;
    const qint64 declared = request.value("Content-Length").trimmed().toLongLong(&ok);
    // The declared length can refuse on its own; when it is absent or not a number, ok is false
    // and the size of the body received decides. A body of exactly the limit passes.
    return (ok && declared > m_config.maxBodyBytes)
        || request.body().size() > m_config.maxBodyBytes;
}

// Handlers' JSON answers go through here, errors included, so a page on the configured origin can
// read refusals too. The answers missing() writes itself do not pass here.
QHttpServerResponse Service::json(const QJsonObject& body, int status) const
{
    QHttpServerResponse r(body, QHttpServerResponse::StatusCode(status));
    if (!m_config.corsOrigin.isEmpty())
        r.setHeader("Access-Control-Allow-Origin", m_config.corsOrigin.toUtf8());
    return r;
}

QHttpServerResponse Service::error(Error e, const QString& message) const
{
    return json(errorBody(e, message), errorRow(e).status);
}

namespace {

    // Qt HttpServer 6.4 writes a deferred answer (a route's QFuture) to the raw socket of its
    // request, also when the till hung up meanwhile and the server already deleted that socket:
    // a use after free that killed the service. While answers are pending, the deletion of
    // client sockets is held back; a socket that stays is simply no longer connected, and the
    // late answer to it goes nowhere. The held sockets go once no answer is pending.
    class SocketKeeper : public QObject {
    public:
        // A filter on the application object sees the events of objects living in the main thread,
        // which is how it catches sockets that the HTTP server created and owns.
        explicit SocketKeeper(const int* pending, QObject* parent)
            : QObject(parent)
            , m_pending(pending)
        {
            QCoreApplication::instance()->installEventFilter(this);
        }
        ~SocketKeeper() override
        {
            // The application object may be gone already at shutdown. The filter comes off first,
            // so the deletions asked for below are not caught again.
            if (auto* app = QCoreApplication::instance())
                app->removeEventFilter(this);
            for (QObject* o : std::as_const(m_held))
                o->deleteLater();
        }
        void releaseHeld()
        {
            // The set is emptied before the loop, so a socket held from now on belongs to the next
            // round. Each socket is marked as released before its deletion is asked for a second
            // time, since its first deletion event was swallowed.
            const QSet<QObject*> held = std::exchange(m_held, {});
            for (QObject* o : held) {
                m_released.insert(o);
                o->deleteLater();
            }
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Only deletions of sockets matter here; everything else goes on untouched. QSslSocket
            // derives from QTcpSocket, so HTTPS connections are covered as well.
            if (event->type() != QEvent::DeferredDelete || !qobject_cast<QTcpSocket*>(watched))
                return false;
            // A released socket passes even if another answer has become pending meanwhile;
            // otherwise a busy service could hold it again and again. Removing the mark makes the
            // pass good for one event.
            if (m_released.remove(watched))
                return false;
            // Returning true stops the event, so the socket lives on. For example, with one answer
            // pending a caller hangs up and its socket is held; the answer brings the count to 0,
            // releaseHeld() runs, and the socket's second deletion event goes through.
            if (*m_pending > 0) {
                m_held.insert(watched);
                return true;
            }
            return false;
        }

    private:
        // Points at the Service's own counter, so the filter sees its current value at each event.
        const int* m_pending;
        QSet<QObject*> m_held;
        // Sockets whose second deletion has been asked for but has not yet come through the
        // filter.
        QSet<QObject*> m_released;
    };

} // namespace

// Counts an answer that will be written later; waitFor() calls it once for each future it returns,
// and answerGiven() must follow exactly once. A missing call would keep closed sockets held for
// good, and an extra one would free them too early. The keeper is created at the first deferred
// answer.
void Service::answerPending()
{
    if (!m_socketKeeper)
        m_socketKeeper = new SocketKeeper(&m_pendingAnswers, this);
    ++m_pendingAnswers;
}

void Service::answerGiven()
{
    if (--m_pendingAnswers == 0 && m_socketKeeper)
        static_cast<SocketKeeper*>(m_socketKeeper)->releaseHeld();
}

// Wraps an answer that is known at once, because the routes return futures. The future is finished
// before it is returned, so it is not counted as pending.
Service::Response Service::ready(QHttpServerResponse&& response) const
{
    QFutureInterface<QHttpServerResponse> p;
    p.reportStarted();
    p.reportAndMoveResult(std::move(response));
    p.reportFinished();
    return p.future();
}

void Service::dispatch(const QString& task, PrinterWorker* w, const Operation& op,
    const QJsonObject& body, bool resume)
{
    // The entry must exist before submit(): complete() looks for it, and contains() tells a
    // repeated request that the task is in flight. insert() replaces an existing entry, so
    // dispatching a task already in flight would drop its waiters.
    m_waiters.insert(task, {});
    w->submit(
        task, op, body,
        [this, task](const Outcome& o) {
            // The queued call moves the outcome to this object's thread. It also means complete()
            // cannot run before control returns to the event loop, so the waitFor() that follows
            // dispatch() has registered its waiter even if the worker answers immediately.
            QMetaObject::invokeMethod(
                this, [this, task, o] { complete(task, o); }, Qt::QueuedConnection);
        },
        resume);
}

void Service::complete(const QString& task, const Outcome& outcome)
{
    // take() removes the entry before the waiters are called, so the task no longer counts as in
    // flight and the list cannot change under the loop. Waiters that have timed out are still in
    // it; their answered flag makes them do nothing.
    const auto waiters = m_waiters.take(task);
    for (const auto& w : waiters)
        w(outcome);
}

Service::Response Service::waitFor(const QString& task, int seconds, bool stored)
{
    // QFutureInterface rather than QPromise: Qt 6.4's QPromise runs the continuation once more
    // when it is destroyed after finishing, and the HTTP server's continuation then crashes.
    auto promise = std::make_shared<QFutureInterface<QHttpServerResponse>>();
    promise->reportStarted();
    Response future = promise->future();
    answerPending();
    // The outcome and the timeout compete for one promise, and whichever comes first sets this
    // flag. It is shared because each lambda holds its own copies of what it captures; without it
    // a late outcome would finish the promise twice and upset the pending count.
    auto answered = std::make_shared<bool>(false);
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    auto answer = [this, promise, answered, timer, task, stored](const Outcome& o) {
        if (*answered)
            return;
        *answered = true;
        timer->stop();
        QJsonObject body = o.body;
        // Only stored tasks show their id: a query has no record, so /tasks/{id} would find
        // nothing for it.
        if (stored)
            body.insert(QStringLiteral("task"), task);
        promise->reportAndMoveResult(json(body, o.httpStatus));
        promise->reportFinished();
        // Called after the promise is finished, so the socket is still held while the HTTP server
        // takes the answer.
        answerGiven();
    };
    // Several requests can wait for the same task, each with its own promise and timer; one
    // outcome answers them all.
    m_waiters[task].append(answer);
    // The timer is deliberately not captured here: the connection belongs to the timer, so holding
    // a shared pointer to it would keep both alive for ever. The waiter in m_waiters is what keeps
    // it alive.
    connect(timer.get(), &QTimer::timeout, this, [this, promise, answered, task, stored] {
        if (*answered)
            return;
        *answered = true;
        // The timeout ends the wait, not the work. A stored task goes on and the caller can follow
        // it at the given address; a query's later result has nowhere to go, so its caller gets an
        // error and has to ask again.
        if (stored) {
            QHttpServerResponse r
                = json({ { QStringLiteral("task"), task },
                           { QStringLiteral("state"), QStringLiteral("pending") },
                           { QStringLiteral("href"), QStringLiteral("/tasks/") + task } },
                    202);
            r.setHeader("Location", (QStringLiteral("/tasks/") + task).toUtf8());
            promise->reportAndMoveResult(std::move(r));
        } else {
            promise->reportAndMoveResult(error(Error::Silent,
                QStringLiteral("yazarkasa meşgul ya da yanıt vermiyor; bekleme süresi doldu")));
        }
        promise->reportFinished();
        answerGiven();
    });
    // The timer lives as long as someone may still answer.
    timer->start(seconds * 1000);
    return future;
}

// Refuses in steps from cheap to costly and writes nothing until all of them have passed.
// Authorisation comes first, so a caller without the token cannot learn which printers or keys
// exist.
Service::Response Service::printing(
    const QString& printer, const Operation& op, const QHttpServerRequest& request)
{
    if (!authorized(request))
        return ready(unauthorized());
    PrinterWorker* w = worker(printer);
    if (!w)
        return ready(error(Error::NotFound, QStringLiteral("böyle bir yazarkasa yok: ") + printer));
    if (tooLarge(request))
        return ready(error(Error::TooLarge,
            QStringLiteral("istek gövdesi en çok %1 bayt olabilir").arg(m_config.maxBodyBytes)));
    if (const auto other = unknownParameter(request, { QStringLiteral("wait") }))
        return ready(error(Error::BadRequest, *other + QStringLiteral(": bilinmeyen parametre")));
    int wait = 0;
    if (!waitSeconds(request, &wait))
        return ready(error(Error::BadRequest,
            QStringLiteral("wait: 0 ile %1 arası saniye olmalı").arg(m_config.maxWaitSeconds)));
    const Checked checked = op.check(request.body(), m_config.maxLines);
    if (!checked.error.isEmpty())
        return ready(error(Error::BadRequest, checked.error));
    const QByteArray rawKey = request.value("Idempotency-Key").trimmed();
    // An empty key is a till's bug, not "no key": printing it unkeyed could print twice.
    const bool keyed = hasHeader(request, "Idempotency-Key");
    if (keyed && !validKey(rawKey))
        return ready(error(Error::BadRequest,
            QStringLiteral("Idempotency-Key: 1 ile %1 arası görünür ASCII karakter olmalı (/ ? # "
                           "% olmadan)")
                .arg(kMaxKeyLength)));
    const QString key = QString::fromLatin1(rawKey);
    const QString operation = op.name;
    // Taken from the canonical body and not the raw bytes, so a repeat that differs only in
    // spacing still matches. Printer and operation are part of it: the same key sent to another
    // printer counts as another request.
    const QString digest = requestDigest(printer, operation, checked.canonical);

    Request r;
    r.task = newTask();
    r.key = key;
    r.printer = printer;
    r.operation = operation;
    r.bodyHash = digest;
    r.body = QJsonDocument(checked.canonical).toJson(QJsonDocument::Compact);
    // A new key is the common case: the record is written straight away, and a key already
    // taken (the insert refused) is looked up and answered by the ledger's repeat rules.
    QString why;
    // Inserting first and looking up only on refusal leaves no gap in which two requests with the
    // same key could both find it free.
    if (m_store.insert(r, &why)) {
        // dispatch() has to come before waitFor(): it starts the task with an empty list of
        // waiters and would wipe one registered earlier.
        dispatch(r.task, w, op, checked.canonical);
        return waitFor(r.task, wait, true);
    }
    // Without a key, or when no record has it, the insert failed for some reason other than a
    // repeat, and the store's own message is passed on.
    const auto existing = keyed ? m_store.byKey(key) : std::nullopt;
    if (!existing)
        return ready(error(Error::Internal, QStringLiteral("istek kaydedilemedi: ") + why));
    switch (ledger::onRepeat(
        *existing, existing->bodyHash == digest, m_waiters.contains(existing->task))) {
    case ledger::Repeat::KeyReused:
        return ready(error(Error::KeyReused,
            QStringLiteral("Idempotency-Key \"%1\" başka bir istekle kullanıldı (%2 %3); "
                           "yeni bir istek için yeni bir anahtar gönderin")
                .arg(key, existing->printer, existing->operation)));
    case ledger::Repeat::Settle:
        // Its outcome is to be learned from the printer: answer once it is known.
        dispatch(existing->task, w, op, checked.canonical, true);
        return waitFor(existing->task, wait, true);
    // The job is already under way, so this request only adds a waiter to it; a till that resends
    // after a broken connection gets the first print's outcome.
    case ledger::Repeat::Join:
        return waitFor(existing->task, wait, true);
    // Answers from the record without touching the printer: the stored status and body, with the
    // task added as waitFor() does. The header lets the caller tell it from a fresh result.
    case ledger::Repeat::Replay: {
        QJsonObject body = existing->result;
        body.insert(QStringLiteral("task"), existing->task);
        QHttpServerResponse replay = json(body, existing->httpStatus);
        replay.setHeader("Idempotent-Replayed", "true");
        return ready(std::move(replay));
    }
    case ledger::Repeat::Retry:
        // Nothing was printed: the same request may try again, under the same record.
        if (!ledger::transition(existing->task, existing->state, ledger::Event::Retry)
            || !m_store.requeue(existing->task))
            return ready(error(Error::Internal, QStringLiteral("istek yeniden kaydedilemedi")));
        // Reached only once the record is back in the queue. It keeps its task id, so an address
        // handed out earlier with a 202 still leads to it.
        dispatch(existing->task, w, op, checked.canonical);
        return waitFor(existing->task, wait, true);
    }
    return ready(error(Error::Internal, QStringLiteral("istek kaydedilemedi: ") + why));
}

// Like printing() but with no key, digest or record: each call asks the printer anew, and the
// request's body is not read. A query that is lost costs nothing but another try.
Service::Response Service::query(
    const QString& printer, const Operation& op, const QHttpServerRequest& request)
{
    if (!authorized(request))
        return ready(unauthorized());
    PrinterWorker* w = worker(printer);
    if (!w)
        return ready(error(Error::NotFound, QStringLiteral("böyle bir yazarkasa yok: ") + printer));
    if (const auto other = unknownParameter(request, { QStringLiteral("wait") }))
        return ready(error(Error::BadRequest, *other + QStringLiteral(": bilinmeyen parametre")));
    int wait = 0;
    if (!waitSeconds(request, &wait))
        return ready(error(Error::BadRequest,
            QStringLiteral("wait: 0 ile %1 arası saniye olmalı").arg(m_config.maxWaitSeconds)));
    const QString id = newTask();
    dispatch(id, w, op, {});
    return waitFor(id, wait, false);
}

// Serves the page's files from the resources without asking for a token, as health() and openApi()
// also do. The name comes from the path, so /app.js would be read from :/service/admin/app.js;
// paths that are not routed do not get here.
Service::Response Service::pageFile(const QHttpServerRequest& request, const QString&)
{
    // "/" is the page; every other file is served under its own name.
    const QString path = request.url().path();
    const QString name = path == QLatin1String("/") ? QStringLiteral("index.html") : path.mid(1);
    const QString resource = QStringLiteral(":/service/admin/") + name;
    // Anything that is not HTML, CSS or JavaScript is sent as SVG. A new kind of file needs its
    // own branch, since nosniff below keeps browsers from correcting a wrong type.
    const QByteArray mimeType = name.endsWith(QLatin1String(".html")) ? "text/html; charset=utf-8"
        : name.endsWith(QLatin1String(".css"))                        ? "text/css; charset=utf-8"
        : name.endsWith(QLatin1String(".js")) ? "text/javascript; charset=utf-8"
                                              : "image/svg+xml";
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly))
        return ready(error(Error::Internal, resource + QStringLiteral(" yok")));
    QHttpServerResponse r(mimeType, f.readAll());
    // Only the page's own files and its own API; no inline script, no framing by another site.
    r.setHeader("Content-Security-Policy",
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
        "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.setHeader("Referrer-Policy", "no-referrer");
    // Browsers may keep a copy but must check it with the server before use, so an updated service
    // is not shown with an old page.
    r.setHeader("Cache-Control", "no-cache");
    return ready(std::move(r));
}

QHttpServerResponse Service::unauthorized() const
{
    QHttpServerResponse r
        = error(Error::Unauthorized, QStringLiteral("geçerli bir belirteç gerekli"));
    // HTTP requires a 401 to name the scheme the caller should use.
    r.setHeader("WWW-Authenticate", "Bearer");
    return r;
}

// Gives the refusal to send, or nothing when the request may go on to its handler. It runs before
// authorisation, so it also covers a service that has no token.
std::optional<QHttpServerResponse> Service::foreign(const QHttpServerRequest& request) const
{
    using Method = QHttpServerRequest::Method;
    const QByteArray host = request.value("Host");
    // An absent header is passed as a default-constructed array, which keeps it apart from one
    // that was sent. The texts below quote at most 100 bytes, so a huge header is not echoed in
    // full.
    if (!m_hosts.allowed(hasHeader(request, "Host") ? host : QByteArray()))
        return error(Error::Forbidden,
            QStringLiteral("Host \"%1\" bu hizmetin adı değil; başka bir sitenin sayfası olabilir "
                           "(ayarlarda ALLOWEDHOSTS)")
                .arg(QString::fromLatin1(host.left(100))));
    const QByteArray origin = request.value("Origin");
    if (!originAllowed(hasHeader(request, "Origin") ? origin : QByteArray(), host,
            !m_config.certFile.isEmpty(), m_config.corsOrigin))
        return error(Error::Forbidden,
            QStringLiteral("başka bir siteden gelen istek (Origin \"%1\") kabul edilmez")
                .arg(QString::fromLatin1(origin.left(100))));
    const Method m = request.method();
    // An HTML form on another site can post plain text or form data without asking, but a browser
    // must send a preflight before posting application/json across origins. The rule holds for
    // empty bodies too.
    if ((m == Method::Post || m == Method::Put)
        && !isJsonContentType(request.value("Content-Type")))
        return error(
            Error::UnsupportedMediaType, QStringLiteral("Content-Type: application/json olmalı"));
    return std::nullopt;
}

void Service::route(const QString& pattern, QHttpServerRequest::Method method, Handler handler)
{
    // The path as a regular expression, <arg> standing for one segment: for 405 on a known path.
    QString re = QRegularExpression::escape(pattern);
    re.replace(QStringLiteral("\\<arg\\>"), QStringLiteral("[^/]+"));
    m_routes.append({ QRegularExpression(u'^' + re + u'$'), method });
    // Wrapping the handler here means that no operation can be registered without the foreign()
    // checks.
    auto guarded = [this, handler](const QHttpServerRequest& request, const QString& arg) {
        if (auto refused = foreign(request))
            return ready(std::move(*refused));
        return handler(request, arg);
    };
    // Qt HttpServer matches the lambda's parameters to the placeholders in the pattern, so a path
    // with <arg> and one without need different signatures. Both lead to the same guarded handler,
    // with an empty argument in the second case.
    if (pattern.contains(QLatin1String("<arg>")))
        m_http.route(
            pattern, method, [guarded](const QString& arg, const QHttpServerRequest& request) {
                return guarded(request, arg);
            });
    else
        m_http.route(pattern, method,
            [guarded](const QHttpServerRequest& request) { return guarded(request, QString()); });
}

QString Service::allowedMethods(const QString& path) const
{
    using Method = QHttpServerRequest::Method;
    QStringList names;
    for (const auto& r : m_routes) {
        if (!r.path.match(path).hasMatch())
            continue;
        // Routes are expected to use GET, POST or PUT: whatever is neither of the first two is
        // named PUT here. A route with another method needs its own branch, or the Allow header
        // would mislead.
        const QString name = r.method == Method::Get ? QStringLiteral("GET")
            : r.method == Method::Post               ? QStringLiteral("POST")
                                                     : QStringLiteral("PUT");
        if (!names.contains(name))
            names.append(name);
    }
    return names.join(QStringLiteral(", "));
}

Service::Response Service::receiptRecord(const QHttpServerRequest& request, const QString& key)
{
    if (!authorized(request))
        return ready(unauthorized());
    if (const auto other = unknownParameter(request, {}))
        return ready(error(Error::BadRequest, *other + QStringLiteral(": bilinmeyen parametre")));
    const auto r = m_store.byKey(key);
    if (!r)
        return ready(error(Error::NotFound, QStringLiteral("bu anahtarla kayıt yok: ") + key));
    // The status is about the lookup, not the print: the record of a failed receipt also comes
    // back with 200.
    return ready(json(r->toJson(), 200));
}

// Closes a record whose outcome the printer could not tell, on the word of someone who looked at
// the paper. The ledger decides whether the state allows it, and the store has the last say when
// writing.
Service::Response Service::resolve(const QHttpServerRequest& request, const QString& key)
{
    if (!authorized(request))
        return ready(unauthorized());
    if (const auto other = unknownParameter(request, {}))
        return ready(error(Error::BadRequest, *other + QStringLiteral(": bilinmeyen parametre")));
    const Checked checked = checkResolution(request.body());
    if (!checked.error.isEmpty())
        return ready(error(Error::BadRequest, checked.error));
    const auto r = m_store.byKey(key);
    if (!r)
        return ready(error(Error::NotFound, QStringLiteral("bu anahtarla kayıt yok: ") + key));
    const QJsonObject c = checked.canonical;
    const bool printed = c.value(QStringLiteral("printed")).toBool();
    // Only an unknown record moves on the operator's word, and not while it is being settled.
    const auto move = ledger::find(
        r->state, printed ? ledger::Event::ResolvedPrinted : ledger::Event::ResolvedNotPrinted);
    // An entry in m_waiters means that a worker is still finding out the outcome; an operator's
    // answer now could contradict what it learns.
    if (!move || m_waiters.contains(r->task))
        return ready(error(Error::NotUnknown,
            QStringLiteral("kaydın sonucu belli (%1); yalnız sonucu bilinmeyen bir kayıt "
                           "çözülebilir")
                .arg(stateName(r->state))));
    // Who and when, kept with the record: the operator's name as given, and the caller's address.
    QJsonObject resolution { { QStringLiteral("printed"), printed },
        { QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) },
        { QStringLiteral("from"), request.remoteAddress().toString() } };
    if (c.contains(QStringLiteral("by")))
        resolution.insert(QStringLiteral("by"), c.value(QStringLiteral("by")));
    QJsonObject body;
    if (printed) {
        // The document number is optional: the operator may know that it was printed without being
        // able to read the number.
        if (c.contains(QStringLiteral("document"))) {
            resolution.insert(QStringLiteral("document"), c.value(QStringLiteral("document")));
            body.insert(QStringLiteral("document"), c.value(QStringLiteral("document")));
        }
    } else {
        // A receipt that was not printed gets an ordinary error body, so its result has the same
        // shape as other failures.
        body
            = errorBody(Error::NotPrinted, QStringLiteral("operatör rulodan baktı: yazdırılmamış"));
    }
    body.insert(QStringLiteral("resolved"), resolution);
    // The state was checked on a copy read earlier, so the store can still refuse if the record
    // has moved since; nothing is then reported as resolved.
    if (!m_store.resolve(r->task, move->to, body))
        return ready(
            error(Error::NotUnknown, QStringLiteral("kayıt bu arada değişti; yeniden bakın")));
    // Read again so that the answer shows the record as stored. If it can no longer be found, the
    // body just written is returned instead.
    const auto updated = m_store.byKey(key);
    return ready(json(updated ? updated->toJson() : body, 200));
}

void Service::addRoutes()
{
    // The handlers keep a reference to op, so the table that operations() returns has to outlive
    // the routes. A new operation is added there, not here, unless it needs a new kind.
    for (const Operation& op : operations()) {
        Handler handler;
        switch (op.kind) {
        case OperationKind::Printing:
            handler = [this, &op](const QHttpServerRequest& request, const QString& id) {
                return printing(id, op, request);
            };
            break;
        case OperationKind::Query:
            handler = [this, &op](const QHttpServerRequest& request, const QString& id) {
                return query(id, op, request);
            };
            break;
        case OperationKind::Service:
            // Operations of this kind name a member function of Service in the table. It checks
            // the token itself where one is needed, since the route guard does not.
            handler = [this, &op](const QHttpServerRequest& request, const QString& arg) {
                return (this->*op.serve)(request, arg);
            };
            break;
        }
        route(QLatin1String(op.path), op.method, std::move(handler));
    }
    m_http.setMissingHandler(
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            missing(request, std::move(responder));
        });
}

void Service::missing(const QHttpServerRequest& request, QHttpServerResponder&& responder)
{
    // A browser's preflight carries no token, so it is answered before any authorisation, and only
    // when another origin is configured. Otherwise OPTIONS falls through to the 405 or 404 below.
    // A new request header for that origin's pages must be added to the list here.
    if (request.method() == QHttpServerRequest::Method::Options && !m_config.corsOrigin.isEmpty()) {
        responder.write({ { "Access-Control-Allow-Origin", m_config.corsOrigin.toUtf8() },
                            { "Access-Control-Allow-Methods", "GET, POST, PUT" },
                            { "Access-Control-Allow-Headers",
                                "Authorization, Content-Type, Idempotency-Key" } },
            QHttpServerResponder::StatusCode::NoContent);
        return;
    }
    const QString path = request.url().path();
    // Some route matching the path means that only the method was wrong: 405 with the Allow header
    // HTTP requires. An empty list means the path is unknown: 404. Both are written straight to
    // the responder, since this handler returns no response.
    const QString allowed = allowedMethods(path);
    if (!allowed.isEmpty()) {
        const QByteArray body = QJsonDocument(errorBody(Error::MethodNotAllowed,
                                                  QStringLiteral("%1 bu adreste olmaz; "
                                                                 "izin verilen: %2")
                                                      .arg(methodName(request.method()), allowed)))
                                    .toJson(QJsonDocument::Compact);
        responder.write(body,
            { { "Content-Type", "application/json" }, { "Allow", allowed.toLatin1() } },
            QHttpServerResponder::StatusCode::MethodNotAllowed);
        return;
    }
    const QByteArray body
        = QJsonDocument(errorBody(Error::NotFound, QStringLiteral("böyle bir adres yok: ") + path))
              .toJson(QJsonDocument::Compact);
    responder.write(body, "application/json", QHttpServerResponder::StatusCode::NotFound);
}

Service::Response Service::health(const QHttpServerRequest&, const QString&)
{
    // The size is cast to int because size_t has no unambiguous conversion to a JSON value.
    return ready(json({ { QStringLiteral("status"), QStringLiteral("ok") },
                          { QStringLiteral("printers"), int(m_workers.size()) },
                          { QStringLiteral("schema"), Store::kSchemaVersion },
                          { QStringLiteral("central"), centralStatus().toJson() } },
        200));
}

Service::Response Service::central(const QHttpServerRequest& request, const QString&)
{
    if (!authorized(request))
        return ready(unauthorized());
    return ready(json(centralStatus().toJson(), 200));
}

Service::Response Service::openApi(const QHttpServerRequest&, const QString&)
{
    QFile f(QStringLiteral(":/service/openapi.json"));
    if (!f.open(QIODevice::ReadOnly))
        return ready(error(Error::Internal, QStringLiteral("openapi.json yok")));
    QHttpServerResponse r("application/json", f.readAll());
    return ready(std::move(r));
}

Service::Response Service::printerList(const QHttpServerRequest& request, const QString&)
{
    if (!authorized(request))
        return ready(unauthorized());
    // Lists what is configured, in that order; no printer is asked, so an entry does not mean that
    // the device is reachable.
    QJsonArray list;
    for (const auto& w : m_workers)
        list.append(QJsonObject { { QStringLiteral("id"), w->config().id },
            { QStringLiteral("link"), w->config().link() },
            { QStringLiteral("serialNumber"), w->config().serialNo },
            { QStringLiteral("href"), QStringLiteral("/printers/") + w->config().id } });
    return ready(json({ { QStringLiteral("printers"), list } }, 200));
}

Service::Response Service::taskRecord(const QHttpServerRequest& request, const QString& task)
{
    if (!authorized(request))
        return ready(unauthorized());
    // Finds stored tasks only; the id of a query has no record and gives 404.
    const auto r = m_store.byTask(task);
    if (!r)
        return ready(error(Error::NotFound, QStringLiteral("böyle bir görev yok: ") + task));
    return ready(json(r->toJson(), 200));
}

Service::Response Service::summary(const QHttpServerRequest& request, const QString&)
{
    if (!authorized(request))
        return ready(unauthorized());
    if (const auto other = unknownParameter(
            request, { QStringLiteral("date"), QStringLiteral("z"), QStringLiteral("printer") }))
        return ready(error(Error::BadRequest, *other + QStringLiteral(": bilinmeyen parametre")));
    const QUrlQuery q = request.query();
    SummaryFilter f;
    f.operation = kOpReceipt;
    f.printer = q.queryItemValue(QStringLiteral("printer"));
    // An absent parameter reads as empty and means all printers. A name that is not configured is
    // refused, so a typing mistake is not taken for a day without sales.
    if (!f.printer.isEmpty() && !worker(f.printer))
        return ready(
            error(Error::NotFound, QStringLiteral("böyle bir yazarkasa yok: ") + f.printer));
    const bool byDate = q.hasQueryItem(QStringLiteral("date"));
    const bool byZ = q.hasQueryItem(QStringLiteral("z"));
    if (byDate && byZ)
        return ready(error(
            Error::BadRequest, QStringLiteral("date ile z birlikte verilemez: birini seçin")));
    // The shape fixes the text at exactly ten characters, digits and dashes in their places;
    // isValid() then refuses days that do not exist, such as 2026-02-30.
    static const QRegularExpression dateShape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    // Nine digits at most, so the largest value, 999,999,999, fits in an int and toInt() cannot
    // overflow.
    static const QRegularExpression zShape(QStringLiteral("^[0-9]{1,9}$"));
    QJsonObject out;
    if (byZ) {
        const QString z = q.queryItemValue(QStringLiteral("z"));
        if (!zShape.match(z).hasMatch())
            return ready(error(Error::BadRequest,
                QStringLiteral("z: bir Z numarası olmalı (0 ya da pozitif tam sayı)")));
        f.z = z.toInt();
        out.insert(QStringLiteral("z"), *f.z);
    } else {
        const QString text = q.queryItemValue(QStringLiteral("date"));
        // Without a date or a Z number the summary is for today by this machine's local clock, not
        // UTC.
        const QDate date = byDate ? QDate::fromString(text, Qt::ISODate) : QDate::currentDate();
        if (byDate && (!dateShape.match(text).hasMatch() || !date.isValid()))
            return ready(error(Error::BadRequest,
                QStringLiteral("date: YYYY-AA-GG biçiminde bir gün olmalı (2026-12-14)")));
        f.date = date;
        out.insert(QStringLiteral("date"), date.toString(Qt::ISODate));
    }
    if (!f.printer.isEmpty())
        out.insert(QStringLiteral("printer"), f.printer);
    const QJsonObject figures = m_store.summary(f).toJson();
    // The figures are placed beside the filter in one flat object; a figure with the same name as
    // a filter field would replace it.
    for (auto it = figures.begin(); it != figures.end(); ++it)
        out.insert(it.key(), it.value());
    return ready(json(out, 200));
}

Service::Response Service::listing(const QHttpServerRequest& request, const QString&)
{
    if (!authorized(request))
        return ready(unauthorized());
    const QUrlQuery q = request.query();
    if (const auto other = unknownParameter(request,
            { QStringLiteral("printer"), QStringLiteral("since"), QStringLiteral("until"),
                QStringLiteral("limit"), QStringLiteral("state"), QStringLiteral("operation"),
                QStringLiteral("cursor") }))
        return ready(error(Error::BadRequest, *other + QStringLiteral(": bilinmeyen parametre")));
    ListFilter f;
    // Receipts are the default. "all" is turned into an empty filter, and an empty operation=
    // gives the same.
    f.operation = q.hasQueryItem(QStringLiteral("operation"))
        ? q.queryItemValue(QStringLiteral("operation"))
        : QString(kOpReceipt);
    if (f.operation == QLatin1String("all"))
        f.operation.clear();
    f.printer = q.queryItemValue(QStringLiteral("printer"));
    if (!f.printer.isEmpty() && !worker(f.printer))
        return ready(
            error(Error::NotFound, QStringLiteral("böyle bir yazarkasa yok: ") + f.printer));
    if (q.hasQueryItem(QStringLiteral("state"))) {
        f.state = stateFromName(q.queryItemValue(QStringLiteral("state")));
        if (!f.state)
            return ready(error(Error::BadRequest,
                QStringLiteral("state: queued, printing, voiding, done, failed ya da unknown "
                               "olmalı")));
    }
    // Each name is paired with a pointer to its field in f, so both bounds share one check. Full
    // decoding is needed for offsets: %2B03:00 has to arrive as +03:00. A bound that is not given
    // keeps its default.
    for (const auto& [name, out] : { std::pair { QStringLiteral("since"), &f.since },
             std::pair { QStringLiteral("until"), &f.until } }) {
        if (!q.hasQueryItem(name))
            continue;
        *out = QDateTime::fromString(q.queryItemValue(name, QUrl::FullyDecoded), Qt::ISODateWithMs);
        if (!out->isValid())
            return ready(error(Error::BadRequest,
                name
                    + QStringLiteral(
                        ": ISO 8601 tarih ve saat bekleniyordu (2026-12-14T10:30:00Z)")));
    }
    if (q.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        f.limit = q.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        if (!ok || f.limit < 1 || f.limit > 1000)
            return ready(
                error(Error::BadRequest, QStringLiteral("limit: 1 ile 1000 arası olmalı")));
    }
    if (q.hasQueryItem(QStringLiteral("cursor"))) {
        bool ok = false;
        // The cursor is the id of the last record on the previous page; ids start at 1, so zero
        // and negative values are refused.
        f.before = q.queryItemValue(QStringLiteral("cursor")).toLongLong(&ok);
        if (!ok || f.before < 1)
            return ready(error(Error::BadRequest,
                QStringLiteral("cursor: bir önceki sayfanın next değeri olmalı")));
    }
    QJsonArray list;
    const QList<Request> rows = m_store.list(f);
    for (const Request& r : rows)
        list.append(r.toJson());
    // With a limit of 50 and 50 rows ending at id 120, next is "120", to be sent back as
    // cursor=120. If those were the last rows, the following page is simply empty and has no next.
    // As text, a large id keeps all its digits in clients that read numbers as doubles.
    QJsonObject out { { QStringLiteral("receipts"), list } };
    // A full page may have more behind it: the cursor to ask for them.
    if (rows.size() == f.limit && !rows.isEmpty())
        out.insert(QStringLiteral("next"), QString::number(rows.last().id));
    return ready(json(out, 200));
}

} // namespace service
