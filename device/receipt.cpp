/*
 * Builds the JSON text of a receipt and tells whether it fits into one printer request. The
 * writer's constructor opens the item array, each item call appends one object, and a finish call
 * closes the array and adds the payments, so items come first and finish runs once, last. Amounts
 * arrive either as doubles, rounded here on their decimal text, or as integers formatted by
 * sdk::sale. Both ways end in the same text builders and so share one layout.
 */
#include "receipt.h"

#include "sdk/protocol.h"
#include "sdk/sale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace device {

namespace {

    // Longest shortest-fixed text of a double: 309 integer digits, or "0." and 324 fraction digits.
    constexpr int kNumberBuffer = 400;

    // Longest text writeFixed produces: sign, carry digit, 309 integer digits, point, 20 places.
    constexpr int kFixedMax = kNumberBuffer + 4;

    // The longest long long takes 20 characters with its sign, so to_chars cannot run out of room.
    // No terminator is written; the caller advances by the returned length.
    int writeInt(char16_t* out, long long v)
    {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        std::copy(buf, r.ptr, out);
        return int(r.ptr - buf);
    }

    // Writes v with `places` decimals into result (room for kFixedMax); returns the length.
    int writeFixed(char16_t* result, double v, int places)
    {
        // to_chars would spell these as "inf" or "nan", which have no digits to round and are not
        // JSON numbers.
        if (!std::isfinite(v))
            throw std::invalid_argument("non-finite number in a receipt");
        if (places < 0 || places > 20)
            throw std::invalid_argument("unsupported number of decimal places");
        char text[kNumberBuffer];
        // This gives the shortest decimal text that reads back as v, and rounding works on that
        // text, not on the binary value. So 1.005 at two places becomes 1.01, although the stored
        // double lies slightly below 1.005.
        const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
        const char* p = text;
        const char* end = r.ptr;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        const char* point = std::find(p, end, '.');
        const char* frac = point == end ? end : point + 1;
        const int intLen = int(point - p);
        const int fracLen = int(end - frac);

        // digits[0] is room for a carry out of the leading digit.
        char digits[kNumberBuffer + 2];
        // Never true for a double's text (309 integer digits at most); said so that the copy
        // below is bounded where the compiler can see it.
        if (intLen < 0 || 1 + intLen + places > int(sizeof digits))
            throw std::invalid_argument("number too long for a receipt");
        digits[0] = '0';
        std::copy(p, point, digits + 1);
        for (int i = 0; i < places; ++i)
            digits[1 + intLen + i] = i < fracLen ? frac[i] : '0';
        const int total = 1 + intLen + places;
        // The first dropped digit alone decides, which rounds halves away from zero because the
        // sign was set aside. For 9.995 at two places the digits 0999 turn into 1000, giving
        // 10.00. The loop needs no lower bound: digits[0] is '0' and stops it.
        if (fracLen > places && frac[places] >= '5') {
            int i = total - 1;
            while (digits[i] == '9') {
                digits[i] = '0';
                --i;
            }
            ++digits[i];
        }
        const int first = digits[0] == '0' ? 1 : 0;
        bool zero = true;
        for (int i = first; i < total && zero; ++i)
            zero = digits[i] == '0';

        int n = 0;
        // A negative value that rounds to zero loses its sign: -0.001 at two places is written as
        // 0.00.
        if (negative && !zero)
            result[n++] = '-';
        const int intEnd = 1 + intLen;
        for (int i = first; i < intEnd; ++i)
            result[n++] = digits[i];
        if (places > 0) {
            result[n++] = '.';
            for (int i = intEnd; i < total; ++i)
                result[n++] = digits[i];
        }
        return n;
    }

} // namespace

void appendFixed(QString& out, double v, int places)
{
    char16_t result[kFixedMax];
    out.append(QStringView(result, writeFixed(result, v, places)));
}

QString formatFixed(double v, int places)
{
    QString s;
    appendFixed(s, v, places);
    return s;
}

// Characters that need no escape are gathered into runs and appended in one go; runStart marks
// where the pending run begins. Text beyond ASCII passes through unchanged.
void appendJsonString(QString& out, const QString& text)
{
    out.append(u'"');
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        out.append(data + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case u'"':
            out.append(QLatin1StringView("\\\""));
            break;
        case u'\\':
            out.append(QLatin1StringView("\\\\"));
            break;
        case u'\b':
            out.append(QLatin1StringView("\\b"));
            break;
        case u'\f':
            out.append(QLatin1StringView("\\f"));
            break;
        case u'\n':
            out.append(QLatin1StringView("\\n"));
            break;
        case u'\r':
            out.append(QLatin1StringView("\\r"));
            break;
        case u'\t':
            out.append(QLatin1StringView("\\t"));
            break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char esc[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF] };
            out.append(QLatin1StringView(esc, 6));
        }
        }
    }
    out.append(data + runStart, size - runStart);
    out.append(u'"');
}

qsizetype documentRequestSize(const QString& document)
{
    return sdk::encodeRequest({ sdk::Command::PrintJSONDocumentDeptOnly, { document } }).size();
}

bool documentFitsRequest(const QString& document)
{
    // A UTF-16 unit takes at most three bytes in UTF-8: most documents fit without encoding.
    static const qsizetype overhead = documentRequestSize(QString());
    // The bound holds for surrogate pairs too, which take four bytes for two units. A document
    // that fails this quick test may still fit, so the exact size is then measured by encoding it.
    if (overhead + 3 * document.size() <= qsizetype(sdk::kMaxPayload))
        return true;
    return documentRequestSize(document) <= qsizetype(sdk::kMaxPayload);
}

// Fixed text goes in as UTF-16 literals, merged where lines always travel together: the
// document is built for every sale, so it should cost little more than copying it.
ReceiptWriter::ReceiptWriter(qsizetype expectedItems)
{
    // The cap keeps a huge expected count from reserving memory without limit; it does not
    // restrict how many items can be added.
    m_text.reserve(400 + 160 * qMin<qsizetype>(expectedItems, 1 << 20));
    m_text.append(u"{\r\n  \"FiscalItems\": [\r\n");
}

void ReceiptWriter::addItem(int id, double quantity, double price, const QString& name, int deptId)
{
    // These buffers back the views handed on, so they must outlive the addItemText call. If
    // writeFixed raises, nothing of the item has reached m_text yet.
    char16_t q[kFixedMax];
    char16_t p[kFixedMax];
    addItemText(id, QStringView(q, writeFixed(q, quantity, 3)),
        QStringView(p, writeFixed(p, price, 4)), name, deptId);
}

void ReceiptWriter::addExactItem(
    int id, qint64 quantity, qint64 price, const QString& name, int deptId)
{
    // No double is involved, so nothing is rounded through binary. The temporary strings live
    // until the call returns, which keeps the views into them valid.
    addItemText(id, sdk::sale::formatDecimal(quantity, sdk::sale::kQuantityPlaces),
        sdk::sale::formatDecimal(price, sdk::sale::kPricePlaces), name, deptId);
}

void ReceiptWriter::addItemText(
    int id, QStringView quantity, QStringView price, const QString& name, int deptId)
{
    // Composed in a local buffer and appended in three pieces rather than a dozen.
    char16_t buf[2 * kFixedMax + 128];
    int n = 0;
    const auto put = [&](QStringView s) {
        const char16_t* from = reinterpret_cast<const char16_t*>(s.utf16());
        std::copy(from, from + s.size(), buf + n);
        n += int(s.size());
    };
    // The separator goes before every item but the first, so the array never ends in a comma and
    // the writer need not know which item is last.
    put(m_itemWritten ? QStringView(u", {\r\n  \"ID\": ") : QStringView(u"{\r\n  \"ID\": "));
    n += writeInt(buf + n, id);
    put(u",\r\n  \"Quantity\": ");
    put(quantity);
    put(u",\r\n  \"Price\": ");
    put(price);
    put(u",\r\n  \"Name\": ");
    m_text.append(QStringView(buf, n));
    appendJsonString(m_text, name);
    n = 0;
    put(u",\r\n  \"DeptID\": ");
    n += writeInt(buf + n, deptId);
    put(u",\r\n  \"Status\": 1,\r\n  \"Adj\" : null\r\n}\r\n");
    m_text.append(QStringView(buf, n));
    m_itemWritten = true;
}

void ReceiptWriter::finish(double nakit, double visa)
{
    char16_t c[kFixedMax];
    char16_t v[kFixedMax];
    // An empty view tells finishText to leave that payment out, so amounts of zero or less are not
    // listed.
    const QStringView cash = nakit > 0 ? QStringView(c, writeFixed(c, nakit, 2)) : QStringView();
    const QStringView card = visa > 0 ? QStringView(v, writeFixed(v, visa, 2)) : QStringView();
    // A sum above zero means at least one amount is above zero, so the Payments array is never
    // written empty.
    finishText(nakit + visa > 0, cash, card);
}

void ReceiptWriter::finishExact(qint64 cash, qint64 card)
{
    // Kept in named strings because finishText receives only views into them.
    const QString c = sdk::sale::formatDecimal(cash, sdk::sale::kMoneyPlaces);
    const QString v = sdk::sale::formatDecimal(card, sdk::sale::kMoneyPlaces);
    finishText(cash + card > 0, cash > 0 ? QStringView(c) : QStringView(),
        card > 0 ? QStringView(v) : QStringView());
}

void ReceiptWriter::finishText(bool payments, QStringView cash, QStringView card)
{
    m_text.append(u"  ],\r\n");
    if (payments) {
        m_text.append(u"\"Payments\": [\r\n");
        if (!cash.isEmpty()) {
            m_text.append(u"{\r\n  \"Type\": 0,\r\n  \"Index\": 0,\r\n  \"PaidTotal\": ");
            m_text.append(cash);
            m_text.append(u",\r\n  \"viaByEFT\": false,\r\n  \"SequenceNo\": 0\r\n}\r\n");
        }
        if (!card.isEmpty()) {
            m_text.append(!cash.isEmpty() ? QStringView(u", {\r\n") : QStringView(u"{\r\n"));
            m_text.append(u"  \"Type\": 1,\r\n  \"Index\": 0,\r\n  \"PaidTotal\": ");
            m_text.append(card);
            m_text.append(u",\r\n  \"viaByEFT\": false,\r\n");
            // Numbering follows the payments actually written: with cash and card they get 0 and
            // 1, while a card payment alone gets 0.
            m_text.append(!cash.isEmpty() ? QStringView(u"  \"SequenceNo\": 1\r\n}\r\n")
                                          : QStringView(u"  \"SequenceNo\": 0\r\n}\r\n"));
        }
        m_text.append(u"], \r\n");
    }
    m_text.append(u"\"FooterNotes\" : null\r\n}\r\n");
}

} // namespace device
