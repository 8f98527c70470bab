// Building the receipt document for 5,000 sale lines (FisKes over an in-memory dataset, with a
// printer that takes the text and does nothing), against appending the same finished lines,
// each with its CR LF, to a string. Prints "RATIO receipt_build_vs_append <build/append>" from
// CPU time per iteration: both run on one thread, and CPU time does not count the waits of a
// machine shared with other work. Each side is the median of 9 repetitions run in random
// order among the other side's, so a busy spell of the machine lands on both sides alike (one
// run of each, back to back, gave 2.7 to 6.7 on a busy machine).
// 5,000 lines make a request of about 0.74 MB, with room to spare under the 1 MiB a request may
// carry (FisKes refuses a longer receipt before it opens one).
#include "device/YNOKC.h"
#include "device/receipt.h"

#include "sdk/compactprinter.h"

#include <QStringList>
#include <benchmark/benchmark.h>
#include <iomanip>
#include <iostream>
#include <map>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLines = 5000;

// Keeps the last document handed over, so the fixture can cut the finished lines out of it and the
// timed loop has a result to consume. Storing it shares the string's data instead of copying the
// characters.
class SinkPrinter : public sdk::CompactPrinter {
public:
    QString PrintDocumentHeader() override { return QString(); }
    QString PrintJSONDocumentDeptOnly(const QString& json) override
    {
        last = json;
        return QString();
    }
    QString last;
};

class BenchDriver : public THuginFP300 {
public:
    explicit BenchDriver(std::unique_ptr<SinkPrinter> p)
        : THuginFP300(std::move(p))
    {
        // No link is opened; the driver is only marked as connected.
        setConnected(true);
        // The same six rates as in saleLines, so each sale line's rate has an entry in the
        // driver's list.
        const int rates[] = { 0, 1, 8, 10, 18, 20 };
        for (int i = 0; i < 6; ++i)
            FKDVList->AddKDV(i + 1, rates[i], i + 1);
    }
    // The cast holds because the constructor accepts nothing but a SinkPrinter.
    SinkPrinter& printer() { return static_cast<SinkPrinter&>(*FCompactPrinter); }
};

std::unique_ptr<TMemDataSet> saleLines()
{
    auto ds = std::make_unique<TMemDataSet>();
    ds->AddField(QStringLiteral("CINSI"), ftString, 32);
    ds->AddField(QStringLiteral("MIKTARI"), ftFloat);
    ds->AddField(QStringLiteral("KDVDAHILFIYATI"), ftFloat);
    ds->AddField(QStringLiteral("KDV"), ftInteger);
    const int rates[] = { 0, 1, 8, 10, 18, 20 };
    for (int i = 0; i < kLines; ++i)
        ds->Append({ QStringLiteral("ÜRÜN \"%1\" ŞEKER").arg(i), 1.0 + (i % 7) * 0.125,
            2.675 + (i % 101) * 1.5, rates[i % 6] });
    ds->Open();
    return ds;
}

struct Fixture {
    Fixture()
    {
        TYNOKCBase::setLocalAddressProvider(
            [] { return QStringList { QStringLiteral("192.0.2.10") }; });
        data = saleLines();
        driver = std::make_unique<BenchDriver>(std::make_unique<SinkPrinter>());
        if (!driver->FisKes(data.get(), 20, 9))
            throw std::runtime_error("FisKes printed no receipt");
        const QString& text = driver->printer().last;
        if (!device::documentFitsRequest(text))
            throw std::runtime_error("the receipt is over the request limit");
        std::cout << "receipt document: " << kLines << " sale lines, "
                  << device::documentRequestSize(text) << " request bytes" << std::endl;
        lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast(); // the text ends with CR LF
    }
    std::unique_ptr<TMemDataSet> data;
    std::unique_ptr<BenchDriver> driver;
    QStringList lines;
};

Fixture& fixture()
{
    // Built on the first call, which both benchmarks make before their timed loop, so the setup is
    // not measured.
    static Fixture f;
    return f;
}

void BM_ReceiptBuild(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.driver->FisKes(f.data.get(), 20, 9);
        benchmark::DoNotOptimize(f.driver->printer().last.size());
    }
}

void BM_AppendFinished(benchmark::State& state)
{
    const QStringList& lines = fixture().lines;
    for (auto _ : state) {
        // A new string each time, so the cost of growing it is part of the yardstick.
        QString text;
        for (const QString& l : lines) {
            text.append(l);
            text.append(QStringView(u"\r\n"));
        }
        benchmark::DoNotOptimize(text.size());
    }
}

// Part of the build: whether the finished document fits one request. A document this long
// cannot be judged by its length alone, so the check encodes it.
void BM_SizeCheck(benchmark::State& state)
{
    const QString& text = fixture().driver->printer().last;
    for (auto _ : state)
        benchmark::DoNotOptimize(device::documentFitsRequest(text));
}

BENCHMARK(BM_ReceiptBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendFinished)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SizeCheck)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal: bench/run and logs read the output as text.
    RatioReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration && !median.count(name))
                perIteration[name] = r.GetAdjustedCPUTime();
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                perIteration[name] = median[name] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // CPU time per iteration: the repetitions' median when there were repetitions.
    std::map<std::string, double> perIteration;
    std::map<std::string, double> median;
};

} // namespace

int main(int argc, char** argv)
{
    // Defaults that the command line can override (a later flag wins). A smoke run
    // (NIVRA_BENCH_SMOKE, bench/run --smoke) runs each benchmark once.
    static char repetitions[] = "--benchmark_repetitions=9";
    static char once[] = "--benchmark_repetitions=1";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1,
        { qEnvironmentVariableIsSet("NIVRA_BENCH_SMOKE") ? once : repetitions, interleave });
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Built once before timing: a receipt the driver refuses ends the run with its reason
    // instead of an exception escaping a benchmark.
    try {
        fixture();
    } catch (const std::exception& e) {
        std::cerr << "bench_device: " << e.what() << std::endl;
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto build = reporter.perIteration.find("BM_ReceiptBuild");
    const auto append = reporter.perIteration.find("BM_AppendFinished");
    if (build != reporter.perIteration.end() && append != reporter.perIteration.end()
        && append->second > 0)
        std::cout << "RATIO receipt_build_vs_append " << std::fixed << std::setprecision(2)
                  << build->second / append->second << std::endl;
    // Not a tracked ratio: how much of the build the size check is.
    const auto check = reporter.perIteration.find("BM_SizeCheck");
    if (check != reporter.perIteration.end() && append != reporter.perIteration.end()
        && append->second > 0)
        std::cout << "size check / append: " << std::fixed << std::setprecision(2)
                  << check->second / append->second << std::endl;
    benchmark::Shutdown();
    return 0;
}
