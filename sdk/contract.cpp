/*
 * Writes and reads the printer's bar-separated text answers, and keeps the table that gives an
 * error number its name, text, owner and consequence. An accepted answer starts with '0' and has a
 * one-digit key before its value; a refusal starts with "1|" and has a code and a message.
 * Formatters and parsers mirror each other over shared pieces for numbers, amounts and department
 * fields. A parser reports trouble in its result: not accepted, or bad with a Turkish reason and
 * the text at fault. Amounts are held as whole kuruş in 64 bits. No mutable state is kept, so
 * calls may come in any order.
 */
#include "contract.h"

#include "sdkerror.h"

#include <algorithm>
#include <limits>

namespace sdk {

namespace {

// The name is the enumerator itself, so the two cannot drift apart.
#define NIVRA_SDK_ERROR(code, text, consequence)                                                   \
    {                                                                                              \
        code, #code, text, ErrorOwner::Sdk, Consequence::consequence                               \
    }
// The value is taken from the printer namespace, but the bare enumerator is what becomes the name,
// so errorName gives "ErrDocumentOpen" without a prefix. Rows made here carry the consequence
// Refused; a printer error with another consequence would need a row of a different form.
#define NIVRA_PRINTER_ERROR(code, text)                                                            \
    {                                                                                              \
        printer::code, #code, text, ErrorOwner::Printer, Consequence::Refused                      \
    }

    // Texts may hold Turkish letters and are read as UTF-8. Codes have to be unique across both
    // groups, because the lookup stops at the first match and a second row with the same number
    // would never be found.
    constexpr ErrorInfo kErrors[] = {
        NIVRA_SDK_ERROR(ErrConnectionRefused, "Yazarkasa bağlantıyı reddetti", NotReached),
        NIVRA_SDK_ERROR(ErrHostNotFound, "Yazarkasanın adresi bulunamadı", NotReached),
        NIVRA_SDK_ERROR(ErrConnectionReset, "Bağlantı karşı taraftan kesildi", NotReached),
        NIVRA_SDK_ERROR(ErrTimeout, "Yazarkasa zamanında yanıt vermedi", Silent),
        NIVRA_SDK_ERROR(ErrBadFrame, "Yazarkasadan bozuk veri geldi", NotReached),
        NIVRA_SDK_ERROR(ErrLinkClosed, "Bağlantı kapandı", NotReached),
        NIVRA_SDK_ERROR(ErrNotConnected, "Yazarkasaya bağlı değil", NotReached),
        NIVRA_SDK_ERROR(ErrPortOpen, "Seri port açılamadı", NotReached),
        NIVRA_SDK_ERROR(ErrInvalidArgument, "Geçersiz değer", Refused),
        NIVRA_SDK_ERROR(ErrHandshake, "El sıkışma yapılamadı", NotReached),
        NIVRA_SDK_ERROR(ErrPrinterRefused, "Yazarkasa komutu reddetti", Refused),
        // The printer's words in its Error frame, so the server can send this text as it is.
        NIVRA_SDK_ERROR(ErrBusy, "Yazarkasa başka bir terminale bağlı", NotReached),
        NIVRA_SDK_ERROR(ErrProtocol, "İletişim kuralı hatası", Unknown),
        NIVRA_SDK_ERROR(ErrInvalidAddress, "Geçersiz IP adresi", NotReached),
        NIVRA_SDK_ERROR(ErrIo, "Bağlantıda giriş/çıkış hatası", NotReached),
        // A command that changes the printer may have run.
        NIVRA_SDK_ERROR(
            ErrOutcomeUnknown, "fiş yazdırılmış olabilir, yazarkasayı kontrol edin", Unknown),

        NIVRA_PRINTER_ERROR(ErrDocumentOpen, "Belge açık"),
        NIVRA_PRINTER_ERROR(ErrNoDocument, "Açık belge yok"),
        NIVRA_PRINTER_ERROR(ErrUndefinedDepartment, "Tanımsız departman"),
        NIVRA_PRINTER_ERROR(ErrPaymentInsufficient, "Ödeme tutarı yetersiz"),
        NIVRA_PRINTER_ERROR(ErrMalformedDocument, "Geçersiz belge"),
        NIVRA_PRINTER_ERROR(ErrBadVatIndex, "Geçersiz KDV sırası"),
        NIVRA_PRINTER_ERROR(ErrBadDepartment, "Geçersiz departman numarası"),
        NIVRA_PRINTER_ERROR(ErrBadLogoIndex, "Geçersiz logo satırı"),
        NIVRA_PRINTER_ERROR(ErrBadQuantity, "Geçersiz miktar"),
        NIVRA_PRINTER_ERROR(ErrBadPrice, "Geçersiz fiyat"),
        NIVRA_PRINTER_ERROR(ErrBadPayment, "Geçersiz ödeme"),
        NIVRA_PRINTER_ERROR(ErrNoSale, "Belgede satış yok"),
        NIVRA_PRINTER_ERROR(ErrBadName, "Geçersiz ad"),
        NIVRA_PRINTER_ERROR(ErrBadProduct, "Geçersiz ürün numarası"),
        NIVRA_PRINTER_ERROR(ErrLineTooLong, "Satır çok uzun"),
        NIVRA_PRINTER_ERROR(ErrStorage, "Mali bellek yazılamadı"),
        NIVRA_PRINTER_ERROR(ErrUnknownCommand, "Bilinmeyen komut"),
        NIVRA_PRINTER_ERROR(ErrBadCopies, "Geçersiz kopya sayısı"),
        NIVRA_PRINTER_ERROR(ErrBadVatNumber, "Geçersiz KDV numarası"),
        NIVRA_PRINTER_ERROR(ErrBadWeighable, "Geçersiz tartılı ürün işareti"),
        NIVRA_PRINTER_ERROR(ErrPrinter, "Yazıcı hatası"),
        NIVRA_PRINTER_ERROR(
            ErrTerminalMismatch, "Terminal numarası yazarkasa seri numarası ile uyuşmuyor"),
    };

#undef NIVRA_SDK_ERROR
#undef NIVRA_PRINTER_ERROR

    // Null means the code has no row, and each caller picks its own fallback for that. The pointer
    // refers to static storage, so it stays valid.
    const ErrorInfo* findError(int code)
    {
        for (const ErrorInfo& e : kErrors)
            if (e.code == code)
                return &e;
        return nullptr;
    }

    // QChar::isDigit also accepts digits of other scripts, and for those the subtraction of u'0'
    // in the number readers would give a wrong value. Only the ten ASCII digits pass here.
    bool isAsciiDigit(QChar c)
    {
        return c >= u'0' && c <= u'9';
    }

    // Space characters (U+0020) only: a tab or any other white space is kept and so makes a
    // number malformed.
    QStringView trimSpaces(QStringView t)
    {
        // The kept part is the half-open range from b to e. Text made of spaces alone moves b up
        // to e, the second loop then does nothing, and the result is empty. The result is a view,
        // so the text behind it has to outlive it.
        qsizetype b = 0;
        qsizetype e = t.size();
        while (b < e && t[b] == u' ')
            ++b;
        while (e > b && t[e - 1] == u' ')
            --e;
        return t.sliced(b, e - b);
    }

    // Spaces inside the text go too, unlike with trimSpaces: "1 2.50" becomes "12.50". The result
    // is a new string, so it does not depend on the input's lifetime.
    QString removeSpaces(QStringView t)
    {
        QString out;
        out.reserve(t.size());
        for (QChar c : t)
            if (c != u' ')
                out.append(c);
        return out;
    }

    // "0" or "1".
    std::optional<bool> readFlag(QStringView t)
    {
        if (t == QLatin1String("0"))
            return false;
        if (t == QLatin1String("1"))
            return true;
        return std::nullopt;
    }

    // The value of an accepted answer split at bars into exactly `count` fields.
    std::optional<QList<QStringView>> valueFields(QStringView value, qsizetype count)
    {
        // Empty pieces are kept and counted, so "1||3" has three fields. The pieces are views into
        // the caller's text, which must stay alive while they are used.
        QList<QStringView> fields = value.split(u'|');
        if (fields.size() != count)
            return std::nullopt;
        return fields;
    }

    // Endings for the parsers' messages: a parser puts the field's name in front, as in "KDV oranı
    // geçerli bir tamsayı değil".
    const QString kNotInteger = QStringLiteral("geçerli bir tamsayı değil");
    const QString kNotMoney = QStringLiteral("geçerli bir tutar değil");
    const QString kNotFlag = QStringLiteral("0 ya da 1 değil");

} // namespace

// ---------------------------------------------------------------------------------------------
// Error numbers

std::span<const ErrorInfo> errorTable()
{
    return kErrors;
}

// A code without a row still gets a text with its number, so an unexpected code stays visible: 999
// gives "Hata 999".
QString errorText(int code)
{
    if (const ErrorInfo* e = findError(code))
        return QString::fromUtf8(e->text);
    return QStringLiteral("Hata %1").arg(code);
}

QString errorName(int code)
{
    if (const ErrorInfo* e = findError(code))
        return QString::fromLatin1(e->name);
    return QStringLiteral("Error %1").arg(code);
}

// False for a code that has no row, and so is isPrinterCode: one being false does not make the
// other true.
bool isSdkCode(int code)
{
    const ErrorInfo* e = findError(code);
    return e && e->owner == ErrorOwner::Sdk;
}

bool isPrinterCode(int code)
{
    const ErrorInfo* e = findError(code);
    return e && e->owner == ErrorOwner::Printer;
}

Consequence consequenceOf(int code)
{
    if (const ErrorInfo* e = findError(code))
        return e->consequence;
    // Without a row only the sign is left to go by: a positive code counts as a refusal, while
    // zero or a negative one leaves the outcome open.
    return code > 0 ? Consequence::Refused : Consequence::Unknown;
}

QString consequenceName(Consequence c)
{
    // There is no default label, so a compiler that checks enum switches can report an enumerator
    // left out. Unknown and any value outside the enum share the return at the end.
    switch (c) {
    case Consequence::Refused:
        return QStringLiteral("refused");
    case Consequence::NotReached:
        return QStringLiteral("not_reached");
    case Consequence::Silent:
        return QStringLiteral("silent");
    case Consequence::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// ---------------------------------------------------------------------------------------------
// Pieces

bool isAccepted(QStringView answer)
{
    // Only the first character is looked at, so "0" alone and "0abc" both pass. Parsers that need
    // a stricter shape check the fields themselves.
    return !answer.isEmpty() && answer[0] == u'0';
}

// Cuts the four characters of "0|k|" by position, without checking the bars: "0|3|18" gives "18".
// An answer of four characters or fewer has an empty value.
QString acceptedValue(QStringView answer)
{
    return answer.size() > 4 ? answer.sliced(4).toString() : QString();
}

// Takes an optional sign and then ASCII digits up to the end. Empty text, a lone sign and
// surrounding spaces are rejected, so callers strip spaces first. Leading zeros are harmless:
// "007" is 7.
std::optional<int> readDecimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        if (!isAsciiDigit(text[i]))
            return std::nullopt;
        v = v * 10 + (text[i].unicode() - u'0');
        // The bound is one above the largest int so that the digits of -2147483648 get through;
        // the check after the loop rejects the same digits without a minus. Stopping here also
        // keeps v small enough that the next multiplication by ten cannot overflow 64 bits,
        // however long the text is.
        if (v > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return std::nullopt;
    return int(v);
}

// Fills m_buffer from its end towards its start, as the lowest digit comes out first. The longest
// text is "-92233720368547758.08", so the buffer needs room for 21 characters.
MoneyText::MoneyText(qint64 kurus)
{
    // In unsigned arithmetic, so the most negative amount has a magnitude too. Written digit by
    // digit: every answer and every printed line carries amounts, and a formatted pattern per
    // amount cost more than the rest of the line.
    const quint64 a = kurus < 0 ? quint64(0) - quint64(kurus) : quint64(kurus);
    char16_t* p = m_buffer + std::size(m_buffer);
    *--p = char16_t(u'0' + a % 10);
    *--p = char16_t(u'0' + a / 10 % 10);
    *--p = u'.';
    quint64 lira = a / 100;
    // The body runs at least once, so an amount below one lira keeps its leading zero: 5 becomes
    // "0.05" and -5 becomes "-0.05".
    do {
        *--p = char16_t(u'0' + lira % 10);
        lira /= 10;
    } while (lira != 0);
    if (kurus < 0)
        *--p = u'-';
    // The text is right-aligned in the buffer, so its start depends on its length and has to be
    // remembered.
    m_start = p - m_buffer;
}

QString formatMoney(qint64 kurus)
{
    return MoneyText(kurus).view().toString();
}

// Reads exactly what formatMoney writes, besides extra leading zeros and a negative zero: "-12.50"
// gives -1250. A plus sign, a comma, a space or a missing point makes the text no amount.
std::optional<qint64> parseMoney(QStringView text)
{
    qsizetype i = 0;
    const bool negative = i < text.size() && text[i] == u'-';
    if (negative)
        ++i;
    const qsizetype point = text.indexOf(u'.', i);
    // There must be a digit's place before the point and exactly two characters after it. A
    // missing point is -1 and fails the first test, as does ".50". For "12.5" the point is at 2
    // but would have to be at 1, so it fails the second.
    if (point <= i || point != text.size() - 3)
        return std::nullopt;
    // A negative amount may be one kuruş larger in magnitude, so that the lowest qint64 can be
    // read back.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 v = 0;
    for (qsizetype k = i; k < text.size(); ++k) {
        if (k == point)
            continue;
        if (!isAsciiDigit(text[k]))
            return std::nullopt;
        const unsigned digit = text[k].unicode() - u'0';
        // Tests v * 10 + digit against the limit without computing it, since the product itself
        // could wrap around. With a limit of 127, v = 12 and digit 8, (127 - 8) / 10 is 11, so 128
        // is turned down.
        if (v > (limit - digit) / 10)
            return std::nullopt;
        v = v * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, because the magnitude of the lowest amount does
    // not fit in a qint64.
    return negative ? qint64(quint64(0) - v) : qint64(v);
}

// ---------------------------------------------------------------------------------------------
// Accepted answers with a key

QString formatAccepted(const QString& value, int key)
{
    // The key has to be a single digit because acceptedValue cuts a fixed four characters: from
    // "0|10|18" it would return "|18".
    Q_ASSERT(key >= 0 && key <= 9);
    return QStringLiteral("0|") + QString::number(key) + QChar(u'|') + value;
}

Parsed<Accepted> parseAccepted(QStringView answer)
{
    if (!isAccepted(answer))
        return Parsed<Accepted>::notAccepted();
    // -1 stands for a key that is absent or not a digit; the answer still counts as accepted, and
    // the parsers built on this one pass that -1 on as the index.
    const int key = answer.size() > 2 && isAsciiDigit(answer[2]) ? answer[2].unicode() - u'0' : -1;
    return Parsed<Accepted>::ok({ key, acceptedValue(answer) });
}

QString formatVatRate(const VatRate& v)
{
    return formatAccepted(QString::number(v.rate), v.index);
}

Parsed<VatRate> parseVatRate(QStringView answer)
{
    const auto a = parseAccepted(answer);
    if (!a.valid())
        return Parsed<VatRate>::notAccepted();
    // The driver has always read a rate with any white space around it removed.
    const auto rate = readDecimal(a.value.value.trimmed());
    if (!rate)
        return Parsed<VatRate>::bad(QStringLiteral("KDV oranı ") + kNotInteger, a.value.value);
    return Parsed<VatRate>::ok({ a.value.key, *rate });
}

QString formatLogoLine(const LogoLine& l)
{
    return formatAccepted(l.line, l.index);
}

Parsed<LogoLine> parseLogoLine(QStringView answer)
{
    // The line is handed over as it came, spaces and bars included, since it is the last part of
    // the answer.
    const auto a = parseAccepted(answer);
    if (!a.valid())
        return Parsed<LogoLine>::notAccepted();
    return Parsed<LogoLine>::ok({ a.value.key, a.value.value });
}

// ---------------------------------------------------------------------------------------------
// Department record

QStringList splitDepartmentFields(QStringView text, bool* unterminated)
{
    // Set at the start so that the caller's flag has a defined value on whichever path returns.
    if (unterminated)
        *unterminated = false;
    // Each turn of the loop takes one field up to its bar. Text ending in a bar yields a last
    // empty field, and empty text yields one empty field, so the list is never empty.
    QStringList fields;
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (;;) {
        QString field;
        // Looks past the spaces without moving i: spaces before an opening quote are dropped, but
        // an unquoted field keeps its own.
        qsizetype first = i;
        while (first < n && text[first] == u' ')
            ++first;
        if (first < n && text[first] == u'"') {
            const qsizetype close = text.indexOf(u'"', first + 1);
            if (close < 0) {
                // Never closed: the rest of the text is this field, bars and all.
                if (unterminated)
                    *unterminated = true;
                fields.append(text.sliced(first + 1).toString());
                return fields;
            }
            field = text.sliced(first + 1, close - first - 1).toString();
            i = close + 1;
        }
        // The search starts behind the closing quote, so bars inside the quotes do not split. What
        // follows the quote up to the bar joins the same field: "A|B"C|1 gives A|BC and 1.
        qsizetype bar = text.indexOf(u'|', i);
        if (bar < 0)
            bar = n;
        field += text.sliced(i, bar - i);
        fields.append(field);
        if (bar == n)
            return fields;
        i = bar + 1;
    }
}

// Gives no text when the name cannot be written so that splitDepartmentFields reads it back
// unchanged; the caller has to handle that.
std::optional<QString> formatDepartment(const DepartmentRecord& d)
{
    // Six fields with the last four empty, the only form in which parseDepartment accepts an
    // undefined department.
    if (!d.defined)
        return QStringLiteral("0|0||||");
    QString name = d.name;
    // A name starting with a quote, even after spaces, must be quoted as well, or the splitter
    // would take that quote for an opening one. The view points into name, so it is used before
    // name is replaced.
    const QStringView lead = trimSpaces(name);
    if (name.contains(u'|') || (!lead.isEmpty() && lead[0] == u'"')) {
        // Quoted up to its first double quote; the rest follows the closing quote and must not
        // hold a bar, since nothing could keep that bar inside the field.
        const qsizetype quote = name.indexOf(u'"');
        const QString inside = quote < 0 ? name : name.left(quote);
        const QString after = quote < 0 ? QString() : name.mid(quote);
        if (after.contains(u'|'))
            return std::nullopt;
        // The name's own first quote comes right after the closing one and is read back as
        // ordinary text: a|b"c is written "a|b""c. A name such as A"B|C was turned away above.
        name = QChar(u'"') + inside + QChar(u'"') + after;
    }
    return QStringLiteral("0|1|") + name + QChar(u'|') + QString::number(d.vatNo) + QChar(u'|')
        + formatMoney(d.price) + QChar(u'|') + QString::number(d.weighable);
}

Parsed<DepartmentRecord> parseDepartment(QStringView answer)
{
    using Result = Parsed<DepartmentRecord>;
    if (!isAccepted(answer))
        return Result::notAccepted();
    bool unterminated = false;
    // The whole answer is split, not just its value, so the status is field 0 and the defined flag
    // is field 1, in the key's place. 0|1|Ekmek|2|5.00|0 gives VAT number 2, a price of 500 and
    // weighable 0.
    const QStringList f = splitDepartmentFields(answer, &unterminated);
    // Checked before the field count, because an open quote swallows the later bars and the count
    // would then give a misleading reason.
    if (unterminated)
        return Result::bad(QStringLiteral("departman adının tırnağı kapanmıyor"), f.last());
    if (f.size() != 6 || f[0] != QLatin1String("0"))
        return Result::bad(QStringLiteral("departman kaydı altı alan değil"), answer.toString());
    if (f[1] == QLatin1String("0")) {
        if (!f[2].isEmpty() || !f[3].isEmpty() || !f[4].isEmpty() || !f[5].isEmpty())
            return Result::bad(
                QStringLiteral("tanımsız departmanın alanları boş değil"), answer.toString());
        return Result::ok({});
    }
    if (f[1] != QLatin1String("1"))
        return Result::bad(QStringLiteral("departman tanım işareti 0 ya da 1 değil"), f[1]);
    // The numeric fields lose their spaces, inner ones too, while the name is returned with its
    // spaces untouched.
    const auto vatNo = readDecimal(removeSpaces(f[3]));
    if (!vatNo)
        return Result::bad(QStringLiteral("KDV numarası ") + kNotInteger, f[3]);
    const auto price = parseMoney(removeSpaces(f[4]));
    if (!price)
        return Result::bad(QStringLiteral("fiyat ") + kNotMoney, f[4]);
    const auto weighable = readFlag(removeSpaces(f[5]));
    if (!weighable)
        return Result::bad(QStringLiteral("tartılı ürün işareti ") + kNotFlag, f[5]);
    return Result::ok({ true, f[2], *vatNo, *price, *weighable ? 1 : 0 });
}

// More lenient than parseDepartment: it looks only at the status, the defined flag and the VAT
// field, so a bad price does not matter. An undefined department comes back as not accepted.
Parsed<std::optional<int>> readDepartmentVatNumber(QStringView answer)
{
    using Result = Parsed<std::optional<int>>;
    if (answer.size() < 3 || answer[0] != u'0' || answer[2] != u'1')
        return Result::notAccepted();
    const QStringList f = splitDepartmentFields(removeSpaces(answer));
    // A short record or an empty field is a valid answer without a VAT number, not an error. An
    // unclosed quote in the name ends up here too, since it leaves only three fields.
    if (f.size() < 4 || f[3].isEmpty())
        return Result::ok(std::nullopt);
    const auto vatNo = readDecimal(f[3]);
    if (!vatNo)
        return Result::bad(QStringLiteral("KDV numarası ") + kNotInteger, f[3]);
    return Result::ok(*vatNo);
}

// ---------------------------------------------------------------------------------------------
// Results

QString formatNumber(int n)
{
    return formatAccepted(QString::number(n));
}

Parsed<int> parseNumber(QStringView answer)
{
    if (!isAccepted(answer))
        return Parsed<int>::notAccepted();
    // Kept in a local because trimSpaces returns a view into it.
    const QString value = acceptedValue(answer);
    const auto n = readDecimal(trimSpaces(value));
    if (!n)
        return Parsed<int>::bad(QStringLiteral("numara ") + kNotInteger, value);
    return Parsed<int>::ok(*n);
}

// The value for document 12 with total 1500, paid 2000 and closed is "12|15.00|20.00|1".
QString formatDocumentResult(const DocumentResult& r)
{
    return formatAccepted(
        QStringLiteral("%1|%2|%3|%4")
            .arg(QString::number(r.document), formatMoney(r.total), formatMoney(r.paid),
                r.closed ? QStringLiteral("1") : QStringLiteral("0")));
}

Parsed<DocumentResult> parseDocumentResult(QStringView answer)
{
    using Result = Parsed<DocumentResult>;
    if (!isAccepted(answer))
        return Result::notAccepted();
    // The fields below are views into this string, so it has to live until the last of them is
    // read.
    const QString value = acceptedValue(answer);
    const auto f = valueFields(value, 4);
    if (!f)
        return Result::bad(QStringLiteral("belge sonucu dört alan değil"), value);
    const auto document = readDecimal(trimSpaces(f->at(0)));
    if (!document)
        return Result::bad(QStringLiteral("belge numarası ") + kNotInteger, f->at(0).toString());
    const auto total = parseMoney(trimSpaces(f->at(1)));
    if (!total)
        return Result::bad(QStringLiteral("toplam ") + kNotMoney, f->at(1).toString());
    const auto paid = parseMoney(trimSpaces(f->at(2)));
    if (!paid)
        return Result::bad(QStringLiteral("ödenen ") + kNotMoney, f->at(2).toString());
    const auto closed = readFlag(trimSpaces(f->at(3)));
    if (!closed)
        return Result::bad(QStringLiteral("kapanış işareti ") + kNotFlag, f->at(3).toString());
    return Result::ok({ *document, *total, *paid, *closed });
}

QString formatPrinterStatus(const PrinterStatus& s)
{
    return formatAccepted(QStringLiteral("%1|%2|%3|%4|%5")
                              .arg(QString::number(s.lastDocument),
                                  s.open ? QStringLiteral("1") : QStringLiteral("0"),
                                  QString::number(s.openDocument), QString::number(s.zNumber),
                                  s.lastVoided ? QStringLiteral("1") : QStringLiteral("0")));
}

// "0|0|41|1|42|7|0" reads as last document 41, a document open with number 42, Z number 7 and the
// last document not voided. The first field that fails decides the reason given.
Parsed<PrinterStatus> parsePrinterStatus(QStringView answer)
{
    using Result = Parsed<PrinterStatus>;
    if (!isAccepted(answer))
        return Result::notAccepted();
    const QString value = acceptedValue(answer);
    const auto f = valueFields(value, 5);
    if (!f)
        return Result::bad(QStringLiteral("durum yanıtı beş alan değil"), value);
    const auto last = readDecimal(trimSpaces(f->at(0)));
    if (!last)
        return Result::bad(
            QStringLiteral("son belge numarası ") + kNotInteger, f->at(0).toString());
    const auto open = readFlag(trimSpaces(f->at(1)));
    if (!open)
        return Result::bad(QStringLiteral("açık belge işareti ") + kNotFlag, f->at(1).toString());
    const auto openDocument = readDecimal(trimSpaces(f->at(2)));
    if (!openDocument)
        return Result::bad(
            QStringLiteral("açık belge numarası ") + kNotInteger, f->at(2).toString());
    const auto z = readDecimal(trimSpaces(f->at(3)));
    if (!z)
        return Result::bad(QStringLiteral("Z numarası ") + kNotInteger, f->at(3).toString());
    const auto voided = readFlag(trimSpaces(f->at(4)));
    if (!voided)
        return Result::bad(
            QStringLiteral("son belge iptal işareti ") + kNotFlag, f->at(4).toString());
    return Result::ok({ *last, *open, *openDocument, *z, *voided });
}

// ---------------------------------------------------------------------------------------------
// Refusal

QString Refusal::reason() const
{
    // The first colon followed by a space divides the message, so the detail may contain more of
    // them. A colon without a space does not divide.
    const qsizetype colon = message.indexOf(QLatin1String(": "));
    return colon < 0 ? message : message.left(colon);
}

QString Refusal::detail() const
{
    const qsizetype colon = message.indexOf(QLatin1String(": "));
    return colon < 0 ? QString() : message.mid(colon + 2);
}

QString formatRefusal(const Refusal& r)
{
    // The message goes last and unescaped; parseRefusal takes everything behind the second bar, so
    // bars in it survive.
    return QStringLiteral("1|") + QString::number(r.code) + QChar(u'|') + r.message;
}

QString formatRefusal(int code, const QString& detail)
{
    // None of the table's texts contains a colon and a space, which lets reason() and detail()
    // take the joined message apart again.
    const QString reason = errorText(code);
    return formatRefusal(
        Refusal { code, detail.isEmpty() ? reason : reason + QStringLiteral(": ") + detail });
}

Parsed<Refusal> parseRefusal(QStringView answer)
{
    using Result = Parsed<Refusal>;
    // An answer that is no refusal is reported as bad, not as not accepted.
    if (!answer.startsWith(QLatin1String("1|")))
        return Result::bad(QStringLiteral("ret yanıtı 1| ile başlamıyor"), answer.toString());
    const qsizetype bar = answer.indexOf(u'|', 2);
    if (bar < 0)
        return Result::bad(QStringLiteral("ret yanıtında hata numarası yok"), answer.toString());
    // The code is read without trimming: "1||x" has an empty code and "1| 5|x" one with a space,
    // and both are bad.
    const QStringView codeText = answer.sliced(2, bar - 2);
    const auto code = readDecimal(codeText);
    if (!code)
        return Result::bad(QStringLiteral("hata numarası ") + kNotInteger, codeText.toString());
    return Result::ok({ *code, answer.sliced(bar + 1).toString() });
}

} // namespace sdk
