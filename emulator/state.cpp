/*
 * Converts the printer's DeviceState to JSON and back, and keeps it in a file. toJson() builds the
 * tree through the object<>() helper. fromJson() reads it through one Reader that remembers the
 * first fault and returns defaults after it, so the caller gets a whole state or none. The
 * counters lastZ and lastDocument are read before the day, the open document and the Z reports,
 * whose numbers they bound. saveStateFile() writes a temporary file and renames it over the
 * target, while loadStateFile() returns nothing both for an absent file and for a bad one, and
 * sets an error only for the latter.
 */
#include "state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <limits>
#include <unistd.h>

namespace emulator {

using namespace Qt::StringLiterals;

namespace {

    // Rates of the nine VAT indices on a new device.
    const int kFactoryRates[kVatCount] = { 0, 1, 8, 18, 10, 20, 5, 12, 25 };

    // The Turkish letters take several bytes in UTF-8, so factory() decodes these lines with
    // fromUtf8(). fromJson() accepts a logo of exactly kLogoLines lines, so a line added or
    // removed here goes together with that constant.
    const char* const kFactoryLogo[kLogoLines] = {
        "NİVRA SANAL YAZARKASA",
        "DENEME MAĞAZASI",
        "ATATÜRK CAD. NO:1",
        "İSTANBUL",
        "VD: DENEME VD",
        "VKN: 1234567890",
    };

    // An invalid time becomes an empty text, and Reader::time() turns an empty text back into an
    // invalid time, so a time that was never set survives a save and a load.
    QString isoTime(const QDateTime& t)
    {
        return t.isValid() ? t.toString(Qt::ISODateWithMs) : QString();
    }

    // Limits of what a state file may hold (counts and numbers: kMaxCount).
    constexpr qint64 kIntMax = std::numeric_limits<int>::max();
    constexpr qint64 kIntMin = std::numeric_limits<int>::min();
    // Kuruş, quantities, unit prices: far beyond any till, yet a total of a thousand lines or a
    // day's sum over the nine VAT numbers stays far inside 64 bits.
    constexpr qint64 kMaxAmount = 1'000'000'000'000'000;
    constexpr qint64 kMaxJournalBytes = qint64(1) << 53; // beyond that JSON numbers are inexact
    // Also keeps the product in taxOf() small: 1e15 times 100 is 1e17, well inside 64 bits.
    constexpr int kMaxRate = 100; // percent
    constexpr int kMaxProductId = 999'999; // the product numbers the printer accepts
    constexpr int kMaxDepartmentRef = 99; // a product may name a department programmed later

    // A key, or an element of the array under a key ("vat[2]"), as an error names it; made
    // into text only for an error, since a state is read back after every change.
    struct Name {
        // Not explicit on purpose: calls such as r.text(o, "serial") pass a plain literal where a
        // Name is expected.
        Name(const char* k)
            : key(k)
        {
        }
        Name(QLatin1StringView k, qsizetype i = -1)
            : key(k)
            , index(i)
        {
        }
        // An index of -1 gives the bare key; Name("vat", 2) gives "vat[2]".
        QString text() const
        {
            return index < 0 ? QString(key) : QStringLiteral("%1[%2]").arg(key).arg(index);
        }
        // A view that owns nothing: the characters must outlive the Name, and a Name may sit in
        // the Reader's path for as long as a Scope lives. The callers here pass string literals.
        QLatin1StringView key;
        qsizetype index = -1;
    };

    // Reads a state file's values, each checked for its type and range. The first fault is kept,
    // named by its key path ("day.vat[2].gross"); later reads then return defaults.
    class Reader {
    public:
        // An empty message is the only sign of success, which works because fail() always puts at
        // least ": " into it.
        bool ok() const { return m_error.isEmpty(); }
        QString error() const { return m_error; }

        // Keys read inside a Scope are named under `name`.
        class Scope {
        public:
            Scope(Reader& r, Name name)
                : m_reader(r)
            {
                r.m_path.append(name);
            }
            // Removes the last path entry, so scopes must end in the reverse order of their
            // creation. As local variables they do.
            ~Scope() { m_reader.m_path.removeLast(); }
            // A copy would remove a second path entry when destroyed and shift the names of later
            // errors.
            Scope(const Scope&) = delete;
            Scope& operator=(const Scope&) = delete;

        private:
            Reader& m_reader;
        };

        // Keeps only the first fault. What fails afterwards is usually a consequence of it, such
        // as a default of 0 falling below a minimum.
        void fail(Name name, const QString& why)
        {
            if (ok())
                m_error = QStringLiteral("%1: %2").arg(pathTo(name), why);
        }

        qint64 integer(const QJsonObject& o, Name key, qint64 min, qint64 max)
        {
            return integerOf(present(o, key), key, min, max);
        }
        // The cast loses nothing as long as min and max both fit an int, so callers must not pass
        // wider limits here; integer() is for those.
        int number(const QJsonObject& o, Name key, qint64 min, qint64 max)
        {
            return int(integer(o, key, min, max));
        }
        // Element `i` of `a`, the array under `key`.
        int numberAt(
            const QJsonArray& a, qsizetype i, QLatin1StringView key, qint64 min, qint64 max)
        {
            // After a fault the element is replaced by Undefined, which integerOf() reads as 0
            // without a new error. An index outside the array would also give Undefined and pass
            // as 0, so callers loop within a.size().
            return int(integerOf(
                ok() ? a.at(i) : QJsonValue(QJsonValue::Undefined), Name(key, i), min, max));
        }
        QString text(const QJsonObject& o, Name key) { return textOf(present(o, key), key); }
        QString textAt(const QJsonArray& a, qsizetype i, QLatin1StringView key)
        {
            return textOf(ok() ? a.at(i) : QJsonValue(QJsonValue::Undefined), Name(key, i));
        }
        bool boolean(const QJsonObject& o, Name key)
        {
            const QJsonValue v = present(o, key);
            if (!v.isUndefined() && !v.isBool())
                fail(key, QStringLiteral("not true or false"));
            return v.toBool();
        }
        QDateTime time(const QJsonObject& o, Name key)
        {
            // text() reports a missing key or a wrong type itself and returns an empty text, so
            // only a non-empty text that does not parse is reported below.
            const QString t = text(o, key);
            const QDateTime at = QDateTime::fromString(t, Qt::ISODateWithMs);
            if (!t.isEmpty() && !at.isValid())
                fail(key, QStringLiteral("\"%1\" is not a time").arg(t));
            return at;
        }
        QJsonObject object(const QJsonObject& o, Name key)
        {
            const QJsonValue v = present(o, key);
            if (!v.isUndefined() && !v.isObject())
                fail(key, QStringLiteral("not an object"));
            return v.toObject();
        }
        // An array of exactly `size` elements unless `size` is -1.
        QJsonArray array(const QJsonObject& o, Name key, qsizetype size = -1)
        {
            const QJsonValue v = present(o, key);
            if (!v.isUndefined() && !v.isArray())
                fail(key, QStringLiteral("not an array"));
            const QJsonArray a = v.toArray();
            // Tested only while no fault is known, because a failed read yields an empty array
            // whose size says nothing about the file.
            if (ok() && size >= 0 && a.size() != size)
                fail(key, QStringLiteral("%1 entries, not %2").arg(a.size()).arg(size));
            // Empty after any fault, so the loops over the result do not run at all.
            return ok() ? a : QJsonArray();
        }
        // An array element that must be an object.
        QJsonObject element(const QJsonArray& a, qsizetype i, QLatin1StringView key)
        {
            // Call this before opening the Scope for the same element. Inside it the index would
            // be named twice, as in "vat[2].vat[2]".
            if (!a.at(i).isObject())
                fail(Name(key, i), QStringLiteral("not an object"));
            return a.at(i).toObject();
        }

    private:
        // Every key read this way is mandatory. For an optional one the caller asks contains()
        // first. A JSON null is present, so it passes here and fails the type check of the reading
        // method instead.
        QJsonValue present(const QJsonObject& o, Name key)
        {
            if (!ok())
                return QJsonValue(QJsonValue::Undefined);
            const QJsonValue v = o.value(key.key);
            if (v.isUndefined())
                fail(key, QStringLiteral("missing"));
            return v;
        }
        qint64 integerOf(const QJsonValue& v, Name key, qint64 min, qint64 max)
        {
            // Undefined means that a fault has already been recorded, so the value is 0 and
            // nothing is added.
            if (v.isUndefined())
                return 0;
            if (!v.isDouble()) {
                fail(key, QStringLiteral("not a number"));
                return 0;
            }
            const double d = v.toDouble();
            if (!std::isfinite(d) || d != std::floor(d)) {
                fail(key, QStringLiteral("%1 is not an integer").arg(d, 0, 'g', 17));
                return 0;
            }
            // Checked as a double first: toInteger() of a value beyond 64 bits is no number.
            const qint64 i = d >= double(min) && d <= double(max) ? v.toInteger() : 0;
            // The second pair of tests catches integers that a double rounds onto the limit. With
            // a maximum of 2^53 = 9007199254740992, the value 9007199254740993 becomes exactly the
            // maximum as a double, but toInteger() keeps the last digit and i > max refuses it.
            if (d < double(min) || d > double(max) || i < min || i > max) {
                fail(key,
                    QStringLiteral("%1 is out of range %2..%3")
                        .arg(d, 0, 'g', 17)
                        .arg(min)
                        .arg(max));
                return 0;
            }
            return i;
        }
        QString textOf(const QJsonValue& v, Name key)
        {
            if (!v.isUndefined() && !v.isString())
                fail(key, QStringLiteral("not a text"));
            return v.toString();
        }
        QString pathTo(Name key) const
        {
            // Joins the open scopes and the key: inside "day" and "vat[2]", the key "gross" gives
            // "day.vat[2].gross".
            QStringList parts;
            for (const Name& n : m_path)
                parts.append(n.text());
            parts.append(key.text());
            return parts.join(QChar('.'));
        }

        // The names of the open Scopes, outermost first; only Scope adds or removes entries.
        QList<Name> m_path;
        QString m_error;
    };

    // Opens no Scope of its own: the caller has already opened "items[i]", so errors here carry
    // that prefix.
    SaleItem saleItemFromJson(Reader& r, const QJsonObject& o)
    {
        SaleItem i;
        // The driver's ID is any integer; the printer prints it and does not look it up.
        i.productId = r.number(o, "productId", kIntMin, kIntMax);
        i.name = r.text(o, "name");
        i.deptId = r.number(o, "deptId", 1, kDepartmentCount);
        i.vatNo = r.number(o, "vatNo", 1, kVatCount);
        i.rate = r.number(o, "rate", 0, kMaxRate);
        i.quantity = r.integer(o, "quantity", 1, kMaxAmount);
        i.unitPrice = r.integer(o, "unitPrice", 1, kMaxAmount);
        // A tiny quantity at a tiny price rounds to nothing.
        i.amount = r.integer(o, "amount", 0, kMaxAmount);
        return i;
    }

    // The document and day numbers below refer to documents already started.
    DayTotals totalsFromJson(Reader& r, const QJsonObject& o, int lastDocument)
    {
        DayTotals d;
        const QJsonArray vat = r.array(o, "vat");
        // The array may hold fewer entries than there are VAT numbers, but not more: each number
        // must lie in 1..kVatCount and may appear once.
        for (qsizetype k = 0; k < vat.size() && r.ok(); ++k) {
            const QJsonObject t = r.element(vat, k, "vat"_L1);
            const Reader::Scope scope(r, Name("vat"_L1, k));
            const int vatNo = r.number(t, "vatNo", 1, kVatCount);
            // Without this test the second entry would replace the first in byVat and its gross
            // and tax would be lost silently.
            if (r.ok() && d.byVat.contains(vatNo))
                r.fail("vatNo", QStringLiteral("%1 appears twice").arg(vatNo));
            const int rate = r.number(t, "rate", 0, kMaxRate);
            const qint64 gross = r.integer(t, "gross", 0, kMaxAmount);
            const qint64 tax = r.integer(t, "tax", 0, kMaxAmount);
            d.byVat.insert(vatNo, VatTotal { rate, gross, tax });
        }
        d.receipts = r.number(o, "receipts", 0, kMaxCount);
        d.voids = r.number(o, "voids", 0, kMaxCount);
        d.cash = r.integer(o, "cash", 0, kMaxAmount);
        d.card = r.integer(o, "card", 0, kMaxAmount);
        d.firstDocument = r.number(o, "firstDocument", 0, lastDocument);
        // The lower limit is the value just read, so the range cannot run backwards. With
        // firstDocument 5 and 12 documents started, only 5 to 12 is accepted.
        d.lastDocument = r.number(o, "lastDocument", d.firstDocument, lastDocument);
        return d;
    }

    // A JSON object of these members. Each kind of object (the Kind tag) starts from a copy of one
    // with its keys in place, made on its first call: inserting key by key allocated several times
    // for each key, and a state is written after every change. Latin-1 keys: the brace form made a
    // QString of every key first.
    template <typename Kind>
    QJsonObject object(std::initializer_list<std::pair<QLatin1StringView, QJsonValue>> members)
    {
        // Built once per Kind from the keys of the first call. Each Kind must therefore be used
        // with one fixed set of keys: a key left out of a later call would still appear in the
        // result, as null.
        static const QJsonObject shape = [&] {
            QJsonObject o;
            for (const auto& member : members)
                o.insert(member.first, QJsonValue());
            return o;
        }();
        // The copy shares its data with the shape until the first assignment below detaches it, so
        // the shape keeps its null values for the next call.
        QJsonObject o = shape;
        for (const auto& [key, value] : members)
            o[key] = value;
        return o;
    }

    QJsonObject saleItemToJson(const SaleItem& i)
    {
        // The struct named as template argument is declared on the spot and needs no definition;
        // it serves only as a tag that gives this kind of object its own shape.
        return object<struct SaleItemJson>(
            { { "productId"_L1, i.productId }, { "name"_L1, i.name }, { "deptId"_L1, i.deptId },
                { "vatNo"_L1, i.vatNo }, { "rate"_L1, i.rate }, { "quantity"_L1, i.quantity },
                { "unitPrice"_L1, i.unitPrice }, { "amount"_L1, i.amount } });
    }

    QJsonObject totalsToJson(const DayTotals& d)
    {
        QJsonArray vats;
        // The map's key becomes the member "vatNo", since a JSON array has no keys;
        // totalsFromJson() rebuilds the map from it.
        for (auto it = d.byVat.cbegin(); it != d.byVat.cend(); ++it)
            vats.append(object<struct VatTotalJson>({ { "vatNo"_L1, it.key() },
                { "rate"_L1, it->rate }, { "gross"_L1, it->gross }, { "tax"_L1, it->tax } }));
        return object<struct DayTotalsJson>({ { "vat"_L1, vats }, { "receipts"_L1, d.receipts },
            { "voids"_L1, d.voids }, { "cash"_L1, d.cash }, { "card"_L1, d.card },
            { "firstDocument"_L1, d.firstDocument }, { "lastDocument"_L1, d.lastDocument } });
    }

    // Reads errno when called, so the callers build the message before close() and unlink(), which
    // may change it.
    QString osError(const QString& what, const QString& path)
    {
        return QStringLiteral("%1 %2: %3")
            .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
    }

} // namespace

// The sum of the stored amounts, 0 for a document without items. fromJson() calls it after each
// item, so a document read from a file cannot reach a sum that overflows.
qint64 OpenDocument::total() const
{
    qint64 t = 0;
    for (const SaleItem& i : items)
        t += i.amount;
    return t;
}

// Counts all payment types together.
qint64 OpenDocument::paid() const
{
    qint64 t = 0;
    for (const Payment& p : payments)
        t += p.amount;
    return t;
}

qint64 DayTotals::gross() const
{
    qint64 t = 0;
    for (const VatTotal& v : byVat)
        t += v.gross;
    return t;
}

qint64 DayTotals::tax() const
{
    qint64 t = 0;
    for (const VatTotal& v : byVat)
        t += v.tax;
    return t;
}

// The tax contained in a gross amount: gross * rate / (100 + rate), in integers, rounded to the
// nearest unit. For 1000 at 18 percent, num is 18000 and den 118; (18000 + 59) / 118 gives 153,
// the exact value being 152.54.
qint64 taxOf(qint64 gross, int rate)
{
    // Besides giving untaxed sales no tax, this keeps the divisor at 101 or more, so it can never
    // be zero.
    if (rate <= 0)
        return 0;
    const qint64 num = gross * rate;
    const qint64 den = 100 + rate;
    // Integer division cuts towards zero, so half the divisor is added for a positive amount and
    // subtracted for a negative one. That makes both signs mirror each other: -1000 at 18 percent
    // gives -153.
    return (num >= 0 ? num + den / 2 : num - den / 2) / den;
}

DeviceState DeviceState::factory(const QString& serial)
{
    DeviceState s;
    s.serial = serial;
    for (int r : kFactoryRates)
        s.vatRates.append(r);
    // Each department is named after the factory rate at the same position, so the fourth is "DEPT
    // 18". The loop indexes kFactoryRates by department, so kDepartmentCount must not exceed
    // kVatCount.
    for (int d = 1; d <= kDepartmentCount; ++d)
        s.departments.append(
            Department { true, QStringLiteral("DEPT %1").arg(kFactoryRates[d - 1]), d, 0, 0 });
    for (const char* line : kFactoryLogo)
        s.logo.append(QString::fromUtf8(line));
    return s;
}

// Keys written here must stay in step with fromJson(): those it reads without asking contains()
// are mandatory, and a file lacking one is refused as a whole.
QJsonObject DeviceState::toJson() const
{
    QJsonArray rates;
    for (int r : vatRates)
        rates.append(r);
    QJsonArray depts;
    for (const Department& d : departments)
        depts.append(object<struct DepartmentJson>(
            { { "defined"_L1, d.defined }, { "name"_L1, d.name }, { "vatNo"_L1, d.vatNo },
                { "price"_L1, d.price }, { "weighable"_L1, d.weighable } }));
    QJsonArray prods;
    // Products are a map in memory and an array in the file, with the map's key stored as "id".
    for (auto it = products.cbegin(); it != products.cend(); ++it)
        prods.append(object<struct ProductJson>(
            { { "id"_L1, it.key() }, { "name"_L1, it->name }, { "deptId"_L1, it->deptId },
                { "price"_L1, it->price }, { "weighable"_L1, it->weighable },
                { "barcode"_L1, it->barcode }, { "subCatId"_L1, it->subCatId } }));
    QJsonObject o = object<struct DeviceStateJson>({ { "format"_L1, 1 }, { "serial"_L1, serial },
        { "vatRates"_L1, rates }, { "departments"_L1, depts }, { "products"_L1, prods },
        { "logo"_L1, QJsonArray::fromStringList(logo) }, { "lastZ"_L1, lastZ },
        { "lastDocument"_L1, lastDocument }, { "day"_L1, totalsToJson(day) },
        { "journalBytes"_L1, journalBytes } });
    // Only when set, so a state written before the flag existed reads the same.
    if (lastVoided)
        o["lastVoided"_L1] = true;
    // The key exists only while a document is open; fromJson() decides by its presence, not by its
    // content.
    if (document) {
        QJsonArray items, payments;
        for (const SaleItem& i : document->items)
            items.append(saleItemToJson(i));
        for (const Payment& p : document->payments)
            payments.append(
                object<struct PaymentJson>({ { "type"_L1, p.type }, { "amount"_L1, p.amount } }));
        o["document"] = object<struct OpenDocumentJson>(
            { { "number"_L1, document->number }, { "started"_L1, isoTime(document->started) },
                { "items"_L1, items }, { "payments"_L1, payments } });
    }
    QJsonArray zs;
    for (const ZReport& z : zReports)
        zs.append(
            object<struct ZReportJson>({ { "number"_L1, z.number }, { "document"_L1, z.document },
                { "at"_L1, isoTime(z.at) }, { "totals"_L1, totalsToJson(z.totals) } }));
    o["zReports"] = zs;
    o["exchanges"] = exchangesToJson(exchanges);
    // Only when there is one, so a state that never printed reads as it did before.
    if (!journalTail.isEmpty())
        o["journalTail"_L1] = QString::fromUtf8(journalTail);
    return o;
}

// Returns a complete state or nothing. After a fault the rest of a loop's pass still runs on
// default values and may put them into `s`, but `s` is then dropped at the final check.
std::optional<DeviceState> DeviceState::fromJson(const QJsonObject& o, QString* error)
{
    Reader r;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Read with the full int range so that another format, say 7, is reported as unknown rather
    // than as out of range.
    const qint64 format = r.integer(o, "format", kIntMin, kIntMax);
    if (r.ok() && format != 1)
        r.fail("format", QStringLiteral("unknown state format %1").arg(format));
    // Stops before any other key is read: the keys and limits below belong to format 1 only.
    if (!r.ok())
        return fail(r.error());
    DeviceState s;
    s.serial = r.text(o, "serial");
    if (r.ok() && s.serial.isEmpty())
        r.fail("serial", QStringLiteral("empty"));
    {
        // Exactly kVatCount rates are required, because VAT numbers elsewhere in the state are
        // checked only against that count.
        const QJsonArray rates = r.array(o, "vatRates", kVatCount);
        for (qsizetype i = 0; i < rates.size() && r.ok(); ++i) {
            s.vatRates.append(r.numberAt(rates, i, "vatRates"_L1, 0, kMaxRate));
        }
    }
    {
        const QJsonArray depts = r.array(o, "departments", kDepartmentCount);
        for (qsizetype i = 0; i < depts.size() && r.ok(); ++i) {
            const QJsonObject d = r.element(depts, i, "departments"_L1);
            const Reader::Scope scope(r, Name("departments"_L1, i));
            Department dep;
            dep.defined = r.boolean(d, "defined");
            dep.name = r.text(d, "name");
            dep.vatNo = r.number(d, "vatNo", 1, kVatCount);
            dep.price = r.integer(d, "price", 0, kMaxAmount);
            dep.weighable = r.number(d, "weighable", 0, 1);
            s.departments.append(dep);
        }
    }
    {
        const QJsonArray prods = r.array(o, "products");
        for (qsizetype i = 0; i < prods.size() && r.ok(); ++i) {
            const QJsonObject p = r.element(prods, i, "products"_L1);
            const Reader::Scope scope(r, Name("products"_L1, i));
            const int id = r.number(p, "id", 1, kMaxProductId);
            // A repeated id would otherwise overwrite the earlier product in the map.
            if (r.ok() && s.products.contains(id))
                r.fail("id", QStringLiteral("%1 appears twice").arg(id));
            Product prod;
            prod.name = r.text(p, "name");
            prod.deptId = r.number(p, "deptId", 1, kMaxDepartmentRef);
            prod.price = r.integer(p, "price", 0, kMaxAmount);
            prod.weighable = r.number(p, "weighable", 0, 1);
            prod.barcode = r.text(p, "barcode");
            prod.subCatId = r.number(p, "subCatId", 0, kIntMax);
            s.products.insert(id, prod);
        }
    }
    {
        const QJsonArray logo = r.array(o, "logo", kLogoLines);
        for (qsizetype i = 0; i < logo.size() && r.ok(); ++i) {
            s.logo.append(r.textAt(logo, i, "logo"_L1));
        }
    }
    s.lastZ = r.number(o, "lastZ", 0, kMaxCount);
    // Has to be read before the day, the open document and the Z reports, which use it as their
    // upper limit. With lastDocument at 0 an open document is refused, as its number would have to
    // lie in 1..0; lastZ does the same for the Z reports.
    s.lastDocument = r.number(o, "lastDocument", 0, kMaxCount);
    // The key may be absent, which means false; contains() keeps that from counting as a missing
    // key.
    s.lastVoided = o.contains("lastVoided"_L1) && r.boolean(o, "lastVoided");
    {
        const QJsonObject day = r.object(o, "day");
        const Reader::Scope scope(r, "day");
        s.day = totalsFromJson(r, day, s.lastDocument);
    }
    s.journalBytes = r.integer(o, "journalBytes", 0, kMaxJournalBytes);
    if (o.contains("journalTail"_L1)) {
        s.journalTail = r.text(o, "journalTail").toUtf8();
        // Compared in UTF-8 bytes, the unit of journalBytes, not in characters: "İSTANBUL" has 8
        // letters but counts 9.
        if (r.ok() && s.journalTail.size() > s.journalBytes)
            r.fail("journalTail", QStringLiteral("longer than journalBytes"));
    }
    if (r.ok() && o.contains("document")) {
        const QJsonObject d = r.object(o, "document");
        const Reader::Scope scope(r, "document");
        OpenDocument doc;
        doc.number = r.number(d, "number", 1, s.lastDocument);
        doc.started = r.time(d, "started");
        const QJsonArray items = r.array(d, "items");
        for (qsizetype i = 0; i < items.size() && r.ok(); ++i) {
            const QJsonObject item = r.element(items, i, "items"_L1);
            const Reader::Scope itemScope(r, Name("items"_L1, i));
            doc.items.append(saleItemFromJson(r, item));
            // Checked after every item rather than once at the end. The sum before an item is at
            // most kMaxAmount and the item adds at most as much again, so it stays near 2e15 and
            // cannot overflow. As the item's Scope is still open, the error names the item that
            // went over.
            if (r.ok() && doc.total() > kMaxAmount)
                r.fail("amount", QStringLiteral("the document's total is out of range"));
        }
        const QJsonArray payments = r.array(d, "payments");
        for (qsizetype i = 0; i < payments.size() && r.ok(); ++i) {
            const QJsonObject p = r.element(payments, i, "payments"_L1);
            const Reader::Scope paymentScope(r, Name("payments"_L1, i));
            const int type = r.number(p, "type", PaymentCash, PaymentCard);
            doc.payments.append(Payment { type, r.integer(p, "amount", 1, kMaxAmount) });
            // The same running check as for the items: the sum is tested before the next payment
            // can be added.
            if (r.ok() && doc.paid() > kMaxAmount)
                r.fail("amount", QStringLiteral("the document's payments are out of range"));
        }
        s.document = doc;
    }
    {
        const QJsonArray zs = r.array(o, "zReports");
        for (qsizetype i = 0; i < zs.size() && r.ok(); ++i) {
            const QJsonObject z = r.element(zs, i, "zReports"_L1);
            const Reader::Scope scope(r, Name("zReports"_L1, i));
            ZReport report;
            report.number = r.number(z, "number", 1, s.lastZ);
            report.document = r.number(z, "document", 1, s.lastDocument);
            report.at = r.time(z, "at");
            const QJsonObject totals = r.object(z, "totals");
            const Reader::Scope totalsScope(r, "totals");
            report.totals = totalsFromJson(r, totals, s.lastDocument);
            s.zReports.append(report);
        }
    }
    // Collects any fault from the reads above. The exchanges come after it because they are parsed
    // outside this Reader and report through a message of their own.
    if (!r.ok())
        return fail(r.error());
    QString why;
    if (!exchangesFromJson(o["exchanges"], &s.exchanges, &why))
        return fail(why);
    return s;
}

// Replaces the file as a whole: until the rename succeeds, `path` keeps its former content, and
// the failures after the temporary file is opened remove that file again. Saves to one path must
// not overlap, since they share the temporary name.
bool saveStateFile(const QString& path, const DeviceState& state, QString* error)
{
    const QByteArray bytes = QJsonDocument(state.toJson()).toJson(QJsonDocument::Indented);
    const QByteArray target = QFile::encodeName(path);
    // Next to the target, hence normally on the same file system, which rename() needs to replace
    // the file in one step.
    const QByteArray temp = target + ".tmp";
    // O_TRUNC empties a temporary file left behind by a run that was interrupted, so its old bytes
    // cannot trail the new ones.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = osError(QStringLiteral("cannot create"), QString::fromLocal8Bit(temp));
        return false;
    }
    qsizetype done = 0;
    // write() may take only part of the data, so the loop goes on from `done`. An interruption by
    // a signal is retried, and a result of 0 counts as a failure so that the loop cannot spin
    // forever.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error)
                *error = osError(QStringLiteral("cannot write"), QString::fromLocal8Bit(temp));
            ::close(fd);
            ::unlink(temp.constData());
            return false;
        }
        done += n;
    }
    // Must come before the rename. Otherwise the new name could reach the disk ahead of the data,
    // and a power loss would leave an empty or cut file where the old state had been.
    if (::fsync(fd) != 0) {
        if (error)
            *error = osError(QStringLiteral("cannot sync"), QString::fromLocal8Bit(temp));
        ::close(fd);
        ::unlink(temp.constData());
        return false;
    }
    ::close(fd);
    if (::rename(temp.constData(), target.constData()) != 0) {
        if (error)
            *error = osError(QStringLiteral("cannot rename to"), path);
        ::unlink(temp.constData());
        return false;
    }
    // The rename itself must reach the disk too.
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Done as far as the system allows: if the directory cannot be opened, the save still counts
    // as successful, since the new file already stands under its name.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// An absent file leaves `error` untouched, so a caller that passes in an empty string can tell a
// first start from a file that could not be read or was refused.
std::optional<DeviceState> loadStateFile(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, pe.errorString());
        return std::nullopt;
    }
    QString why;
    auto s = DeviceState::fromJson(doc.object(), &why);
    // The path goes in front of the key path, so the message names both the file and the value in
    // it, ending for example in "day.vat[2].gross: missing".
    if (!s && error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return s;
}

} // namespace emulator
