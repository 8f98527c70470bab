#include "salefile.h"

#include "options.h"
#include "salejson.h"
#include "salelines.h"

#include "sdk/contract.h"
#include "sdk/sale.h"
#include "sdk/text.h"

#include <QFile>
#include <QStringDecoder>

#include <array>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace salefile_detail {

    int columnFor(const QString& header)
    {
        const QString h = header.trimmed();
        for (int c = 0; c < ColCount; ++c) {
            if (h.compare(QLatin1String(kColumns[size_t(c)].name), Qt::CaseInsensitive) == 0)
                return c;
            if (kColumns[size_t(c)].alias
                && h.compare(QLatin1String(kColumns[size_t(c)].alias), Qt::CaseInsensitive) == 0)
                return c;
        }
        return -1;
    }

    // Checks the four values of one line and appends it. Numbers may be given as text too.
    bool takeLine(const std::array<Cell, ColCount>& cells, const QString& file,
        QList<SaleLine>* out, InputError* error)
    {
        auto fail = [&](int col, const QString& message) {
            const Cell& c = cells[size_t(col)];
            *error = InputError { file, c.line, c.column,
                QStringLiteral("%1: %2").arg(QLatin1String(kColumns[size_t(col)].name), message) };
            return false;
        };

        // The sale's own rules (sdk::sale), with the value as the file has it for the operator.
        SaleLine l;
        l.name = sdk::sale::normalizedName(cells[ColName].text);
        if (const auto why = sdk::sale::nameFault(l.name))
            return fail(ColName, *why);

        QString why;
        const auto qty = parseDecimal(cells[ColQuantity].text, 3, &why);
        if (!qty)
            return fail(ColQuantity, why);
        if (const auto range = sdk::sale::quantityFault(*qty))
            return fail(ColQuantity,
                QStringLiteral("%1: \"%2\"")
                    .arg(*range, clipped(cells[ColQuantity].text.trimmed())));
        l.quantity = *qty;

        const auto price = parseDecimal(cells[ColPrice].text, 4, &why);
        if (!price)
            return fail(ColPrice, why);
        if (const auto range = sdk::sale::priceFault(*price))
            return fail(ColPrice,
                QStringLiteral("%1: \"%2\"").arg(*range, clipped(cells[ColPrice].text.trimmed())));
        l.price = *price;

        const auto kdv = parseDecimal(cells[ColKdv].text, 0, &why);
        if (!kdv)
            return fail(ColKdv, why);
        if (const auto range = sdk::sale::vatFault(*kdv))
            return fail(ColKdv,
                QStringLiteral("%1: \"%2\"").arg(*range, clipped(cells[ColKdv].text.trimmed())));
        l.kdv = int(*kdv);
        if (const auto f = sdk::sale::lineFault({ l.name, l.quantity, l.price, l.kdv }, 0))
            return fail(ColPrice, f->message);
        if (out->size() >= kMaxSaleLines)
            return fail(
                ColName, QStringLiteral("bir fişte en çok %1 satır olabilir").arg(kMaxSaleLines));
        l.line = cells[ColKdv].line;
        l.kdvColumn = cells[ColKdv].column;
        out->append(l);
        return true;
    }

} // namespace salefile_detail

using namespace salefile_detail;

namespace {

    // ---------------------------------------------------------------------------------------------
    // CSV: a header row naming the columns, then one sale line per row. The separator is a comma,
    // or a semicolon when the header holds semicolons and no comma (spreadsheets in Turkish locales
    // write those). Fields may be quoted with double quotes, a doubled quote standing for one.

    struct CsvField {
        QString text;
        int column = 0;
    };

    // Splits one row into fields, replacing what `fields` held. A quote opens a quoted field just
    // when it is the first character after the leading blanks; further in it is ordinary text. The
    // closing quote must stand in the same row, so a quoted field cannot run over a line break.
    bool splitCsvLine(const QString& line, QChar sep, int lineNo, const QString& file,
        QList<CsvField>* fields, InputError* error)
    {
        fields->clear();
        int i = 0;
        const int n = int(line.size());
        for (;;) {
            CsvField f;
            while (i < n && (line[i] == QChar(' ') || line[i] == QChar('\t')) && line[i] != sep)
                ++i;
            f.column = i + 1;
            if (i < n && line[i] == QChar('"')) {
                const int open = i;
                ++i;
                bool closed = false;
                while (i < n) {
                    if (line[i] == QChar('"')) {
                        // Looks one character ahead to tell a doubled quote from the closing one:
                        // `"a ""b"""` gives `a "b"`.
                        if (i + 1 < n && line[i + 1] == QChar('"')) {
                            f.text += QChar('"');
                            i += 2;
                            continue;
                        }
                        closed = true;
                        ++i;
                        break;
                    }
                    f.text += line[i++];
                }
                if (!closed) {
                    *error = InputError { file, lineNo, open + 1,
                        QStringLiteral("kapanmamış tırnak") };
                    return false;
                }
                while (i < n && (line[i] == QChar(' ') || line[i] == QChar('\t')) && line[i] != sep)
                    ++i;
                if (i < n && line[i] != sep) {
                    *error = InputError { file, lineNo, i + 1,
                        QStringLiteral("tırnaktan sonra ayırıcı bekleniyordu") };
                    return false;
                }
            } else {
                const int start = i;
                while (i < n && line[i] != sep)
                    ++i;
                f.text = line.mid(start, i - start);
            }
            fields->append(f);
            // Tested before stepping over the separator, so a row that ends in one gets a last
            // empty field: `a,b,` gives three fields.
            if (i >= n)
                return true;
            ++i; // the separator
        }
    }

    bool readCsv(
        const QList<QString>& rows, const QString& file, QList<SaleLine>* lines, InputError* error)
    {
        int headerIndex = 0;
        while (headerIndex < rows.size() && rows[headerIndex].trimmed().isEmpty())
            ++headerIndex;
        if (headerIndex == rows.size()) {
            *error = InputError { file, 1, 1, QStringLiteral("dosya boş") };
            return false;
        }
        const QString& header = rows[headerIndex];
        const QChar sep
            = header.contains(QChar(';')) && !header.contains(QChar(',')) ? QChar(';') : QChar(',');

        QList<CsvField> fields;
        if (!splitCsvLine(header, sep, headerIndex + 1, file, &fields, error))
            return false;
        std::array<int, ColCount> index;
        // index maps a wanted column to its field number in this file, with -1 for not found yet,
        // so the header may hold the columns in whichever order.
        index.fill(-1);
        for (int f = 0; f < fields.size(); ++f) {
            const int c = columnFor(fields[f].text);
            if (c < 0)
                continue; // other columns are the POS program's business
            // A header with both a column's name and its alias is refused here too: nothing would
            // tell which of the two holds the value.
            if (index[size_t(c)] >= 0) {
                *error = InputError { file, headerIndex + 1, fields[f].column,
                    QStringLiteral("%1 sütunu iki kez var")
                        .arg(QLatin1String(kColumns[size_t(c)].name)) };
                return false;
            }
            index[size_t(c)] = f;
        }
        for (int c = 0; c < ColCount; ++c) {
            if (index[size_t(c)] < 0) {
                *error = InputError {
                    file, headerIndex + 1, 1,
                    QStringLiteral("eksik sütun: %1").arg(QLatin1String(kColumns[size_t(c)].name))
                };
                return false;
            }
        }
        const int headerCount = int(fields.size());

        for (int r = headerIndex + 1; r < rows.size(); ++r) {
            const int lineNo = r + 1;
            if (rows[r].trimmed().isEmpty())
                continue;
            if (!splitCsvLine(rows[r], sep, lineNo, file, &fields, error))
                return false;
            // An unquoted decimal comma shows up here: with four header fields, `Su,1,5,10,20`
            // splits into five. Refusing the row keeps the values from moving one column to the
            // right; the error points at the first field too many.
            if (fields.size() > headerCount) {
                *error = InputError { file, lineNo, fields[headerCount].column,
                    QStringLiteral(
                        "başlıktakinden fazla alan (%1 yerine %2); ondalık ayırıcı nokta "
                        "olmalı, virgül içeren ad tırnak içinde yazılmalı")
                        .arg(headerCount)
                        .arg(fields.size()) };
                return false;
            }
            std::array<Cell, ColCount> cells;
            for (int c = 0; c < ColCount; ++c) {
                const int f = index[size_t(c)];
                Cell& cell = cells[size_t(c)];
                cell.line = lineNo;
                // A short row is refused just when a wanted column is missing; fields left off the
                // end under ignored columns do no harm. The error points one past the last
                // character.
                if (f >= fields.size()) {
                    *error = InputError { file, lineNo, int(rows[r].size()) + 1,
                        QStringLiteral("%1: alan eksik")
                            .arg(QLatin1String(kColumns[size_t(c)].name)) };
                    return false;
                }
                cell.text = fields[f].text;
                cell.column = fields[f].column;
                cell.present = true;
            }
            if (!takeLine(cells, file, lines, error))
                return false;
        }
        if (lines->isEmpty()) {
            *error
                = InputError { file, int(rows.size()) + 1, 1, QStringLiteral("satış satırı yok") };
            return false;
        }
        return true;
    }

} // namespace

QString InputError::format() const
{
    if (line <= 0)
        return QStringLiteral("%1: %2").arg(file, message);
    return QStringLiteral("%1:%2:%3: %4")
        .arg(file, QString::number(line), QString::number(column), message);
}

// Works digit by digit in integers, with no floating point, so the scaled value is exact. Whole
// and fractional digits are gathered apart and joined at the end. An exponent or a grouping mark
// is refused.
std::optional<qint64> parseDecimal(const QString& text, int places, QString* why)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        *why = QStringLiteral("değer boş");
        return std::nullopt;
    }
    int i = 0;
    bool negative = false;
    if (t[0] == QChar('-') || t[0] == QChar('+')) {
        negative = t[0] == QChar('-');
        ++i;
    }
    qint64 whole = 0;
    int intDigits = 0;
    int fracDigits = 0;
    qint64 frac = 0;
    bool point = false;
    bool bad = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c >= QChar('0') && c <= QChar('9')) {
            const int d = c.unicode() - '0';
            if (!point) {
                // Twelve digits keep whole * 10^4 below 10^16, so the join at the end cannot
                // overflow with the 0, 3 and 4 places takeLine asks for. Leading zeros count
                // towards the twelve.
                if (++intDigits > 12) {
                    *why = QStringLiteral("sayı çok büyük: \"%1\"").arg(clipped(t));
                    return std::nullopt;
                }
                whole = whole * 10 + d;
            } else {
                ++fracDigits;
                // Digits past `places` may be zeros: with 3 places "1.5000" is 1500, "1.5001" is a
                // fault. It is noted here and reported after the loop, so "1.5001x" is called no
                // number rather than too precise.
                if (fracDigits <= places)
                    frac = frac * 10 + d;
                else if (d != 0)
                    bad = true;
            }
        } else if (c == QChar('.') && !point) {
            point = true;
        } else if (c == QChar(',')) {
            *why = QStringLiteral("sayı değil (ondalık ayırıcı nokta olmalı): \"%1\"")
                       .arg(clipped(t));
            return std::nullopt;
        } else {
            *why = QStringLiteral("sayı değil: \"%1\"").arg(clipped(t));
            return std::nullopt;
        }
    }
    // Digits are needed on both sides of a full stop: ".5", "5." and a bare sign end here.
    if (intDigits == 0 || (point && fracDigits == 0)) {
        *why = QStringLiteral("sayı değil: \"%1\"").arg(clipped(t));
        return std::nullopt;
    }
    if (bad) {
        *why = places == 0 ? QStringLiteral("tam sayı olmalı: \"%1\"").arg(clipped(t))
                           : QStringLiteral("en çok %1 ondalık basamak olabilir: \"%2\"")
                                 .arg(places)
                                 .arg(clipped(t));
        return std::nullopt;
    }
    // Pads the fraction to full scale: "2.05" with 3 places has frac 5 after two digits, one more
    // factor makes it 50, and 2 * 1000 + 50 is 2050.
    for (int k = std::min(fracDigits, places); k < places; ++k)
        frac *= 10;
    qint64 scale = 1;
    for (int k = 0; k < places; ++k)
        scale *= 10;
    const qint64 v = whole * scale + frac;
    return negative ? -v : v;
}

bool readSaleData(
    const QByteArray& data, const QString& fileName, QList<SaleLine>* lines, InputError* error)
{
    lines->clear();
    // Notepad's "Unicode" and spreadsheets' "Unicode text" are UTF-16; read as UTF-8 they would
    // fail on their NUL bytes with a message that does not say why.
    const bool utf16Mark = data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF");
    // UTF-16 without a mark: a Latin letter takes one letter byte and one NUL, so `C` is 43 00 or
    // 00 43. Two NULs are left to the NUL check below.
    const bool utf16Bare = data.size() >= 2 && (data[0] == '\0') != (data[1] == '\0');
    if (utf16Mark || utf16Bare) {
        *error = InputError { fileName, 1, 1,
            QStringLiteral("UTF-16 desteklenmiyor; dosyayı UTF-8 olarak kaydedin") };
        return false;
    }
    const QByteArray bytes = data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data;
    // Lines end in LF or CR LF; a file with carriage returns and no line feed at all (old Mac
    // spreadsheets write those) ends its lines in CR alone.
    const char lineEnd = !bytes.contains('\n') && bytes.contains('\r') ? '\r' : '\n';

    // Decoded line by line so an encoding fault is reported where it is. A CSV file is decoded
    // only up to the sale line past the limit: the check stops there, however long the file.
    QList<QString> rows;
    std::optional<bool> isJson; // known at the first line that is not blank
    int csvLines = 0; // lines that are not blank, header included
    // Blank lines become rows too, so a row's index plus 1 stays its line number in the file.
    // Empty data gives one empty row, which is removed after the loop and leaves readCsv to report
    // an empty file.
    for (qsizetype from = 0;;) {
        const qsizetype end = bytes.indexOf(lineEnd, from);
        QByteArray b = bytes.mid(from, (end < 0 ? bytes.size() : end) - from);
        const int r = int(rows.size());
        if (b.endsWith('\r'))
            b.chop(1);
        if (b.contains('\0')) {
            *error = InputError { fileName, r + 1, int(b.indexOf('\0')) + 1,
                QStringLiteral("metin dosyası değil (NUL karakteri)") };
            return false;
        }
        // A mark at the start of a later line is a character of its text, not to be dropped.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        const QString s = decoder(b);
        // Asked after the conversion to QString above, because the decoder notes a fault while it
        // converts.
        if (decoder.hasError()) {
            *error = InputError { fileName, r + 1, 1, QStringLiteral("geçersiz UTF-8 metin") };
            return false;
        }
        rows.append(s);
        const QString t = s.trimmed();
        if (!t.isEmpty()) {
            // A lone object is JSON too: the reader then says that an array was wanted.
            if (!isJson)
                isJson = t.startsWith(QChar('[')) || t.startsWith(QChar('{'));
            // With the limit at 1000 the loop stops on the 1002nd line that is not blank: the
            // header, 1000 sale lines and one more. That extra row must stay in `rows`, since
            // takeLine has to meet it to report the limit.
            if (!*isJson && ++csvLines > kMaxSaleLines + 1)
                break;
        }
        if (end < 0)
            break;
        from = end + 1;
    }
    // A final line break does not start another line.
    if (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();

    if (isJson.value_or(false))
        return readSaleJson(rows, fileName, lines, error);
    return readCsv(rows, fileName, lines, error);
}

bool readSaleFile(const QString& path, QList<SaleLine>* lines, InputError* error)
{
    auto fail = [&](const QString& message) {
        *error = InputError { path, 0, 0, message };
        return false;
    };
    // Opened without waiting, then asked what it is: a FIFO would block the open and a device
    // such as /dev/zero never ends, so only a regular file is read.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("okunamadı: %1").arg(qt_error_string(errno)));
    // Closes the descriptor on each way out below. The error texts are built from errno before
    // this runs, so close() cannot change them.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer { fd };
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return fail(QStringLiteral("okunamadı: %1").arg(qt_error_string(errno)));
    if (S_ISDIR(st.st_mode))
        return fail(QStringLiteral("bir dizin; satış satırları bir dosyadan okunur"));
    if (!S_ISREG(st.st_mode)) {
        const QString kind = S_ISFIFO(st.st_mode) ? QStringLiteral("bir FIFO (adlandırılmış boru)")
            : S_ISSOCK(st.st_mode)                ? QStringLiteral("bir soket")
                                                  : QStringLiteral("bir aygıt dosyası");
        return fail(QStringLiteral("%1; yalnız düzenli dosyalar okunur").arg(kind));
    }
    const QString tooBig
        = QStringLiteral("dosya çok büyük: en çok %1 bayt (2 MiB) okunur").arg(kMaxSaleFileBytes);
    if (st.st_size > kMaxSaleFileBytes)
        return fail(tooBig);
    // Read to the end, but never past the limit: the file may grow while it is read.
    QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    // The buffer has one byte more than the size fstat gave. A file that has not grown therefore
    // leaves room for one last read, which returns 0 and ends the loop without enlarging the
    // buffer.
    qsizetype got = 0;
    for (;;) {
        if (got == data.size()) {
            // A full buffer means the file grew. The new size is capped at the limit plus one
            // byte: once that byte is filled the file is known to be too large, while a file of
            // exactly the limit still passes.
            if (got > kMaxSaleFileBytes)
                return fail(tooBig);
            data.resize(std::min<qsizetype>(data.size() * 2 + 4096, kMaxSaleFileBytes + 1));
        }
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(QStringLiteral("okunamadı: %1").arg(qt_error_string(errno)));
        if (n == 0)
            break;
        got += n;
    }
    data.truncate(got);
    return readSaleData(data, path, lines, error);
}

// Adds amounts already rounded line by line, which can differ from rounding the sum. One piece at
// 0.005 is (1000 * 50 + 50,000) / 100,000 = 1 kuruş, so two such lines total 2 kuruş, though
// unrounded they are worth 1.
qint64 saleTotal(const QList<SaleLine>& lines)
{
    qint64 total = 0;
    for (const SaleLine& l : lines)
        total += l.amount();
    return total;
}

} // namespace cli
