// The printer contract's parse functions on any text, and its format functions on values built
// from the input. Properties: no parse crashes; a valid parse re-formats to text that parses to
// the same value; a value formatted and parsed is the value again; the department splitter gives
// the same fields whether spaces are removed before or after it, and the driver's reading of a
// department agrees with the strict record.
#include "sdk/contract.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_contract: %s\n", what);
        std::abort();
    }
}

// Parse, and when valid, format and parse again: the same value must come back.
template <typename T, typename Format>
void stable(const sdk::Parsed<T>& first, Format format, sdk::Parsed<T> (*parse)(QStringView),
    const char* what)
{
    require(!first.malformed() || !first.why.isEmpty(), "malformed without a reason");
    if (!first.valid())
        return;
    const auto again = parse(format(first.value));
    require(again.valid() && again.value == first.value, what);
}

QString withoutSpaces(QString t)
{
    return t.remove(QChar(' '));
}

// Values made from the input, to be formatted and parsed back.
void formatThenParse(const QString& text, std::uint32_t n)
{
    const int key = int(n % 10);
    const int number = int(n);
    const qint64 amount = qint64(n) * (n & 1 ? -7919 : 104729);

    const sdk::VatRate vat { key, number };
    require(sdk::parseVatRate(sdk::formatVatRate(vat)).value == vat, "VAT rate round trip");
    const sdk::LogoLine logo { key, text };
    require(sdk::parseLogoLine(sdk::formatLogoLine(logo)).value == logo, "logo round trip");
    require(sdk::parseNumber(sdk::formatNumber(number)).value == number, "number round trip");
    require(sdk::parseMoney(sdk::formatMoney(amount)) == amount, "money round trip");

    const sdk::DocumentResult doc { number, amount, -amount, bool(n & 2) };
    require(sdk::parseDocumentResult(sdk::formatDocumentResult(doc)).value == doc,
        "document result round trip");
    const sdk::PrinterStatus st { number, bool(n & 4), int(n / 3), int(n % 1000) };
    require(sdk::parsePrinterStatus(sdk::formatPrinterStatus(st)).value == st, "status round trip");

    const sdk::Refusal refusal { number, text };
    const auto r = sdk::parseRefusal(sdk::formatRefusal(refusal));
    require(r.valid() && r.value == refusal, "refusal round trip");

    const sdk::DepartmentRecord dept { true, text, number, amount, int(n & 1) };
    if (const auto formatted = sdk::formatDepartment(dept)) {
        const auto p = sdk::parseDepartment(*formatted);
        require(p.valid() && p.value == dept, "department round trip");
        require(sdk::readDepartmentVatNumber(*formatted).value == std::optional<int>(number),
            "driver reads another VAT number than the printer wrote");
    } else {
        // Only a name with a bar after a double quote cannot travel.
        const qsizetype quote = text.indexOf(QChar('"'));
        require(quote >= 0 && text.indexOf(QChar('|'), quote) >= 0, "department not formatted");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    // A positional answer's key may be no digit (-1): it is written as 0, the rest must hold.
    const auto accepted = sdk::parseAccepted(text);
    require(!accepted.malformed(), "an answer is accepted or not, never malformed");
    require(accepted.valid() == sdk::isAccepted(text), "acceptance differs from the rule");
    if (accepted.valid()) {
        const int key = accepted.value.key < 0 ? 0 : accepted.value.key;
        const auto again = sdk::parseAccepted(sdk::formatAccepted(accepted.value.value, key));
        require(
            again.valid() && again.value.value == accepted.value.value && again.value.key == key,
            "accepted answer re-read");
    }
    const auto vat = sdk::parseVatRate(text);
    require(!vat.malformed() || !vat.why.isEmpty(), "malformed VAT rate without a reason");
    if (vat.valid()) {
        const int key = vat.value.index < 0 ? 0 : vat.value.index;
        const auto again = sdk::parseVatRate(sdk::formatVatRate({ key, vat.value.rate }));
        require(again.valid() && again.value.rate == vat.value.rate, "VAT rate re-read");
    }
    const auto logo = sdk::parseLogoLine(text);
    require(!logo.malformed(), "a logo line is never malformed");
    stable(sdk::parseNumber(text), sdk::formatNumber, sdk::parseNumber, "number re-read");
    stable(sdk::parseDocumentResult(text), sdk::formatDocumentResult, sdk::parseDocumentResult,
        "document result re-read");
    stable(sdk::parsePrinterStatus(text), sdk::formatPrinterStatus, sdk::parsePrinterStatus,
        "status re-read");
    const auto refusal = sdk::parseRefusal(text);
    require(refusal.valid() || refusal.malformed(), "a refusal is valid or malformed");
    if (refusal.valid()) {
        require(!sdk::isAccepted(text), "an accepted answer read as a refusal");
        const auto again = sdk::parseRefusal(sdk::formatRefusal(refusal.value));
        require(again.valid() && again.value == refusal.value, "refusal re-read");
    }
    if (const auto money = sdk::parseMoney(text))
        require(sdk::parseMoney(sdk::formatMoney(*money)) == money, "money re-read");

    // Departments.
    bool unterminated = false;
    const QStringList fields = sdk::splitDepartmentFields(text, &unterminated);
    require(!fields.isEmpty(), "no field at all");
    require(fields.size() <= text.count(QChar('|')) + 1, "more fields than bars");
    QStringList compactFields;
    for (const QString& f : fields)
        compactFields.append(withoutSpaces(f));
    require(sdk::splitDepartmentFields(withoutSpaces(text)) == compactFields,
        "removing spaces before the split changes the fields");

    const auto dept = sdk::parseDepartment(text);
    require(!dept.malformed() || !dept.why.isEmpty(), "malformed department without a reason");
    const auto reading = sdk::readDepartmentVatNumber(text);
    if (dept.valid()) {
        if (const auto formatted = sdk::formatDepartment(dept.value)) {
            const auto again = sdk::parseDepartment(*formatted);
            require(again.valid() && again.value == dept.value, "department re-read");
        } else {
            require(false, "a parsed department cannot be written back");
        }
        if (dept.value.defined)
            require(reading.valid() && reading.value == std::optional<int>(dept.value.vatNo),
                "driver's reading disagrees with the record");
        else
            require(reading.refused(), "driver reads an undefined department");
    }
    if (reading.valid() && reading.value) {
        // What the driver read is what the record's field 3 holds.
        require(fields.size() >= 4 && sdk::readDecimal(withoutSpaces(fields[3])) == reading.value,
            "VAT number from another field");
    }

    std::uint32_t n = 0;
    for (std::size_t i = 0; i < size && i < 4; ++i)
        n = (n << 8) | data[i];
    formatThenParse(text, n);
    return 0;
}
