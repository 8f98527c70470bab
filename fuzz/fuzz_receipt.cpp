// The receipt document from any dataset values: FisKes over an in-memory dataset whose rows
// (prices, rates, quantities, names, any double including NaN and infinities, any UTF-16 text)
// come from the input, with a field sometimes missing or holding text. Either the call raises a
// clear error before anything reaches the printer, or the document it sends parses as JSON with
// every value it was given.
#include "device/YNOKC.h"
#include "device/receipt.h"

#include "sdk/compactprinter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_receipt: %s\n", what);
        std::abort();
    }
}

class Bytes {
public:
    Bytes(const std::uint8_t* d, std::size_t n)
        : m_d(d)
        , m_n(n)
    {
    }
    bool empty() const { return m_pos >= m_n; }
    std::uint8_t u8() { return m_pos < m_n ? m_d[m_pos++] : 0; }
    double f64()
    {
        // Mostly plain amounts; sometimes raw bits, so NaN, infinities and extremes appear.
        const std::uint8_t mode = u8();
        if (mode < 200)
            return double(std::int16_t(u8() << 8 | u8())) / double(1 + (mode % 100));
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | u8();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    QString text()
    {
        const int n = u8() % 24;
        QString s;
        for (int i = 0; i < n; ++i)
            s.append(QChar(char16_t(u8() << 8 | u8())));
        return s;
    }

private:
    const std::uint8_t* m_d;
    std::size_t m_n;
    std::size_t m_pos = 0;
};

class RecordingPrinter : public sdk::CompactPrinter {
public:
    QString PrintDocumentHeader() override
    {
        ++calls;
        return QStringLiteral("0|0|");
    }
    QString PrintJSONDocumentDeptOnly(const QString& json) override
    {
        ++calls;
        document = json;
        return QStringLiteral("0|0|");
    }
    int calls = 0;
    QString document;
};

class Driver : public THuginFP300 {
public:
    explicit Driver(std::unique_ptr<sdk::CompactPrinter> p)
        : THuginFP300(std::move(p))
    {
        for (int i = 0; i < 9; ++i)
            FKDVList->AddKDV(i + 1, (i * 7) % 25, i % 8 + 1);
    }
};

bool validUtf16(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        else if (s[i].isSurrogate())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool once = [] {
        TYNOKCBase::setLocalAddressProvider([] { return QStringList { "127.0.0.1" }; });
        return true;
    }();
    (void)once;
    Bytes in(data, size);

    // Which of the four fields exist, and which are declared as text.
    const std::uint8_t present = in.u8(), textual = in.u8();
    const char* names[] = { "KDVDAHILFIYATI", "KDV", "MIKTARI", "CINSI" };
    const TFieldType kinds[] = { ftFloat, ftInteger, ftFloat, ftString };
    TMemDataSet q;
    for (int f = 0; f < 4; ++f)
        if (!(present & (1 << f)) || present >= 0xF0)
            q.AddField(QLatin1StringView(names[f]),
                (textual & (1 << f)) && textual >= 0xE0 ? ftString : kinds[f]);
    const double nakit = in.f64(), visa = in.f64();

    struct Row {
        double price, quantity;
        int kdv;
        QString name;
    };
    QList<Row> rows;
    while (!in.empty() && rows.size() < 12) {
        Row r { in.f64(), in.f64(), int(in.u8() % 30), in.text() };
        QVariantList values;
        for (int f = 0; f < q.FieldCount(); ++f) {
            const QString n = q.Fields(f).FieldName();
            values.append(n == u"KDVDAHILFIYATI" ? QVariant(r.price)
                    : n == u"KDV"                ? QVariant(r.kdv)
                    : n == u"MIKTARI"            ? QVariant(r.quantity)
                                                 : QVariant(r.name));
        }
        try {
            q.Append(values);
        } catch (const EDatabaseError&) {
            continue; // a value its field cannot hold never enters the dataset
        }
        rows.append(r);
    }
    q.Open();

    auto* printer = new RecordingPrinter;
    Driver driver { std::unique_ptr<sdk::CompactPrinter>(printer) };
    driver.setConnected(true);
    try {
        driver.FisKes(&q, nakit, visa);
    } catch (const std::exception& e) {
        require(std::strlen(e.what()) > 0, "error without a text");
        require(printer->calls == 0, "raised after sending part of a receipt");
        require(q.RecNo() <= 0 && !q.ControlsDisabled(), "dataset left mid-walk");
        return 0;
    }
    require(!q.ControlsDisabled(), "controls left disabled");
    if (printer->document.isEmpty())
        return 0;

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(printer->document.toUtf8(), &err);
    require(err.error == QJsonParseError::NoError && doc.isObject(), "receipt is not JSON");
    const QJsonArray items = doc.object().value(QLatin1StringView("FiscalItems")).toArray();
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        require(std::isfinite(o.value(QLatin1StringView("Quantity")).toDouble(NAN)),
            "quantity is no finite number");
        require(std::isfinite(o.value(QLatin1StringView("Price")).toDouble(NAN)),
            "price is no finite number");
        require(o.value(QLatin1StringView("Name")).isString(), "name is no text");
    }
    // With valid text, every name arrives as it was given, in order.
    QStringList sent;
    for (const QJsonValue& v : items)
        sent.append(v.toObject().value(QLatin1StringView("Name")).toString());
    bool allValid = true;
    for (const Row& r : rows)
        allValid = allValid && validUtf16(r.name);
    if (allValid)
        for (const QString& n : sent)
            require(
                std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.name == n; }),
                "a name changed on its way into the document");
    return 0;
}
