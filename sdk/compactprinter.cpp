/*
 * Runs the printer's commands over one Session. Connect does the handshake and stores the session
 * in m_session; each command method then packs its arguments in order and hands them to call(),
 * which sends one request and turns the answer into text or an SdkError. Until a Connect succeeds
 * m_session is null and commands raise ErrNotConnected. A reply with a non-zero status raises for
 * ordinary commands, while queries return its text.
 */
#include "compactprinter.h"
#include "contract.h"
#include "logging.h"
#include "protocol.h"
#include "session.h"

#include <cmath>

namespace sdk {

namespace {

    // When the code is the printer's own, the number itself is not kept in the exception; only the
    // reason text tells refusals apart.
    [[noreturn]] void raiseFault(const Frame& f)
    {
        const auto fault = decodeFault(f.payload);
        if (!fault)
            throw SdkError(ErrProtocol, QStringLiteral("The printer sent a malformed error frame"));
        // The SDK's own codes keep their meaning; the printer's own numbers mean a refusal.
        throw SdkError(
            isSdkCode(fault->code) ? fault->code : int(ErrPrinterRefused), fault->reason);
    }

    [[noreturn]] void raiseUnexpectedHandshakeAnswer(const Frame& f)
    {
        throw SdkError(ErrHandshake,
            QStringLiteral("The printer answered the handshake with a %1 frame")
                .arg(QLatin1String(frameKindName(f.kind))));
    }

    // Stops NaN and both infinities. Callers run it before call(), so a bad price raises
    // ErrInvalidArgument even with no connection, and nothing is sent.
    void requireFinite(double price)
    {
        if (!std::isfinite(price))
            throw SdkError(ErrInvalidArgument, QStringLiteral("The price is not a finite number"));
    }

    // One request and its reply; a refusal raises unless the command is a query.
    QString call(Session* session, Command command, QList<Arg> args)
    {
        if (!session)
            throw SdkError(ErrNotConnected, QStringLiteral("Not connected to the printer"));
        // args is moved into the request here, so nothing below may read it; command is copied and
        // stays usable for the checks and messages.
        const Frame answer = session->exchange(
            FrameKind::Request, encodeRequest({ command, std::move(args) }), !isQuery(command));
        switch (answer.kind) {
        case FrameKind::Reply: {
            const auto reply = decodeReply(answer.payload);
            if (!reply)
                throw SdkError(ErrProtocol, QStringLiteral("The printer sent a malformed reply"));
            // A query's caller gets the text of a failed reply with no sign of the status, so it
            // has to judge by the text. For other commands the reason becomes the error's
            // description, with the text standing in when the reason is empty.
            if (reply->status != 0 && !isQuery(command))
                throw SdkError(
                    ErrPrinterRefused, reply->reason.isEmpty() ? reply->text : reply->reason);
            return reply->text;
        }
        case FrameKind::Error:
            raiseFault(answer);
        default:
            throw SdkError(ErrProtocol,
                QStringLiteral("The printer answered %1 with a %2 frame")
                    .arg(QLatin1String(commandName(command)),
                        QLatin1String(frameKindName(answer.kind))));
        }
    }

} // namespace

CompactPrinter::CompactPrinter() = default;

CompactPrinter::~CompactPrinter() = default;

// Returns true on a welcome and false on a well-formed refusal; everything else raises. The
// session goes on using aCommObj for later commands, so the link must outlive the connection.
bool CompactPrinter::Connect(CommLink* aCommObj, const DeviceInfo& aSInfo)
{
    // Dropped before the arguments are checked, so a Connect that fails in any way leaves the
    // printer unconnected instead of on the old session.
    m_session.reset();
    if (!aCommObj)
        throw SdkError(ErrInvalidArgument, QStringLiteral("No link to the printer was given"));
    if (!aCommObj->isOpen())
        throw SdkError(ErrNotConnected, QStringLiteral("The link to the printer is not open"));

    Hello hello;
    hello.ip = aSInfo.IP().ToString();
    hello.ipProtocol = qint32(aSInfo.IPProtocol());
    hello.port = aSInfo.Port();
    hello.brand = aSInfo.Brand();
    hello.model = aSInfo.Model();
    hello.terminalNo = aSInfo.TerminalNo();
    hello.versionText = aSInfo.Version();
    hello.serialNum = aSInfo.SerialNum();
    // A session of its own for every connection: the printer never takes this one for an
    // earlier conversation, and a lost link can resume exactly this one.
    hello.sessionId = newSessionId();
    hello.resume = false;

    // Held locally until the welcome has been accepted; a refusal or an exception destroys it, and
    // m_session stays null.
    auto session = std::make_unique<Session>(aCommObj);
    const Frame answer = session->exchange(FrameKind::Hello, encodeHello(hello));
    switch (answer.kind) {
    case FrameKind::Welcome: {
        // A printer that answers in the first version's form keeps no sessions: the
        // conversation ends with its link, as it always did.
        const bool resumable = decodeWelcome(answer.payload, hello.version).has_value();
        if (!resumable && !decodeWelcome(answer.payload, kProtocolVersion1))
            throw SdkError(ErrProtocol, QStringLiteral("The printer sent a malformed welcome"));
        if (!resumable) {
            qCDebug(lcSdk).noquote() << "connected as terminal" << hello.terminalNo
                                     << "(first protocol version, no resume)";
            m_session = std::move(session);
            return true;
        }
        qCDebug(lcSdk).noquote() << "connected as terminal" << hello.terminalNo << "session"
                                 << hello.sessionId;
        // Has to be set before the capture below, which encodes the hello once. Each resume
        // attempt then sends those same bytes, with the same session id and identity, even if the
        // caller changes aSInfo later.
        hello.resume = true;
        // The raw pointer stays valid because the handler is given to the very session it points
        // to, and moving the unique_ptr into m_session does not move the Session itself. The
        // handler returns whether the printer still had the conversation, and raises if it gave no
        // usable welcome.
        session->setResume([s = session.get(), resumeHello = encodeHello(hello)](quint16 seq) {
            const Frame answer = s->handshake(seq, resumeHello);
            switch (answer.kind) {
            case FrameKind::Welcome: {
                // Only the current form is accepted here: the handler is installed only after a
                // welcome in that form, so a first-version answer counts as malformed.
                const auto welcome = decodeWelcome(answer.payload, kProtocolVersion);
                if (!welcome)
                    throw SdkError(
                        ErrProtocol, QStringLiteral("The printer sent a malformed welcome"));
                qCDebug(lcSdk) << "conversation" << (welcome->resumed ? "resumed" : "not resumed");
                return welcome->resumed;
            }
            // Unlike a refusal in Connect, which returns false, a refused resume raises
            // ErrHandshake, and does so even when its reason cannot be decoded.
            case FrameKind::Refuse: {
                const auto refusal = decodeFault(answer.payload);
                throw SdkError(ErrHandshake,
                    refusal ? refusal->reason
                            : QStringLiteral("The printer refused to resume the conversation"));
            }
            case FrameKind::Error:
                raiseFault(answer);
            default:
                raiseUnexpectedHandshakeAnswer(answer);
            }
        });
        m_session = std::move(session);
        return true;
    }
    case FrameKind::Refuse:
        // The reason for the refusal goes only to the debug log; the caller sees just false.
        if (const auto refusal = decodeFault(answer.payload)) {
            qCDebug(lcSdk).noquote()
                << "the printer refused terminal" << hello.terminalNo << ":" << refusal->reason;
            return false;
        }
        throw SdkError(ErrProtocol, QStringLiteral("The printer sent a malformed refusal"));
    case FrameKind::Error:
        raiseFault(answer);
    default:
        raiseUnexpectedHandshakeAnswer(answer);
    }
}

bool CompactPrinter::IsConnected() const
{
    // Sends nothing to the printer. A broken session stays in m_session until the next Connect, so
    // commands issued meanwhile still reach it and do not get call()'s ErrNotConnected.
    return m_session && !m_session->broken();
}

QString CompactPrinter::GetVATRate(int aIndex)
{
    return call(m_session.get(), Command::GetVATRate, { qint32(aIndex) });
}

QString CompactPrinter::GetDepartment(int aDeptId)
{
    return call(m_session.get(), Command::GetDepartment, { qint32(aDeptId) });
}

QString CompactPrinter::GetLogo(int aIndex)
{
    return call(m_session.get(), Command::GetLogo, { qint32(aIndex) });
}

QString CompactPrinter::GetPrinterStatus()
{
    return call(m_session.get(), Command::GetPrinterStatus, {});
}

QString CompactPrinter::SetDepartment(
    int aId, const QString& aName, int aVatId, double aPrice, int aWeighable)
{
    requireFinite(aPrice);
    // Arguments travel by position, without names, so the order of this list is part of the
    // protocol and must not follow a reordering of the C++ parameters.
    return call(m_session.get(), Command::SetDepartment,
        { qint32(aId), aName, qint32(aVatId), aPrice, qint32(aWeighable) });
}

QString CompactPrinter::SaveProduct(int aProductId, const QString& aProductName, int aDeptId,
    double aPrice, int aWeighable, const QString& aBarcode, int aSubCatId)
{
    requireFinite(aPrice);
    // The order differs from SetDepartment: the department number sits where that command has the
    // VAT number, and the barcode and sub-category follow the weighable flag.
    return call(m_session.get(), Command::SaveProduct,
        { qint32(aProductId), aProductName, qint32(aDeptId), aPrice, qint32(aWeighable), aBarcode,
            qint32(aSubCatId) });
}

QString CompactPrinter::PrintDocumentHeader()
{
    return call(m_session.get(), Command::PrintDocumentHeader, {});
}

QString CompactPrinter::PrintJSONDocumentDeptOnly(const QString& aJsonStr)
{
    // The text is passed on unparsed, so malformed JSON is not caught in this class.
    return call(m_session.get(), Command::PrintJSONDocumentDeptOnly, { aJsonStr });
}

QString CompactPrinter::CloseReceipt(bool aSlipCopy)
{
    // Sent as a bool, whereas the weighable flags above go out as integers.
    return call(m_session.get(), Command::CloseReceipt, { aSlipCopy });
}

QString CompactPrinter::VoidReceipt()
{
    return call(m_session.get(), Command::VoidReceipt, {});
}

QString CompactPrinter::OpenDrawer()
{
    return call(m_session.get(), Command::OpenDrawer, {});
}

QString CompactPrinter::PrintXReport(int aCopy)
{
    return call(m_session.get(), Command::PrintXReport, { qint32(aCopy) });
}

QString CompactPrinter::PrintZReport()
{
    return call(m_session.get(), Command::PrintZReport, {});
}

QString CompactPrinter::SetLogo(int aIndex, const QString& aLine)
{
    // One call carries one line of the logo. The index goes out as given, since this class checks
    // no argument values but prices.
    return call(m_session.get(), Command::SetLogo, { qint32(aIndex), aLine });
}

} // namespace sdk
