// The driver's side of the wire: CompactPrinter and its session reading whatever a printer (or
// a noisy line) sends back. The first input byte sets how many bytes each read returns; the
// rest is the byte stream from the printer. Every failure must arrive as an SdkError.
#include "sdk/compactprinter.h"
#include "sdk/protocol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_session: %s\n", what);
        std::abort();
    }
}

// A link whose peer says exactly the fuzz input, then falls silent.
class ScriptedLink : public sdk::CommLink {
public:
    ScriptedLink(QByteArrayView stream, qsizetype piece)
        : m_stream(stream)
        , m_piece(piece)
    {
    }
    bool isOpen() const override { return true; }
    void writeAll(const QByteArray& bytes) override
    {
        // What the driver sends is always one well-formed frame.
        const sdk::DecodeResult r = sdk::decodeFrame(bytes);
        require(r.status == sdk::DecodeStatus::Frame && r.consumed == bytes.size(),
            "driver wrote something that is not one frame");
    }
    QByteArray readSome() override
    {
        if (m_pos >= m_stream.size())
            throw sdk::SdkError(sdk::ErrTimeout, QStringLiteral("silence"));
        const qsizetype n = std::min(m_piece, m_stream.size() - m_pos);
        const QByteArray out = m_stream.sliced(m_pos, n).toByteArray();
        m_pos += n;
        return out;
    }
    void discardInput() override { }
    QString describe() const override { return QStringLiteral("scripted"); }

private:
    QByteArrayView m_stream;
    qsizetype m_piece;
    qsizetype m_pos = 0;
};

void call(bool query, const std::function<void()>& op)
{
    try {
        op();
    } catch (const sdk::SdkError& e) {
        require(QByteArray(e.what()).contains("\r\nCode = "), "error text without its code");
        require(!(query && e.code() == sdk::ErrPrinterRefused), "a query raised a refusal");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0];
    ScriptedLink link(
        QByteArrayView(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)), piece);
    sdk::CompactPrinter printer;
    sdk::DeviceInfo info;
    info.setIP(sdk::IPAddress::Parse(QStringLiteral("127.0.0.1")));
    info.setTerminalNo(QStringLiteral("FP300TEST01"));
    bool accepted = false;
    call(false, [&] { accepted = printer.Connect(&link, info); });
    if (!accepted)
        return 0;
    call(true, [&] { printer.GetVATRate(0); });
    call(true, [&] { printer.GetDepartment(1); });
    call(true, [&] { printer.GetLogo(0); });
    call(false, [&] { printer.PrintDocumentHeader(); });
    call(false, [&] { printer.PrintJSONDocumentDeptOnly(QStringLiteral("{}")); });
    call(false, [&] { printer.CloseReceipt(true); });
    call(false, [&] { printer.PrintZReport(); });
    return 0;
}
