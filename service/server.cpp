/*
 * Turns HTTP requests into work for one worker per printer and the outcomes back into answers. A
 * printing request is checked, matched by its idempotency key and stored before it is dispatched;
 * a query is dispatched without a record. dispatch opens an entry in m_waiters, waitFor adds an
 * answer to it, and complete hands the outcome to all answers in the entry, unless a timer has
 * answered first. start must settle what an earlier run left in the store before the workers run
 * and the port opens.
 */
#include "server.h"

#include "requests.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QFile>
#include <QFutureInterface>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <tuple>
#include <utility>

// The page and openapi.json live in this static library's resources, which the linker keeps only
// when something refers to them.
static void initResources()
{
    // The macro declares a function at the place of use and so does not work inside a namespace;
    // this helper has to stay at global scope.
    Q_INIT_RESOURCE(service);
}

namespace service {

namespace {

    constexpr int kMaxKeyLength = 200;

    QString newTask()
    {
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    // Printable ASCII without blanks: a key is stored and shown as it came.
    bool validKey(const QByteArray& key)
    {
        if (key.isEmpty() || key.size() > kMaxKeyLength)
            return false;
        // A byte from 128 up is refused whether char is signed or not: signed, it is negative and
        // fails the first test; unsigned, it lies above '~' and fails the second.
        for (const char c : key)
            if (c <= ' ' || c > '~')
                return false;
        return true;
    }

    // Operations not named here are held to take no parameters. A new one with a body needs its
    // own branch, or checkEmpty refuses every request that carries a field.
    Checked checkFor(const QString& operation, const QByteArray& body, int maxLines)
    {
        if (operation == kOpReceipt)
            return checkReceipt(body, maxLines);
        if (operation == kOpLogoWrite)
            return checkLogo(body);
        return checkEmpty(body);
    }

} // namespace

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Digests of both: the same length whatever was sent, so the loop leaks no length either.
    const QByteArray da = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    // XOR leaves a bit set where two bytes differ and OR gathers these bits over all 32 bytes.
    // Leaving the loop at the first difference would let the time taken tell how much of the
    // digest matched.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < da.size(); ++i)
        diff |= static_cast<unsigned char>(da[i] ^ db[i]);
    return diff == 0;
}

// m_store reads its path from m_config because the parameter has been moved from by then. Members
// are initialised in the order of their declaration, so m_config must stay declared before
// m_store.
Service::Service(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_store(m_config.databasePath)
{
    initResources();
}

Service::~Service()
{
    stop();
}

// Reached twice in a normal run, from main and again from the destructor. The second call also
// covers a start that failed after the workers were already running.
void Service::stop()
{
    for (auto& w : m_workers)
        w->stop();
}

// The order is deliberate: refuse an open address without a token, open the store, settle old
// records, start the workers, add the routes, and listen last, so no request arrives before there
// is something to handle it. On false the workers may already run, and the destructor stops them.
bool Service::start(QString* error)
{
    if (needsToken(m_config.address) && m_config.token.isEmpty()) {
        *error = QStringLiteral("%1 loopback değil: belirteç (TOKEN) olmadan dinlenmez")
                     .arg(m_config.address.toString());
        return false;
    }
    if (!m_store.open(error))
        return false;
    // A request still queued never reached its printer: it failed, and its key may try again.
    // One the printer was working on is settled by its worker before anything else.
    for (const PrinterConfig& p : std::as_const(m_config.printers)) {
        // Only printers in the present settings are gone through; records of a printer taken out
        // of the settings keep the state they had.
        for (const Request& r : m_store.inStates(p.id, { State::Queued }))
            m_store.finish(r.task, State::Failed, 503,
                errorBody(QStringLiteral("not_printed"),
                    QStringLiteral("hizmet durdu; istek yazarkasaya gönderilmedi")));
        // Printing turns into Unknown, since the receipt may or may not have come out, while
        // Voiding stays as it is. The 502 body is what the record holds until the printer has been
        // asked.
        for (const Request& r : m_store.inStates(p.id, { State::Printing, State::Voiding }))
            m_store.finish(r.task, r.state == State::Voiding ? State::Voiding : State::Unknown, 502,
                errorBody(QStringLiteral("outcome_unknown"),
                    QStringLiteral("hizmet istek sürerken durdu; yazarkasaya sorulacak")),
                true);
    }
    // Workers get a pointer to m_store and start only after the loop above. Started earlier, they
    // could change a record that the loop still takes for a leftover and overwrites.
    for (const PrinterConfig& p : std::as_const(m_config.printers))
        m_workers.push_back(std::make_unique<PrinterWorker>(p, &m_store));
    for (auto& w : m_workers)
        w->start();
    addRoutes();
    m_port = m_http.listen(m_config.address, m_config.port);
    if (!m_port) {
        *error = QStringLiteral("%1:%2 dinlenemiyor")
                     .arg(m_config.address.toString())
                     .arg(m_config.port);
        return false;
    }
    return true;
}

// Returns null for an unknown id, which the callers turn into 404. The worker still belongs to
// m_workers.
PrinterWorker* Service::worker(const QString& id) const
{
    for (const auto& w : m_workers)
        if (w->config().id == id)
            return w.get();
    return nullptr;
}

// Without a configured token everyone is let in, which start permits on loopback only. The scheme
// is compared exactly, capital B and one blank included; further blanks around the token are
// trimmed.
bool Service::authorized(const QHttpServerRequest& request) const
{
    if (m_config.token.isEmpty())
        return true;
    const QByteArray header = request.value("Authorization");
    const QByteArray prefix("Bearer ");
    if (!header.startsWith(prefix))
        return false;
    return constantTimeEquals(header.mid(prefix.size()).trimmed(), m_config.token.toUtf8());
}

// Without "wait" the default applies. A value that is present must be a whole number from 0 to the
// maximum: with a maximum of 300, "301", "-1" and an empty value all return false, and *seconds
// then still holds the default.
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

// Both sizes count: a chunked body has no Content-Length, so the bytes received are measured as
// well. A length that does not parse is ignored and the measured size decides.
bool Service::tooLarge(const QHttpServerRequest& request) const
{
    bool ok = false;
    const qint64 declared = request.value("Content-Length").trimmed().toLongLong(&ok);
    return (ok && declared > m_config.maxBodyBytes)
        || request.body().size() > m_config.maxBodyBytes;
}

// The CORS header is added here, so a JSON answer built any other way goes out without it and a
// page from the configured origin could not read it.
QHttpServerResponse Service::json(const QJsonObject& body, int status) const
{
    QHttpServerResponse r(body, QHttpServerResponse::StatusCode(status));
    if (!m_config.corsOrigin.isEmpty())
        r.setHeader("Access-Control-Allow-Origin", m_config.corsOrigin.toUtf8());
    return r;
}

QHttpServerResponse Service::error(int status, const QString& code, const QString& message) const
{
    return json(errorBody(code, message), status);
}

namespace {

    // Qt HttpServer 6.4 writes a deferred answer (a route's QFuture) to the raw socket of its
    // request, also when the till hung up meanwhile and the server already deleted that socket:
    // a use after free that killed the service. While answers are pending, the deletion of
    // client sockets is held back; a socket that stays is simply no longer connected, and the
    // late answer to it goes nowhere. The held sockets go once no answer is pending.
    class SocketKeeper : public QObject {
    public:
        explicit SocketKeeper(const int* pending, QObject* parent)
            : QObject(parent)
            , m_pending(pending)
        {
            // A filter on the application sees events before their receivers do, and so catches
            // the deletion of sockets the HTTP server creates and never hands to this class.
            QCoreApplication::instance()->installEventFilter(this);
        }
        ~SocketKeeper() override
        {
            if (auto* app = QCoreApplication::instance())
                app->removeEventFilter(this);
            for (QObject* o : std::as_const(m_held))
                o->deleteLater();
        }
        // The set is emptied before deletion is asked for again, and each socket is marked in
        // m_released first, so that the filter lets this second request through.
        void releaseHeld()
        {
            const QSet<QObject*> held = std::exchange(m_held, {});
            for (QObject* o : held) {
                m_released.insert(o);
                o->deleteLater();
            }
        }

    protected:
        // Returning true swallows the event, so the socket lives on; returning false lets the
        // deletion happen. Events other than a deferred deletion, and objects other than TCP
        // sockets, pass untouched.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::DeferredDelete || !qobject_cast<QTcpSocket*>(watched))
                return false;
            // A released socket goes even if a new answer has become pending since, because the
            // answers it was held for have all been given. Taking it out of the set also keeps a
            // later socket at the same address from being mistaken for it.
            if (m_released.remove(watched))
                return false;
            if (*m_pending > 0) {
                m_held.insert(watched);
                return true;
            }
            return false;
        }

    private:
        const int* m_pending;
        QSet<QObject*> m_held;
        QSet<QObject*> m_released;
    };

} // namespace

// Counts one answer that is still owed; waitFor calls it before handing out the future. The keeper
// is made on first use and watches the counter through a pointer, so it sees each change at once.
void Service::answerPending()
{
    if (!m_socketKeeper)
        m_socketKeeper = new SocketKeeper(&m_pendingAnswers, this);
    ++m_pendingAnswers;
}

// Must be called exactly once for each answerPending. A missed call would hold closed sockets for
// good, and one too many would let them go while an answer is still owed.
void Service::answerGiven()
{
    if (--m_pendingAnswers == 0 && m_socketKeeper)
        static_cast<SocketKeeper*>(m_socketKeeper)->releaseHeld();
}

// Wraps an answer that is already known, so that routes can return the same type at once or later.
// The future is finished before it is returned and does not count as pending.
Service::Response Service::ready(QHttpServerResponse&& response) const
{
    QFutureInterface<QHttpServerResponse> p;
    p.reportStarted();
    p.reportAndMoveResult(std::move(response));
    p.reportFinished();
    return p.future();
}

// Opens the task's entry in m_waiters, which also marks the task as in progress for later requests
// with the same key. The insert replaces an existing entry, so it has to come before waitFor adds
// its answer.
void Service::dispatch(
    const QString& task, PrinterWorker* w, const QString& operation, const QJsonObject& body)
{
    m_waiters.insert(task, {});
    w->submit(task, operation, body, [this, task](const Outcome& o) {
        // The outcome is queued to the service's own thread, whichever thread reports it, so
        // m_waiters needs no lock. Being queued, complete also cannot run before the route handler
        // has gone on to waitFor, however fast the worker is.
        QMetaObject::invokeMethod(
            this, [this, task, o] { complete(task, o); }, Qt::QueuedConnection);
    });
}

// The entry is taken out before the answers run, so the task no longer counts as in progress.
// Several requests with one key may be waiting, and each gets the same outcome; when all have
// timed out, their answers do nothing.
void Service::complete(const QString& task, const Outcome& outcome)
{
    const auto waiters = m_waiters.take(task);
    for (const auto& w : waiters)
        w(outcome);
}

// Two paths can finish the promise, the outcome and the timeout, and the shared flag lets just the
// first do so. stored tells whether the task has a record: if so the answer carries its id, and a
// timeout gives 202 with a place to look later.
Service::Response Service::waitFor(const QString& task, int seconds, bool stored)
{
    // QFutureInterface rather than QPromise: Qt 6.4's QPromise runs the continuation once more
    // when it is destroyed after finishing, and the HTTP server's continuation then crashes.
    auto promise = std::make_shared<QFutureInterface<QHttpServerResponse>>();
    promise->reportStarted();
    Response future = promise->future();
    answerPending();
    auto answered = std::make_shared<bool>(false);
    // The answer kept in m_waiters holds the timer, and through it the timeout handler. That
    // handler must not capture the timer in turn, or the two would keep each other alive and never
    // be freed.
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    auto answer = [this, promise, answered, timer, task, stored](const Outcome& o) {
        if (*answered)
            return;
        *answered = true;
        timer->stop();
        QJsonObject body = o.body;
        if (stored)
            body.insert(QStringLiteral("task"), task);
        promise->reportAndMoveResult(json(body, o.httpStatus));
        promise->reportFinished();
        answerGiven();
    };
    m_waiters[task].append(answer);
    connect(timer.get(), &QTimer::timeout, this, [this, promise, answered, task, stored] {
        if (*answered)
            return;
        *answered = true;
        // A timeout ends only the waiting; the task stays with the worker. With wait=0 the timer
        // fires on the next pass of the event loop, so a stored request gets its 202 almost at
        // once.
        if (stored) {
            QHttpServerResponse r
                = json({ { QStringLiteral("task"), task },
                           { QStringLiteral("state"), QStringLiteral("pending") },
                           { QStringLiteral("href"), QStringLiteral("/tasks/") + task } },
                    202);
            r.setHeader("Location", (QStringLiteral("/tasks/") + task).toUtf8());
            promise->reportAndMoveResult(std::move(r));
        } else {
            promise->reportAndMoveResult(error(504, QStringLiteral("silent"),
                QStringLiteral("yazarkasa meşgul ya da yanıt vermiyor; bekleme süresi doldu")));
        }
        promise->reportFinished();
        answerGiven();
    });
    // The timer lives as long as someone may still answer.
    timer->start(seconds * 1000);
    return future;
}

// The token is checked first, so a caller without one cannot learn which printers exist, and the
// body is checked in full before the key is looked up. After that the key decides: a new record, a
// stored answer, or joining work already under way.
Service::Response Service::printing(
    const QString& printer, const QString& operation, const QHttpServerRequest& request)
{
    if (!authorized(request))
        return ready(error(
            401, QStringLiteral("unauthorized"), QStringLiteral("geçerli bir belirteç gerekli")));
    PrinterWorker* w = worker(printer);
    if (!w)
        return ready(error(404, QStringLiteral("not_found"),
            QStringLiteral("böyle bir yazarkasa yok: ") + printer));
    if (tooLarge(request))
        return ready(error(413, QStringLiteral("too_large"),
            QStringLiteral("istek gövdesi en çok %1 bayt olabilir").arg(m_config.maxBodyBytes)));
    int wait = 0;
    if (!waitSeconds(request, &wait))
        return ready(error(400, QStringLiteral("bad_request"),
            QStringLiteral("wait: 0 ile %1 arası saniye olmalı").arg(m_config.maxWaitSeconds)));
    const Checked checked = checkFor(operation, request.body(), m_config.maxLines);
    if (!checked.error.isEmpty())
        return ready(error(400, QStringLiteral("bad_request"), checked.error));
    const QByteArray rawKey = request.value("Idempotency-Key").trimmed();
    // A header with a blank value still counts as a key and is refused by validKey, rather than
    // being printed without protection against repeats.
    const bool keyed = !request.value("Idempotency-Key").isNull() || !rawKey.isEmpty();
    if (keyed && !validKey(rawKey))
        return ready(error(400, QStringLiteral("bad_request"),
            QStringLiteral("Idempotency-Key: 1 ile %1 arası görünür ASCII karakter olmalı")
                .arg(kMaxKeyLength)));
    const QString key = QString::fromLatin1(rawKey);
    const QString digest = requestDigest(printer, operation, checked.canonical);

    if (keyed) {
        if (const auto existing = m_store.byKey(key)) {
            // The digest covers the printer and the operation too, so the same key sent to another
            // printer is a conflict even with an equal body. Past this test, w is the worker the
            // record belongs to.
            if (existing->bodyHash != digest)
                return ready(error(409, QStringLiteral("key_reused"),
                    QStringLiteral("Idempotency-Key \"%1\" başka bir istekle kullanıldı (%2 %3); "
                                   "yeni bir istek için yeni bir anahtar gönderin")
                        .arg(key, existing->printer, existing->operation)));
            // Nobody is following this task yet, so a resume is dispatched. The prefix tells the
            // worker to find out what became of the request instead of printing it anew.
            if (existing->settlePending && !m_waiters.contains(existing->task)) {
                // Its outcome is being learned from the printer: answer once it is known.
                dispatch(existing->task, w, kResumePrefix + operation, checked.canonical);
                return waitFor(existing->task, wait, true);
            }
            switch (existing->state) {
            case State::Done:
            case State::Unknown: {
                // The stored body and status are sent again without touching the printer, and the
                // header tells the caller that this is a repeat. Unknown is replayed as well,
                // since printing again could give a second receipt.
                QJsonObject body = existing->result;
                body.insert(QStringLiteral("task"), existing->task);
                QHttpServerResponse r = json(body, existing->httpStatus);
                r.setHeader("Idempotent-Replayed", "true");
                return ready(std::move(r));
            }
            case State::Failed:
                // Nothing was printed: the same request may try again, under the same record.
                if (!m_store.requeue(existing->task))
                    return ready(error(500, QStringLiteral("internal"),
                        QStringLiteral("istek yeniden kaydedilemedi")));
                dispatch(existing->task, w, operation, checked.canonical);
                return waitFor(existing->task, wait, true);
            default:
                // Not finished yet: if the task is already in m_waiters, this request just joins
                // it and both get one outcome. Otherwise the work is picked up with the resume
                // prefix.
                if (!m_waiters.contains(existing->task))
                    dispatch(existing->task, w, kResumePrefix + operation, checked.canonical);
                return waitFor(existing->task, wait, true);
            }
        }
    }
    Request r;
    r.task = newTask();
    r.key = key;
    r.printer = printer;
    r.operation = operation;
    r.bodyHash = digest;
    r.body = QJsonDocument(checked.canonical).toJson(QJsonDocument::Compact);
    QString why;
    // The record is written before the worker hears of the request. Should the service die in
    // between, start finds it queued and can say that nothing was printed; dispatched first, a
    // receipt could come out with no trace of its key.
    if (!m_store.insert(r, &why))
        return ready(
            error(500, QStringLiteral("internal"), QStringLiteral("istek kaydedilemedi: ") + why));
    dispatch(r.task, w, operation, checked.canonical);
    return waitFor(r.task, wait, true);
}

Service::Response Service::query(
    const QString& printer, const QString& operation, const QHttpServerRequest& request)
{
    if (!authorized(request))
        return ready(error(
            401, QStringLiteral("unauthorized"), QStringLiteral("geçerli bir belirteç gerekli")));
    PrinterWorker* w = worker(printer);
    if (!w)
        return ready(error(404, QStringLiteral("not_found"),
            QStringLiteral("böyle bir yazarkasa yok: ") + printer));
    int wait = 0;
    if (!waitSeconds(request, &wait))
        return ready(error(400, QStringLiteral("bad_request"),
            QStringLiteral("wait: 0 ile %1 arası saniye olmalı").arg(m_config.maxWaitSeconds)));
    // This id lives only in m_waiters and is never stored, so /tasks could not find it. Passing
    // false therefore leaves it out of the answer and makes a timeout a 504 instead of a 202.
    const QString id = newTask();
    dispatch(id, w, operation, {});
    return waitFor(id, wait, false);
}

Service::Response Service::page(const QString& resource, const QByteArray& mimeType) const
{
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly))
        return ready(error(500, QStringLiteral("internal"), resource + QStringLiteral(" yok")));
    QHttpServerResponse r(mimeType, f.readAll());
    // Only the page's own files and its own API; no inline script, no framing by another site.
    r.setHeader("Content-Security-Policy",
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
        "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.setHeader("Referrer-Policy", "no-referrer");
    r.setHeader("Cache-Control", "no-cache");
    return ready(std::move(r));
}

void Service::addRoutes()
{
    using Method = QHttpServerRequest::Method;
    // Answers without a token and without asking a printer, so it shows that the service runs, not
    // that its printers can be reached.
    m_http.route("/health", [this](const QHttpServerRequest&) {
        return ready(json({ { QStringLiteral("status"), QStringLiteral("ok") },
                              { QStringLiteral("printers"), int(m_workers.size()) },
                              { QStringLiteral("schema"), Store::kSchemaVersion } },
            200));
    });
    m_http.route("/openapi.json", [this](const QHttpServerRequest&) {
        QFile f(QStringLiteral(":/service/openapi.json"));
        if (!f.open(QIODevice::ReadOnly))
            return ready(
                error(500, QStringLiteral("internal"), QStringLiteral("openapi.json yok")));
        QHttpServerResponse r("application/json", f.readAll());
        return ready(std::move(r));
    });
    // The admin page and its two files, open to all: the API behind them asks for the token.
    for (const auto& [path, file, type] :
        { std::tuple { "/", "index.html", "text/html; charset=utf-8" },
            std::tuple { "/admin.css", "admin.css", "text/css; charset=utf-8" },
            std::tuple { "/admin.js", "admin.js", "text/javascript; charset=utf-8" } }) {
        // The path and type are copied into the handler because it runs long after this loop and
        // its variables are gone.
        const QString resource = QStringLiteral(":/service/admin/") + QLatin1String(file);
        const QByteArray mime(type);
        m_http.route(QLatin1String(path), Method::Get,
            [this, resource, mime](const QHttpServerRequest&) { return page(resource, mime); });
    }
    m_http.route("/printers", Method::Get, [this](const QHttpServerRequest& request) {
        if (!authorized(request))
            return ready(error(401, QStringLiteral("unauthorized"),
                QStringLiteral("geçerli bir belirteç gerekli")));
        QJsonArray list;
        for (const auto& w : m_workers)
            list.append(QJsonObject { { QStringLiteral("id"), w->config().id },
                { QStringLiteral("link"), w->config().link() },
                { QStringLiteral("serialNumber"), w->config().serialNo },
                { QStringLiteral("href"), QStringLiteral("/printers/") + w->config().id } });
        return ready(json({ { QStringLiteral("printers"), list } }, 200));
    });
    m_http.route("/printers/<arg>", Method::Get,
        [this](const QString& id, const QHttpServerRequest& request) {
            return query(id, kOpStatus, request);
        });
    m_http.route("/printers/<arg>/departments", Method::Get,
        [this](const QString& id, const QHttpServerRequest& request) {
            return query(id, kOpDepartments, request);
        });
    m_http.route("/printers/<arg>/logo", Method::Get,
        [this](const QString& id, const QHttpServerRequest& request) {
            return query(id, kOpLogoRead, request);
        });
    m_http.route("/printers/<arg>/logo", Method::Put,
        [this](const QString& id, const QHttpServerRequest& request) {
            return printing(id, kOpLogoWrite, request);
        });
    for (const QLatin1StringView op :
        { kOpReceipt, kOpXReport, kOpZReport, kOpDocumentTest, kOpDrawer, kOpReset }) {
        // Each of these operations serves as the last part of its path as well as the name given
        // to the worker, so renaming a constant changes the public address too.
        const QString operation = op;
        m_http.route(QStringLiteral("/printers/<arg>/") + operation, Method::Post,
            [this, operation](const QString& id, const QHttpServerRequest& request) {
                return printing(id, operation, request);
            });
    }
    m_http.route("/tasks/<arg>", Method::Get,
        [this](const QString& task, const QHttpServerRequest& request) {
            if (!authorized(request))
                return ready(error(401, QStringLiteral("unauthorized"),
                    QStringLiteral("geçerli bir belirteç gerekli")));
            const auto r = m_store.byTask(task);
            if (!r)
                return ready(error(404, QStringLiteral("not_found"),
                    QStringLiteral("böyle bir görev yok: ") + task));
            return ready(json(r->toJson(), 200));
        });
    m_http.route("/receipts", Method::Get, [this](const QHttpServerRequest& request) {
        if (!authorized(request))
            return ready(error(401, QStringLiteral("unauthorized"),
                QStringLiteral("geçerli bir belirteç gerekli")));
        const QUrlQuery q = request.query();
        const QString printer = q.queryItemValue(QStringLiteral("printer"));
        if (!printer.isEmpty() && !worker(printer))
            return ready(error(404, QStringLiteral("not_found"),
                QStringLiteral("böyle bir yazarkasa yok: ") + printer));
        // A bound left out stays an invalid QDateTime, which is how the store is told there is
        // none; one that is given but unreadable is refused instead of quietly widening the list.
        // Qt reads a time without an offset as local time.
        QDateTime since, until;
        for (const auto& [name, out] : { std::pair { QStringLiteral("since"), &since },
                 std::pair { QStringLiteral("until"), &until } }) {
            if (!q.hasQueryItem(name))
                continue;
            *out = QDateTime::fromString(
                q.queryItemValue(name, QUrl::FullyDecoded), Qt::ISODateWithMs);
            if (!out->isValid())
                return ready(error(400, QStringLiteral("bad_request"),
                    name
                        + QStringLiteral(
                            ": ISO 8601 tarih ve saat bekleniyordu (2026-12-14T10:30:00Z)")));
        }
        int limit = 100;
        if (q.hasQueryItem(QStringLiteral("limit"))) {
            bool ok = false;
            limit = q.queryItemValue(QStringLiteral("limit")).toInt(&ok);
            if (!ok || limit < 1 || limit > 1000)
                return ready(error(400, QStringLiteral("bad_request"),
                    QStringLiteral("limit: 1 ile 1000 arası olmalı")));
        }
        QJsonArray list;
        for (const Request& r : m_store.list(QString(kOpReceipt), printer, since, until, limit))
            list.append(r.toJson());
        return ready(json({ { QStringLiteral("receipts"), list } }, 200));
    });
    m_http.route("/receipts/<arg>", Method::Get,
        [this](const QString& key, const QHttpServerRequest& request) {
            if (!authorized(request))
                return ready(error(401, QStringLiteral("unauthorized"),
                    QStringLiteral("geçerli bir belirteç gerekli")));
            const auto r = m_store.byKey(key);
            // Keys are shared by all operations, so a key used for a report or a logo is found as
            // well; it is answered as not found because it is no receipt.
            if (!r || r->operation != kOpReceipt)
                return ready(error(404, QStringLiteral("not_found"),
                    QStringLiteral("bu anahtarla fiş yok: ") + key));
            return ready(json(r->toJson(), 200));
        });
    // Also takes requests whose path exists but not with that method, so a wrong method gives 404.
    // Browsers ask with OPTIONS before sending an Authorization header to another origin; a header
    // or method missing from this list would be blocked there before the real request is sent.
    m_http.setMissingHandler(
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            if (request.method() == QHttpServerRequest::Method::Options
                && !m_config.corsOrigin.isEmpty()) {
                responder.write({ { "Access-Control-Allow-Origin", m_config.corsOrigin.toUtf8() },
                                    { "Access-Control-Allow-Methods", "GET, POST, PUT" },
                                    { "Access-Control-Allow-Headers",
                                        "Authorization, Content-Type, Idempotency-Key" } },
                    QHttpServerResponder::StatusCode::NoContent);
                return;
            }
            const QByteArray body
                = QJsonDocument(errorBody(QStringLiteral("not_found"),
                                    QStringLiteral("böyle bir adres yok: ") + request.url().path()))
                      .toJson(QJsonDocument::Compact);
            responder.write(body, "application/json", QHttpServerResponder::StatusCode::NotFound);
        });
}

} // namespace service
