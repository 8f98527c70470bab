#include "store.h"

#include "errors.h"

#include "cli/salefile.h"
#include "sdk/contract.h"
#include "sdk/sale.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace service {

namespace {

    // UTC in one fixed-width form, so comparing two stored times as text also compares them in
    // time; list relies on that for its range and order.
    QString now()
    {
        return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    }

    // Each step moves the schema one version up; a file of any older version is brought up to
    // date in order at start. A step is a list of statements (a trigger's body holds ';').
    using Migration = std::vector<const char*>;
    const std::vector<Migration>& migrations()
    {
        static const std::vector<Migration> steps {
            // 1: the requests
            { "CREATE TABLE requests ("
              " task TEXT PRIMARY KEY,"
              " idem_key TEXT UNIQUE,"
              " printer TEXT NOT NULL,"
              " operation TEXT NOT NULL,"
              " body_hash TEXT NOT NULL,"
              " body BLOB NOT NULL,"
              " state TEXT NOT NULL,"
              " attempts INTEGER NOT NULL DEFAULT 0,"
              " before_last INTEGER, before_open INTEGER, before_open_doc INTEGER, before_z INTEGER,"
              " http_status INTEGER NOT NULL DEFAULT 0,"
              " result TEXT NOT NULL DEFAULT '{}',"
              " created_at TEXT NOT NULL,"
              " updated_at TEXT NOT NULL)" },
            // 2: settlement bookkeeping and the listing's index
            { "ALTER TABLE requests ADD COLUMN settle_pending INTEGER NOT NULL DEFAULT 0",
                "CREATE INDEX requests_by_operation ON requests(operation, printer, created_at)" },
            // 3: the outbox to the central database. Every change that leaves a record final or
            // unknown is a new version of it; while shipping is on, the same transaction copies
            // that version to the outbox, so a change is queued exactly when it is committed.
            { "ALTER TABLE requests ADD COLUMN version INTEGER NOT NULL DEFAULT 0",
                "UPDATE requests SET version=1 WHERE state IN ('done','failed','unknown')",
                "CREATE TABLE central ("
                " id INTEGER PRIMARY KEY CHECK (id=1),"
                " enabled INTEGER NOT NULL DEFAULT 0,"
                " barrier INTEGER NOT NULL DEFAULT 0,"
                " shipped INTEGER NOT NULL DEFAULT 0,"
                " last_push TEXT)",
                "INSERT INTO central (id) VALUES (1)",
                "CREATE TABLE outbox ("
                " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                " task TEXT NOT NULL,"
                " version INTEGER NOT NULL,"
                " idem_key TEXT, printer TEXT NOT NULL, operation TEXT NOT NULL,"
                " state TEXT NOT NULL, body BLOB NOT NULL, result TEXT NOT NULL,"
                " before_z INTEGER,"
                " created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
                "CREATE INDEX outbox_by_task ON outbox(task)",
                "CREATE TRIGGER requests_version AFTER UPDATE OF state, result ON requests"
                " WHEN NEW.state IN ('done','failed','unknown')"
                " AND (OLD.state IS NOT NEW.state OR OLD.result IS NOT NEW.result)"
                " BEGIN"
                " UPDATE requests SET version=OLD.version+1 WHERE rowid=NEW.rowid;"
                " INSERT INTO outbox (task, version, idem_key, printer, operation, state, body,"
                " result, before_z, created_at, updated_at)"
                " SELECT NEW.task, OLD.version+1, NEW.idem_key, NEW.printer, NEW.operation,"
                " NEW.state, NEW.body, NEW.result, NEW.before_z, NEW.created_at, NEW.updated_at"
                " WHERE (SELECT enabled FROM central WHERE id=1)=1;"
                " END",
                "CREATE TRIGGER requests_version_new AFTER INSERT ON requests"
                " WHEN NEW.state IN ('done','failed','unknown')"
                " BEGIN"
                " UPDATE requests SET version=1 WHERE rowid=NEW.rowid;"
                " INSERT INTO outbox (task, version, idem_key, printer, operation, state, body,"
                " result, before_z, created_at, updated_at)"
                " SELECT NEW.task, 1, NEW.idem_key, NEW.printer, NEW.operation, NEW.state,"
                " NEW.body, NEW.result, NEW.before_z, NEW.created_at, NEW.updated_at"
                " WHERE (SELECT enabled FROM central WHERE id=1)=1;"
                " END" },
        };
        return steps;
    }

    const char* const kColumns
        = "task, idem_key, printer, operation, body_hash, body, state, attempts, before_last,"
          " before_open, before_open_doc, before_z, settle_pending, http_status, result,"
          " created_at, updated_at";
    // What a read selects: the columns, then the row's id (the cursor of a listing).
    const char* const kSelected
        = "task, idem_key, printer, operation, body_hash, body, state, attempts, before_last,"
          " before_open, before_open_doc, before_z, settle_pending, http_status, result,"
          " created_at, updated_at, rowid, version";

    // The store keeps outcomes (the state and the answer's error code), not HTTP statuses: the
    // status comes from the error table, so a record always answers as the table says.
    int statusOf(State state, const QJsonObject& result)
    {
        const QString code = result.value(QStringLiteral("error")).toString();
        if (!code.isEmpty()) {
            const ErrorRow* row = errorRowOf(code);
            return row ? row->status : errorRow(Error::Internal).status;
        }
        switch (state) {
        case State::Done:
            return 200;
        case State::Unknown:
            return errorRow(Error::OutcomeUnknown).status;
        case State::Failed:
            return errorRow(Error::NotPrinted).status;
        case State::Queued:
        case State::Printing:
        case State::Voiding:
            break;
        }
        return 0; // no answer yet
    }

    Request rowOf(const QSqlQuery& q)
    {
        Request r;
        r.task = q.value(0).toString();
        r.key = q.value(1).toString();
        r.printer = q.value(2).toString();
        r.operation = q.value(3).toString();
        r.bodyHash = q.value(4).toString();
        r.body = q.value(5).toByteArray();
        r.state = stateFromName(q.value(6).toString()).value_or(State::Unknown);
        r.attempts = q.value(7).toInt();
        if (!q.value(8).isNull())
            r.before = Snapshot { q.value(8).toInt(), q.value(9).toInt() != 0, q.value(10).toInt(),
                q.value(11).toInt() };
        r.settlePending = q.value(12).toInt() != 0;
        r.result = QJsonDocument::fromJson(q.value(14).toByteArray()).object();
        r.httpStatus = statusOf(r.state, r.result);
        r.created = QDateTime::fromString(q.value(15).toString(), Qt::ISODateWithMs);
        r.updated = QDateTime::fromString(q.value(16).toString(), Qt::ISODateWithMs);
        r.id = q.value(17).toLongLong();
        r.version = q.value(18).toInt();
        return r;
    }

} // namespace

QJsonObject Request::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("task"), task);
    if (!key.isEmpty())
        o.insert(QStringLiteral("key"), key);
    o.insert(QStringLiteral("printer"), printer);
    o.insert(QStringLiteral("operation"), operation);
    o.insert(QStringLiteral("state"), stateName(state));
    o.insert(QStringLiteral("attempts"), attempts);
    o.insert(QStringLiteral("created"), created.toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("updated"), updated.toString(Qt::ISODateWithMs));
    if (httpStatus)
        o.insert(QStringLiteral("status"), httpStatus);
    if (!result.isEmpty())
        o.insert(QStringLiteral("result"), result);
    const QJsonDocument request = QJsonDocument::fromJson(body);
    if (request.isObject())
        o.insert(QStringLiteral("request"), request.object());
    return o;
}

// The random part keeps two stores in one process from sharing connections, as Qt's connection
// names are global to the process.
Store::Store(QString path)
    : m_path(std::move(path))
    , m_prefix(QStringLiteral("nivra-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

Store::~Store()
{
    closeThreadConnection();
}

// One name per store and thread, because a Qt SQL connection may be used only in the thread that
// made it.
QString Store::connectionName() const
{
    return m_prefix + u'-' + QString::number(quintptr(QThread::currentThreadId()), 16);
}

namespace {

    // This thread's prepared statements, by connection and text: SQLite compiles the statements
    // of every receipt once per connection rather than once per call. A query reused this way
    // keeps its bound values' places; a read must finish() to end its read transaction.
    thread_local std::unordered_map<QString, QSqlQuery> t_statements;
    // The last statement that did not prepare, for its caller to read the error from.
    thread_local QSqlQuery t_unprepared;

    QSqlQuery& prepared(const QSqlDatabase& db, const QString& sql)
    {
        QString key = db.connectionName() + u'\n' + sql;
        if (const auto it = t_statements.find(key); it != t_statements.end())
            return it->second;
        QSqlQuery q(db);
        if (!q.prepare(sql)) {
            // Not kept: the next call prepares it again (the schema may be there by then).
            t_unprepared = std::move(q);
            return t_unprepared;
        }
        return t_statements.emplace(std::move(key), std::move(q)).first->second;
    }

    void forgetStatements(const QString& connection)
    {
        t_unprepared = QSqlQuery();
        const QString prefix = connection + u'\n';
        std::erase_if(
            t_statements, [&](const auto& entry) { return entry.first.startsWith(prefix); });
    }

} // namespace

void Store::closeThreadConnection()
{
    const QString name = connectionName();
    if (!QSqlDatabase::contains(name))
        return;
    forgetStatements(name);
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// This thread's connection, opened on first use with the settings every connection needs.
static QSqlDatabase connectionFor(const QString& name, const QString& path)
{
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    // SQLite would create the file (and its -wal and -shm after it) 0644: the receipts are for
    // the service and its group only.
    if (const int fd = ::open(
            QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        fd >= 0)
        ::close(fd);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    // Writers from several threads wait for each other instead of failing.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    if (db.open()) {
        QSqlQuery q(db);
        // NORMAL in WAL mode: a commit is in order but on the disk only with the next synced
        // one. Only the writes that must survive a power loss before the printer is touched
        // are synced (Durable below); the outcome of a print is settled from the printer's
        // counters when it was lost, and the next synced commit carries it to the disk too.
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
    return db;
}

namespace {

    // One synced commit: the record is on the disk when exec() returns.
    class Durable {
    public:
        explicit Durable(QSqlDatabase db)
            : m_db(std::move(db))
        {
            prepared(m_db, QStringLiteral("PRAGMA synchronous=FULL")).exec();
        }
        ~Durable() { prepared(m_db, QStringLiteral("PRAGMA synchronous=NORMAL")).exec(); }
        Durable(const Durable&) = delete;
        Durable& operator=(const Durable&) = delete;

    private:
        QSqlDatabase m_db;
    };

} // namespace

bool Store::exec(const QString& sql, QString* error)
{
    QSqlQuery q(connectionFor(connectionName(), m_path));
    if (!q.exec(sql)) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

bool Store::open(QString* error)
{
    QSqlDatabase db = connectionFor(connectionName(), m_path);
    if (!db.isOpen()) {
        *error
            = QStringLiteral("kayıt dosyası açılamadı: %1: %2").arg(m_path, db.lastError().text());
        return false;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()
        || q.value(0).toString().toLower() != QLatin1String("wal")) {
        *error = QStringLiteral("kayıt dosyası WAL kipine geçemedi: %1").arg(m_path);
        return false;
    }
    q.finish();
    const int version = schemaVersion();
    if (version > kSchemaVersion) {
        *error = QStringLiteral("kayıt dosyası daha yeni bir sürümün (şema %1): %2")
                     .arg(version)
                     .arg(m_path);
        return false;
    }
    if (migrations().size() != size_t(kSchemaVersion)) {
        *error = QStringLiteral("şema adımları sürümle uyuşmuyor");
        return false;
    }
    for (int v = version; v < kSchemaVersion; ++v) {
        if (!db.transaction()) {
            *error = db.lastError().text();
            return false;
        }
        for (const char* step : migrations()[size_t(v)]) {
            if (!exec(QString::fromLatin1(step), error)) {
                db.rollback();
                *error = QStringLiteral("şema %1 uygulanamadı: %2").arg(v + 1).arg(*error);
                return false;
            }
        }
        if (!exec(QStringLiteral("PRAGMA user_version=%1").arg(v + 1), error) || !db.commit()) {
            if (error->isEmpty())
                *error = db.lastError().text();
            db.rollback();
            return false;
        }
    }
    return true;
}

int Store::schemaVersion()
{
    QSqlQuery q(connectionFor(connectionName(), m_path));
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return -1;
    const int v = q.value(0).toInt();
    q.finish();
    return v;
}

bool Store::insert(const Request& r, QString* error)
{
    QSqlQuery& q = prepared(connectionFor(connectionName(), m_path),
        QStringLiteral("INSERT INTO requests (%1) VALUES "
                       "(?,?,?,?,?,?,?,?,NULL,NULL,NULL,NULL,0,0,'{}',?,?)")
            .arg(QLatin1String(kColumns)));
    const QString t = now();
    q.addBindValue(r.task);
    q.addBindValue(r.key.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(r.key));
    q.addBindValue(r.printer);
    q.addBindValue(r.operation);
    q.addBindValue(r.bodyHash);
    q.addBindValue(r.body);
    q.addBindValue(stateName(r.state));
    q.addBindValue(r.attempts);
    q.addBindValue(t);
    q.addBindValue(t);
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

std::optional<Request> Store::byTask(const QString& task)
{
    QSqlQuery& q = prepared(connectionFor(connectionName(), m_path),
        QStringLiteral("SELECT %1 FROM requests WHERE task=?").arg(QLatin1String(kSelected)));
    q.addBindValue(task);
    std::optional<Request> r;
    if (q.exec() && q.next())
        r = rowOf(q);
    q.finish();
    return r;
}

std::optional<Request> Store::byKey(const QString& key)
{
    QSqlQuery& q = prepared(connectionFor(connectionName(), m_path),
        QStringLiteral("SELECT %1 FROM requests WHERE idem_key=?").arg(QLatin1String(kSelected)));
    q.addBindValue(key);
    std::optional<Request> r;
    if (q.exec() && q.next())
        r = rowOf(q);
    q.finish();
    return r;
}

QList<Request> Store::list(const ListFilter& f)
{
    QString sql = QStringLiteral("SELECT %1 FROM requests WHERE 1=1").arg(QLatin1String(kSelected));
    if (!f.operation.isEmpty())
        sql += QStringLiteral(" AND operation=?");
    if (!f.printer.isEmpty())
        sql += QStringLiteral(" AND printer=?");
    if (f.state)
        sql += QStringLiteral(" AND state=?");
    if (f.since.isValid())
        sql += QStringLiteral(" AND created_at>=?");
    if (f.until.isValid())
        sql += QStringLiteral(" AND created_at<?");
    // Newest first; a cursor is the id of the last row of the page before.
    if (f.before > 0)
        sql += QStringLiteral(" AND rowid<?");
    sql += QStringLiteral(" ORDER BY rowid DESC LIMIT ?");
    QSqlQuery q(connectionFor(connectionName(), m_path));
    q.prepare(sql);
    if (!f.operation.isEmpty())
        q.addBindValue(f.operation);
    if (!f.printer.isEmpty())
        q.addBindValue(f.printer);
    if (f.state)
        q.addBindValue(stateName(*f.state));
    if (f.since.isValid())
        q.addBindValue(f.since.toUTC().toString(Qt::ISODateWithMs));
    if (f.until.isValid())
        q.addBindValue(f.until.toUTC().toString(Qt::ISODateWithMs));
    if (f.before > 0)
        q.addBindValue(f.before);
    q.addBindValue(f.limit);
    QList<Request> out;
    if (q.exec())
        while (q.next())
            out.append(rowOf(q));
    return out;
}

namespace {

    // Exact decimal text ("7.5000") to its scaled integer; 0 when it is none.
    qint64 scaledText(const QJsonValue& v, int places)
    {
        QString why;
        return cli::parseDecimal(v.toString(), places, &why).value_or(0);
    }

    // When a receipt belongs: the printer's answer (the service's local clock); a record without
    // one (resolved by the operator, or never printed) by when it was asked.
    QDateTime momentOf(const Request& r)
    {
        const QDateTime printed = QDateTime::fromString(
            r.result.value(QStringLiteral("printedAt")).toString(), Qt::ISODate);
        return printed.isValid() ? printed.toLocalTime() : r.created.toLocalTime();
    }

    // Its Z period: the printer's answer; else the counters taken just before it was sent, whose
    // Z number is the one the day's documents carry.
    std::optional<int> zOf(const Request& r)
    {
        const QJsonValue z = r.result.value(QStringLiteral("z"));
        if (z.isDouble())
            return z.toInt();
        if (r.before)
            return r.before->zNumber;
        return std::nullopt;
    }

} // namespace

QJsonObject Summary::toJson() const
{
    QJsonArray vat;
    for (auto it = byVat.begin(); it != byVat.end(); ++it)
        vat.append(QJsonObject { { QStringLiteral("rate"), it.key() },
            { QStringLiteral("total"), sdk::formatMoney(it.value()) } });
    QJsonArray hours;
    for (int h = 0; h < 24; ++h)
        hours.append(QJsonObject { { QStringLiteral("hour"), h },
            { QStringLiteral("receipts"), hourReceipts[size_t(h)] },
            { QStringLiteral("total"), sdk::formatMoney(hourTotals[size_t(h)]) } });
    return QJsonObject { { QStringLiteral("receipts"), printed },
        { QStringLiteral("total"), sdk::formatMoney(total) }, { QStringLiteral("vat"), vat },
        { QStringLiteral("payments"),
            QJsonObject { { QStringLiteral("cash"), sdk::formatMoney(cash) },
                { QStringLiteral("card"), sdk::formatMoney(card) } } },
        { QStringLiteral("voided"), voided }, { QStringLiteral("unknown"), unknown },
        { QStringLiteral("hours"), hours } };
}

Summary Store::summary(const SummaryFilter& f)
{
    QString sql = QStringLiteral("SELECT %1 FROM requests WHERE operation=? AND state IN "
                                 "('%2','%3','%4')")
                      .arg(QLatin1String(kSelected), stateName(State::Done),
                          stateName(State::Failed), stateName(State::Unknown));
    if (!f.printer.isEmpty())
        sql += QStringLiteral(" AND printer=?");
    // A day by when the receipt was asked, a day wider on each side: one asked before midnight
    // may be printed after it. Each row is then judged by its own moment below.
    QDateTime from, to;
    if (f.date) {
        from = f.date->startOfDay().toUTC().addDays(-1);
        to = f.date->addDays(1).startOfDay().toUTC().addDays(1);
        sql += QStringLiteral(" AND created_at>=? AND created_at<?");
    }
    if (f.z)
        sql += QStringLiteral(" AND (json_extract(result, '$.z')=? OR before_z=?)");
    QSqlQuery q(connectionFor(connectionName(), m_path));
    q.prepare(sql);
    q.addBindValue(f.operation);
    if (!f.printer.isEmpty())
        q.addBindValue(f.printer);
    if (f.date) {
        q.addBindValue(from.toString(Qt::ISODateWithMs));
        q.addBindValue(to.toString(Qt::ISODateWithMs));
    }
    if (f.z) {
        q.addBindValue(*f.z);
        q.addBindValue(*f.z);
    }
    Summary s;
    if (!q.exec())
        return s;
    const QString voided = QLatin1String(errorRow(Error::Voided).code);
    while (q.next()) {
        const Request r = rowOf(q);
        const QDateTime moment = momentOf(r);
        if (f.date && moment.date() != *f.date)
            continue;
        if (f.z && zOf(r) != f.z)
            continue;
        if (r.state == State::Unknown) {
            ++s.unknown;
            continue;
        }
        if (r.state == State::Failed) {
            if (r.result.value(QStringLiteral("error")).toString() == voided)
                ++s.voided;
            continue;
        }
        const QJsonObject request = QJsonDocument::fromJson(r.body).object();
        // What the printer reported; a receipt resolved by the operator has the sale's own.
        const QJsonValue reported = r.result.value(QStringLiteral("total"));
        const qint64 total
            = scaledText(reported.isString() ? reported : request.value(QStringLiteral("total")),
                sdk::sale::kMoneyPlaces);
        const qint64 card
            = scaledText(request.value(QStringLiteral("card")), sdk::sale::kMoneyPlaces);
        ++s.printed;
        s.total += total;
        s.card += card;
        s.cash += total - card;
        for (const QJsonValue& v : request.value(QStringLiteral("lines")).toArray()) {
            const QJsonObject l = v.toObject();
            s.byVat[l.value(QStringLiteral("vat")).toInt()] += sdk::sale::lineAmount(
                scaledText(l.value(QStringLiteral("quantity")), sdk::sale::kQuantityPlaces),
                scaledText(l.value(QStringLiteral("price")), sdk::sale::kPricePlaces));
        }
        const auto hour = size_t(moment.time().hour());
        ++s.hourReceipts[hour];
        s.hourTotals[hour] += total;
    }
    return s;
}

bool Store::resolve(const QString& task, State state, const QJsonObject& result)
{
    // Only a record still unknown: an operator cannot overrule what the printer told. Synced:
    // nothing but the operator can tell it again.
    const QSqlDatabase db = connectionFor(connectionName(), m_path);
    const Durable durable(db);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE requests SET state=?, http_status=0, result=?, "
                             "settle_pending=0, updated_at=? WHERE task=? AND state='%1'")
                  .arg(stateName(State::Unknown)));
    q.addBindValue(stateName(state));
    q.addBindValue(QJsonDocument(result).toJson(QJsonDocument::Compact));
    q.addBindValue(now());
    q.addBindValue(task);
    return q.exec() && q.numRowsAffected() == 1;
}

int Store::purge(const QDateTime& before)
{
    // Only what is final: a record still printing, voiding, unknown or awaiting settlement
    // stays whatever its age.
    // Nor one whose last version the central database has not yet committed.
    QSqlQuery q(connectionFor(connectionName(), m_path));
    q.prepare(QStringLiteral("DELETE FROM requests WHERE state IN ('%1','%2') AND "
                             "settle_pending=0 AND updated_at<? AND "
                             "NOT EXISTS (SELECT 1 FROM outbox WHERE outbox.task=requests.task)")
                  .arg(stateName(State::Done), stateName(State::Failed)));
    q.addBindValue(before.toUTC().toString(Qt::ISODateWithMs));
    return q.exec() ? q.numRowsAffected() : -1;
}

QList<Request> Store::inStates(const QString& printer, const QList<State>& states)
{
    QStringList names;
    for (State s : states)
        names.append(QLatin1Char('\'') + stateName(s) + QLatin1Char('\''));
    QSqlQuery q(connectionFor(connectionName(), m_path));
    q.prepare(QStringLiteral("SELECT %1 FROM requests WHERE printer=? AND state IN (%2) "
                             "ORDER BY created_at, rowid")
                  .arg(QLatin1String(kSelected), names.join(u',')));
    q.addBindValue(printer);
    QList<Request> out;
    if (q.exec())
        while (q.next())
            out.append(rowOf(q));
    return out;
}

QList<Request> Store::awaitingSettlement(const QString& printer)
{
    QSqlQuery q(connectionFor(connectionName(), m_path));
    q.prepare(QStringLiteral("SELECT %1 FROM requests WHERE printer=? AND settle_pending=1 "
                             "ORDER BY created_at, rowid")
                  .arg(QLatin1String(kSelected)));
    q.addBindValue(printer);
    QList<Request> out;
    if (q.exec())
        while (q.next())
            out.append(rowOf(q));
    return out;
}

bool Store::requeue(const QString& task)
{
    QSqlQuery q(connectionFor(connectionName(), m_path));
    q.prepare(QStringLiteral("UPDATE requests SET state='%1', http_status=0, result='{}', "
                             "before_last=NULL, before_open=NULL, before_open_doc=NULL, "
                             "before_z=NULL, updated_at=? WHERE task=? AND state='%2'")
                  .arg(stateName(State::Queued), stateName(State::Failed)));
    q.addBindValue(now());
    q.addBindValue(task);
    return q.exec() && q.numRowsAffected() == 1;
}

bool Store::markPrinting(const QString& task, const std::optional<Snapshot>& before)
{
    // The one synced write before the printer is touched: the request with the counters that
    // settle it after a crash.
    const QSqlDatabase db = connectionFor(connectionName(), m_path);
    const Durable durable(db);
    QSqlQuery& q = prepared(db,
        QStringLiteral("UPDATE requests SET state='%1', attempts=attempts+1, "
                       "before_last=?, before_open=?, before_open_doc=?, before_z=?, "
                       "updated_at=? WHERE task=?")
            .arg(stateName(State::Printing)));
    const QVariant null(QMetaType::fromType<int>());
    q.addBindValue(before ? QVariant(before->lastDocument) : null);
    q.addBindValue(before ? QVariant(int(before->open)) : null);
    q.addBindValue(before ? QVariant(before->openDocument) : null);
    q.addBindValue(before ? QVariant(before->zNumber) : null);
    q.addBindValue(now());
    q.addBindValue(task);
    const bool ok = q.exec() && q.numRowsAffected() == 1;
    return ok;
}

bool Store::setState(const QString& task, State state)
{
    // "voiding" must be on the disk before the void goes out.
    const QSqlDatabase db = connectionFor(connectionName(), m_path);
    const Durable durable(db);
    QSqlQuery& q
        = prepared(db, QStringLiteral("UPDATE requests SET state=?, updated_at=? WHERE task=?"));
    q.addBindValue(stateName(state));
    q.addBindValue(now());
    q.addBindValue(task);
    return q.exec() && q.numRowsAffected() == 1;
}

bool Store::finish(const QString& task, State state, const QJsonObject& result, bool settlePending)
{
    QSqlQuery& q = prepared(connectionFor(connectionName(), m_path),
        QStringLiteral("UPDATE requests SET state=?, http_status=0, result=?, "
                       "settle_pending=?, updated_at=? WHERE task=?"));
    q.addBindValue(stateName(state));
    q.addBindValue(QJsonDocument(result).toJson(QJsonDocument::Compact));
    q.addBindValue(int(settlePending));
    q.addBindValue(now());
    q.addBindValue(task);
    return q.exec() && q.numRowsAffected() == 1;
}

bool Store::setCentralEnabled(bool enabled, QString* error)
{
    QSqlDatabase db = connectionFor(connectionName(), m_path);
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE central SET enabled=? WHERE id=1 AND enabled<>?"));
    q.addBindValue(int(enabled));
    q.addBindValue(int(enabled));
    bool ok = q.exec();
    // Off, versions were made but not queued: on again, the current one of each is.
    if (ok && enabled && q.numRowsAffected() == 1)
        ok = exec(QStringLiteral("INSERT INTO outbox (task, version, idem_key, printer, operation, "
                                 "state, body, result, before_z, created_at, updated_at) "
                                 "SELECT task, version, idem_key, printer, operation, state, body, "
                                 "result, before_z, created_at, updated_at FROM requests "
                                 "WHERE version>0 AND state IN ('done','failed','unknown') "
                                 "ORDER BY rowid"),
            error);
    else if (!ok)
        *error = q.lastError().text();
    if (!ok || !db.commit()) {
        if (ok)
            *error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

QList<OutboxEntry> Store::outbox(int limit, qint64 maxBytes)
{
    QSqlQuery q(connectionFor(connectionName(), m_path));
    // The same column order as kSelected, so one reader makes both. The oldest first, as many
    // as fit in maxBytes of sale and answer (the first always).
    q.prepare(QStringLiteral(
        "SELECT task, idem_key, printer, operation, '', body, state, 0, NULL, NULL, NULL, "
        "before_z, 0, 0, result, created_at, updated_at, seq, version FROM ("
        " SELECT *, sum(length(body) + length(result)) OVER (ORDER BY seq) AS upto,"
        " length(body) + length(result) AS size FROM outbox ORDER BY seq LIMIT ?)"
        " WHERE upto - size < ? ORDER BY seq"));
    q.addBindValue(limit);
    q.addBindValue(maxBytes);
    QList<OutboxEntry> out;
    if (q.exec())
        while (q.next()) {
            OutboxEntry e;
            e.record = rowOf(q);
            if (!q.value(11).isNull())
                e.record.before = Snapshot { 0, false, 0, q.value(11).toInt() };
            e.seq = e.record.id;
            out.append(e);
        }
    return out;
}

bool Store::syncBarrier()
{
    const QSqlDatabase db = connectionFor(connectionName(), m_path);
    const Durable durable(db);
    QSqlQuery q(db);
    return q.exec(QStringLiteral("UPDATE central SET barrier=barrier+1 WHERE id=1"))
        && q.numRowsAffected() == 1;
}

bool Store::shipped(qint64 seq, const QDateTime& at)
{
    QSqlDatabase db = connectionFor(connectionName(), m_path);
    if (!db.transaction())
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM outbox WHERE seq<=?"));
    q.addBindValue(seq);
    bool ok = q.exec();
    const int count = ok ? q.numRowsAffected() : 0;
    if (ok) {
        q.prepare(QStringLiteral("UPDATE central SET shipped=shipped+?, last_push=? WHERE id=1"));
        q.addBindValue(count);
        q.addBindValue(at.toUTC().toString(Qt::ISODateWithMs));
        ok = q.exec();
    }
    if (!ok || !db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

qint64 Store::backlog()
{
    QSqlQuery q(connectionFor(connectionName(), m_path));
    if (!q.exec(QStringLiteral("SELECT count(*) FROM outbox")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

QDateTime Store::lastShipped()
{
    QSqlQuery q(connectionFor(connectionName(), m_path));
    if (!q.exec(QStringLiteral("SELECT last_push FROM central WHERE id=1")) || !q.next())
        return {};
    return QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
}

} // namespace service
