#include "roll.h"

#include "sdk/contract.h"

namespace emulator::roll {

namespace {

    // The roll shows amounts as the answers carry them.
    using sdk::formatMoney;

    QString fixed(qint64 v, int decimals)
    {
        qint64 scale = 1;
        for (int i = 0; i < decimals; ++i)
            scale *= 10;
        return QStringLiteral("%1.%2").arg(v / scale).arg(v % scale, decimals, 10, QChar('0'));
    }

    // `left` cut to leave room for `right`, which ends the line.
    QString row(const QString& left, const QString& right)
    {
        const int room = kRollWidth - int(right.size()) - 1;
        QString l = left.left(std::max(room, 0));
        return l + QString(std::max(kRollWidth - int(l.size()) - int(right.size()), 1), QChar(' '))
            + right + QChar('\n');
    }

    QString centered(const QString& text)
    {
        const QString t = text.left(kRollWidth);
        return QString((kRollWidth - int(t.size())) / 2, QChar(' ')) + t + QChar('\n');
    }

    QString rule(char c = '-')
    {
        return QString(kRollWidth, QChar(c)) + QChar('\n');
    }

    QString marker(const QString& what, int number)
    {
        return QStringLiteral(">>> %1 NO:%2\n").arg(what).arg(number);
    }

    QString started(int number)
    {
        return marker(QStringLiteral("BELGE BAŞLADI"), number);
    }

    QString completed(int number)
    {
        return marker(QStringLiteral("BELGE TAMAMLANDI"), number);
    }

    // What every document opens with: the logo, when, its number and the day's Z number.
    QString head(const DeviceState& s, const QDateTime& now, const QString& title)
    {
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

    QString totals(const DayTotals& d)
    {
        QString t;
        for (auto it = d.byVat.cbegin(); it != d.byVat.cend(); ++it) {
            t += row(QStringLiteral("KDV %%1 TOPLAM").arg(it->rate),
                QChar('*') + formatMoney(it->gross));
            t += row(
                QStringLiteral("KDV %%1 TUTARI").arg(it->rate), QChar('*') + formatMoney(it->tax));
        }
        t += rule();
        t += row(QStringLiteral("TOPLAM"), QChar('*') + formatMoney(d.gross()));
        t += row(QStringLiteral("TOPLAM KDV"), QChar('*') + formatMoney(d.tax()));
        t += row(QStringLiteral("NAKİT"), QChar('*') + formatMoney(d.cash));
        t += row(QStringLiteral("KREDİ KARTI"), QChar('*') + formatMoney(d.card));
        t += row(QStringLiteral("FİŞ SAYISI"), QString::number(d.receipts));
        t += row(QStringLiteral("İPTAL SAYISI"), QString::number(d.voids));
        return t;
    }

    QString serialLine(const QString& serial)
    {
        return centered(QStringLiteral("SERİ NO: ") + serial);
    }

} // namespace

QString receiptStarted(const DeviceState& s, const QDateTime& now)
{
    return started(s.lastDocument) + head(s, now, {});
}

QString saleLine(const SaleItem& item, const QString& departmentName)
{
    QString t = row(item.name.isEmpty() ? departmentName : item.name,
        QStringLiteral("%") + QString::number(item.rate) + QStringLiteral(" *")
            + formatMoney(item.amount));
    if (item.quantity != 1000)
        t += QStringLiteral("  %1 x %2\n").arg(fixed(item.quantity, 3), fixed(item.unitPrice, 4));
    return t;
}

QString receiptEnd(const OpenDocument& d, const QMap<int, VatTotal>& vat, const QString& serial)
{
    QString t = rule();
    qint64 receiptTax = 0;
    for (const VatTotal& v : vat) {
        receiptTax += v.tax;
        t += row(QStringLiteral("KDV %%1").arg(v.rate), QChar('*') + formatMoney(v.tax));
    }
    t += row(QStringLiteral("TOPKDV"), QChar('*') + formatMoney(receiptTax));
    t += row(QStringLiteral("TOPLAM"), QChar('*') + formatMoney(d.total()));
    for (const Payment& p : d.payments)
        t += row(p.type == PaymentCash ? QStringLiteral("NAKİT") : QStringLiteral("KREDİ KARTI"),
            QChar('*') + formatMoney(p.amount));
    t += row(QStringLiteral("PARA ÜSTÜ"), QChar('*') + formatMoney(d.paid() - d.total()));
    t += rule();
    t += serialLine(serial);
    t += completed(d.number);
    return t;
}

QString emptyReceipt(int number, bool slipCopy, const QString& serial)
{
    QString t = centered(QStringLiteral("SATIŞ YAPILMAMIŞTIR"));
    if (slipCopy)
        t += centered(QStringLiteral("** KOPYA **"));
    t += rule();
    t += serialLine(serial);
    t += completed(number);
    return t;
}

QString voided(const OpenDocument& d)
{
    QString t = rule();
    t += row(QStringLiteral("İPTAL EDİLEN TUTAR"), QChar('*') + formatMoney(d.total()));
    t += centered(QStringLiteral("*** BELGE İPTAL EDİLDİ ***"));
    t += marker(QStringLiteral("BELGE İPTAL"), d.number);
    return t;
}

QString xReport(const DeviceState& s, int copies, const std::function<QDateTime()>& now)
{
    QString t = started(s.lastDocument);
    for (int c = 0; c < copies; ++c) {
        t += head(
            s, now(), c == 0 ? QStringLiteral("X RAPORU") : QStringLiteral("X RAPORU (KOPYA)"));
        t += totals(s.day);
        t += rule();
    }
    t += completed(s.lastDocument);
    return t;
}

QString zReport(const DeviceState& s, const QDateTime& now)
{
    QString t = started(s.lastDocument);
    t += head(s, now, QStringLiteral("Z RAPORU"));
    t += totals(s.day);
    t += row(QStringLiteral("İLK BELGE"), QString::number(s.day.firstDocument));
    t += row(QStringLiteral("SON BELGE"), QString::number(s.day.lastDocument));
    t += rule();
    t += completed(s.lastDocument);
    return t;
}

QString drawerOpened()
{
    return QStringLiteral("[ÇEKMECE AÇILDI]\n");
}

} // namespace emulator::roll
