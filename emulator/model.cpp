#include "model.h"

#include "protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>
#include <optional>

#include <cmath>

namespace emulator {

namespace {

    constexpr int kWidth = 40; // characters on the receipt roll
    constexpr int kMaxItems = 1000; // sale lines on one receipt
    constexpr qint64 kMaxQuantity = 99'999'999; // thousandths: 99999.999
    constexpr qint64 kMaxUnitPrice = 9'999'999'999; // ten-thousandths: 999999.9999
    constexpr qint64 kMaxAmount = 100'000'000'00; // kuruş on one line or one payment: 100 million
    constexpr qint64 kMaxReceiptTotal = 1'000'000'000'00; // kuruş: 1 billion
    constexpr qint64 kMaxDepartmentPrice = 999'999'99; // kuruş
    constexpr int kMaxDepartmentName = 20;
    constexpr int kMaxProductName = 32;
    constexpr int kMaxBarcode = 32;
    constexpr int kMaxLogoLine = 48;
    constexpr int kMaxProductId = 999'999;
    constexpr int kMaxDepartmentRef = 99; // a product may name a department programmed later
    constexpr int kMaxCopies = 9;

    QString money(qint64 kurus)
    {
        const QString sign = kurus < 0 ? QStringLiteral("-") : QString();
        const qint64 a = kurus < 0 ? -kurus : kurus;
        return QStringLiteral("%1%2.%3").arg(sign).arg(a / 100).arg(a % 100, 2, 10, QChar('0'));
    }

    QString fixed(qint64 v, int decimals)
    {
        qint64 scale = 1;
        for (int i = 0; i < decimals; ++i)
            scale *= 10;
        return QStringLiteral("%1.%2").arg(v / scale).arg(v % scale, decimals, 10, QChar('0'));
    }

    QString row(const QString& left, const QString& right)
    {
        const int room = kWidth - int(right.size()) - 1;
        QString l = left.left(std::max(room, 0));
        return l + QString(std::max(kWidth - int(l.size()) - int(right.size()), 1), QChar(' '))
            + right + QChar('\n');
    }

    QString centered(const QString& text)
    {
        const QString t = text.left(kWidth);
        return QString((kWidth - int(t.size())) / 2, QChar(' ')) + t + QChar('\n');
    }

    QString rule(char c = '-')
    {
        return QString(kWidth, QChar(c)) + QChar('\n');
    }

    QString marker(const QString& what, int number)
    {
        return QStringLiteral(">>> %1 NO:%2\n").arg(what).arg(number);
    }

    // A name the department response can carry: no quotes, no control characters.
    bool cleanName(const QString& name, int maxLength)
    {
        if (name.trimmed().isEmpty() || name.size() > maxLength)
            return false;
        for (QChar c : name)
            if (c == QChar('"') || c.category() == QChar::Other_Control)
                return false;
        return true;
    }

    bool hasControl(const QString& s)
    {
        for (QChar c : s)
            if (c.category() == QChar::Other_Control)
                return true;
        return false;
    }

    // A JSON number scaled to an integer of `scale` units; nothing when not a finite number.
    std::optional<qint64> scaled(const QJsonValue& v, double scale, qint64 max)
    {
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        if (!std::isfinite(d) || d * scale > double(max) + 0.5 || d * scale < -double(max) - 0.5)
            return std::nullopt;
        return qint64(std::llround(d * scale));
    }

    std::optional<int> integer(const QJsonValue& v)
    {
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
            return std::nullopt;
        return int(d);
    }

    QString totalsText(const DayTotals& d)
    {
        QString t;
        for (auto it = d.byVat.cbegin(); it != d.byVat.cend(); ++it) {
            t += row(QStringLiteral("KDV %%1 TOPLAM").arg(it->rate), QChar('*') + money(it->gross));
            t += row(QStringLiteral("KDV %%1 TUTARI").arg(it->rate), QChar('*') + money(it->tax));
        }
        t += rule();
        t += row(QStringLiteral("TOPLAM"), QChar('*') + money(d.gross()));
        t += row(QStringLiteral("TOPLAM KDV"), QChar('*') + money(d.tax()));
        t += row(QStringLiteral("NAKİT"), QChar('*') + money(d.cash));
        t += row(QStringLiteral("KREDİ KARTI"), QChar('*') + money(d.card));
        t += row(QStringLiteral("FİŞ SAYISI"), QString::number(d.receipts));
        t += row(QStringLiteral("İPTAL SAYISI"), QString::number(d.voids));
        return t;
    }

} // namespace

QString errorText(int code)
{
    switch (code) {
    case ErrDocumentOpen:
        return QStringLiteral("Belge açık");
    case ErrNoDocument:
        return QStringLiteral("Açık belge yok");
    case ErrUndefinedDepartment:
        return QStringLiteral("Tanımsız departman");
    case ErrPaymentInsufficient:
        return QStringLiteral("Ödeme tutarı yetersiz");
    case ErrMalformedDocument:
        return QStringLiteral("Geçersiz belge");
    case ErrBadVatIndex:
        return QStringLiteral("Geçersiz KDV sırası");
    case ErrBadDepartment:
        return QStringLiteral("Geçersiz departman numarası");
    case ErrBadLogoIndex:
        return QStringLiteral("Geçersiz logo satırı");
    case ErrBadQuantity:
        return QStringLiteral("Geçersiz miktar");
    case ErrBadPrice:
        return QStringLiteral("Geçersiz fiyat");
    case ErrBadPayment:
        return QStringLiteral("Geçersiz ödeme");
    case ErrNoSale:
        return QStringLiteral("Belgede satış yok");
    case ErrBadName:
        return QStringLiteral("Geçersiz ad");
    case ErrBadProduct:
        return QStringLiteral("Geçersiz ürün numarası");
    case ErrLineTooLong:
        return QStringLiteral("Satır çok uzun");
    case ErrStorage:
        return QStringLiteral("Mali bellek yazılamadı");
    case ErrUnknownCommand:
        return QStringLiteral("Bilinmeyen komut");
    case ErrBadCopies:
        return QStringLiteral("Geçersiz kopya sayısı");
    case ErrBadVatNumber:
        return QStringLiteral("Geçersiz KDV numarası");
    case ErrBadWeighable:
        return QStringLiteral("Geçersiz tartılı ürün işareti");
    case ErrPrinter:
        return QStringLiteral("Yazıcı hatası");
    case ErrTerminalMismatch:
        return QStringLiteral("Terminal numarası yazarkasa seri numarası ile uyuşmuyor");
    default:
        return QStringLiteral("Hata %1").arg(code);
    }
}

Reply Reply::ok(const QString& value, int key)
{
    return Reply { true, 0, QStringLiteral("0|%1|").arg(key) + value, 0 };
}

Reply Reply::refused(int code, const QString& detail)
{
    QString reason = errorText(code);
    if (!detail.isEmpty())
        reason += QStringLiteral(": ") + detail;
    return Reply { false, code, QStringLiteral("1|%1|%2").arg(code).arg(reason), 0 };
}

PrinterModel::PrinterModel(const QString& serialNumber)
    : m_state(DeviceState::factory(serialNumber))
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

bool PrinterModel::open(const QString& statePath, const QString& journalPath, QString* error)
{
    m_statePath = statePath;
    m_journal.setPath(journalPath);
    QString why;
    if (!statePath.isEmpty()) {
        if (auto loaded = loadStateFile(statePath, &why)) {
            if (loaded->serial != m_state.serial) {
                if (error)
                    *error = QStringLiteral("%1 belongs to printer %2, not %3")
                                 .arg(statePath, loaded->serial, m_state.serial);
                return false;
            }
            m_state = *loaded;
            // What was journalled but never acknowledged did not happen.
            if (m_journal.size() > m_state.journalBytes
                && !m_journal.truncate(m_state.journalBytes, &why)) {
                if (error)
                    *error = why;
                return false;
            }
        } else if (!why.isEmpty()) {
            if (error)
                *error = why;
            return false;
        }
    }
    m_state.journalBytes = m_journal.size();
    if (!statePath.isEmpty() && !saveStateFile(statePath, m_state, &why)) {
        if (error)
            *error = why;
        return false;
    }
    return true;
}

Reply PrinterModel::commit(DeviceState next, const QString& printout, Reply reply)
{
    const qint64 before = m_journal.size();
    QString why;
    bool ok = m_journal.append(printout, &why);
    next.journalBytes = m_journal.size();
    if (ok && !m_statePath.isEmpty())
        ok = saveStateFile(m_statePath, next, &why);
    if (!ok) {
        m_journal.truncate(before, nullptr);
        qWarning().noquote() << "virtual printer:" << why;
        return Reply::refused(ErrStorage);
    }
    m_state = std::move(next);
    if (m_printSink && !printout.isEmpty())
        m_printSink(printout);
    reply.printedLines = int(printout.count(QChar('\n')));
    return reply;
}

QString PrinterModel::documentHead(const DeviceState& s, const QString& title) const
{
    const QDateTime now = m_clock();
    QString t = rule('=');
    for (const QString& line : s.logo)
        if (!line.trimmed().isEmpty())
            t += centered(line);
    t += row(QStringLiteral("TARİH: ") + now.toString(QStringLiteral("dd.MM.yyyy")),
        QStringLiteral("SAAT: ") + now.toString(QStringLiteral("HH:mm:ss")));
    t += row(QStringLiteral("BELGE NO: %1").arg(s.lastDocument, 4, 10, QChar('0')),
        QStringLiteral("Z NO: %1").arg(s.lastZ + 1, 4, 10, QChar('0')));
    if (!title.isEmpty())
        t += centered(title);
    t += rule();
    return t;
}

Reply PrinterModel::getVATRate(int index) const
{
    if (index < 0 || index >= kVatCount)
        return Reply::refused(ErrBadVatIndex, QString::number(index));
    return Reply::ok(QString::number(m_state.vatRates.at(index)), index);
}

Reply PrinterModel::getDepartment(int deptId) const
{
    if (deptId < 1 || deptId > kDepartmentCount)
        return Reply::refused(ErrBadDepartment, QString::number(deptId));
    const Department& d = m_state.departments.at(deptId - 1);
    if (!d.defined)
        return Reply { true, 0, QStringLiteral("0|0||||"), 0 };
    // A bar inside the name would split it: such a name travels quoted.
    const QString name = d.name.contains(QChar('|')) ? QChar('"') + d.name + QChar('"') : d.name;
    return Reply { true, 0,
        // One pass: a name holding "%2" must not be taken for a placeholder.
        QStringLiteral("0|1|%1|%2|%3|%4")
            .arg(name, QString::number(d.vatNo), money(d.price), QString::number(d.weighable)),
        0 };
}

Reply PrinterModel::getLogo(int index) const
{
    if (index < 0 || index >= kLogoLines)
        return Reply::refused(ErrBadLogoIndex, QString::number(index));
    return Reply::ok(m_state.logo.at(index), index);
}

Reply PrinterModel::getPrinterStatus() const
{
    // Nothing else takes a number while a document is open, so the one before it is complete.
    const int open = m_state.document ? m_state.document->number : 0;
    const int lastComplete = m_state.document ? open - 1 : m_state.lastDocument;
    return Reply::ok(QStringLiteral("%1|%2|%3|%4")
                         .arg(lastComplete)
                         .arg(m_state.document ? 1 : 0)
                         .arg(open)
                         .arg(m_state.lastZ + 1));
}

// The unit price and weighable flag that departments and products carry alike.
static std::optional<Reply> refusedPriceOrWeighable(double price, int weighable)
{
    if (!std::isfinite(price) || price < 0 || price * 100 > double(kMaxDepartmentPrice))
        return Reply::refused(ErrBadPrice);
    if (weighable != 0 && weighable != 1)
        return Reply::refused(ErrBadWeighable);
    return std::nullopt;
}

Reply PrinterModel::setDepartment(
    int id, const QString& name, int vatId, double price, int weighable)
{
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    if (id < 1 || id > kDepartmentCount)
        return Reply::refused(ErrBadDepartment, QString::number(id));
    if (!cleanName(name, kMaxDepartmentName))
        return Reply::refused(ErrBadName, name);
    if (vatId < 1 || vatId > kVatCount)
        return Reply::refused(ErrBadVatNumber, QString::number(vatId));
    if (const auto refusal = refusedPriceOrWeighable(price, weighable))
        return *refusal;
    DeviceState next = m_state;
    next.departments[id - 1]
        = Department { true, name, vatId, std::llround(price * 100), weighable };
    return commit(std::move(next), {}, Reply::ok(QString::number(id)));
}

Reply PrinterModel::saveProduct(int productId, const QString& name, int deptId, double price,
    int weighable, const QString& barcode, int subCatId)
{
    if (productId < 1 || productId > kMaxProductId || subCatId < 0)
        return Reply::refused(ErrBadProduct, QString::number(productId));
    if (!cleanName(name, kMaxProductName))
        return Reply::refused(ErrBadName, name);
    if (deptId < 1 || deptId > kMaxDepartmentRef)
        return Reply::refused(ErrBadDepartment, QString::number(deptId));
    if (const auto refusal = refusedPriceOrWeighable(price, weighable))
        return *refusal;
    if (barcode.size() > kMaxBarcode || hasControl(barcode))
        return Reply::refused(ErrBadName, barcode);
    DeviceState next = m_state;
    next.products.insert(productId,
        Product { name, deptId, std::llround(price * 100), weighable, barcode, subCatId });
    return commit(std::move(next), {}, Reply::ok(QString::number(productId)));
}

Reply PrinterModel::printDocumentHeader()
{
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    DeviceState next = m_state;
    const int n = ++next.lastDocument;
    next.document = OpenDocument { n, m_clock(), {}, {} };
    if (next.day.firstDocument == 0)
        next.day.firstDocument = n;
    next.day.lastDocument = n;
    const QString printout = marker(QStringLiteral("BELGE BAŞLADI"), n) + documentHead(next, {});
    return commit(std::move(next), printout, Reply::ok(QString::number(n)));
}

Reply PrinterModel::printJSONDocumentDeptOnly(const QString& json)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &pe);
    if (pe.error != QJsonParseError::NoError)
        return Reply::refused(ErrMalformedDocument, pe.errorString());
    if (!doc.isObject())
        return Reply::refused(ErrMalformedDocument, QStringLiteral("nesne bekleniyor"));
    const QJsonObject root = doc.object();
    if (!root.value("FiscalItems").isArray())
        return Reply::refused(ErrMalformedDocument, QStringLiteral("FiscalItems yok"));
    const QJsonValue paymentsValue = root.value("Payments");
    if (!paymentsValue.isUndefined() && !paymentsValue.isNull() && !paymentsValue.isArray())
        return Reply::refused(ErrMalformedDocument, QStringLiteral("Payments"));
    if (!m_state.document)
        return Reply::refused(ErrNoDocument);

    OpenDocument d = *m_state.document;
    const QJsonArray items = root.value("FiscalItems").toArray();
    if (d.items.size() + items.size() > kMaxItems)
        return Reply::refused(
            ErrMalformedDocument, QStringLiteral("en çok %1 satır").arg(kMaxItems));
    QString printout;
    for (const QJsonValue& v : items) {
        if (!v.isObject())
            return Reply::refused(ErrMalformedDocument, QStringLiteral("satır nesne değil"));
        const QJsonObject o = v.toObject();
        const auto dept = integer(o.value("DeptID"));
        if (!dept)
            return Reply::refused(ErrMalformedDocument, QStringLiteral("DeptID"));
        if (*dept < 1 || *dept > kDepartmentCount || !m_state.departments.at(*dept - 1).defined)
            return Reply::refused(ErrUndefinedDepartment, QString::number(*dept));
        const auto id = o.contains("ID") ? integer(o.value("ID")) : std::optional<int>(0);
        if (!id)
            return Reply::refused(ErrMalformedDocument, QStringLiteral("ID"));
        if (!o.value("Name").isString() || hasControl(o.value("Name").toString()))
            return Reply::refused(ErrMalformedDocument, QStringLiteral("Name"));
        const auto qty = scaled(o.value("Quantity"), 1000, kMaxQuantity);
        if (!qty || *qty <= 0)
            return Reply::refused(ErrBadQuantity);
        const auto price = scaled(o.value("Price"), 10000, kMaxUnitPrice);
        if (!price || *price <= 0)
            return Reply::refused(ErrBadPrice);
        const qint64 amount = (*qty * *price + 50'000) / 100'000;
        if (amount > kMaxAmount || d.total() + amount > kMaxReceiptTotal)
            return Reply::refused(ErrBadPrice, QStringLiteral("tutar çok büyük"));
        const Department& dep = m_state.departments.at(*dept - 1);
        SaleItem item { *id, o.value("Name").toString(), *dept, dep.vatNo,
            m_state.vatRates.at(dep.vatNo - 1), *qty, *price, amount };
        d.items.append(item);
        printout += row(item.name.isEmpty() ? dep.name : item.name,
            QStringLiteral("%") + QString::number(item.rate) + QStringLiteral(" *")
                + money(amount));
        if (item.quantity != 1000)
            printout += QStringLiteral("  %1 x %2\n")
                            .arg(fixed(item.quantity, 3), fixed(item.unitPrice, 4));
    }
    const QJsonArray payments = paymentsValue.toArray();
    if (!payments.isEmpty() && d.items.isEmpty())
        return Reply::refused(ErrNoSale);
    for (const QJsonValue& v : payments) {
        const QJsonObject o = v.toObject();
        const auto type = integer(o.value("Type"));
        if (!v.isObject() || !type || (*type != PaymentCash && *type != PaymentCard))
            return Reply::refused(ErrBadPayment, QStringLiteral("Type"));
        const auto amount = scaled(o.value("PaidTotal"), 100, kMaxAmount);
        if (!amount || *amount <= 0)
            return Reply::refused(ErrBadPayment, QStringLiteral("PaidTotal"));
        // A card is charged no more than what is due: change comes from the drawer only.
        if (*type == PaymentCard && *amount > d.total() - d.paid())
            return Reply::refused(
                ErrBadPayment, QStringLiteral("kart ödemesi kalan tutarı aşıyor"));
        d.payments.append(Payment { *type, *amount });
    }

    DeviceState next = m_state;
    const bool closes = !d.payments.isEmpty() && d.paid() >= d.total();
    if (closes) {
        const qint64 change = d.paid() - d.total();
        QMap<int, VatTotal> vat;
        for (const SaleItem& i : d.items) {
            vat[i.vatNo].rate = i.rate;
            vat[i.vatNo].gross += i.amount;
        }
        printout += rule();
        qint64 receiptTax = 0;
        for (auto it = vat.begin(); it != vat.end(); ++it) {
            it->tax = taxOf(it->gross, it->rate);
            receiptTax += it->tax;
            printout += row(QStringLiteral("KDV %%1").arg(it->rate), QChar('*') + money(it->tax));
            VatTotal& day = next.day.byVat[it.key()];
            day.rate = it->rate;
            day.gross += it->gross;
            day.tax += it->tax;
        }
        printout += row(QStringLiteral("TOPKDV"), QChar('*') + money(receiptTax));
        printout += row(QStringLiteral("TOPLAM"), QChar('*') + money(d.total()));
        for (const Payment& p : d.payments) {
            printout += row(
                p.type == PaymentCash ? QStringLiteral("NAKİT") : QStringLiteral("KREDİ KARTI"),
                QChar('*') + money(p.amount));
            (p.type == PaymentCash ? next.day.cash : next.day.card) += p.amount;
        }
        printout += row(QStringLiteral("PARA ÜSTÜ"), QChar('*') + money(change));
        next.day.cash -= change;
        next.day.receipts += 1;
        printout += rule();
        printout += centered(QStringLiteral("SERİ NO: ") + m_state.serial);
        printout += marker(QStringLiteral("BELGE TAMAMLANDI"), d.number);
        next.document.reset();
    } else {
        next.document = d;
    }
    const QString value = QStringLiteral("%1|%2|%3|%4")
                              .arg(d.number)
                              .arg(money(d.total()), money(d.paid()))
                              .arg(closes ? 1 : 0);
    return commit(std::move(next), printout, Reply::ok(value));
}

Reply PrinterModel::closeReceipt(bool slipCopy)
{
    if (!m_state.document)
        return Reply::refused(ErrNoDocument);
    const OpenDocument& d = *m_state.document;
    if (!d.items.isEmpty() && d.paid() < d.total())
        return Reply::refused(
            ErrPaymentInsufficient, QStringLiteral("kalan %1").arg(money(d.total() - d.paid())));
    // Only a document without sales can still be open here: a paid receipt closes itself.
    DeviceState next = m_state;
    next.document.reset();
    QString printout = centered(QStringLiteral("SATIŞ YAPILMAMIŞTIR"));
    if (slipCopy)
        printout += centered(QStringLiteral("** KOPYA **"));
    printout += rule();
    printout += centered(QStringLiteral("SERİ NO: ") + m_state.serial);
    printout += marker(QStringLiteral("BELGE TAMAMLANDI"), d.number);
    return commit(std::move(next), printout, Reply::ok(QString::number(d.number)));
}

Reply PrinterModel::voidReceipt()
{
    if (!m_state.document)
        return Reply::refused(ErrNoDocument);
    const OpenDocument& d = *m_state.document;
    DeviceState next = m_state;
    next.document.reset();
    next.day.voids += 1;
    QString printout = rule();
    printout += row(QStringLiteral("İPTAL EDİLEN TUTAR"), QChar('*') + money(d.total()));
    printout += centered(QStringLiteral("*** BELGE İPTAL EDİLDİ ***"));
    printout += marker(QStringLiteral("BELGE İPTAL"), d.number);
    return commit(std::move(next), printout, Reply::ok(QString::number(d.number)));
}

Reply PrinterModel::openDrawer()
{
    if (m_printSink)
        m_printSink(QStringLiteral("[ÇEKMECE AÇILDI]\n"));
    return Reply::ok({});
}

Reply PrinterModel::printXReport(int copies)
{
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    if (copies < 1 || copies > kMaxCopies)
        return Reply::refused(ErrBadCopies, QString::number(copies));
    DeviceState next = m_state;
    const int n = ++next.lastDocument;
    if (next.day.firstDocument == 0)
        next.day.firstDocument = n;
    next.day.lastDocument = n;
    QString printout = marker(QStringLiteral("BELGE BAŞLADI"), n);
    for (int c = 0; c < copies; ++c) {
        printout += documentHead(
            next, c == 0 ? QStringLiteral("X RAPORU") : QStringLiteral("X RAPORU (KOPYA)"));
        printout += totalsText(next.day);
        printout += rule();
    }
    printout += marker(QStringLiteral("BELGE TAMAMLANDI"), n);
    return commit(std::move(next), printout, Reply::ok(QString::number(n)));
}

Reply PrinterModel::printZReport()
{
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    DeviceState next = m_state;
    const int n = ++next.lastDocument;
    if (next.day.firstDocument == 0)
        next.day.firstDocument = n;
    next.day.lastDocument = n;
    QString printout = marker(QStringLiteral("BELGE BAŞLADI"), n);
    printout += documentHead(next, QStringLiteral("Z RAPORU"));
    printout += totalsText(next.day);
    printout += row(QStringLiteral("İLK BELGE"), QString::number(next.day.firstDocument));
    printout += row(QStringLiteral("SON BELGE"), QString::number(next.day.lastDocument));
    printout += rule();
    const int z = ++next.lastZ;
    next.zReports.append(ZReport { z, n, m_clock(), next.day });
    next.day = DayTotals {};
    printout += marker(QStringLiteral("BELGE TAMAMLANDI"), n);
    return commit(std::move(next), printout, Reply::ok(QString::number(z)));
}

Reply PrinterModel::setLogo(int index, const QString& line)
{
    if (m_state.document)
        return Reply::refused(ErrDocumentOpen);
    if (index < 0 || index >= kLogoLines)
        return Reply::refused(ErrBadLogoIndex, QString::number(index));
    if (line.size() > kMaxLogoLine)
        return Reply::refused(ErrLineTooLong, QString::number(kMaxLogoLine));
    if (hasControl(line))
        return Reply::refused(ErrBadName);
    DeviceState next = m_state;
    next.logo[index] = line;
    return commit(std::move(next), {}, Reply::ok(line, index));
}

Reply PrinterModel::execute(const sdk::Request& r)
{
    using sdk::Command;
    switch (r.command) {
    case Command::GetVATRate:
        return getVATRate(r.intArg(0));
    case Command::GetDepartment:
        return getDepartment(r.intArg(0));
    case Command::GetLogo:
        return getLogo(r.intArg(0));
    case Command::SetDepartment:
        return setDepartment(r.intArg(0), r.textArg(1), r.intArg(2), r.priceArg(3), r.intArg(4));
    case Command::SaveProduct:
        return saveProduct(r.intArg(0), r.textArg(1), r.intArg(2), r.priceArg(3), r.intArg(4),
            r.textArg(5), r.intArg(6));
    case Command::PrintDocumentHeader:
        return printDocumentHeader();
    case Command::PrintJSONDocumentDeptOnly:
        return printJSONDocumentDeptOnly(r.textArg(0));
    case Command::CloseReceipt:
        return closeReceipt(r.boolArg(0));
    case Command::VoidReceipt:
        return voidReceipt();
    case Command::OpenDrawer:
        return openDrawer();
    case Command::PrintXReport:
        return printXReport(r.intArg(0));
    case Command::PrintZReport:
        return printZReport();
    case Command::SetLogo:
        return setLogo(r.intArg(0), r.textArg(1));
    case Command::GetPrinterStatus:
        return getPrinterStatus();
    }
    return Reply::refused(ErrUnknownCommand);
}

} // namespace emulator
