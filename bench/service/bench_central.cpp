// Shipping to the central PostgreSQL under load: 20 tills print keyed receipts through the
// service on one virtual printer while the service ships its records to a PostgreSQL of the
// benchmark's own. Over the same minute it samples the store's printed count and the centre's
// row count; then, once printing stops, how long the centre takes to hold every record.
// Prints "RATIO central_shipped_vs_printed <x>" (shipped per second over printed per second) and
// "RATIO central_lag_vs_push_interval <x>" (seconds from the last receipt printed until the
// centre has them all, over PUSHSECONDS) for bench/run.
#include "tests/support/pgserver.h"
#include "tests/service/harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

using namespace svctest;

namespace {

// A smoke run (NIVRA_BENCH_SMOKE, bench/run --smoke) goes every path in a few seconds.
const bool kSmoke = qEnvironmentVariableIsSet("NIVRA_BENCH_SMOKE");
constexpr int kTills = 20;
constexpr int kPushSeconds = 1;
// Printing and shipping settle (connections, the first pushes) before the minute is measured.
const int kWarmupMs = kSmoke ? 1000 : 5000;
const int kWindowMs = kSmoke ? 3000 : 60000;
constexpr int kSampleMs = 100;
// Bounds, not measurements: past them something is broken.
constexpr int kReadyMs = 60000;
constexpr int kCatchUpMs = 30 * kPushSeconds * 1000 + 30000;
const QString kStoreId = QStringLiteral("magaza-1");

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onSignal(int)
{
    g_interrupted = 1;
}

// Sleeps in short steps so that a Ctrl-C is seen soon; false when interrupted.
bool pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (!g_interrupted && t.elapsed() < ms)
        QThread::msleep(std::min<qint64>(20, ms - t.elapsed()));
    return !g_interrupted;
}

// The store's printed receipts, read from its SQLite file beside the running service (WAL: a
// reader does not hold up the service's writes), so that sampling costs the service nothing.
class StoreCount {
public:
    ~StoreCount() { QSqlDatabase::removeDatabase(m_name); }
    bool open(const QString& path, QString* error)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            *error = QStringLiteral("store: ") + db.lastError().text();
            return false;
        }
        return true;
    }
    // -1 on failure.
    qint64 printed()
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(QStringLiteral("SELECT count(*) FROM requests WHERE operation='receipt' AND "
                                   "state='done'"))
            || !q.next())
            return -1;
        return q.value(0).toLongLong();
    }

private:
    QString m_name = QStringLiteral("bench-store");
};

// The centre's rows of this store's printed receipts (one version each: a receipt printed once
// becomes final once).
class CentreCount {
public:
    ~CentreCount() { QSqlDatabase::removeDatabase(m_name); }
    bool open(const testsupport::PgServer& pg, QString* error)
    {
        QSqlDatabase db = pg.connect(m_name);
        if (!db.isOpen()) {
            *error = QStringLiteral("centre: ") + db.lastError().text();
            return false;
        }
        return true;
    }
    qint64 shipped(const QString& what = QStringLiteral("count(*)"))
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        // The service makes the schema with its first batch: none yet, nothing shipped yet.
        if (!q.exec(QStringLiteral("SELECT to_regclass('nivra.records') IS NULL")) || !q.next())
            return -1;
        if (q.value(0).toBool())
            return 0;
        q.prepare(QStringLiteral("SELECT %1 FROM nivra.records WHERE store_id=? AND "
                                 "operation='receipt' AND state='done'")
                      .arg(what));
        q.addBindValue(kStoreId);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toLongLong();
    }

private:
    QString m_name = QStringLiteral("bench-centre");
};

struct Sample {
    double at; // seconds since printing began
    qint64 printed;
    qint64 shipped;
};

// Least-squares slope of count over time: a rate that the step of each push barely moves
// (a difference of two counts would swing by up to one push's worth with the push's phase).
double slope(const std::vector<Sample>& s, qint64 Sample::*count)
{
    double mt = 0, mc = 0;
    for (const Sample& x : s) {
        mt += x.at;
        mc += double(x.*count);
    }
    mt /= double(s.size());
    mc /= double(s.size());
    double num = 0, den = 0;
    for (const Sample& x : s) {
        num += (x.at - mt) * (double(x.*count) - mc);
        den += (x.at - mt) * (x.at - mt);
    }
    return den > 0 ? num / den : 0;
}

// The tills: each prints keyed receipts one after the other until told to stop, and is always
// joined, on every path out of main.
class Tills {
public:
    Tills(quint16 port, const QElapsedTimer& clock)
        : m_port(port)
        , m_clock(clock)
    {
    }
    ~Tills() { stop(); }
    void start()
    {
        for (int c = 0; c < kTills; ++c) {
            m_threads.emplace_back(QThread::create([this, c] { run(c); }));
            m_threads.back()->start();
        }
    }
    void stop()
    {
        m_stopping = true;
        for (auto& t : m_threads)
            t->wait();
        m_threads.clear();
    }
    qint64 printed() const { return m_printed; }
    qint64 failed() const { return m_failed; }
    // When the last receipt's answer came, in nanoseconds on the benchmark's clock.
    qint64 lastPrintedNs() const { return m_lastNs; }
    QString firstFailure() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_firstFailure;
    }

private:
    void run(int till)
    {
        for (int i = 0; !m_stopping && !g_interrupted; ++i) {
            const QString key = QStringLiteral("kasa%1-%2").arg(till).arg(i);
            const Reply r = http(m_port, "POST", "/printers/kasa/receipt?wait=120",
                receiptBody(key), { { "Idempotency-Key", key.toUtf8() } });
            if (r.status == 200) {
                const qint64 now = m_clock.nsecsElapsed();
                ++m_printed;
                qint64 last = m_lastNs;
                while (last < now && !m_lastNs.compare_exchange_weak(last, now)) { }
            } else {
                ++m_failed;
                const QMutexLocker lock(&m_mutex);
                if (m_firstFailure.isEmpty())
                    m_firstFailure = QStringLiteral("%1: %2 %3 %4")
                                         .arg(key)
                                         .arg(r.status)
                                         .arg(QString::fromUtf8(r.body), r.failure);
            }
        }
    }

    quint16 m_port;
    const QElapsedTimer& m_clock;
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::atomic<bool> m_stopping { false };
    std::atomic<qint64> m_printed { 0 }, m_failed { 0 }, m_lastNs { 0 };
    mutable QMutex m_mutex;
    QString m_firstFailure;
};

int fail(const QString& why)
{
    std::fprintf(stderr, "bench_central: %s\n", qPrintable(why));
    return 1;
}

// Waits until the service ships to the centre without an error (it connects, and makes the
// schema, with the first records: the warm-up covers that).
bool waitForCentre(quint16 port, QString* why)
{
    QElapsedTimer t;
    t.start();
    QJsonObject last;
    while (t.elapsed() < kReadyMs && !g_interrupted) {
        last = http(port, "GET", "/central").json();
        if (last.value(QStringLiteral("enabled")).toBool()
            && last.value(QStringLiteral("lastError")).isNull())
            return true;
        pause(50);
    }
    *why = QStringLiteral("the service never reached the centre: last error %1")
               .arg(last.value(QStringLiteral("lastError")).toString());
    return false;
}

int measure()
{
    QTemporaryDir dir;
    QString why;
    // Declared first, so stopped last: the service and the printer go before their centre.
    testsupport::PgServer pg(true); // fsync on: the centre's side is measured too
    if (!pg.start(&why))
        return fail(why);
    if (g_interrupted)
        return 130;
    Printer printer(dir.path(), QStringLiteral("kasa"));
    if (!printer.start(&why))
        return fail(why);
    Service service(dir.path());
    service.configure({ { QStringLiteral("kasa"), printer.port() } });
    {
        QFile f(service.settingsPath());
        if (!f.open(QIODevice::Append))
            return fail(QStringLiteral("cannot write ") + service.settingsPath());
        f.write(QStringLiteral("\n[CENTRAL]\nHOST=127.0.0.1\nPORT=%1\nDATABASE=%2\nUSER=%3\n"
                               "PASSWORD=%4\nSSLMODE=disable\nSTORE=%5\nPUSHSECONDS=%6\n")
                    .arg(pg.port())
                    .arg(pg.database(), pg.user(), pg.password(), kStoreId)
                    .arg(kPushSeconds)
                    .toUtf8());
    }
    if (!service.start(&why))
        return fail(why);
    if (!waitForCentre(service.port(), &why))
        return g_interrupted ? 130 : fail(why);

    StoreCount store;
    CentreCount centre;
    if (!store.open(service.databasePath(), &why) || !centre.open(pg, &why))
        return fail(why);

    QElapsedTimer clock;
    clock.start();
    Tills tills(service.port(), clock);
    tills.start();
    // Both counts at each instant, the store's first: the centre can only be behind it.
    std::vector<Sample> window;
    const double from = kWarmupMs / 1000.0, to = (kWarmupMs + kWindowMs) / 1000.0;
    for (int tick = 1; !g_interrupted; ++tick) {
        const qint64 due = qint64(tick) * kSampleMs;
        if (clock.elapsed() < due)
            QThread::msleep(unsigned(due - clock.elapsed()));
        const double at = double(clock.nsecsElapsed()) / 1e9;
        const qint64 printed = store.printed(), shipped = centre.shipped();
        if (printed < 0 || shipped < 0)
            return fail(QStringLiteral("a count could not be read"));
        if (at >= from)
            window.push_back({ at, printed, shipped });
        if (at >= to)
            break;
    }
    tills.stop();
    if (g_interrupted)
        return 130;
    if (tills.failed() > 0)
        return fail(QStringLiteral("%1 of %2 receipts not printed; the first: %3")
                        .arg(tills.failed())
                        .arg(tills.failed() + tills.printed())
                        .arg(tills.firstFailure()));
    const qint64 printed = store.printed();
    if (printed != tills.printed())
        return fail(QStringLiteral("the store has %1 printed, the tills were told %2")
                        .arg(printed)
                        .arg(tills.printed()));

    // The lag: from the last receipt's answer until the centre holds every printed record.
    const qint64 lastNs = tills.lastPrintedNs();
    qint64 shipped = 0;
    while (!g_interrupted && (shipped = centre.shipped()) < printed
        && clock.nsecsElapsed() - lastNs < qint64(kCatchUpMs) * 1000000)
        QThread::msleep(5);
    const qint64 caughtNs = clock.nsecsElapsed();
    if (g_interrupted)
        return 130;
    if (shipped < printed)
        return fail(QStringLiteral("the centre has %1 of %2 records %3 s after printing stopped")
                        .arg(shipped)
                        .arg(printed)
                        .arg(kCatchUpMs / 1000));
    const qint64 distinct = centre.shipped(QStringLiteral("count(DISTINCT idem_key)"));
    if (shipped != printed || distinct != printed)
        return fail(QStringLiteral("the centre has %1 rows (%2 keys) for %3 printed receipts")
                        .arg(shipped)
                        .arg(distinct)
                        .arg(printed));
    const double lag = double(caughtNs - lastNs) / 1e9;

    if (window.size() < 2)
        return fail(QStringLiteral("too few samples"));
    const double printedRate = slope(window, &Sample::printed);
    const double shippedRate = slope(window, &Sample::shipped);
    const Sample& a = window.front();
    const Sample& b = window.back();
    std::printf("%d tills, one virtual printer, PUSHSECONDS=%d; %.0f s of printing measured "
                "after %.0f s warm-up, sampled every %d ms\n",
        kTills, kPushSeconds, b.at - a.at, a.at, kSampleMs);
    std::printf("printed per second: %.1f (store: %lld receipts over the measured span)\n",
        printedRate, static_cast<long long>(b.printed - a.printed));
    std::printf("shipped per second: %.1f (centre: %lld records over the same span)\n", shippedRate,
        static_cast<long long>(b.shipped - a.shipped));
    std::printf("printed in all: %lld; the centre had every one %.3f s after the last was "
                "printed\n",
        static_cast<long long>(printed), lag);
    std::printf("RATIO central_shipped_vs_printed %.4f\n",
        printedRate > 0 ? shippedRate / printedRate : 0.0);
    std::printf("RATIO central_lag_vs_push_interval %.4f\n", lag / kPushSeconds);
    std::fflush(stdout);
    return printedRate > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Ctrl-C, bench/run's time limit, a closed terminal: end the tills, then stop the service,
    // the printer and PostgreSQL by pid and pg_ctl on the way out of measure().
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(sig, &sa, nullptr);
    try {
        const int rc = measure();
        if (!g_interrupted)
            return rc;
        std::fprintf(stderr, "bench_central: interrupted; everything it started is stopped\n");
        return 130;
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
}
