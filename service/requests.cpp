/*
 * Turns a request's raw body into a canonical JSON object, or into a message that names the field
 * at fault, and hashes that object together with the printer and the operation. A body is first
 * parsed and searched for duplicate keys, then its keys are held to a list, and only then are its
 * values read. Decimals become scaled integers for all comparing and adding, and are written back
 * with a fixed number of places. Equal requests spelled differently therefore come out as the same
 * object and the same digest. No state is kept between calls.
 */
#include "requests.h"

#include "cli/salefile.h"

#include "sdk/sale.h"
#include "sdk/text.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <cmath>

namespace service {

namespace {

    constexpr int kLogoLines = 6;
    // Compared with QString::size(), so it counts UTF-16 units, not UTF-8 bytes.
    constexpr int kLogoWidth = 48;

    // A failure is an empty object plus a message. With a field it reads like "lines[0].price:
    // alan eksik"; an empty field means the fault is the body's as a whole.
    Checked fail(const QString& field, const QString& why)
    {
        return Checked { {}, field.isEmpty() ? why : field + QStringLiteral(": ") + why };
    }

    // A JSON number or text to an exact scaled integer.
    std::optional<qint64> scaled(const QJsonValue& v, int places, QString* why)
    {
        // Numbers go through their shortest decimal text, so 0.1 is read as "0.1" and not as its
        // binary expansion, and the 'f' format keeps 1e3 as "1000" without an exponent. With 4
        // places, 12.5 becomes 125000. On failure *why holds the reason.
        QString text;
        if (v.isDouble())
            text = QString::number(v.toDouble(), 'f', QLocale::FloatingPointShortest);
        else if (v.isString())
            text = v.toString();
        else {
            *why = QStringLiteral("sayı bekleniyordu");
            return std::nullopt;
        }
        return cli::parseDecimal(text, places, why);
    }

    // The reverse of scaled(): 12500 with 3 places gives "12.500", and 5 with 2 places gives
    // "0.05" because the remainder is padded with zeros. v must not be negative, as the remainder
    // would carry a sign of its own, and places must be at least 1.
    QString fixed(qint64 v, int places)
    {
        qint64 scale = 1;
        for (int i = 0; i < places; ++i)
            scale *= 10;
        return QStringLiteral("%1.%2").arg(v / scale).arg(v % scale, places, 10, QChar(u'0'));
    }

    // Reads a JSON string token at `i` (at the opening quote) into *out, escapes decoded; moves i
    // past it. The text is already known to be valid JSON.
    void readString(const QByteArray& t, qsizetype& i, QString* out)
    {
        QByteArray raw;
        for (++i; i < t.size() && t[i] != '"'; ++i) {
            // A backslash is copied together with the character after it, so an escaped quote does
            // not end the token.
            if (t[i] == '\\' && i + 1 < t.size()) {
                raw += t[i];
                raw += t[++i];
                continue;
            }
            raw += t[i];
        }
        ++i;
        // The decoding is JSON's own, so "\u0070rice" and "price" are the same key.
        const QJsonDocument d = QJsonDocument::fromJson("[\"" + raw + "\"]");
        *out = d.array().at(0).toString();
    }

    // The first key that an object of the text holds twice, with where it is ("lines[0].price");
    // a JSON reader keeps only the last, so "price":1,"price":900 would print 900.
    std::optional<QString> duplicateKey(const QByteArray& t)
    {
        // One open object or array. keys and pendingKey serve objects, index serves arrays, and
        // path is where the level itself sits, empty for the outermost one.
        struct Level {
            bool object;
            QSet<QString> keys;
            QString path;
            int index = 0;
            QString pendingKey;
        };
        QList<Level> stack;
        // Where a value inside this level sits: the level "lines" at index 1 gives "lines[1]", and
        // an object there whose last key was "vat" gives "lines[1].vat".
        auto childPath = [&](const Level& l) {
            if (l.object)
                return l.path.isEmpty() ? l.pendingKey : l.path + u'.' + l.pendingKey;
            return QStringLiteral("%1[%2]").arg(l.path).arg(l.index);
        };
        // Tells a key from a string value: set after an object's '{' or ',' and cleared once the
        // key is read, so the "price" in "name":"price" is not taken for a key.
        bool expectKey = false;
        for (qsizetype i = 0; i < t.size();) {
            const char c = t[i];
            if (c == '"') {
                QString s;
                readString(t, i, &s);
                if (expectKey && !stack.isEmpty() && stack.last().object) {
                    Level& l = stack.last();
                    if (l.keys.contains(s))
                        return l.path.isEmpty() ? s : l.path + u'.' + s;
                    l.keys.insert(s);
                    l.pendingKey = s;
                    expectKey = false;
                }
                // readString() has already moved i past the token; falling through would skip one
                // character more.
                continue;
            }
            if (c == '{' || c == '[') {
                const QString path = stack.isEmpty() ? QString() : childPath(stack.last());
                stack.append(Level { c == '{', {}, path, 0, {} });
                expectKey = c == '{';
            } else if (c == '}' || c == ']') {
                if (!stack.isEmpty())
                    stack.removeLast();
                // Back in the parent, whose value has just ended; its next comma decides whether a
                // key follows.
                expectKey = false;
            } else if (c == ',') {
                if (!stack.isEmpty()) {
                    if (stack.last().object)
                        expectKey = true;
                    else
                        ++stack.last().index;
                }
            }
            ++i;
        }
        return std::nullopt;
    }

    // The steps depend on their order: duplicateKey() expects text that has already parsed. *error
    // is written only when nothing is returned.
    std::optional<QJsonObject> object(const QByteArray& body, Checked* error)
    {
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
        if (pe.error != QJsonParseError::NoError) {
            *error = fail(QString(),
                QStringLiteral("geçerli JSON değil (konum %1): %2")
                    .arg(pe.offset)
                    .arg(pe.errorString()));
            return std::nullopt;
        }
        if (!doc.isObject()) {
            *error = fail(QString(), QStringLiteral("bir JSON nesnesi bekleniyordu"));
            return std::nullopt;
        }
        // Searches the raw bytes, because doc has already dropped the earlier of two equal keys.
        if (const auto twice = duplicateKey(body)) {
            *error = fail(*twice, QStringLiteral("alan iki kez verilmiş"));
            return std::nullopt;
        }
        return doc.object();
    }

    // Refuses unknown fields instead of ignoring them, so a misspelled optional "card" cannot pass
    // as a receipt without one. where is a ready prefix with its dot, as in "lines[0].", or empty
    // at the top level.
    bool onlyKeys(
        const QJsonObject& o, const QStringList& allowed, const QString& where, Checked* error)
    {
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!allowed.contains(it.key())) {
                *error = fail(where + it.key(), QStringLiteral("bilinmeyen alan"));
                return false;
            }
        return true;
    }

} // namespace

// Stops at the first fault. Each line is checked field by field, then as a whole, then added to
// the total; the payments come last because their defaults and their check need that total.
Checked checkReceipt(const QByteArray& body, int maxLines)
{
    Checked error;
    const auto o = object(body, &error);
    if (!o)
        return error;
    if (!onlyKeys(*o, { QStringLiteral("lines"), QStringLiteral("cash"), QStringLiteral("card") },
            QString(), &error))
        return error;
    const QJsonValue linesValue = o->value(QStringLiteral("lines"));
    if (!linesValue.isArray())
        return fail(QStringLiteral("lines"), QStringLiteral("satır dizisi bekleniyordu"));
    const QJsonArray lines = linesValue.toArray();
    if (lines.isEmpty())
        return fail(QStringLiteral("lines"), QStringLiteral("satış satırı yok"));
    if (lines.size() > maxLines)
        return fail(QStringLiteral("lines"),
            QStringLiteral("bir fişte en çok %1 satır olabilir (%2 geldi)")
                .arg(maxLines)
                .arg(lines.size()));
    QJsonArray out;
    qint64 total = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString at = QStringLiteral("lines[%1].").arg(i);
        if (!lines[i].isObject())
            return fail(
                QStringLiteral("lines[%1]").arg(i), QStringLiteral("satır nesnesi bekleniyordu"));
        const QJsonObject l = lines[i].toObject();
        if (!onlyKeys(l,
                { QStringLiteral("name"), QStringLiteral("quantity"), QStringLiteral("price"),
                    QStringLiteral("vat") },
                at, &error))
            return error;
        // Looked for before any value is read, so an absent field is reported as missing and not
        // as having the wrong type.
        for (const char* k : { "name", "quantity", "price", "vat" })
            if (!l.contains(QLatin1String(k)))
                return fail(at + QLatin1String(k), QStringLiteral("alan eksik"));
        if (!l.value(QStringLiteral("name")).isString())
            return fail(at + QStringLiteral("name"), QStringLiteral("metin bekleniyordu"));
        // The sale's own rules (sdk::sale), each fault named by its field.
        const QString name = sdk::sale::normalizedName(l.value(QStringLiteral("name")).toString());
        // The normalized name is the one judged and also the one stored, so spellings that
        // normalize alike give the same canonical line.
        if (const auto why = sdk::sale::nameFault(name))
            return fail(at + QStringLiteral("name"), *why);
        QString why;
        // Quantities carry 3 decimal places, prices 4 and VAT rates none: a quantity of 1.5 is
        // held as 1500, a price of 1.5 as 15000.
        const auto qty = scaled(l.value(QStringLiteral("quantity")), 3, &why);
        if (!qty)
            return fail(at + QStringLiteral("quantity"), why);
        if (const auto range = sdk::sale::quantityFault(*qty))
            return fail(at + QStringLiteral("quantity"), *range);
        const auto price = scaled(l.value(QStringLiteral("price")), 4, &why);
        if (!price)
            return fail(at + QStringLiteral("price"), why);
        if (const auto range = sdk::sale::priceFault(*price))
            return fail(at + QStringLiteral("price"), *range);
        const auto vat = scaled(l.value(QStringLiteral("vat")), 0, &why);
        if (!vat)
            return fail(at + QStringLiteral("vat"), why);
        if (const auto range = sdk::sale::vatFault(*vat))
            return fail(at + QStringLiteral("vat"), *range);
        const sdk::sale::Line line { name, *qty, *price, int(*vat) };
        // Runs after the single fields have passed, as it judges them together; its fault is
        // reported under price.
        if (const auto f = sdk::sale::lineFault(line, int(i)))
            return fail(at + QStringLiteral("price"), f->message);
        total += sdk::sale::lineAmount(line);
        // Compared after each line and not once at the end, so the sum cannot run past the limit
        // by more than one line's amount.
        if (total > sdk::sale::kMaxMoney)
            return fail(at + QStringLiteral("price"),
                QStringLiteral("fiş tutarı çok büyük (en çok %1)")
                    .arg(fixed(sdk::sale::kMaxMoney, 2)));
        // Written from the parsed integers, not from the client's text, so the prices 1.5 and 1.50
        // are both stored as "1.5000".
        out.append(QJsonObject { { QStringLiteral("name"), name },
            { QStringLiteral("quantity"), fixed(*qty, 3) },
            { QStringLiteral("price"), fixed(*price, 4) }, { QStringLiteral("vat"), int(*vat) } });
    }
    qint64 cash = 0, card = 0;
    const bool hasCash = o->contains(QStringLiteral("cash"));
    const bool hasCard = o->contains(QStringLiteral("card"));
    QString why;
    const QString limit
        = QStringLiteral("tutar 0 ile %1 arasında olmalı").arg(fixed(sdk::sale::kMaxMoney, 2));
    if (hasCash) {
        const auto v = scaled(o->value(QStringLiteral("cash")), 2, &why);
        // An empty v means the text could not be read, and why says so; a value that was read but
        // lies out of range gets the limit message.
        if (!v || *v < 0 || *v > sdk::sale::kMaxMoney)
            return fail(QStringLiteral("cash"), v ? limit : why);
        cash = *v;
    }
    if (hasCard) {
        const auto v = scaled(o->value(QStringLiteral("card")), 2, &why);
        if (!v || *v < 0 || *v > sdk::sale::kMaxMoney)
            return fail(QStringLiteral("card"), v ? limit : why);
        card = *v;
    }
    // With no payment given, all is cash. With only a card amount, cash is the rest: a total of
    // 5000 and a card of 3000 leave 2000. A card above the total leaves 0, not a negative amount,
    // and paymentFault() judges the pair. With only cash, card stays 0.
    if (!hasCash && !hasCard)
        cash = total;
    else if (!hasCash)
        cash = std::max<qint64>(total - card, 0);
    if (const auto f = sdk::sale::paymentFault(total, cash, card))
        return fail(
            f->field == sdk::sale::Field::Card ? QStringLiteral("card") : QStringLiteral("cash"),
            f->message);
    // Both payments are written even when they were defaulted, so leaving cash out and spelling
    // out the same amount give the same object. The total is computed here; a client that sends
    // one is refused by onlyKeys().
    return Checked { QJsonObject { { QStringLiteral("lines"), out },
                         { QStringLiteral("cash"), fixed(cash, 2) },
                         { QStringLiteral("card"), fixed(card, 2) },
                         { QStringLiteral("total"), fixed(total, 2) } },
        QString() };
}

// Unlike a receipt's names, the logo's lines are kept exactly as sent, so a difference in spacing
// alone makes a different canonical object.
Checked checkLogo(const QByteArray& body)
{
    Checked error;
    const auto o = object(body, &error);
    if (!o)
        return error;
    if (!onlyKeys(*o, { QStringLiteral("lines") }, QString(), &error))
        return error;
    const QJsonValue v = o->value(QStringLiteral("lines"));
    if (!v.isArray())
        return fail(QStringLiteral("lines"), QStringLiteral("metin dizisi bekleniyordu"));
    const QJsonArray lines = v.toArray();
    if (lines.isEmpty() || lines.size() > kLogoLines)
        return fail(
            QStringLiteral("lines"), QStringLiteral("1 ile %1 arası satır olmalı").arg(kLogoLines));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString at = QStringLiteral("lines[%1]").arg(i);
        if (!lines[i].isString())
            return fail(at, QStringLiteral("metin bekleniyordu"));
        if (lines[i].toString().size() > kLogoWidth)
            return fail(at, QStringLiteral("en çok %1 karakter olabilir").arg(kLogoWidth));
        if (sdk::hasControlCharacter(lines[i].toString()))
            return fail(at, QStringLiteral("denetim karakteri var"));
    }
    return Checked { QJsonObject { { QStringLiteral("lines"), lines } }, QString() };
}

// Only "printed" is required, and it must be a real boolean. "document" and "by" are copied only
// when given, so the caller can tell an absent one from a value.
Checked checkResolution(const QByteArray& body)
{
    Checked error;
    const auto o = object(body, &error);
    if (!o)
        return error;
    if (!onlyKeys(*o,
            { QStringLiteral("printed"), QStringLiteral("document"), QStringLiteral("by") },
            QString(), &error))
        return error;
    if (!o->value(QStringLiteral("printed")).isBool())
        return fail(QStringLiteral("printed"), QStringLiteral("true ya da false olmalı"));
    const bool printed = o->value(QStringLiteral("printed")).toBool();
    QJsonObject out { { QStringLiteral("printed"), printed } };
    if (o->contains(QStringLiteral("document"))) {
        if (!printed)
            return fail(QStringLiteral("document"),
                QStringLiteral("yalnız yazdırılmış bir fişin belge numarası olur"));
        const QJsonValue d = o->value(QStringLiteral("document"));
        const double n = d.toDouble(-1);
        // The upper bound is the largest 32-bit int and the floor comparison refuses fractions
        // such as 12.5, so the int(n) below loses nothing.
        if (!d.isDouble() || n < 1 || n > 2147483647.0 || n != std::floor(n))
            return fail(QStringLiteral("document"), QStringLiteral("pozitif bir tam sayı olmalı"));
        out.insert(QStringLiteral("document"), int(n));
    }
    if (o->contains(QStringLiteral("by"))) {
        const QJsonValue b = o->value(QStringLiteral("by"));
        // Blanks alone do not count as a name. The limit of 100 applies to the text as sent,
        // before the trimming that the stored value gets.
        if (!b.isString() || b.toString().trimmed().isEmpty() || b.toString().size() > 100
            || sdk::hasControlCharacter(b.toString()))
            return fail(QStringLiteral("by"), QStringLiteral("1 ile 100 karakter bir ad olmalı"));
        out.insert(QStringLiteral("by"), b.toString().trimmed());
    }
    return Checked { out, QString() };
}

// No body, blanks alone and {} all give the same empty object, and so the same digest for the same
// printer and operation.
Checked checkEmpty(const QByteArray& body)
{
    if (body.trimmed().isEmpty())
        return Checked { QJsonObject {}, QString() };
    Checked error;
    const auto o = object(body, &error);
    if (!o)
        return error;
    // An object with fields is refused, not ignored; the message names its first key.
    if (!o->isEmpty())
        return fail(o->begin().key(), QStringLiteral("bu işlem parametre almaz"));
    return Checked { QJsonObject {}, QString() };
}

// Expects the object a check returned, not the client's own JSON. QJsonObject keeps its keys
// sorted, so the order in which fields were sent or inserted does not matter. Changing how a check
// writes its object, even the number of decimal places, changes the digest of an otherwise equal
// request.
QString requestDigest(
    const QString& printer, const QString& operation, const QJsonObject& canonical)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(printer.toUtf8());
    // The separator keeps the parts apart: without it, printer "a" with operation "bc" would feed
    // the hash the same bytes as "ab" with "c".
    h.addData(QByteArrayView("\n", 1));
    h.addData(operation.toUtf8());
    h.addData(QByteArrayView("\n", 1));
    h.addData(QJsonDocument(canonical).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(h.result().toHex());
}

} // namespace service
