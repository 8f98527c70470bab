// Reading one key from a 1,000-key settings file against merely reading that file into memory:
// what the accessor's "no caching, parse on every call" costs, in CPU time. Prints
// "RATIO settings_read_key_vs_file_read <value>" at the end.
#include "settings/svTools.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

namespace {

QString g_path;

// Ten sections of a hundred keys; the key read lies in the last section, so a read scans all.
bool makeFile(const QString& path)
{
    QByteArray text;
    for (int s = 0; s < 10; ++s) {
        text += "[SECTION" + QByteArray::number(s) + "]\r\n";
        for (int k = 0; k < 100; ++k)
            text += "KEY" + QByteArray::number(s * 100 + k) + "=value number "
                + QByteArray::number(s * 100 + k) + "\r\n";
        text += "\r\n";
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

void BM_ReadKey(benchmark::State& state)
{
    TIniReaderWriter rw(g_path);
    for (auto _ : state) {
        QString v = rw.ReadString("SECTION9", "KEY950", "");
        benchmark::DoNotOptimize(v);
        if (v != "value number 950")
            state.SkipWithError("wrong value read");
    }
}
BENCHMARK(BM_ReadKey);

void BM_FileRead(benchmark::State& state)
{
    for (auto _ : state) {
        QFile f(g_path);
        if (!f.open(QIODevice::ReadOnly))
            state.SkipWithError("cannot open");
        QByteArray bytes = f.readAll();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_FileRead);

// Keeps each benchmark's times per iteration next to the usual console output. The ratio is
// taken from the CPU time: both sides are one thread, and on a shared machine the wall-clock
// time mostly counts the waits for a processor (runs of the same build measured 3x and 10x).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal: bench/run and logs read the output as text.
    RecordingReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                times[r.run_name.function_name] = r.GetAdjustedCPUTime();
                wallTimes[r.run_name.function_name] = r.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> times;
    std::map<std::string, double> wallTimes;
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    g_path = dir.filePath("Selvane.Dat");
    if (!dir.isValid() || !makeFile(g_path)) {
        std::fprintf(stderr, "cannot create the settings file\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto key = reporter.times.find("BM_ReadKey");
    const auto file = reporter.times.find("BM_FileRead");
    if (key == reporter.times.end() || file == reporter.times.end() || file->second <= 0) {
        // A --benchmark_filter that leaves one out: nothing to compare.
        std::fprintf(stderr, "both benchmarks must run to give the ratio\n");
        return 0;
    }
    std::printf("wall-clock ratio (for reference) %.2f\n",
        reporter.wallTimes["BM_ReadKey"] / reporter.wallTimes["BM_FileRead"]);
    std::printf("RATIO settings_read_key_vs_file_read %.2f\n", key->second / file->second);
    return 0;
}
