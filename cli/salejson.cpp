/*
 * Reads a JSON array of objects into sale lines with a cursor that moves character by character
 * over rows already split and decoded, so that an error can name a line and column. read walks the
 * array and calls readItem per object; readItem collects the wanted values as text cells, passes
 * over other members with skipValue, and gives the cells to takeLine, which checks them as it does
 * for CSV. The parsing methods share the cursor and the error pointer; at the first fault they set
 * the error and return false, and their callers stop at once.
 */
#include "salejson.h"

#include "salelines.h"

namespace cli {

using namespace salefile_detail;

namespace {

    // A high surrogate followed by a low one is stepped over as a pair; a surrogate met in another
    // position has no partner. D83D DE00 passes, D83D alone or DE00 D83D does not.
    bool hasLoneSurrogate(const QString& s)
    {
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
                ++i;
            else if (s[i].isSurrogate())
                return true;
        }
        return false;
    }

    // JSON: an array of objects with the same four names. A small reader of our own rather than
    // QJsonDocument, because messages must point at the line and column of the faulty value.

    class JsonReader {
    public:
        JsonReader(const QList<QString>& rows, const QString& file)
            : m_rows(rows)
            , m_file(file)
        {
        }

        bool read(QList<SaleLine>* lines, InputError* error)
        {
            m_error = error;
            skipBlanks();
            // Kept for the error about an array without lines: by then the cursor is at the end of
            // the text.
            const int arrayLine = m_line + 1;
            const int arrayCol = m_col + 1;
            if (!expect(QChar('['), QStringLiteral("satır dizisi ('[') bekleniyordu")))
                return false;
            skipBlanks();
            if (peek() == QChar(']')) {
                advance();
            } else {
                for (;;) {
                    // After a comma another object must follow: readItem asks for '{', so a comma
                    // before the closing ']' is refused.
                    skipBlanks();
                    if (!readItem(lines))
                        return false;
                    skipBlanks();
                    if (peek() == QChar(',')) {
                        advance();
                        continue;
                    }
                    if (!expect(QChar(']'), QStringLiteral("',' ya da ']' bekleniyordu")))
                        return false;
                    break;
                }
            }
            skipBlanks();
            if (!atEnd())
                return fail(QStringLiteral("dizinin ardından fazla metin"));
            if (lines->isEmpty()) {
                *error = InputError { m_file, arrayLine, arrayCol,
                    QStringLiteral("satış satırı yok") };
                return false;
            }
            return true;
        }

    private:
        bool atEnd() const { return m_line >= m_rows.size(); }
        // The break between two rows is not stored, so the end of a row is shown as '\n'. This is
        // how blanks run across rows and tokens stop at a row's end. Past the last row the result
        // is a null QChar, which matches none of the characters the parser asks for.
        QChar peek() const
        {
            if (atEnd())
                return QChar();
            const QString& r = m_rows[m_line];
            return m_col < r.size() ? r[m_col] : QChar('\n');
        }
        void advance()
        {
            if (atEnd())
                return;
            if (m_col < m_rows[m_line].size()) {
                ++m_col;
            } else {
                ++m_line;
                m_col = 0;
            }
        }
        void skipBlanks()
        {
            while (!atEnd()) {
                const QChar c = peek();
                if (c == QChar(' ') || c == QChar('\t') || c == QChar('\n') || c == QChar('\r'))
                    advance();
                else
                    break;
            }
        }
        bool fail(const QString& message)
        {
            *m_error = InputError { m_file, m_line + 1, m_col + 1, message };
            return false;
        }
        // On a mismatch the cursor stays put, so the error points at the character found in place
        // of `c`.
        bool expect(QChar c, const QString& message)
        {
            if (peek() != c || atEnd())
                return fail(message);
            advance();
            return true;
        }

        // Expects the cursor on the opening quote and leaves it after the closing one; `out` gets
        // the text with escapes resolved. A string must end in its own row, since JSON allows no
        // raw line break inside one, and an unclosed string is reported at the end of that row.
        bool readString(QString* out)
        {
            const int line = m_line;
            const int column = m_col;
            advance(); // the opening quote
            out->clear();
            while (!atEnd() && m_line == line) {
                const QChar c = peek();
                if (c == QChar('\n'))
                    break;
                if (c == QChar('"')) {
                    advance();
                    // Only \u escapes can split a pair: half a character is no text.
                    if (hasLoneSurrogate(*out)) {
                        *m_error = InputError { m_file, line + 1, column + 1,
                            QStringLiteral("geçersiz \\u kaçışı: eşi olmayan vekil (surrogate)") };
                        return false;
                    }
                    return true;
                }
                if (c.unicode() < 0x20)
                    return fail(QStringLiteral("metinde kaçışsız denetim karakteri"));
                if (c != QChar('\\')) {
                    out->append(c);
                    advance();
                    continue;
                }
                advance();
                const QChar e = peek();
                // The two strings run in parallel: the character at place k in `simple` stands for
                // the one at place k in `meaning`, so 'n', at 5, gives a line feed. A change to
                // one needs the matching change to the other.
                const char* simple = "\"\\/bfnrt";
                const char* meaning = "\"\\/\b\f\n\r\t";
                bool done = false;
                for (int k = 0; simple[k]; ++k) {
                    if (e == QLatin1Char(simple[k])) {
                        out->append(QLatin1Char(meaning[k]));
                        advance();
                        done = true;
                        break;
                    }
                }
                if (done)
                    continue;
                if (e != QChar('u'))
                    return fail(QStringLiteral("geçersiz kaçış dizisi"));
                advance();
                const QString& r = m_rows[m_line];
                bool ok = false;
                const ushort code = r.mid(m_col, 4).toUShort(&ok, 16);
                if (!ok || r.mid(m_col, 4).size() != 4)
                    return fail(QStringLiteral("geçersiz \\u kaçışı"));
                out->append(QChar(code));
                for (int k = 0; k < 4; ++k)
                    advance();
            }
            return fail(QStringLiteral("kapanmamış metin"));
        }

        // A JSON number token, kept as text so the reader checks its digits as it checks CSV.
        bool readNumber(QString* out)
        {
            // Gathers the token without judging it: for `1e5` the whole text goes to the cell, and
            // parseDecimal then refuses it with the full token in the message. Callers first make
            // sure that a digit or '-' comes next.
            out->clear();
            while (!atEnd()) {
                const QChar c = peek();
                if (c.isDigit() || c == QChar('-') || c == QChar('+') || c == QChar('.')
                    || c == QChar('e') || c == QChar('E')) {
                    out->append(c);
                    advance();
                } else {
                    break;
                }
            }
            return true;
        }

        // Skips a value of a member the reader does not use.
        bool skipValue(int depth = 0)
        {
            // skipValue calls itself for nested values; the bound keeps a file of many opening
            // brackets from using up the stack.
            if (depth > 64)
                return fail(QStringLiteral("çok derin iç içe değer"));
            // Also guards the m_rows[m_line] access below, which needs the cursor to be on a row.
            if (atEnd())
                return fail(QStringLiteral("değer bekleniyordu"));
            const QChar c = peek();
            QString ignored;
            if (c == QChar('"'))
                return readString(&ignored);
            if (c == QChar('{') || c == QChar('[')) {
                const QChar close = c == QChar('{') ? QChar('}') : QChar(']');
                advance();
                skipBlanks();
                if (peek() == close) {
                    advance();
                    return true;
                }
                for (;;) {
                    skipBlanks();
                    // An object member has a key and a colon before its value, an array element is
                    // the value alone; the rest of the loop serves both.
                    if (close == QChar('}')) {
                        if (peek() != QChar('"'))
                            return fail(QStringLiteral("alan adı bekleniyordu"));
                        if (!readString(&ignored))
                            return false;
                        skipBlanks();
                        if (!expect(QChar(':'), QStringLiteral("':' bekleniyordu")))
                            return false;
                        skipBlanks();
                    }
                    if (!skipValue(depth + 1))
                        return false;
                    skipBlanks();
                    if (peek() == QChar(',')) {
                        advance();
                        continue;
                    }
                    return expect(close, QStringLiteral("',' ya da '%1' bekleniyordu").arg(close));
                }
            }
            for (const char* word : { "true", "false", "null" }) {
                const QString w = QLatin1String(word);
                // Compares just the word's own length, so `nullx` passes here and the caller then
                // fails on the 'x', where it wanted a comma or a closing bracket.
                if (m_rows[m_line].mid(m_col, w.size()) == w) {
                    for (int k = 0; k < w.size(); ++k)
                        advance();
                    return true;
                }
            }
            if (c.isDigit() || c == QChar('-'))
                return readNumber(&ignored);
            return fail(QStringLiteral("değer bekleniyordu"));
        }

        // Reads one object, from '{' to past '}', and appends one sale line through takeLine.
        // Members may come in whichever order, because the values wait in `cells` until the object
        // is closed.
        bool readItem(QList<SaleLine>* lines)
        {
            const int itemLine = m_line + 1;
            const int itemCol = m_col + 1;
            if (!expect(QChar('{'), QStringLiteral("satır nesnesi ('{') bekleniyordu")))
                return false;
            std::array<Cell, ColCount> cells;
            skipBlanks();
            if (peek() == QChar('}')) {
                advance();
            } else {
                for (;;) {
                    skipBlanks();
                    if (peek() != QChar('"'))
                        return fail(QStringLiteral("alan adı bekleniyordu"));
                    const int keyLine = m_line + 1;
                    const int keyCol = m_col + 1;
                    QString key;
                    if (!readString(&key))
                        return false;
                    skipBlanks();
                    if (!expect(QChar(':'), QStringLiteral("':' bekleniyordu")))
                        return false;
                    skipBlanks();
                    // Keys are matched as CSV headers are, so "KDV" and "kdv" in one object are
                    // the same member given twice.
                    const int c = columnFor(key);
                    if (c < 0) {
                        if (!skipValue())
                            return false;
                    } else {
                        Cell& cell = cells[size_t(c)];
                        if (cell.present) {
                            *m_error = InputError { m_file, keyLine, keyCol,
                                QStringLiteral("%1 alanı iki kez var")
                                    .arg(QLatin1String(kColumns[size_t(c)].name)) };
                            return false;
                        }
                        cell.present = true;
                        // The value's position, not the key's: takeLine reports its faults there.
                        cell.line = m_line + 1;
                        cell.column = m_col + 1;
                        const QChar v = peek();
                        if (v == QChar('"')) {
                            if (!readString(&cell.text))
                                return false;
                        } else if (v.isDigit() || v == QChar('-')) {
                            cell.isString = false;
                            readNumber(&cell.text);
                        } else {
                            return fail(QStringLiteral("%1: metin ya da sayı bekleniyordu")
                                            .arg(QLatin1String(kColumns[size_t(c)].name)));
                        }
                        // The name must be a quoted string, while the other columns take `18` and
                        // `"18"` alike.
                        if (c == ColName && !cell.isString) {
                            *m_error = InputError { m_file, cell.line, cell.column,
                                QStringLiteral("%1: metin bekleniyordu")
                                    .arg(QLatin1String(kColName)) };
                            return false;
                        }
                    }
                    skipBlanks();
                    if (peek() == QChar(',')) {
                        advance();
                        continue;
                    }
                    if (!expect(QChar('}'), QStringLiteral("',' ya da '}' bekleniyordu")))
                        return false;
                    break;
                }
            }
            // Catches `{}` as well. The first missing column in kColumns order is named, at the
            // object's opening brace.
            for (int c = 0; c < ColCount; ++c) {
                if (!cells[size_t(c)].present) {
                    *m_error = InputError { m_file, itemLine, itemCol,
                        QStringLiteral("eksik alan: %1")
                            .arg(QLatin1String(kColumns[size_t(c)].name)) };
                    return false;
                }
            }
            return takeLine(cells, m_file, lines, m_error);
        }

        // A reference, not a copy: the list must outlive the reader. readSaleJson uses the reader
        // within one expression, while its caller still holds the rows.
        const QList<QString>& m_rows;
        QString m_file;
        InputError* m_error = nullptr;
        // The cursor counts from 0, and errors add 1 to both parts. m_col may equal the row's
        // length, which is the line break; m_line equal to the number of rows is the end of the
        // text.
        int m_line = 0;
        int m_col = 0;
    };

} // namespace

bool readSaleJson(
    const QList<QString>& rows, const QString& file, QList<SaleLine>* lines, InputError* error)
{
    return JsonReader(rows, file).read(lines, error);
}

} // namespace cli
