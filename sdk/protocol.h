#pragma once
// The payloads carried in frames (see codec.h): requests with typed arguments, replies, the
// handshake and errors. Plain structs and pure functions shared by the driver and the virtual
// printer. Integers are 32-bit signed big-endian, Booleans one byte (0 or 1), texts a 32-bit
// big-endian byte count followed by UTF-8, prices a text in the C locale's shortest round-trip
// form ("12.5", "1e-05"), so no locale ever changes a decimal separator.
#include "codec.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace sdk {

inline constexpr quint8 kProtocolVersion = 1;

// One code per CompactPrinter operation.
enum class Command : quint8 {
    GetVATRate = 1, // i index
    GetDepartment = 2, // i deptId
    GetLogo = 3, // i index
    SetDepartment = 4, // i id, s name, i vatId, d price, i weighable
    SaveProduct = 5, // i productId, s name, i deptId, d price, i weighable, s barcode, i subCatId
    PrintDocumentHeader = 6,
    PrintJSONDocumentDeptOnly = 7, // s json
    CloseReceipt = 8, // b slipCopy
    VoidReceipt = 9,
    OpenDrawer = 10,
    PrintXReport = 11, // i copy
    PrintZReport = 12,
    SetLogo = 13, // i index, s line
    GetPrinterStatus = 14, // last completed document, open document, Z number
};

bool isKnownCommand(quint8 code);
const char* commandName(Command c);
// The argument types in order: 'i' integer, 'b' Boolean, 'd' price, 's' text.
const char* commandSignature(Command c);
// Queries return a refusal as a response text; every other command raises on refusal.
bool isQuery(Command c);

using Arg = std::variant<qint32, bool, double, QString>;

struct Request {
    Command command = Command::PrintDocumentHeader;
    QList<Arg> args;

    // Typed access for the printer side; the decoder has already checked the types.
    qint32 intArg(int i) const { return std::get<qint32>(args.at(i)); }
    bool boolArg(int i) const { return std::get<bool>(args.at(i)); }
    double priceArg(int i) const { return std::get<double>(args.at(i)); }
    QString textArg(int i) const { return std::get<QString>(args.at(i)); }
    bool operator==(const Request&) const = default;
};

// Status 0: accepted, `text` is the response text. Any other status: the printer refused;
// `text` is its response text for the refusal (what a query returns) and `reason` the bare
// Turkish reason (what a raised SdkError carries). The reason is on the wire only in a refusal.
struct Reply {
    qint32 status = 0;
    QString text;
    QString reason {}; // initialised, so two-field initialisers stay valid
    bool operator==(const Reply&) const = default;
};

// The terminal identity record, as the handshake carries it.
struct Hello {
    quint8 version = kProtocolVersion;
    QString ip;
    qint32 ipProtocol = 1;
    qint32 port = 0;
    QString brand, model, terminalNo, versionText, serialNum;
    bool operator==(const Hello&) const = default;
};

// Welcome carries the printer's greeting text; Refuse and Error carry a code and a reason.
// In an Error, a negative code is one of SdkError's codes (ErrBusy, ErrProtocol, ...) and a
// positive one is the printer's own error number.
struct Welcome {
    QString text;
    bool operator==(const Welcome&) const = default;
};

struct Fault {
    qint32 code = 0;
    QString reason;
    bool operator==(const Fault&) const = default;
};

// Encoders give the payload bytes; decoders reject truncated input, trailing bytes, unknown
// commands and arguments of the wrong type by returning nothing.
// encodeRequest requires args matching the command's signature.
QByteArray encodeRequest(const Request& r);
std::optional<Request> decodeRequest(QByteArrayView payload);
QByteArray encodeReply(const Reply& r);
std::optional<Reply> decodeReply(QByteArrayView payload);
QByteArray encodeHello(const Hello& h);
std::optional<Hello> decodeHello(QByteArrayView payload);
QByteArray encodeWelcome(const Welcome& w);
std::optional<Welcome> decodeWelcome(QByteArrayView payload);
QByteArray encodeFault(const Fault& f);
std::optional<Fault> decodeFault(QByteArrayView payload);

// Whole frames, for convenience on both sides.
QByteArray requestFrame(quint16 seq, const Request& r);
QByteArray replyFrame(quint16 seq, const Reply& r);
QByteArray helloFrame(quint16 seq, const Hello& h);
QByteArray welcomeFrame(quint16 seq, const Welcome& w);
QByteArray refuseFrame(quint16 seq, const Fault& f);
QByteArray errorFrame(quint16 seq, const Fault& f);
QByteArray busyFrame(quint16 seq);

// The price text on the wire, and back; nothing for text that is no finite number.
QByteArray priceToWire(double v);
std::optional<double> priceFromWire(QByteArrayView text);

} // namespace sdk
