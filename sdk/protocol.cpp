/*
 * Turns requests, replies and handshake records into payload bytes and back, and wraps encoded
 * payloads into frames. Encoders append fields to a Writer in a fixed order, and decoders pull
 * them from a Reader in that same order, so each pair must change together. Request arguments
 * follow a per-command signature string that both directions share. Encoding a request that breaks
 * its signature throws, while a malformed payload decodes to nullopt, since a bad argument is the
 * caller's mistake and bad bytes are a matter of input.
 */
#include "protocol.h"

#include <QLocale>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sdk {

namespace {

    class Writer {
    public:
        void u8(quint8 v) { m_out.append(char(v)); }
        // Most significant byte first, so 258 goes out as 00 00 01 02. Shifting the unsigned copy
        // keeps negative values well defined: -1 becomes FF FF FF FF.
        void i32(qint32 v)
        {
            const auto u = quint32(v);
            m_out.append(char(u >> 24));
            m_out.append(char((u >> 16) & 0xFF));
            m_out.append(char((u >> 8) & 0xFF));
            m_out.append(char(u & 0xFF));
        }
        // The length goes ahead of the data because nothing marks its end: "AB" becomes 00 00 00
        // 02 41 42, and empty data is four zero bytes.
        void bytes(QByteArrayView b)
        {
            i32(qint32(b.size()));
            m_out.append(b.data(), b.size());
        }
        void text(const QString& s) { bytes(s.toUtf8()); }
        // Moves the buffer out, so this is the last call on a Writer.
        QByteArray take() { return std::move(m_out); }

    private:
        QByteArray m_out;
    };

    // Every read checks the bytes left first, so a short or lying payload fails cleanly.
    class Reader {
    public:
        // Keeps only a view, so the payload must outlive the Reader and any view that bytes()
        // returns.
        explicit Reader(QByteArrayView in)
            : m_in(in)
        {
        }
        bool ok() const { return m_ok; }
        bool atEnd() const { return m_pos == m_in.size(); }

        // A failed read yields 0, which looks like real data; callers learn the difference from
        // ok(), directly or through finish().
        quint8 u8()
        {
            if (!need(1))
                return 0;
            return quint8(m_in[m_pos++]);
        }
        qint32 i32()
        {
            if (!need(4))
                return 0;
            const char* p = m_in.data() + m_pos;
            m_pos += 4;
            // Each byte passes through quint8 first, because where char is signed a byte such as
            // 0xFF would extend to -1 and overwrite the higher bytes.
            return qint32((quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16)
                | (quint32(quint8(p[2])) << 8) | quint32(quint8(p[3])));
        }
        QByteArrayView bytes()
        {
            const qint32 n = i32();
            // A negative length has to be refused here: need() would accept it, and m_pos would
            // then move backwards.
            if (!m_ok || n < 0 || !need(n)) {
                m_ok = false;
                return {};
            }
            QByteArrayView v = m_in.sliced(m_pos, n);
            m_pos += n;
            return v;
        }
        QString text() { return QString::fromUtf8(bytes()); }

    private:
        // Failure sticks: after one short read every later read fails too, so decoders can read
        // all fields in a row and check once at the end. Comparing with the bytes left, rather
        // than adding n to m_pos, avoids overflow for a huge length.
        bool need(qsizetype n)
        {
            if (m_ok && m_in.size() - m_pos >= n)
                return true;
            m_ok = false;
            return false;
        }
        QByteArrayView m_in;
        qsizetype m_pos = 0;
        bool m_ok = true;
    };

    // Accepts a value only if all reads succeeded and nothing is left over, so a payload with
    // extra trailing bytes is refused as well.
    template <typename T> std::optional<T> finish(const Reader& r, T value)
    {
        if (!r.ok() || !r.atEnd())
            return std::nullopt;
        return value;
    }

} // namespace

// A plain range test, so it holds only while GetVATRate is the lowest code, GetPrinterStatus the
// highest, and no code between them is unused.
bool isKnownCommand(quint8 code)
{
    return code >= quint8(Command::GetVATRate) && code <= quint8(Command::GetPrinterStatus);
}

const char* commandName(Command c)
{
    switch (c) {
    case Command::GetVATRate:
        return "GetVATRate";
    case Command::GetDepartment:
        return "GetDepartment";
    case Command::GetLogo:
        return "GetLogo";
    case Command::SetDepartment:
        return "SetDepartment";
    case Command::SaveProduct:
        return "SaveProduct";
    case Command::PrintDocumentHeader:
        return "PrintDocumentHeader";
    case Command::PrintJSONDocumentDeptOnly:
        return "PrintJSONDocumentDeptOnly";
    case Command::CloseReceipt:
        return "CloseReceipt";
    case Command::VoidReceipt:
        return "VoidReceipt";
    case Command::OpenDrawer:
        return "OpenDrawer";
    case Command::PrintXReport:
        return "PrintXReport";
    case Command::PrintZReport:
        return "PrintZReport";
    case Command::SetLogo:
        return "SetLogo";
    case Command::GetPrinterStatus:
        return "GetPrinterStatus";
    }
    return "?";
}

// One letter per argument, in wire order: i is a 32-bit integer, b a one-byte Boolean, d a price
// sent as text, s a UTF-8 string. Both encodeRequest and decodeRequest walk this string, so
// editing an entry changes the wire format for both sides.
const char* commandSignature(Command c)
{
    switch (c) {
    case Command::GetVATRate:
    case Command::GetDepartment:
    case Command::GetLogo:
    case Command::PrintXReport:
        return "i";
    case Command::SetDepartment:
        return "isidi";
    case Command::SaveProduct:
        return "isidisi";
    case Command::PrintJSONDocumentDeptOnly:
        return "s";
    case Command::CloseReceipt:
        return "b";
    case Command::SetLogo:
        return "is";
    case Command::PrintDocumentHeader:
    case Command::VoidReceipt:
    case Command::OpenDrawer:
    case Command::PrintZReport:
    case Command::GetPrinterStatus:
        return "";
    }
    return "";
}

bool isQuery(Command c)
{
    return c == Command::GetVATRate || c == Command::GetDepartment || c == Command::GetLogo
        || c == Command::GetPrinterStatus;
}

// Writes the fewest digits that still read back as the same double, so 0.1 travels as "0.1" and
// loses nothing.
QByteArray priceToWire(double v)
{
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

std::optional<double> priceFromWire(QByteArrayView text)
{
    bool ok = false;
    const double v = text.toByteArray().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QByteArray encodeRequest(const Request& r)
{
    const char* sig = commandSignature(r.command);
    // Checked before the loop, which uses the argument's index to look into sig.
    if (qsizetype(std::strlen(sig)) != r.args.size())
        throw std::invalid_argument("argument count does not match the command");
    Writer w;
    w.u8(quint8(r.command));
    for (qsizetype i = 0; i < r.args.size(); ++i) {
        const Arg& a = r.args.at(i);
        switch (sig[i]) {
        case 'i':
            // The stored type must match exactly; nothing is converted, so a double in an integer
            // slot throws even if it is whole.
            if (!std::holds_alternative<qint32>(a))
                throw std::invalid_argument("integer argument expected");
            w.i32(std::get<qint32>(a));
            break;
        case 'b':
            if (!std::holds_alternative<bool>(a))
                throw std::invalid_argument("Boolean argument expected");
            w.u8(std::get<bool>(a) ? 1 : 0);
            break;
        case 'd':
            if (!std::holds_alternative<double>(a) || !std::isfinite(std::get<double>(a)))
                throw std::invalid_argument("finite price argument expected");
            w.bytes(priceToWire(std::get<double>(a)));
            break;
        case 's':
            if (!std::holds_alternative<QString>(a))
                throw std::invalid_argument("text argument expected");
            w.text(std::get<QString>(a));
            break;
        }
    }
    return w.take();
}

std::optional<Request> decodeRequest(QByteArrayView payload)
{
    Reader rd(payload);
    const quint8 code = rd.u8();
    // An empty payload reads as code 0, so ok() is asked before the code is believed.
    if (!rd.ok() || !isKnownCommand(code))
        return std::nullopt;
    Request r;
    r.command = Command(code);
    // A failed integer or text read still appends a placeholder argument; the loop then stops and
    // finish() discards the whole request.
    for (const char* t = commandSignature(r.command); *t && rd.ok(); ++t) {
        switch (*t) {
        case 'i':
            r.args.append(rd.i32());
            break;
        case 'b': {
            const quint8 b = rd.u8();
            // Only 0 and 1 are valid. CloseReceipt with true is the command byte followed by 01; a
            // 02 there is refused instead of counting as true.
            if (b > 1)
                return std::nullopt;
            r.args.append(b == 1);
            break;
        }
        case 'd': {
            const QByteArrayView text = rd.bytes();
            if (!rd.ok())
                return std::nullopt;
            const auto v = priceFromWire(text);
            if (!v)
                return std::nullopt;
            r.args.append(*v);
            break;
        }
        case 's':
            r.args.append(rd.text());
            break;
        }
    }
    return finish(rd, std::move(r));
}

QByteArray encodeReply(const Reply& r)
{
    Writer w;
    w.i32(r.status);
    w.text(r.text);
    // The reason is present only for a non-zero status. Status 0 with text "OK" takes ten bytes:
    // four for the status, four for the length and two for the text.
    if (r.status != 0)
        w.text(r.reason);
    return w.take();
}

std::optional<Reply> decodeReply(QByteArrayView payload)
{
    Reader rd(payload);
    Reply r;
    r.status = rd.i32();
    r.text = rd.text();
    // Must mirror encodeReply's condition. A status of 0 followed by a reason leaves bytes unread,
    // so finish() refuses it.
    if (r.status != 0)
        r.reason = rd.text();
    return finish(rd, std::move(r));
}

QByteArray encodeHello(const Hello& h)
{
    Writer w;
    w.u8(h.version);
    w.text(h.ip);
    w.i32(h.ipProtocol);
    w.i32(h.port);
    w.text(h.brand);
    w.text(h.model);
    w.text(h.terminalNo);
    w.text(h.versionText);
    w.text(h.serialNum);
    return w.take();
}

// The version is handed on without being judged, and the layout does not depend on it: a greeting
// with an added field fails in finish() whatever its version.
std::optional<Hello> decodeHello(QByteArrayView payload)
{
    Reader rd(payload);
    Hello h;
    h.version = rd.u8();
    h.ip = rd.text();
    h.ipProtocol = rd.i32();
    h.port = rd.i32();
    h.brand = rd.text();
    h.model = rd.text();
    h.terminalNo = rd.text();
    h.versionText = rd.text();
    h.serialNum = rd.text();
    return finish(rd, std::move(h));
}

QByteArray encodeWelcome(const Welcome& wl)
{
    Writer w;
    w.text(wl.text);
    return w.take();
}

std::optional<Welcome> decodeWelcome(QByteArrayView payload)
{
    Reader rd(payload);
    Welcome wl;
    wl.text = rd.text();
    return finish(rd, std::move(wl));
}

QByteArray encodeFault(const Fault& f)
{
    Writer w;
    w.i32(f.code);
    w.text(f.reason);
    return w.take();
}

std::optional<Fault> decodeFault(QByteArrayView payload)
{
    Reader rd(payload);
    Fault f;
    f.code = rd.i32();
    f.reason = rd.text();
    return finish(rd, std::move(f));
}

// An invalid_argument from encodeRequest passes straight through, so no frame is built from a
// mismatched request.
QByteArray requestFrame(quint16 seq, const Request& r)
{
    return encodeFrame(FrameKind::Request, seq, encodeRequest(r));
}
QByteArray replyFrame(quint16 seq, const Reply& r)
{
    return encodeFrame(FrameKind::Reply, seq, encodeReply(r));
}
QByteArray helloFrame(quint16 seq, const Hello& h)
{
    return encodeFrame(FrameKind::Hello, seq, encodeHello(h));
}
QByteArray welcomeFrame(quint16 seq, const Welcome& w)
{
    return encodeFrame(FrameKind::Welcome, seq, encodeWelcome(w));
}
// Refuse and Error frames carry the same payload, so decodeFault reads both and only the frame
// kind tells them apart.
QByteArray refuseFrame(quint16 seq, const Fault& f)
{
    return encodeFrame(FrameKind::Refuse, seq, encodeFault(f));
}
QByteArray errorFrame(quint16 seq, const Fault& f)
{
    return encodeFrame(FrameKind::Error, seq, encodeFault(f));
}
// Carries no payload; the kind and the sequence number say everything.
QByteArray busyFrame(quint16 seq)
{
    return encodeFrame(FrameKind::Busy, seq, {});
}

} // namespace sdk
