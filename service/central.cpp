/*
 * Copies the store's outbox to a central PostgreSQL database from one background thread. Each
 * round reads a batch, connects and migrates the schema if needed, makes the local file durable,
 * inserts the batch in one transaction and only then marks it shipped locally. A batch can
 * therefore arrive twice but is not lost between the two databases, and the inserts ignore rows
 * the centre already has. The mutex guards the stop flag and the status that other threads read;
 * the connection, the migration flag and the idle timer are used by the pushing thread alone.
 */
#include "central.h"

#include "errors.h"
#include "worker.h"

#include "cli/salefile.h"
#include "database/scrub.h"
#include "sdk/sale.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <cstdlib>
#include <unistd.h>

namespace service {

namespace {

    // The central schema, one step per version. Everything lives in schema "nivra"; head office
    // reads the views.
    const char* const kCentralMigrations[][12] = {
        // 1: the records, their VAT totals, the stores, and the views
        { "CREATE TABLE nivra.records ("
          " store_id text NOT NULL,"
          " task text NOT NULL,"
          " version integer NOT NULL,"
          " local_seq bigint NOT NULL,"
          " printer text NOT NULL,"
          " idem_key text,"
          " operation text NOT NULL,"
          " state text NOT NULL,"
          " error text,"
          " document integer,"
          " z integer,"
          " total numeric(14,2),"
          " cash numeric(14,2),"
          " card numeric(14,2),"
          " business_day date NOT NULL,"
          " request jsonb NOT NULL,"
          " result jsonb NOT NULL,"
          " created_at timestamptz NOT NULL,"
          " updated_at timestamptz NOT NULL,"
          " printed_at timestamptz,"
          " shipped_at timestamptz NOT NULL DEFAULT now(),"
          " PRIMARY KEY (store_id, task, version))",
            "CREATE INDEX records_by_day ON nivra.records (business_day, store_id)",
            "CREATE TABLE nivra.record_vat ("
            " store_id text NOT NULL, task text NOT NULL, version integer NOT NULL,"
            " rate integer NOT NULL, total numeric(14,2) NOT NULL,"
            " PRIMARY KEY (store_id, task, version, rate),"
            " FOREIGN KEY (store_id, task, version) REFERENCES nivra.records ON DELETE CASCADE)",
            "CREATE TABLE nivra.stores ("
            " store_id text PRIMARY KEY, last_seq bigint NOT NULL, last_push timestamptz NOT NULL)",
            // A record as it stands now: its highest version.
            "CREATE VIEW nivra.current_records AS SELECT DISTINCT ON (store_id, task) * "
            "FROM nivra.records ORDER BY store_id, task, version DESC",
            "CREATE VIEW nivra.daily_totals AS SELECT store_id, business_day,"
            " count(*) FILTER (WHERE state = 'done') AS receipts,"
            " coalesce(sum(total) FILTER (WHERE state = 'done'), 0) AS total,"
            " count(*) FILTER (WHERE state = 'failed' AND error = 'voided') AS voided,"
            " count(*) FILTER (WHERE state = 'unknown') AS unknown"
            " FROM nivra.current_records WHERE operation = 'receipt'"
            " GROUP BY store_id, business_day",
            "CREATE VIEW nivra.daily_vat AS SELECT c.store_id, c.business_day, v.rate,"
            " sum(v.total) AS total FROM nivra.current_records c"
            " JOIN nivra.record_vat v USING (store_id, task, version)"
            " WHERE c.operation = 'receipt' AND c.state = 'done'"
            " GROUP BY c.store_id, c.business_day, v.rate",
            "CREATE VIEW nivra.daily_payments AS SELECT store_id, business_day,"
            " sum(cash) AS cash, sum(card) AS card FROM nivra.current_records"
            " WHERE operation = 'receipt' AND state = 'done' GROUP BY store_id, business_day",
            "CREATE VIEW nivra.open_unknown AS SELECT store_id, printer, task, idem_key,"
            " operation, document, z, total, created_at, updated_at, request"
            " FROM nivra.current_records WHERE state = 'unknown'",
            "CREATE VIEW nivra.z_reports AS SELECT store_id, printer, z, business_day,"
            " printed_at, result FROM nivra.current_records"
            " WHERE operation = 'z-report' AND state = 'done'",
            nullptr },
    };
    // Row i holds the steps from version i to i + 1, so a new version needs both a new row and a
    // higher constant. Each row must end in nullptr, which is where migrate stops, so at most
    // eleven of its twelve slots can hold statements.
    static_assert(std::size(kCentralMigrations) == kCentralSchemaVersion);

    // One insert for a whole batch: the rows travel as one JSON parameter, bound, never spliced
    // into the SQL. A version the centre has (a batch repeated after a crash) is left as it is.
    const char* const kInsertRecords
        = "INSERT INTO nivra.records (store_id, task, version, local_seq, printer, idem_key,"
          " operation, state, error, document, z, total, cash, card, business_day, request,"
          " result, created_at, updated_at, printed_at)"
          " SELECT store_id, task, version, local_seq, printer, idem_key, operation, state,"
          " error, document, z, total, cash, card, business_day, request, result, created_at,"
          " updated_at, printed_at FROM jsonb_to_recordset(?::jsonb) AS x(store_id text,"
          " task text, version integer, local_seq bigint, printer text, idem_key text,"
          " operation text, state text, error text, document integer, z integer,"
          " total numeric, cash numeric, card numeric, business_day date, request jsonb,"
          " result jsonb, created_at timestamptz, updated_at timestamptz,"
          " printed_at timestamptz)"
          " ON CONFLICT (store_id, task, version) DO NOTHING";
    // Reads the same payload as the records insert and must run after it in the transaction,
    // because each row's foreign key points at its record. A row without a vat array, such as a
    // report's, yields nothing.
    const char* const kInsertVat
        = "INSERT INTO nivra.record_vat (store_id, task, version, rate, total)"
          " SELECT x.store_id, x.task, x.version, (v->>'rate')::integer, (v->>'total')::numeric"
          " FROM jsonb_to_recordset(?::jsonb) AS x(store_id text, task text, version integer,"
          " vat jsonb), jsonb_array_elements(coalesce(x.vat, '[]'::jsonb)) AS v"
          " ON CONFLICT DO NOTHING";
    // greatest keeps a repeated batch from moving the store backwards: with 120 stored, a batch
    // ending at 100 leaves 120 and only refreshes last_push.
    const char* const kUpsertStore
        = "INSERT INTO nivra.stores (store_id, last_seq, last_push) VALUES (?, ?, now())"
          " ON CONFLICT (store_id) DO UPDATE SET"
          " last_seq = greatest(nivra.stores.last_seq, excluded.last_seq), last_push = now()";

    // A decimal text as an integer scaled to the given places: "12.50" at 2 places is 1250. Text
    // that parseDecimal rejects counts as 0 and its reason is dropped, so one odd value does not
    // hold up the batch.
    qint64 scaledText(const QJsonValue& v, int places)
    {
        QString why;
        return cli::parseDecimal(v.toString(), places, &why).value_or(0);
    }

    // Instants are written in UTC with their zone mark, so the centre reads the same moment
    // whatever time zone its session uses.
    QString utc(const QDateTime& t)
    {
        return t.toUTC().toString(Qt::ISODateWithMs);
    }

} // namespace

// Looks for each needle in the whole driver text, ignoring case, and takes the first that matches,
// so the order of the table decides when several would fit. Only the text's first line is shown.
// Callers pass the text through scrubbed first, since that line is repeated as it came.
QString centralReason(const QString& driverText)
{
    // libpq speaks English; the operator reads the reason in Turkish, the driver's own first
    // line after it for whoever looks further.
    static const struct {
        // Plain ASCII, since it is compared as Latin-1.
        const char* needle;
        // UTF-8 Turkish text, decoded with fromUtf8 when used.
        const char* reason;
    } reasons[] = {
        { "password authentication failed", "kullanıcı adı ya da parola yanlış" },
        { "no password supplied", "parola verilmemiş ([CENTRAL] PASSWORD)" },
        { "Connection refused", "sunucu bağlantıyı reddetti (çalışmıyor ya da port yanlış)" },
        { "could not translate host name", "sunucu adı çözülemedi" },
        { "timeout expired", "sunucu zamanında yanıt vermedi" },
        { "statement timeout", "sorgu zaman aşımına uğradı" },
        { "server closed the connection", "sunucu bağlantıyı kesti" },
        { "terminating connection", "sunucu bağlantıyı kesti" },
        { "no connection to the server", "sunucuyla bağlantı yok" },
        { "SSL", "TLS bağlantısı kurulamadı" },
        { "does not exist", "veritabanı ya da kullanıcı yok" },
        { "permission denied", "kullanıcının yetkisi yetmiyor" },
    };
    QString first = driverText.section(u'\n', 0, 0).trimmed();
    for (const auto& r : reasons)
        if (driverText.contains(QLatin1String(r.needle), Qt::CaseInsensitive))
            return QString::fromUtf8(r.reason) + QStringLiteral(" — ") + first;
    // No needle matched: the driver's own line stands alone, or a fixed text if there is none, so
    // the reason is never empty.
    return first.isEmpty() ? QStringLiteral("bilinmeyen hata") : first;
}

// Values not known yet become JSON null instead of empty texts or zeros: a time that was never
// set, an absent error, or the schema number before the first successful migration.
QJsonObject CentralStatus::toJson() const
{
    auto time = [](const QDateTime& t) { return t.isValid() ? QJsonValue(utc(t)) : QJsonValue(); };
    return QJsonObject { { QStringLiteral("enabled"), enabled },
        { QStringLiteral("store"), enabled ? QJsonValue(storeId) : QJsonValue() },
        { QStringLiteral("backlog"), backlog }, { QStringLiteral("lastPush"), time(lastPush) },
        { QStringLiteral("lastError"), lastError.isEmpty() ? QJsonValue() : QJsonValue(lastError) },
        { QStringLiteral("lastErrorAt"), time(lastErrorAt) },
        { QStringLiteral("nextAttempt"), time(nextAttempt) },
        { QStringLiteral("shipped"), shipped },
        { QStringLiteral("schema"), schema ? QJsonValue(schema) : QJsonValue() } };
}

// Builds one object per outbox entry, in the batch's order. The keys must match the column names
// in the SQL record sets: jsonb_to_recordset fills a column whose key is missing with NULL and
// ignores keys it does not know, so a misspelt key raises no error by itself.
QJsonArray centralRows(const QString& storeId, const QList<OutboxEntry>& entries)
{
    QJsonArray rows;
    for (const OutboxEntry& e : entries) {
        const Request& r = e.record;
        // A body that is not a JSON object gives an empty object here, which still satisfies the
        // NOT NULL request column.
        const QJsonObject request = QJsonDocument::fromJson(r.body).object();
        QJsonObject row { { QStringLiteral("store_id"), storeId },
            { QStringLiteral("task"), r.task }, { QStringLiteral("version"), r.version },
            { QStringLiteral("local_seq"), e.seq }, { QStringLiteral("printer"), r.printer },
            { QStringLiteral("idem_key"), r.key.isEmpty() ? QJsonValue() : QJsonValue(r.key) },
            { QStringLiteral("operation"), r.operation },
            { QStringLiteral("state"), stateName(r.state) },
            { QStringLiteral("request"), request }, { QStringLiteral("result"), r.result },
            { QStringLiteral("created_at"), utc(r.created) },
            { QStringLiteral("updated_at"), utc(r.updated) } };
        const QString error = r.result.value(QStringLiteral("error")).toString();
        row.insert(QStringLiteral("error"), error.isEmpty() ? QJsonValue() : QJsonValue(error));
        const QJsonValue document = r.result.value(QStringLiteral("document"));
        // Only a JSON number is passed on; anything else becomes null, as the column is an
        // integer.
        row.insert(QStringLiteral("document"), document.isDouble() ? document : QJsonValue());
        // The printer's Z number; else the one its counters had just before (the period the
        // document belongs to).
        const QJsonValue z = r.result.value(QStringLiteral("z"));
        row.insert(QStringLiteral("z"),
            z.isDouble()              ? z
                : r.before.has_value() ? QJsonValue(r.before->zNumber)
                                       : QJsonValue());
        // When it belongs: the printer's answer (the store's local clock), else when it was asked.
        const QDateTime printed = QDateTime::fromString(
            r.result.value(QStringLiteral("printedAt")).toString(), Qt::ISODate);
        row.insert(
            QStringLiteral("printed_at"), printed.isValid() ? QJsonValue(utc(printed)) : QJsonValue());
        // The day is the store's local one, not the UTC day. A request created at 22:30 UTC in a
        // store three hours ahead, with no printed time, belongs to the next day, 01:30 local.
        const QDateTime moment = printed.isValid() ? printed : r.created.toLocalTime();
        row.insert(QStringLiteral("business_day"), moment.date().toString(Qt::ISODate));
        if (r.operation == kOpReceipt) {
            // The printer's total when it told one, else the sale's; card as asked, the rest
            // in cash (the change goes back in cash).
            const QJsonValue reported = r.result.value(QStringLiteral("total"));
            // A reported total counts only if it is a string, the form in which amounts travel
            // here; otherwise the request's total is parsed.
            const qint64 total = scaledText(
                reported.isString() ? reported : request.value(QStringLiteral("total")),
                sdk::sale::kMoneyPlaces);
            const qint64 card
                = scaledText(request.value(QStringLiteral("card")), sdk::sale::kMoneyPlaces);
            row.insert(QStringLiteral("total"), sdk::formatMoney(total));
            row.insert(QStringLiteral("card"), sdk::formatMoney(card));
            // Cash is what the sale kept, not what was handed over: for a total of 100.00 with
            // 60.00 by card and 50.00 in notes, 40.00 is stored. Cash and card then add up to the
            // total in the daily views.
            row.insert(QStringLiteral("cash"), sdk::formatMoney(total - card));
            // Sums kuruş per rate, which gives one entry per rate as the primary key of record_vat
            // requires. Each line is rounded before it is added: two lines of 0.335 at 1.0000 are
            // 34 kuruş each and sum to 68, where rounding the sum would give 67.
            QMap<int, qint64> byVat;
            for (const QJsonValue& v : request.value(QStringLiteral("lines")).toArray()) {
                const QJsonObject l = v.toObject();
                byVat[l.value(QStringLiteral("vat")).toInt()] += sdk::sale::lineAmount(
                    scaledText(l.value(QStringLiteral("quantity")), sdk::sale::kQuantityPlaces),
                    scaledText(l.value(QStringLiteral("price")), sdk::sale::kPricePlaces));
            }
            QJsonArray vat;
            for (auto it = byVat.begin(); it != byVat.end(); ++it)
                vat.append(QJsonObject { { QStringLiteral("rate"), it.key() },
                    { QStringLiteral("total"), sdk::formatMoney(it.value()) } });
            // Not a column of the records table: the records insert ignores this key and the VAT
            // insert unpacks it.
            row.insert(QStringLiteral("vat"), vat);
        }
        rows.append(row);
    }
    return rows;
}

// The wait after a number of failures in a row: the push interval, doubled for each failure after
// the first, at most one minute. With 5 seconds the waits are 5, 10, 20, 40 and then 60 seconds.
// The loop stops doubling once a minute is reached, so a long outage cannot overflow the value. An
// interval above a minute is cut to a minute too.
int centralBackoffMs(int pushSeconds, int failures)
{
    qint64 ms = qint64(pushSeconds) * 1000;
    for (int i = 1; i < failures && ms < 60'000; ++i)
        ms *= 2;
    return int(std::min<qint64>(ms, 60'000));
}

// Qt keeps connections in a registry by name for the whole process; the random part gives each
// pusher its own entry. The status can be filled without the lock because no thread runs yet.
CentralPusher::CentralPusher(CentralConfig config, QString storePath)
    : m_config(std::move(config))
    , m_store(std::move(storePath))
    , m_connection(QStringLiteral("nivra-central-") + QUuid::createUuid().toString(QUuid::Id128))
{
    m_status.enabled = true;
    m_status.storeId = m_config.storeId;
}

// The thread works on this object's members, so it must have ended before they are destroyed.
CentralPusher::~CentralPusher()
{
    stop();
}

// Does nothing while a thread exists, so a second call cannot start two pushers on one connection
// name.
void CentralPusher::start()
{
    if (m_thread)
        return;
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("central"));
    m_thread->start();
}

// Asks the thread to end and blocks until it has. A round in progress is finished first, so this
// can last as long as a connection attempt or a running statement. Calling it again, or before
// start, does nothing.
void CentralPusher::stop()
{
    if (!m_thread)
        return;
    {
        const QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeAll();
    }
    // Waits with the mutex released: the thread needs it to see the flag and to leave its own
    // wait.
    m_thread->wait();
    m_thread.reset();
}

// Returns a copy taken under the lock, so a caller on another thread gets values that belong
// together.
CentralStatus CentralPusher::status() const
{
    const QMutexLocker lock(&m_mutex);
    return m_status;
}

// Driver messages go through here before they enter an error text, because that text ends up in
// the status and its JSON, where the password must not appear.
QString CentralPusher::scrubbed(const QString& text) const
{
    return database::withoutPassword(text.trimmed(), m_config.password);
}

// The thread's body: one push per round, then a wait whose length depends on the result. The mutex
// is not held during the push, so status and the stop request do not wait for the network.
void CentralPusher::run()
{
    int failures = 0;
    for (;;) {
        {
            const QMutexLocker lock(&m_mutex);
            if (m_stopping)
                break;
        }
        QString error;
        const int n = pushOnce(&error);
        // The normal pause, used after a successful or empty round. A failure replaces it with the
        // backoff, and a backlog sets it to 0.
        int waitMs = m_config.pushSeconds * 1000;
        {
            const QMutexLocker lock(&m_mutex);
            if (n < 0) {
                ++failures;
                waitMs = centralBackoffMs(m_config.pushSeconds, failures);
                m_status.lastError = error;
                m_status.lastErrorAt = QDateTime::currentDateTimeUtc();
                m_status.nextAttempt = m_status.lastErrorAt.addMSecs(waitMs);
            } else {
                failures = 0;
                m_status.lastError.clear();
                m_status.nextAttempt = {};
                m_status.shipped += n;
                // More may be waiting (a full batch, or one cut at its size): go on at once.
                if (n > 0 && m_more)
                    waitMs = 0;
            }
        }
        // A failed connection is not reused: the next round opens a new one and checks the schema
        // again. This also follows failures on the local side, at the cost of one reconnect.
        if (n < 0)
            disconnectCentral();
        // The flag is checked under the same lock that the wait releases, so a stop arriving just
        // before is seen here and one arriving later wakes the wait. Without that, stopping could
        // take a whole pause.
        const QMutexLocker lock(&m_mutex);
        if (waitMs > 0 && !m_stopping)
            m_wake.wait(&m_mutex, QDeadlineTimer(waitMs));
    }
    // Both connections are closed on this thread because a Qt SQL connection may be used only by
    // the thread that created it.
    disconnectCentral();
    m_store.closeThreadConnection();
}

// Returns at once if the connection is already open. Otherwise it reuses the registered entry or
// adds one, applies the settings and opens it. On failure it fills *error and returns false, and
// run then removes the entry.
bool CentralPusher::connectCentral(QString* error)
{
    if (QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen())
        return true;
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
        ? QSqlDatabase::database(m_connection, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    // The handle is invalid when Qt cannot load the PostgreSQL driver plugin, so no settings are
    // applied to it.
    if (!db.isValid()) {
        *error = QStringLiteral("PostgreSQL sürücüsü (QPSQL) yok");
        return false;
    }
    db.setHostName(m_config.host);
    db.setPort(m_config.port);
    db.setDatabaseName(m_config.database);
    db.setUserName(m_config.user);
    db.setPassword(m_config.password);
    // A centre that does not answer holds this thread only this long, never a till.
    QStringList options { QStringLiteral("connect_timeout=10"),
        QStringLiteral("sslmode=") + m_config.sslMode,
        QStringLiteral("application_name=nivra-fp300d") };
    if (!m_config.sslRootCert.isEmpty())
        options.append(QStringLiteral("sslrootcert=") + m_config.sslRootCert);
    // The driver takes its options as one text separated by semicolons, and they must be set
    // before open to have an effect.
    db.setConnectOptions(options.join(u';'));
    if (!db.open()) {
        *error = QStringLiteral("merkez veritabanına bağlanılamadı: %1")
                     .arg(centralReason(scrubbed(db.lastError().text())));
        return false;
    }
    QSqlQuery q(db);
    // A statement that hangs (a lock, a server in trouble) is given up; the batch comes again.
    q.exec(QStringLiteral("SET statement_timeout = '30s'"));
    // The schema is checked once per connection, since the database behind a new connection may
    // have changed in the meantime.
    m_migrated = false;
    return true;
}

// Removes the connection from Qt's registry as well as closing it. Harmless when there is none, so
// the idle path, the failure path and the thread's end can all call it.
void CentralPusher::disconnectCentral()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        // The handle lives in its own block because removeDatabase expects no QSqlDatabase object
        // for that connection to be left.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_migrated = false;
    // An invalid timer keeps the idle check in pushOnce from firing again until the next batch
    // starts it.
    m_idle.invalidate();
}

// Brings the central schema up to this program's version inside a single transaction. PostgreSQL
// rolls back table and view changes too, so a failed step leaves the schema as it was, and the
// advisory lock ends with the transaction either way.
bool CentralPusher::migrate(QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    auto fail = [&](const QString& what, const QSqlError& e) {
        *error = QStringLiteral("merkez şeması: %1: %2").arg(what, centralReason(scrubbed(e.text())));
        db.rollback();
        return false;
    };
    if (!db.transaction())
        return fail(QStringLiteral("işlem açılamadı"), db.lastError());
    QSqlQuery q(db);
    // Stores starting together take turns; the second finds the schema made.
    if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('nivra.schema'))")))
        return fail(QStringLiteral("kilit"), q.lastError());
    if (!q.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS nivra"))
        || !q.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS nivra.schema_version (version integer NOT NULL)")))
        return fail(QStringLiteral("oluşturulamadı"), q.lastError());
    if (!q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM nivra.schema_version"))
        || !q.next())
        return fail(QStringLiteral("sürüm okunamadı"), q.lastError());
    // 0 for a table just created, because max over no rows is NULL and coalesce turns it into 0.
    const int version = q.value(0).toInt();
    q.finish();
    // A centre already upgraded by a newer service is left untouched. Nothing is shipped to it,
    // and the entries stay in the local outbox.
    if (version > kCentralSchemaVersion) {
        db.rollback();
        *error = QStringLiteral("merkez şeması bu hizmetten yeni (sürüm %1, bu hizmet %2): "
                                "hizmeti güncelleyin")
                     .arg(version)
                     .arg(kCentralSchemaVersion);
        return false;
    }
    // Starts at the stored version: from 0, row 0 is applied and version 1 written; at the current
    // version the loop does not run. The number is added in the same transaction as its steps, so
    // a recorded version has all of them.
    for (int v = version; v < kCentralSchemaVersion; ++v) {
        for (const char* const* step = kCentralMigrations[v]; *step; ++step)
            if (!q.exec(QString::fromLatin1(*step)))
                return fail(QStringLiteral("sürüm %1 uygulanamadı").arg(v + 1), q.lastError());
        q.prepare(QStringLiteral("INSERT INTO nivra.schema_version (version) VALUES (?)"));
        q.addBindValue(v + 1);
        if (!q.exec())
            return fail(QStringLiteral("sürüm yazılamadı"), q.lastError());
    }
    if (!db.commit())
        return fail(QStringLiteral("işlem bitirilemedi"), db.lastError());
    // Set only after the commit, so a failed attempt is repeated in the next round. The lock below
    // is for the status alone, as other threads do not read this flag.
    m_migrated = true;
    const QMutexLocker lock(&m_mutex);
    m_status.schema = kCentralSchemaVersion;
    return true;
}

// One round: returns the number of entries shipped, 0 when the outbox is empty, or -1 with *error
// filled. After -1 the batch has not been marked shipped, so the next round reads it again.
int CentralPusher::pushOnce(QString* error)
{
    const QList<OutboxEntry> batch = m_store.outbox(kBatch, kBatchBytes);
    // Compared before anything is marked shipped, so the backlog still includes this batch: 250
    // waiting against a batch of 100 means more to come, and run continues without a pause.
    m_more = !batch.isEmpty() && m_store.backlog() > batch.size();
    if (batch.isEmpty()) {
        // A chain's centre serves many stores: a quiet one lets its connection go.
        if (m_idle.isValid() && m_idle.hasExpired(kIdleCloseMs))
            disconnectCentral();
        return 0;
    }
    // Restarted by each batch found, so the idle time counts from the last round that had
    // something to send.
    m_idle.start();
    if (!connectCentral(error))
        return -1;
    if (!m_migrated && !migrate(error))
        return -1;
    // Read first, then make it durable: everything read was committed before this commit, so
    // it is on the disk too when the centre sees it.
    if (!m_store.syncBarrier()) {
        *error = QStringLiteral("kayıt dosyası diske yazılamadı");
        return -1;
    }
    const QJsonArray rows = centralRows(m_config.storeId, batch);
    const QString payload = QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The rollback takes back all three statements, so the centre never holds a batch's records
    // without their VAT rows or the store's progress.
    auto fail = [&](const QSqlError& e) {
        *error = QStringLiteral("merkeze gönderilemedi: %1").arg(centralReason(scrubbed(e.text())));
        db.rollback();
        return -1;
    };
    if (!db.transaction())
        return fail(db.lastError());
    QSqlQuery q(db);
    q.prepare(QLatin1String(kInsertRecords));
    q.addBindValue(payload);
    if (!q.exec())
        return fail(q.lastError());
    q.prepare(QLatin1String(kInsertVat));
    q.addBindValue(payload);
    if (!q.exec())
        return fail(q.lastError());
    q.prepare(QLatin1String(kUpsertStore));
    q.addBindValue(m_config.storeId);
    // Taken as the highest number of the batch, here and when marking it shipped below, so both
    // rely on the outbox returning its entries in ascending order.
    q.addBindValue(batch.last().seq);
    if (!q.exec())
        return fail(q.lastError());
    // If the link drops during the commit, the centre may have kept the batch although an error is
    // reported. It is then sent again, and the conflict clauses skip the rows already there.
    if (!db.commit())
        return fail(db.lastError());
    // Test hook: the worst moment to die, committed at the centre and still in the outbox.
    if (qEnvironmentVariable("NIVRA_CENTRAL_FAULT") == QLatin1String("exit-after-commit"))
        ::_exit(9);
    if (!m_store.shipped(batch.last().seq, QDateTime::currentDateTimeUtc())) {
        // Committed at the centre: the next round ships it again, and the centre ignores it.
        *error = QStringLiteral("gönderildi ama kayıt dosyasına işlenemedi");
        return -1;
    }
    // Counts outbox entries, not the rows newly inserted at the centre, so a repeated batch counts
    // in full in the shipped total.
    return int(batch.size());
}

} // namespace service
