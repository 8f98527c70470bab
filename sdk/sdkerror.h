#pragma once
// Every failure of the printer access layer arrives as an SdkError.
#include <QString>
#include <stdexcept>

namespace sdk {

// Negative codes, one per kind of failure. docs/protocol.md mirrors this table.
enum ErrorCode : int {
    ErrConnectionRefused = -1,
    ErrHostNotFound = -2,
    ErrConnectionReset = -3,
    ErrTimeout = -4,
    ErrBadFrame = -5,
    ErrLinkClosed = -6,
    ErrNotConnected = -7,
    ErrPortOpen = -8,
    ErrInvalidArgument = -9,
    ErrHandshake = -10,
    ErrPrinterRefused = -11, // the printer understood the request and refused it
    ErrBusy = -12, // another terminal holds the printer
    ErrProtocol = -13, // a well-formed frame that makes no sense here
    ErrInvalidAddress = -14,
    ErrIo = -15, // any other operating-system error on the link
    // A command that changes the printer may or may not have run: the link failed after the
    // request may have been taken, and neither a repeat nor a resumed session could tell.
    ErrOutcomeUnknown = -16,
};

// ErrOutcomeUnknown's description (the link's reason may follow after ": "). The operator must
// look at the printer before printing again, never simply retry.
QString outcomeUnknownText();

// Text of a code, for tools that only have the number.
QString errorCodeName(int code);

class SdkError : public std::runtime_error {
public:
    // what() is the description, CR LF, "Code = " and the code (UTF-8). A NUL in the
    // description is kept as the six characters \u0000.
    SdkError(int code, const QString& description);
    int code() const noexcept { return m_code; }
    QString description() const { return m_description; }
    // The full message as a QString (what() decoded).
    QString message() const;

private:
    int m_code;
    QString m_description;
};

} // namespace sdk
