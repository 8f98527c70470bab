// Keyed receipts through the print service against the same receipts through the driver
// directly, on one virtual printer, in one run; then the latency of 20 tills at once.
// Prints "RATIO service_receipt_vs_driver <x>" for bench/run, and the latency figures.
#include "tests/service/harness.h"

#include "device/YNOKC.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace svctest;

namespace {

// A smoke run (NIVRA_BENCH_SMOKE, bench/run --smoke) goes every path with a few receipts.
const bool kSmoke = qEnvironmentVariableIsSet("NIVRA_BENCH_SMOKE");
const int kReceipts = kSmoke ? 3 : 100;
const int kClients = kSmoke ? 2 : 20;
const int kPerClient = kSmoke ? 2 : 10;

// The receipt the service prints for receiptBody(name): one line, EKMEK-like, paid in cash.
std::unique_ptr<TMemDataSet> sale(const QString& name)
{
    auto q = std::make_unique<TMemDataSet>();
    q->AddField(QStringLiteral("CINSI"), ftString);
    q->AddField(QStringLiteral("MIKTARI"), ftFloat);
    q->AddField(QStringLiteral("KDVDAHILFIYATI"), ftFloat);
    q->AddField(QStringLiteral("KDV"), ftInteger);
    q->Append({ name, 2.0, 7.5, 8 });
    q->Open();
    return q;
}

// Per receipt, in milliseconds: the window's way (VAT table, then the receipt) on one driver.
double directMs(int port)
{
    THuginFP300 d;
    d.setConnectionType(pctTCPIP);
    d.setDeviceID(QStringLiteral("FP300TEST01"));
    d.setDeviceIPAddress(QStringLiteral("127.0.0.1"));
    d.setDeviceIPPort(port);
    if (!d.Connect()) {
        std::fprintf(stderr, "driver: %s\n", qPrintable(d.ErrorString()));
        return -1;
    }
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kReceipts; ++i) {
        d.LoadKDVList();
        auto q = sale(QStringLiteral("D%1").arg(i));
        if (!d.FisKes(q.get(), 15.0, 0.0)) {
            std::fprintf(stderr, "driver: receipt %d not printed\n", i);
            return -1;
        }
    }
    return double(t.nsecsElapsed()) / 1e6 / kReceipts;
}

double serviceMs(quint16 port, const QString& prefix)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kReceipts; ++i) {
        const QString name = QStringLiteral("%1%2").arg(prefix).arg(i);
        const Reply r = http(port, "POST", "/printers/kasa/receipt?wait=120", receiptBody(name),
            { { "Idempotency-Key", name.toUtf8() } });
        if (r.status != 200) {
            std::fprintf(stderr, "service: %d %s\n", r.status, r.body.constData());
            return -1;
        }
    }
    return double(t.nsecsElapsed()) / 1e6 / kReceipts;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TYNOKCBase::setLocalAddressProvider([] { return QStringList { QStringLiteral("127.0.0.1") }; });
    QTemporaryDir dir;
    // Two like printers: the printer serves one terminal at a time, and the service keeps its
    // link open.
    Printer printer(dir.path(), QStringLiteral("direct"));
    Printer served(dir.path(), QStringLiteral("served"));
    QString why;
    if (!printer.start(&why) || !served.start(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    Service service(dir.path());
    service.configure({ { QStringLiteral("kasa"), served.port() } });
    if (!service.start(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    // Warm both paths (connections, the store's first pages), then alternate them twice so
    // neither gets the printer's state file only small or only large.
    // A failed receipt (-1) ends the run: no ratio from a half-measured pair.
    if (directMs(printer.port()) < 0 || serviceMs(service.port(), QStringLiteral("W")) < 0)
        return 1;
    double direct = 0, viaService = 0;
    for (int round = 0; round < 2; ++round) {
        const double d = directMs(printer.port());
        const double s = serviceMs(service.port(), QStringLiteral("S%1-").arg(round));
        if (d < 0 || s < 0)
            return 1;
        direct += d;
        viaService += s;
    }
    direct /= 2;
    viaService /= 2;
    std::printf("driver directly:   %.2f ms per receipt (%d receipts x 2)\n", direct, kReceipts);
    std::printf("through service:   %.2f ms per keyed receipt\n", viaService);

    std::vector<std::vector<double>> latencies(kClients);
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer wall;
    wall.start();
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back(QThread::create([&, c] {
            for (int i = 0; i < kPerClient; ++i) {
                const QString name = QStringLiteral("L%1-%2").arg(c).arg(i);
                QElapsedTimer t;
                t.start();
                const Reply r = http(service.port(), "POST", "/printers/kasa/receipt?wait=300",
                    receiptBody(name), { { "Idempotency-Key", name.toUtf8() } });
                if (r.status == 200)
                    latencies[size_t(c)].push_back(double(t.nsecsElapsed()) / 1e6);
            }
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        t->wait();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    if (all.size() != size_t(kClients * kPerClient)) {
        std::fprintf(stderr, "only %zu of %d concurrent receipts printed\n", all.size(),
            kClients * kPerClient);
        return 1;
    }
    std::printf("%d clients x %d receipts: p50 %.1f ms, p99 %.1f ms, %.1f receipts/s\n", kClients,
        kPerClient, percentile(all, 0.50), percentile(all, 0.99),
        double(all.size()) * 1000.0 / wallMs);
    std::printf("RATIO service_receipt_vs_driver %.3f\n", viaService / direct);
    return direct > 0 && viaService > 0 ? 0 : 1;
}
