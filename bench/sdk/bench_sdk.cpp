// The printer access layer against the virtual printer, side by side with the bare link:
//   sdk_roundtrip_vs_tcp_echo         one GetVATRate round trip / a raw TCP echo of its size
//   sdk_wire_bytes_per_payload_byte   request frame bytes / document bytes, ~100-line receipt
//   sdk_serial_9600_line_rate_share   document bytes per second over a 9600 baud line / 960
#include "emulator/virtualprinter.h"
#include "sdk/compactprinter.h"
#include "sdk/protocol.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Per-iteration times of the last run of each benchmark, for the ratios printed at the end.
double g_sdkRoundTripNs = 0;
// Each of these values stays 0 until its benchmark has run to the end; main prints a ratio only
// from values above 0.
double g_echoRoundTripNs = 0;
double g_bareRoundTripNs = 0;
double g_serialShare = 0;

// The port and terminal number come from the running printer, the other fields are fixed.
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

// The sale document as the driver writes it: 10 items and a cash payment, 104 lines.
QString receiptDocument()
{
    QStringList lines { "{", "  \"FiscalItems\": [" };
    double total = 0;
    for (int i = 0; i < 10; ++i) {
        // Ids run from 1 to 8 and start again: items 8 and 9 get 1 and 2.
        const int id = i % 8 + 1;
        const double price = 12.5 + i;
        // The quantity is 2 in each item, so ten prices from 12.5 to 21.5 add up to 340, written
        // below as 340.00.
        total += price * 2;
        // The separating comma opens the next item instead of closing the previous one, so none is
        // left after the last.
        lines << (i == 0 ? "{" : ", {") << QStringLiteral("  \"ID\": %1,").arg(id)
              << "  \"Quantity\": 2.000,"
              << QStringLiteral("  \"Price\": %1,").arg(price, 0, 'f', 4)
              << QStringLiteral("  \"Name\": \"ÜRÜN ŞEKER ÇAY %1\",").arg(i)
              << QStringLiteral("  \"DeptID\": %1,").arg(id) << "  \"Status\": 1,"
              << "  \"Adj\" : null"
              << "}";
    }
    lines << "  ],"
          << "\"Payments\": ["
          << "{"
          << "  \"Type\": 0,"
          << "  \"Index\": 0," << QStringLiteral("  \"PaidTotal\": %1,").arg(total, 0, 'f', 2)
          << "  \"viaByEFT\": false,"
          << "  \"SequenceNo\": 0"
          << "}"
          << "], "
          << "\"FooterNotes\" : null"
          << "}";
    // The last line gets its CR LF too, so counting CR LF pairs in main gives the number of lines.
    return lines.join("\r\n") + "\r\n";
}

// A blocking echo peer on loopback: the cheapest possible printer.
class EchoServer {
public:
    using Handler = std::function<void(int fd)>;
    // Serves exactly one connection, on a thread of its own, with the given handler; the socket is
    // closed when the handler returns.
    explicit EchoServer(Handler handler = echoBytes)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one; getsockname reads it back after the
        // bind.
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(m_listen, 1);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Started last, when the port is known and the socket already listens. A client may
        // therefore connect before accept is reached; the connection waits in the queue.
        m_thread = std::thread([this, handler] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            // Sends small replies at once instead of holding them back to be merged, which would
            // distort the round-trip time.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            handler(fd);
            ::close(fd);
        });
    }
    static void echoBytes(int fd)
    {
        char buf[65536];
        for (;;) {
            // Blocks until bytes arrive. The loop ends when the peer closes, on an error, or when
            // not everything read could be written back.
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0 || ::write(fd, buf, size_t(n)) != n)
                return;
        }
    }
    ~EchoServer()
    {
        // Returns only after a client has connected and its connection has ended. BM_TcpEcho
        // declares its socket after the server, so the socket is destroyed first and this wait can
        // finish.
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

// A minimal blocking printer: answers the handshake and every request at once. Running the SDK
// against it separates the driver's own cost from the virtual printer's.
class BarePrinter {
public:
    // Received bytes go into a FrameReader, and each frame taken out is answered under its own
    // sequence number: a Hello with a welcome, anything else with one fixed reply. The content of
    // a request is never looked at.
    BarePrinter()
        : m_echo([](int fd) {
            sdk::FrameReader reader;
            char buf[65536];
            for (;;) {
                sdk::Frame f;
                // Answers all frames the reader can deliver before blocking in read again;
                // otherwise a client could wait for an answer to a frame already received.
                while (reader.next(f)) {
                    const QByteArray out = f.kind == sdk::FrameKind::Hello
                        ? sdk::welcomeFrame(f.seq, { "BARE" })
                        : sdk::replyFrame(f.seq, { 0, "0|1|18" });
                    if (::write(fd, out.constData(), size_t(out.size())) != out.size())
                        return;
                }
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    return;
                reader.feed(QByteArrayView(buf, n));
            }
        })
    {
    }
    int port() const { return m_echo.port(); }

private:
    EchoServer m_echo;
};

// Times whole GetVATRate calls over loopback TCP, with the virtual printer on the other end.
void BM_SdkGetVATRate(benchmark::State& state)
{
    emulator::VirtualPrinterThread printer;
    sdk::Socket socket(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    socket.setReceiveTimeout(4500);
    socket.Connect(printer.host(), printer.port());
    sdk::CompactPrinter p;
    if (!p.Connect(&socket, terminalFor(printer))) {
        state.SkipWithError("handshake refused");
        return;
    }
    // Taken after the connection and the handshake, so neither counts towards the round trip.
    const auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.GetVATRate(1));
    // The library may call this function several times with growing iteration counts; each call
    // overwrites the value, so the last one stands.
    g_sdkRoundTripNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count()
        / double(state.iterations());
    socket.Disconnect(true);
}
// Most of a round trip may be spent waiting for the peer, which CPU time would not show, so wall
// time decides how many iterations run.
BENCHMARK(BM_SdkGetVATRate)->UseRealTime();

void BM_SdkGetVATRateBarePrinter(benchmark::State& state)
{
    BarePrinter printer;
    sdk::Socket socket(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    socket.setReceiveTimeout(4500);
    socket.Connect("127.0.0.1", printer.port());
    sdk::CompactPrinter p;
    // An empty DeviceInfo is enough here, because BarePrinter welcomes any Hello without reading
    // it.
    if (!p.Connect(&socket, sdk::DeviceInfo())) {
        state.SkipWithError("handshake refused");
        return;
    }
    const auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.GetVATRate(1));
    g_bareRoundTripNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count()
        / double(state.iterations());
    socket.Disconnect(true);
}
BENCHMARK(BM_SdkGetVATRateBarePrinter)->UseRealTime();

// The same number of bytes as the GetVATRate request, echoed back over a bare QTcpSocket.
void BM_TcpEcho(benchmark::State& state)
{
    // Built once outside the loop, so the echo time holds no encoding cost.
    const QByteArray message = sdk::requestFrame(1, { sdk::Command::GetVATRate, { qint32(1) } });
    EchoServer server;
    QTcpSocket s;
    s.connectToHost("127.0.0.1", quint16(server.port()));
    if (!s.waitForConnected(5000)) {
        state.SkipWithError("no echo server");
        return;
    }
    // Matches the no-delay setting on the server's side, so neither direction holds small writes
    // back.
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const auto start = Clock::now();
    for (auto _ : state) {
        s.write(message);
        s.waitForBytesWritten(5000);
        // TCP may deliver the echo in pieces; the round trip is over only when as many bytes have
        // come back as were sent.
        qint64 got = 0;
        while (got < message.size() && s.waitForReadyRead(5000))
            got += s.readAll().size();
        benchmark::DoNotOptimize(got);
    }
    g_echoRoundTripNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count()
        / double(state.iterations());
    s.disconnectFromHost();
}
BENCHMARK(BM_TcpEcho)->UseRealTime();

// Measures building the request frame alone; no printer or link is involved.
void BM_EncodeReceipt(benchmark::State& state)
{
    const QString doc = receiptDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sdk::requestFrame(1, { sdk::Command::PrintJSONDocumentDeptOnly, { doc } }));
    // Counts the document's UTF-8 bytes, not the frame's, so the rate shown is payload per second.
    state.SetBytesProcessed(state.iterations() * doc.toUtf8().size());
}
BENCHMARK(BM_EncodeReceipt);

// The receipt over a pseudo-terminal the virtual printer paces at 9600 baud in both directions.
void BM_SerialReceipt9600(benchmark::State& state)
{
    emulator::ServerOptions options;
    options.pty = true;
    options.baud = 9600;
    emulator::VirtualPrinterThread printer(options);
    sdk::SerialPort port;
    port.setPortName(printer.ptyPath());
    port.setBaudRate(9600);
    port.setReadTimeout(500);
    port.Open();
    sdk::CompactPrinter p;
    if (!p.Connect(&port, terminalFor(printer))) {
        state.SkipWithError("handshake refused");
        return;
    }
    const QString doc = receiptDocument();
    const double docBytes = double(doc.toUtf8().size());
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.PrintDocumentHeader();
        state.ResumeTiming();
        const auto start = Clock::now();
        p.PrintJSONDocumentDeptOnly(doc);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        try {
            p.CloseReceipt(false);
        } catch (const sdk::SdkError&) {
            // The document may already have closed the receipt.
        }
        state.ResumeTiming();
    }
    g_serialShare = docBytes * double(state.iterations()) / seconds / 960.0;
    state.counters["line_share"] = g_serialShare;
    port.Close();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A paced receipt takes almost two seconds: a smoke run (NIVRA_BENCH_SMOKE, bench/run
    // --smoke) sends one, a measurement two.
    benchmark::RegisterBenchmark("BM_SerialReceipt9600", BM_SerialReceipt9600)
        ->Iterations(qEnvironmentVariableIsSet("NIVRA_BENCH_SMOKE") ? 1 : 2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const QString doc = receiptDocument();
    const QByteArray frame
        = sdk::requestFrame(1, { sdk::Command::PrintJSONDocumentDeptOnly, { doc } });
    const double docBytes = double(doc.toUtf8().size());
    std::printf("receipt document: %lld lines, %.0f bytes; request frame %lld bytes\n",
        static_cast<long long>(doc.count("\r\n")), docBytes, static_cast<long long>(frame.size()));
    if (g_sdkRoundTripNs > 0 && g_echoRoundTripNs > 0)
        std::printf("RATIO sdk_roundtrip_vs_tcp_echo %.3f\n", g_sdkRoundTripNs / g_echoRoundTripNs);
    // Not a tracked ratio: the driver alone, against a printer that costs nothing.
    if (g_bareRoundTripNs > 0 && g_echoRoundTripNs > 0)
        std::printf(
            "driver-only round trip / tcp echo: %.3f\n", g_bareRoundTripNs / g_echoRoundTripNs);
    std::printf("RATIO sdk_wire_bytes_per_payload_byte %.4f\n", double(frame.size()) / docBytes);
    if (g_serialShare > 0)
        std::printf("RATIO sdk_serial_9600_line_rate_share %.3f\n", g_serialShare);
    return 0;
}
