#include "state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace emulator {

namespace {

    // Rates of the nine VAT indices on a new device.
    const int kFactoryRates[kVatCount] = { 0, 1, 8, 18, 10, 20, 5, 12, 25 };

    const char* const kFactoryLogo[kLogoLines] = {
        "NİVRA SANAL YAZARKASA",
        "DENEME MAĞAZASI",
        "ATATÜRK CAD. NO:1",
        "İSTANBUL",
        "VD: DENEME VD",
        "VKN: 1234567890",
    };

    QString isoTime(const QDateTime& t)
    {
        return t.isValid() ? t.toString(Qt::ISODateWithMs) : QString();
    }
    QDateTime fromIso(const QJsonValue& v)
    {
        return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    }

    QJsonObject saleItemToJson(const SaleItem& i)
    {
        return { { "productId", i.productId }, { "name", i.name }, { "deptId", i.deptId },
            { "vatNo", i.vatNo }, { "rate", i.rate }, { "quantity", i.quantity },
            { "unitPrice", i.unitPrice }, { "amount", i.amount } };
    }

    SaleItem saleItemFromJson(const QJsonObject& o)
    {
        SaleItem i;
        i.productId = o["productId"].toInt();
        i.name = o["name"].toString();
        i.deptId = o["deptId"].toInt();
        i.vatNo = o["vatNo"].toInt();
        i.rate = o["rate"].toInt();
        i.quantity = o["quantity"].toInteger();
        i.unitPrice = o["unitPrice"].toInteger();
        i.amount = o["amount"].toInteger();
        return i;
    }

    QJsonObject totalsToJson(const DayTotals& d)
    {
        QJsonArray vats;
        for (auto it = d.byVat.cbegin(); it != d.byVat.cend(); ++it)
            vats.append(QJsonObject { { "vatNo", it.key() }, { "rate", it->rate },
                { "gross", it->gross }, { "tax", it->tax } });
        return { { "vat", vats }, { "receipts", d.receipts }, { "voids", d.voids },
            { "cash", d.cash }, { "card", d.card }, { "firstDocument", d.firstDocument },
            { "lastDocument", d.lastDocument } };
    }

    DayTotals totalsFromJson(const QJsonObject& o)
    {
        DayTotals d;
        for (const QJsonValue& v : o["vat"].toArray()) {
            const QJsonObject t = v.toObject();
            d.byVat.insert(t["vatNo"].toInt(),
                VatTotal { t["rate"].toInt(), t["gross"].toInteger(), t["tax"].toInteger() });
        }
        d.receipts = o["receipts"].toInt();
        d.voids = o["voids"].toInt();
        d.cash = o["cash"].toInteger();
        d.card = o["card"].toInteger();
        d.firstDocument = o["firstDocument"].toInt();
        d.lastDocument = o["lastDocument"].toInt();
        return d;
    }

    QString osError(const QString& what, const QString& path)
    {
        return QStringLiteral("%1 %2: %3")
            .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
    }

} // namespace

qint64 OpenDocument::total() const
{
    qint64 t = 0;
    for (const SaleItem& i : items)
        t += i.amount;
    return t;
}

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

qint64 taxOf(qint64 gross, int rate)
{
    if (rate <= 0)
        return 0;
    const qint64 num = gross * rate;
    const qint64 den = 100 + rate;
    return (num >= 0 ? num + den / 2 : num - den / 2) / den;
}

DeviceState DeviceState::factory(const QString& serial)
{
    DeviceState s;
    s.serial = serial;
    for (int r : kFactoryRates)
        s.vatRates.append(r);
    for (int d = 1; d <= kDepartmentCount; ++d)
        s.departments.append(
            Department { true, QStringLiteral("DEPT %1").arg(kFactoryRates[d - 1]), d, 0, 0 });
    for (const char* line : kFactoryLogo)
        s.logo.append(QString::fromUtf8(line));
    return s;
}

QJsonObject DeviceState::toJson() const
{
    QJsonArray rates;
    for (int r : vatRates)
        rates.append(r);
    QJsonArray depts;
    for (const Department& d : departments)
        depts.append(QJsonObject { { "defined", d.defined }, { "name", d.name },
            { "vatNo", d.vatNo }, { "price", d.price }, { "weighable", d.weighable } });
    QJsonArray prods;
    for (auto it = products.cbegin(); it != products.cend(); ++it)
        prods.append(QJsonObject { { "id", it.key() }, { "name", it->name },
            { "deptId", it->deptId }, { "price", it->price }, { "weighable", it->weighable },
            { "barcode", it->barcode }, { "subCatId", it->subCatId } });
    QJsonObject o { { "format", 1 }, { "serial", serial }, { "vatRates", rates },
        { "departments", depts }, { "products", prods },
        { "logo", QJsonArray::fromStringList(logo) }, { "lastZ", lastZ },
        { "lastDocument", lastDocument }, { "day", totalsToJson(day) },
        { "journalBytes", journalBytes } };
    if (document) {
        QJsonArray items, payments;
        for (const SaleItem& i : document->items)
            items.append(saleItemToJson(i));
        for (const Payment& p : document->payments)
            payments.append(QJsonObject { { "type", p.type }, { "amount", p.amount } });
        o["document"] = QJsonObject { { "number", document->number },
            { "started", isoTime(document->started) }, { "items", items },
            { "payments", payments } };
    }
    QJsonArray zs;
    for (const ZReport& z : zReports)
        zs.append(QJsonObject { { "number", z.number }, { "document", z.document },
            { "at", isoTime(z.at) }, { "totals", totalsToJson(z.totals) } });
    o["zReports"] = zs;
    o["exchanges"] = exchangesToJson(exchanges);
    return o;
}

std::optional<DeviceState> DeviceState::fromJson(const QJsonObject& o, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (o["format"].toInt() != 1)
        return fail(QStringLiteral("unknown state format"));
    DeviceState s;
    s.serial = o["serial"].toString();
    for (const QJsonValue& v : o["vatRates"].toArray())
        s.vatRates.append(v.toInt());
    for (const QJsonValue& v : o["departments"].toArray()) {
        const QJsonObject d = v.toObject();
        s.departments.append(Department { d["defined"].toBool(), d["name"].toString(),
            d["vatNo"].toInt(), d["price"].toInteger(), d["weighable"].toInt() });
    }
    for (const QJsonValue& v : o["products"].toArray()) {
        const QJsonObject p = v.toObject();
        s.products.insert(p["id"].toInt(),
            Product { p["name"].toString(), p["deptId"].toInt(), p["price"].toInteger(),
                p["weighable"].toInt(), p["barcode"].toString(), p["subCatId"].toInt() });
    }
    for (const QJsonValue& v : o["logo"].toArray())
        s.logo.append(v.toString());
    if (s.serial.isEmpty() || s.vatRates.size() != kVatCount
        || s.departments.size() != kDepartmentCount || s.logo.size() != kLogoLines)
        return fail(QStringLiteral("incomplete state"));
    s.lastZ = o["lastZ"].toInt();
    s.lastDocument = o["lastDocument"].toInt();
    s.day = totalsFromJson(o["day"].toObject());
    s.journalBytes = o["journalBytes"].toInteger();
    if (o.contains("document")) {
        const QJsonObject d = o["document"].toObject();
        OpenDocument doc;
        doc.number = d["number"].toInt();
        doc.started = fromIso(d["started"]);
        for (const QJsonValue& v : d["items"].toArray())
            doc.items.append(saleItemFromJson(v.toObject()));
        for (const QJsonValue& v : d["payments"].toArray()) {
            const QJsonObject p = v.toObject();
            doc.payments.append(Payment { p["type"].toInt(), p["amount"].toInteger() });
        }
        s.document = doc;
    }
    for (const QJsonValue& v : o["zReports"].toArray()) {
        const QJsonObject z = v.toObject();
        s.zReports.append(ZReport { z["number"].toInt(), z["document"].toInt(), fromIso(z["at"]),
            totalsFromJson(z["totals"].toObject()) });
    }
    QString why;
    if (!exchangesFromJson(o["exchanges"], &s.exchanges, &why))
        return fail(why);
    return s;
}

bool saveStateFile(const QString& path, const DeviceState& state, QString* error)
{
    const QByteArray bytes = QJsonDocument(state.toJson()).toJson(QJsonDocument::Indented);
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = osError(QStringLiteral("cannot create"), QString::fromLocal8Bit(temp));
        return false;
    }
    qsizetype done = 0;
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
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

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
    if (!s && error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return s;
}

} // namespace emulator
