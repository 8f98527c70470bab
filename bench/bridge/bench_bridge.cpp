// The bridge beside the native backend, the same calls to the virtual printer over TCP:
//   bridge_call_vs_native     one GetVATRate through the bridge and our C# stand-in on Mono /
//                             the same on the native backend
//   bridge_receipt_vs_native  header, a 10-item document and its answer, the same way
// Without Mono or the stand-in it says so and prints the ratios as "n/a".
#include "emulator/virtualprinter.h"
#include "sdk/bridge/monoruntime.h"
#include "sdk/bridge/printerfactory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double g_nativeCallNs = 0;
double g_bridgeCallNs = 0;
double g_nativeReceiptNs = 0;
double g_bridgeReceiptNs = 0;

QString unavailable()
{
    if (QStringLiteral(NIVRA_STANDIN_DIR).isEmpty())
        return QStringLiteral("mcs was not found at build time: no stand-in SDK");
    try {
        sdk::bridge::runtime();
    } catch (const sdk::SdkError& e) {
        return e.description();
    }
    return {};
}

sdk::DeviceInfo terminalFor(const emulator::VirtualPrinterThread& printer)
{
    sdk::DeviceInfo d;
    d.setIP(sdk::IPAddress::Parse("127.0.0.1"));
    d.setPort(printer.port());
    d.setBrand("HUGIN");
    d.setModel("HUGIN COMPACT");
    d.setTerminalNo(printer.serialNumber());
    d.setVersion("14.12.2026");
    d.setSerialNum("D41D8CD9");
    return d;
}

std::unique_ptr<sdk::CompactPrinter> make(sdk::Backend backend)
{
    sdk::BridgeOptions o;
    o.assemblyDir = QStringLiteral(NIVRA_STANDIN_DIR);
    return sdk::makeCompactPrinter(backend, o);
}

QString receipt()
{
    QString doc;
    for (int i = 1; i <= 10; ++i)
        doc += QStringLiteral("{\"Name\":\"ÜRÜN %1\",\"Quantity\":1,\"Price\":2.50,\"Dept\":1}\r\n")
                   .arg(i);
    return doc;
}

template <typename Body>
void run(benchmark::State& state, sdk::Backend backend, double& perIterationNs, Body body)
{
    if (backend == sdk::Backend::Bridge) {
        if (const QString why = unavailable(); !why.isEmpty()) {
            state.SkipWithError(why.toStdString().c_str());
            return;
        }
    }
    emulator::VirtualPrinterThread printer;
    sdk::Socket socket(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    socket.setReceiveTimeout(4500);
    socket.Connect(printer.host(), printer.port());
    auto p = make(backend);
    if (!p->Connect(&socket, terminalFor(printer))) {
        state.SkipWithError("handshake refused");
        return;
    }
    const auto start = Clock::now();
    for (auto _ : state)
        body(*p);
    perIterationNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count()
        / double(state.iterations());
}

void vatRate(sdk::CompactPrinter& p)
{
    benchmark::DoNotOptimize(p.GetVATRate(1));
}

// A document the printer refuses costs no fiscal document and still makes the full trip:
// the request out, the printer's parse, the refusal back as an exception on either side.
void document(sdk::CompactPrinter& p)
{
    try {
        benchmark::DoNotOptimize(p.PrintJSONDocumentDeptOnly(receipt()));
    } catch (const sdk::SdkError& e) {
        benchmark::DoNotOptimize(e.code());
    }
}

void BM_NativeGetVATRate(benchmark::State& s)
{
    run(s, sdk::Backend::Native, g_nativeCallNs, vatRate);
}
void BM_BridgeGetVATRate(benchmark::State& s)
{
    run(s, sdk::Backend::Bridge, g_bridgeCallNs, vatRate);
}
void BM_NativeDocument(benchmark::State& s)
{
    run(s, sdk::Backend::Native, g_nativeReceiptNs, document);
}
void BM_BridgeDocument(benchmark::State& s)
{
    run(s, sdk::Backend::Bridge, g_bridgeReceiptNs, document);
}
BENCHMARK(BM_NativeGetVATRate)->UseRealTime();
BENCHMARK(BM_BridgeGetVATRate)->UseRealTime();
BENCHMARK(BM_NativeDocument)->UseRealTime();
BENCHMARK(BM_BridgeDocument)->UseRealTime();

void ratio(const char* name, double bridge, double native)
{
    if (bridge > 0 && native > 0)
        std::printf("RATIO %s %.3f\n", name, bridge / native);
    else
        std::printf("RATIO %s n/a\n", name);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const QString why = unavailable(); !why.isEmpty())
        std::printf("bridge not measured: %s\n", why.toStdString().c_str());
    ratio("bridge_call_vs_native", g_bridgeCallNs, g_nativeCallNs);
    ratio("bridge_receipt_vs_native", g_bridgeReceiptNs, g_nativeReceiptNs);
    return 0;
}
