#pragma once
// The printer's contract above the frames: the error numbers (the SDK's own and the printer's)
// with their names and texts, and the answer texts a printer returns. The virtual printer writes
// its answers with the format functions; the driver, the command-line program and the service
// read them with the parse functions, so there is one definition of each. Pure functions, no
// I/O, no exceptions: a parse says whether the answer is valid, a refusal, or malformed and why.
//
// Answer texts (docs/protocol.md, "The virtual printer's responses"):
//   accepted    "0|k|value"   k one character (the queried index, or 0); the value from the
//                             fifth character on
//   VAT rate    "0|i|rate"
//   logo line   "0|i|line"
//   department  "0|1|name|vatNo|price|weighable", undefined "0|0||||"
//   number      "0|0|n"       document, Z or programmed number
//   document    "0|0|document|total|paid|closed"
//   status      "0|0|lastDocument|open|openDocument|zNumber|lastVoided"
//   refusal     "1|code|reason" or "1|code|reason: detail"
#include <QString>
#include <QStringList>
#include <QStringView>
#include <iterator>
#include <optional>
#include <span>

namespace sdk {

// ---------------------------------------------------------------------------------------------
// Error numbers

namespace printer {

    // The printer's own error numbers: the status of a refused Reply, the code of a Refuse
    // frame. docs/virtual-printer.md ("Error numbers") lists them with their texts.
    enum ErrorCode : int {
        ErrDocumentOpen = 1,
        ErrNoDocument = 2,
        ErrUndefinedDepartment = 3,
        ErrPaymentInsufficient = 4,
        ErrMalformedDocument = 5,
        ErrBadVatIndex = 6,
        ErrBadDepartment = 7,
        ErrBadLogoIndex = 8,
        ErrBadQuantity = 9,
        ErrBadPrice = 10,
        ErrBadPayment = 11,
        ErrNoSale = 12,
        ErrBadName = 13,
        ErrBadProduct = 14,
        ErrLineTooLong = 15,
        ErrStorage = 16,
        ErrUnknownCommand = 17,
        ErrBadCopies = 18,
        ErrBadVatNumber = 19,
        ErrBadWeighable = 20,
        ErrPrinter = 21, // a general printer fault (what an injected error uses by default)
        ErrTerminalMismatch = 101, // handshake: the terminal number is not the printer's serial
    };

} // namespace printer

enum class ErrorOwner { Sdk, Printer };

// What a failure with the code means for the operation that raised it. Every front end (the
// command-line exit codes, the service's answers, the window) reads it here, so a code means the
// same everywhere.
enum class Consequence {
    Refused, // the printer, or the layer before it, turned the operation down: nothing happened
    NotReached, // the printer could not be reached or the link failed before anything was taken
    Silent, // the printer did not answer in time
    Unknown, // the operation may have run: only the printer's counters can tell
};

// One row of the error table. The SDK's codes are SdkError's (negative); the printer's are
// printer::ErrorCode. docs/protocol.md ("Error codes") and docs/virtual-printer.md ("Error
// numbers") are held to this table by tests.
struct ErrorInfo {
    int code;
    const char* name; // the enumerator, e.g. "ErrTimeout", "ErrDocumentOpen"
    const char* text; // Turkish, UTF-8
    ErrorOwner owner;
    Consequence consequence;
};

// Every known code: the SDK's in descending order (-1, -2, ...), then the printer's ascending.
std::span<const ErrorInfo> errorTable();

// The code's Turkish text, like strerror; "Hata N" for a code outside the table.
QString errorText(int code);
// The code's name; "Error N" for a code outside the table.
QString errorName(int code);
// True for the SDK's own codes, false for the printer's numbers and for unknown codes. Decided
// by the table, so adding a code needs no range check anywhere.
bool isSdkCode(int code);
bool isPrinterCode(int code);
// The table's consequence; for a code outside it, a printer's number (positive) is a refusal
// and anything else may have run (Unknown), the safe reading.
Consequence consequenceOf(int code);
// "refused", "not_reached", "silent", "unknown".
QString consequenceName(Consequence c);

// ---------------------------------------------------------------------------------------------
// Parse results

enum class AnswerState {
    Valid, // the answer was accepted and reads as the expected kind
    Refused, // the printer did not accept (empty or not starting with '0'): readers skip it
    Malformed, // accepted, or meant as this kind, but it does not read: readers raise
};

template <typename T> struct Parsed {
    AnswerState state = AnswerState::Malformed;
    T value {};
    QString why; // Malformed: what is wrong, in Turkish
    QString offending; // Malformed: the piece of the answer that did not read (may be all of it)

    bool valid() const { return state == AnswerState::Valid; }
    bool refused() const { return state == AnswerState::Refused; }
    bool malformed() const { return state == AnswerState::Malformed; }

    static Parsed ok(T v) { return { AnswerState::Valid, std::move(v), {}, {} }; }
    static Parsed notAccepted() { return { AnswerState::Refused, T {}, {}, {} }; }
    static Parsed bad(QString why, QString offending)
    {
        return { AnswerState::Malformed, T {}, std::move(why), std::move(offending) };
    }
};

// ---------------------------------------------------------------------------------------------
// Pieces of answers

// The reading rule every reader shares: an answer is accepted when it is not empty and its first
// character is the digit 0; a single value starts at the fifth character.
bool isAccepted(QStringView answer);
QString acceptedValue(QStringView answer);

// A decimal integer as the printer writes it: an optional sign and ASCII digits, nothing else
// (no spaces, no tabs), within 32 bits.
std::optional<int> readDecimal(QStringView text);

// Money in kuruş as the printer writes it: "12.50", "-0.05", "0.00" (two decimals, no grouping).
QString formatMoney(qint64 kurus);
// Exactly that form; nothing for anything else or beyond what qint64 kuruş can hold.
std::optional<qint64> parseMoney(QStringView text);
// formatMoney's text in a buffer of its own, for a caller that only copies it on.
class MoneyText {
public:
    explicit MoneyText(qint64 kurus);
    QStringView view() const
    {
        return QStringView(m_buffer + m_start, m_buffer + std::size(m_buffer));
    }

private:
    char16_t m_buffer[24]; // sign, at most 18 digits of lira, point, two of kuruş
    qsizetype m_start = 0;
};

// ---------------------------------------------------------------------------------------------
// Accepted answers with a key: "0|k|value"

struct Accepted {
    int key = 0; // 0..9; -1 when the answer's third character is no digit (or is missing)
    QString value;
    bool operator==(const Accepted&) const = default;
};
// key must be 0..9: the value has to begin at the fifth character.
QString formatAccepted(const QString& value, int key = 0);
// Valid for every accepted answer (the value is whatever follows the fourth character).
Parsed<Accepted> parseAccepted(QStringView answer);

struct VatRate {
    int index = 0; // 0..9, -1 as in Accepted
    int rate = 0; // percent
    bool operator==(const VatRate&) const = default;
};
QString formatVatRate(const VatRate& v);
// The rate is the value read as a decimal integer; space characters around it are ignored,
// nothing else is (a tab makes it malformed).
Parsed<VatRate> parseVatRate(QStringView answer);

struct LogoLine {
    int index = 0; // 0..9, -1 as in Accepted
    QString line; // as stored, spaces kept
    bool operator==(const LogoLine&) const = default;
};
QString formatLogoLine(const LogoLine& l);
// Never malformed: any accepted text carries a line.
Parsed<LogoLine> parseLogoLine(QStringView answer);

// ---------------------------------------------------------------------------------------------
// Department record

// Splits a department answer at vertical bars, and nowhere else. A field whose first character
// other than a space is a double quote is quoted: it runs to the next double quote, bars inside
// included, without the quotes; there is no escape, a second quote ends it. Text after the
// closing quote up to the next bar stays in the same field, so a stray character cannot shift
// the fields behind it. Spaces before an opening quote are dropped; every other character is
// kept. Empty fields count: a text ending in a bar has an empty last field. A quote that never
// closes runs to the end of the text (`unterminated` is then set).
// Because a field's quoting depends only on characters other than spaces, removing the spaces
// before or after the split gives the same fields.
QStringList splitDepartmentFields(QStringView text, bool* unterminated = nullptr);

struct DepartmentRecord {
    bool defined = false;
    QString name;
    int vatNo = 0;
    qint64 price = 0; // kuruş
    int weighable = 0; // 0 or 1
    bool operator==(const DepartmentRecord&) const = default;
};

// "0|1|name|vatNo|price|weighable"; an undefined record is "0|0||||" whatever its fields hold.
// A name holding a bar, or starting (after spaces) with a double quote, travels quoted; since
// there is no escape, a name with a bar after a double quote cannot travel: nothing then.
std::optional<QString> formatDepartment(const DepartmentRecord& d);
// The whole record, strictly: six fields, field 0 "0", field 1 "1" (then vatNo, price and
// weighable read after removing every space character, as the driver reads field 3) or "0"
// with four empty fields. The name is field 2 as split, spaces kept.
Parsed<DepartmentRecord> parseDepartment(QStringView answer);

// The driver's reading of a department answer (LoadKDVList): accepted when it has at least three
// characters, the first the digit 0 and the third the digit 1 (else Refused: a refusal or an
// undefined department). Every space character is removed, the text is split as above, and
// field 3 is the VAT number: Valid with nothing when there are fewer than four fields or field 3
// is empty, Valid with the number when field 3 is a decimal integer, Malformed otherwise (a tab
// is not a space: "\t3" is malformed).
Parsed<std::optional<int>> readDepartmentVatNumber(QStringView answer);

// ---------------------------------------------------------------------------------------------
// Results of commands that change the printer

// "0|0|n": SetDepartment, SaveProduct (the id), PrintDocumentHeader, CloseReceipt, VoidReceipt,
// PrintXReport (the document number), PrintZReport (the Z number).
QString formatNumber(int n);
// Space characters around the number are ignored, as for every number below.
Parsed<int> parseNumber(QStringView answer);

struct DocumentResult {
    int document = 0;
    qint64 total = 0; // kuruş
    qint64 paid = 0; // kuruş
    bool closed = false; // the payments covered the total and the receipt is finished
    bool operator==(const DocumentResult&) const = default;
};
// PrintJSONDocumentDeptOnly: "0|0|document|total|paid|closed", closed 1 or 0.
QString formatDocumentResult(const DocumentResult& r);
Parsed<DocumentResult> parseDocumentResult(QStringView answer);

struct PrinterStatus {
    int lastDocument = 0; // the last completed document's number
    bool open = false; // a document is open
    int openDocument = 0; // its number, 0 when none is open
    int zNumber = 0; // the current Z number
    bool lastVoided = false; // the last completed document was voided, not closed
    bool operator==(const PrinterStatus&) const = default;
};
// GetPrinterStatus: "0|0|lastDocument|open|openDocument|zNumber|lastVoided", flags 1 or 0.
QString formatPrinterStatus(const PrinterStatus& s);
Parsed<PrinterStatus> parsePrinterStatus(QStringView answer);

// ---------------------------------------------------------------------------------------------
// Refusal

struct Refusal {
    int code = 0; // the printer's error number
    QString message; // "reason" or "reason: detail", as the Reply's second text carries it
    QString reason() const; // up to the first ": "
    QString detail() const; // after it, or empty
    bool operator==(const Refusal&) const = default;
};
// "1|code|message".
QString formatRefusal(const Refusal& r);
// With the table's text of the code as the reason, and ": " and the detail when there is one.
QString formatRefusal(int code, const QString& detail = {});
// Valid for "1|code|message" with a decimal code; Malformed for anything else, an accepted answer
// included (a refusal must not begin with 0).
Parsed<Refusal> parseRefusal(QStringView answer);

} // namespace sdk
