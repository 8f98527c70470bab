/*
 * Lays out each document as text and returns it as a QString, leaving printing and storage to the
 * caller. Short parts are built in a Piece, and row(), centered(), rule() and marker() append
 * finished lines to the document's string. A receipt comes in sections: receiptStarted(), a
 * saleLine() per item, then receiptEnd(), emptyReceipt() or voided(), while xReport() and
 * zReport() return a whole document. Document and Z numbers are read from the state passed in, so
 * the caller must update it before asking for the text.
 */
#include "roll.h"

#include "sdk/contract.h"

#include <QVarLengthArray>

#include <algorithm>

namespace emulator::roll {

namespace {

    // Every piece is appended to the document's one string, and the short pieces of a line (a
    // label with its number, an amount) are put together on the stack: a report is some forty
    // lines, and a string made and freed per piece was most of the cost of printing one.
    class Piece {
    public:
        Piece& operator<<(QStringView text)
        {
            m_text.append(text.data(), text.size());
            return *this;
        }
        // `value` in at least `width` digits, zero-padded; a negative one as QString::arg pads it.
        Piece& number(qint64 value, int width = 0)
        {
            // The digit loop below needs a value of zero or more: for a negative one `value % 10`
            // is negative too and would not give a digit character.
            if (value < 0)
                return *this << QStringLiteral("%1").arg(value, width, 10, QChar('0'));
            // Enough for the largest qint64, which has 19 digits.
            QChar digits[20];
            int n = 0;
            // Digits come out lowest first and are appended in reverse. The body runs before the
            // test, so 0 still gives one digit.
            do {
                digits[n++] = QChar(char16_t(u'0' + value % 10));
                value /= 10;
            } while (value != 0);
            // With value 7 and width 4, n is 1, so three zeros go in before the 7: "0007". A
            // number longer than the width is kept whole.
            for (int i = n; i < width; ++i)
                m_text.append(QChar(u'0'));
            while (n > 0)
                m_text.append(digits[--n]);
            return *this;
        }
        // "*" and the amount, as the answers carry it.
        Piece& money(qint64 kurus) { return *this << u"*" << sdk::MoneyText(kurus).view(); }
        // Points into this Piece, so it holds only while the Piece lives and nothing more is
        // appended. A temporary passed to row() lasts until that call has returned.
        QStringView view() const { return QStringView(m_text.constData(), m_text.size()); }
        operator QStringView() const { return view(); }

    private:
        // Up to 64 characters stay on the stack; longer text moves to the heap.
        QVarLengthArray<QChar, 64> m_text;
    };

    // Writes an integer that counts units of the last decimal: 1005 with 3 decimals splits into 1
    // and 5, and the padding makes it "1.005".
    QString fixed(qint64 v, int decimals)
    {
        qint64 scale = 1;
        for (int i = 0; i < decimals; ++i)
            scale *= 10;
        return QStringLiteral("%1.%2").arg(v / scale).arg(v % scale, decimals, 10, QChar('0'));
    }

    void pad(QString& t, qsizetype count)
    {
        if (count > 0)
            t.resize(t.size() + count, QChar(' '));
    }

    // `left` cut to leave room for `right`, which ends the line.
    void row(QString& t, QStringView left, QStringView right)
    {
        // One column is kept for the space between the sides. A `right` of 10 leaves room for 29:
        // a `left` of 35 is cut to 29 and followed by one space, one of 12 is kept and followed by
        // 18.
        const int room = kRollWidth - int(right.size()) - 1;
        // `right` is never cut. At 40 characters it makes room -1, which is raised to 0 because
        // left() needs a length that is not negative; the line then runs to 41.
        const QStringView l = left.left(std::max(room, 0));
        t.append(l);
        pad(t, std::max(kRollWidth - int(l.size()) - int(right.size()), 1));
        t.append(right);
        t.append(QChar('\n'));
    }

    // Returned by value, so the text outlives this function and row() can take a view of it.
    Piece money(qint64 kurus)
    {
        Piece p;
        p.money(kurus);
        return p;
    }

    void centered(QString& t, QStringView text)
    {
        const QStringView c = text.left(kRollWidth);
        // Padding goes on the left alone, rounded down: 5 characters get 17 spaces before them and
        // none after.
        pad(t, (kRollWidth - int(c.size())) / 2);
        t.append(c);
        t.append(QChar('\n'));
    }

    void rule(QString& t, char c = '-')
    {
        t.resize(t.size() + kRollWidth, QChar(c));
        t.append(QChar('\n'));
    }

    void marker(QString& t, QStringView what, int number)
    {
        // The number is not padded here, unlike the four digits in head().
        t.append((Piece() << u">>> " << what << u" NO:").number(number).view());
        t.append(QChar('\n'));
    }

    void started(QString& t, int number)
    {
        marker(t, u"BELGE BAŞLADI", number);
    }

    void completed(QString& t, int number)
    {
        marker(t, u"BELGE TAMAMLANDI", number);
    }

    // "dd.MM.yyyy" and "HH:mm:ss" without a locale's formatter (the costlier part of a head).
    Piece& date(Piece& p, const QDateTime& now)
    {
        const QDate d = now.date();
        // The fixed layout holds for years of one to four digits; anything else goes to Qt. An
        // invalid time gives empty text there, leaving the label alone on the line.
        if (!now.isValid() || d.year() < 1 || d.year() > 9999)
            return p << now.toString(QStringLiteral("dd.MM.yyyy"));
        p.number(d.day(), 2) << u".";
        p.number(d.month(), 2) << u".";
        return p.number(d.year(), 4);
    }

    Piece& time(Piece& p, const QDateTime& now)
    {
        if (!now.isValid())
            return p << now.toString(QStringLiteral("HH:mm:ss"));
        const QTime t = now.time();
        p.number(t.hour(), 2) << u":";
        p.number(t.minute(), 2) << u":";
        return p.number(t.second(), 2);
    }

    // A logo line of spaces alone is not printed.
    bool blank(QStringView line)
    {
        // An empty line counts as blank too, since all_of() is true for an empty range.
        return std::all_of(line.begin(), line.end(), [](QChar c) { return c.isSpace(); });
    }

    // What every document opens with: the logo, when, its number and the day's Z number.
    void head(QString& t, const DeviceState& s, const QDateTime& now, QStringView title)
    {
        rule(t, '=');
        for (const QString& line : s.logo)
            if (!blank(line))
                centered(t, line);
        Piece when;
        Piece at;
        date(when << u"TARİH: ", now);
        time(at << u"SAAT: ", now);
        row(t, when, at);
        Piece document;
        // The day's number is one past the last Z: with lastZ 12 the head reads 0013. The sum is
        // made in qint64 so that it can't overflow an int.
        Piece day;
        (document << u"BELGE NO: ").number(s.lastDocument, 4);
        (day << u"Z NO: ").number(qint64(s.lastZ) + 1, 4);
        row(t, document, day);
        // receiptStarted() passes no title, so a receipt has no title line.
        if (!title.isEmpty())
            centered(t, title);
        rule(t);
    }

    void totals(QString& t, const DayTotals& d)
    {
        // Two rows for each VAT entry, the gross and the tax within it, then the day's sums. X and
        // Z reports share this block.
        for (auto it = d.byVat.cbegin(); it != d.byVat.cend(); ++it) {
            row(t, (Piece() << u"KDV %").number(it->rate) << u" TOPLAM", money(it->gross));
            row(t, (Piece() << u"KDV %").number(it->rate) << u" TUTARI", money(it->tax));
        }
        rule(t);
        row(t, u"TOPLAM", money(d.gross()));
        row(t, u"TOPLAM KDV", money(d.tax()));
        row(t, u"NAKİT", money(d.cash));
        row(t, u"KREDİ KARTI", money(d.card));
        row(t, u"FİŞ SAYISI", Piece().number(d.receipts));
        row(t, u"İPTAL SAYISI", Piece().number(d.voids));
    }

    void serialLine(QString& t, const QString& serial)
    {
        centered(t, QStringLiteral("SERİ NO: ") + serial);
    }

    // Room for a document of some forty lines, so appending rarely reallocates.
    QString document()
    {
        QString t;
        // 48 lines of 40 characters and a newline, 1968 in all; a longer document still grows.
        t.reserve(48 * (kRollWidth + 1));
        return t;
    }

} // namespace

QString receiptStarted(const DeviceState& s, const QDateTime& now)
{
    // Marker and head both show lastDocument, so it must already be this receipt's number.
    QString t = document();
    started(t, s.lastDocument);
    head(t, s, now, {});
    return t;
}

QString saleLine(const SaleItem& item, const QString& departmentName)
{
    QString t;
    // A long name is cut by row(), so the rate and amount stay whole.
    row(t, item.name.isEmpty() ? departmentName : item.name,
        (Piece() << u"%").number(item.rate) << u" " << money(item.amount));
    // Quantity is in thousandths and unit price has four decimals: 1500 and 125000 print as "1.500
    // x 12.5000". Exactly 1000 is one piece and needs no second line.
    if (item.quantity != 1000)
        t += QStringLiteral("  %1 x %2\n").arg(fixed(item.quantity, 3), fixed(item.unitPrice, 4));
    return t;
}

QString receiptEnd(const OpenDocument& d, const QMap<int, VatTotal>& vat, const QString& serial)
{
    QString t = document();
    rule(t);
    // Summed from the rows being printed, so TOPKDV agrees with the VAT lines above it.
    qint64 receiptTax = 0;
    for (const VatTotal& v : vat) {
        receiptTax += v.tax;
        row(t, (Piece() << u"KDV %").number(v.rate), money(v.tax));
    }
    row(t, u"TOPKDV", money(receiptTax));
    row(t, u"TOPLAM", money(d.total()));
    // Any type other than PaymentCash is shown as a card payment.
    for (const Payment& p : d.payments)
        row(t, p.type == PaymentCash ? u"NAKİT" : u"KREDİ KARTI", money(p.amount));
    // Change is what was paid beyond the total: 10000 paid on 8550 gives 1450. The row is printed
    // even when it is zero.
    row(t, u"PARA ÜSTÜ", money(d.paid() - d.total()));
    rule(t);
    serialLine(t, serial);
    completed(t, d.number);
    return t;
}

QString emptyReceipt(int number, bool slipCopy, const QString& serial)
{
    QString t = document();
    centered(t, u"SATIŞ YAPILMAMIŞTIR");
    if (slipCopy)
        centered(t, u"** KOPYA **");
    rule(t);
    serialLine(t, serial);
    completed(t, number);
    return t;
}

// Ends with its own marker instead of the completed() one, so whoever pairs start and end markers
// in the text must accept either.
QString voided(const OpenDocument& d)
{
    QString t = document();
    rule(t);
    row(t, u"İPTAL EDİLEN TUTAR", money(d.total()));
    centered(t, u"*** BELGE İPTAL EDİLDİ ***");
    marker(t, u"BELGE İPTAL", d.number);
    return t;
}

QString xReport(const DeviceState& s, int copies, const std::function<QDateTime()>& now)
{
    QString t = document();
    started(t, s.lastDocument);
    // One pair of markers encloses every copy. `now` is called anew for each head, and those after
    // the first are titled as copies; with `copies` at 0 the markers stand alone.
    for (int c = 0; c < copies; ++c) {
        head(t, s, now(), c == 0 ? u"X RAPORU" : u"X RAPORU (KOPYA)");
        totals(t, s.day);
        rule(t);
    }
    completed(t, s.lastDocument);
    return t;
}

QString zReport(const DeviceState& s, const QDateTime& now)
{
    // Reads the day's totals and lastZ as they stand, so it must be called before the day is
    // cleared or lastZ advanced; otherwise the head would show the following day's number.
    QString t = document();
    started(t, s.lastDocument);
    head(t, s, now, u"Z RAPORU");
    totals(t, s.day);
    row(t, u"İLK BELGE", Piece().number(s.day.firstDocument));
    row(t, u"SON BELGE", Piece().number(s.day.lastDocument));
    rule(t);
    completed(t, s.lastDocument);
    return t;
}

QString drawerOpened()
{
    return QStringLiteral("[ÇEKMECE AÇILDI]\n");
}

} // namespace emulator::roll
