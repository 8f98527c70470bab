// The request checks on their own: what a till may send, its canonical form, and each refusal
// with the field it names.
#include "service/config.h"
#include "service/requests.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace service;

// Amounts are compared as text, not as numbers, so the test also fixes the count of decimals:
// three for a quantity, four for a price, two for money. A change in that padding changes the
// canonical form, and with it the comparison of digests at the end.
TEST(ServiceRequests, AReceiptInItsCanonicalForm)
{
    // The body mixes JSON numbers and quoted numbers and pads a name with spaces, since a till may
    // send either form. The 500 is the line limit, far above the two lines here, so it plays no
    // part.
    const Checked c = checkReceipt(
        R"({"lines":[{"name":"  EKMEK ","quantity":2,"price":"7.5","vat":8},
                     {"name":"SU","quantity":"0.5","price":1,"vat":0}],"card":5})",
        500);
    // Stops here on a refusal, because a refused receipt has an empty canonical form and each
    // check below would then fail without showing the reason.
    ASSERT_TRUE(c.error.isEmpty()) << c.error.toStdString();
    const QJsonArray lines = c.canonical.value(QStringLiteral("lines")).toArray();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(
        lines[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("EKMEK"));
    EXPECT_EQ(
        lines[0].toObject().value(QStringLiteral("quantity")).toString(), QStringLiteral("2.000"));
    EXPECT_EQ(
        lines[0].toObject().value(QStringLiteral("price")).toString(), QStringLiteral("7.5000"));
    // 2 x 7.5 = 15.00 for the first line and 0.5 x 1 = 0.50 for the second make 15.50.
    EXPECT_EQ(c.canonical.value(QStringLiteral("total")).toString(), QStringLiteral("15.50"));
    // Only a card given: the rest in cash.
    EXPECT_EQ(c.canonical.value(QStringLiteral("card")).toString(), QStringLiteral("5.00"));
    // 15.50 less the 5.00 by card leaves 10.50.
    EXPECT_EQ(c.canonical.value(QStringLiteral("cash")).toString(), QStringLiteral("10.50"));
    // The same sale written otherwise is the same request: the same digest.
    const Checked same = checkReceipt(
        R"({"card":"5.00","lines":[{"vat":8,"price":7.5,"quantity":"2.000","name":"EKMEK"},
                     {"name":"SU","quantity":0.5,"price":"1.0000","vat":0}]})",
        500);
    ASSERT_TRUE(same.error.isEmpty()) << same.error.toStdString();
    // Printer and kind are the same on both sides, so only the canonical forms could make the
    // digests differ. The second body changes the member order, drops the spaces around the name
    // and swaps numbers with strings.
    EXPECT_EQ(requestDigest(QStringLiteral("kasa"), QStringLiteral("receipt"), c.canonical),
        requestDigest(QStringLiteral("kasa"), QStringLiteral("receipt"), same.canonical));
}

TEST(ServiceRequests, EachRefusalNamesItsField)
{
    // Each body is meant to break one rule, and the expected text shows which check speaks.
    // "unknown member" also has no lines, yet must name discount, so that check comes first.
    // Worked rows: 0.333 x 0.015 = 0.004995 rounds to 0.00; with 10 due and 5 in cash, only 5 is
    // left for a card payment of 6. A repeated key needs its own check because a QJsonObject holds
    // one value per key and would hide the other.
    const struct {
        const char* what;
        const char* body;
        // For the first two rows it is the start of the message itself, as a body that is no JSON
        // object has no field to name.
        const char* field; // the message starts with it
    } cases[] = {
        { "not JSON", "{lines:", "geçerli JSON değil" },
        { "an array", "[]", "bir JSON nesnesi" },
        { "unknown member", R"({"lines":[],"discount":1})", "discount" },
        { "no lines", R"({"lines":[]})", "lines" },
        { "line not an object", R"({"lines":[1]})", "lines[0]" },
        { "name missing", R"({"lines":[{"quantity":1,"price":1,"vat":8}]})", "lines[0].name" },
        { "name a number", R"({"lines":[{"name":5,"quantity":1,"price":1,"vat":8}]})",
            "lines[0].name" },
        { "name with a format character",
            "{\"lines\":[{\"name\":\"A\\u00ad\",\"quantity\":1,\"price\":1,\"vat\":8}]}",
            "lines[0].name" },
        { "name too long",
            R"({"lines":[{"name":"ABCDEFGHIJKLMNOPQRSTUV","quantity":1,"price":1,"vat":8}]})",
            "lines[0].name" },
        { "quantity with four decimals",
            R"({"lines":[{"name":"A","quantity":1.0001,"price":1,"vat":8}]})",
            "lines[0].quantity" },
        { "quantity over the limit",
            R"({"lines":[{"name":"A","quantity":100000,"price":1,"vat":8}]})",
            "lines[0].quantity" },
        { "price zero", R"({"lines":[{"name":"A","quantity":1,"price":0,"vat":8}]})",
            "lines[0].price" },
        { "amount rounds to 0.00",
            R"({"lines":[{"name":"A","quantity":0.333,"price":0.015,"vat":8}]})",
            "lines[0].price" },
        { "vat over 100", R"({"lines":[{"name":"A","quantity":1,"price":1,"vat":101}]})",
            "lines[0].vat" },
        { "vat with decimals", R"({"lines":[{"name":"A","quantity":1,"price":1,"vat":8.5}]})",
            "lines[0].vat" },
        { "second line",
            R"({"lines":[{"name":"A","quantity":1,"price":1,"vat":8},{"name":"","quantity":1,"price":1,"vat":8}]})",
            "lines[1].name" },
        { "total over the limit",
            R"({"lines":[{"name":"A","quantity":99999,"price":999999,"vat":8},{"name":"B","quantity":99999,"price":999999,"vat":8}]})",
            "lines[0].price" },
        { "cash negative", R"({"lines":[{"name":"A","quantity":1,"price":1,"vat":8}],"cash":-1})",
            "cash" },
        { "cash short", R"({"lines":[{"name":"A","quantity":1,"price":10,"vat":8}],"cash":5})",
            "cash" },
        { "card over the rest",
            R"({"lines":[{"name":"A","quantity":1,"price":10,"vat":8}],"cash":5,"card":6})",
            "card" },
        { "a key twice", R"({"lines":[{"name":"A","quantity":1,"quantity":2,"price":1,"vat":8}]})",
            "lines[0].quantity" },
        { "a top key twice",
            R"({"cash":1,"lines":[{"name":"A","quantity":1,"price":1,"vat":8}],"cash":2})",
            "cash" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Checked r = checkReceipt(QByteArray(c.body), 500);
        // Decoded as UTF-8 because some of the expected texts hold Turkish letters.
        EXPECT_TRUE(r.error.startsWith(QString::fromUtf8(c.field))) << r.error.toStdString();
        // A refusal leaves no half-built receipt behind that a caller could digest or store.
        EXPECT_TRUE(r.canonical.isEmpty());
    }
    // The line limit is the configured one.
    const QByteArray two
        = R"({"lines":[{"name":"A","quantity":1,"price":1,"vat":8},{"name":"B","quantity":1,"price":1,"vat":8}]})";
    // The limit is inclusive: two lines pass with a limit of 2 and are refused with a limit of 1.
    EXPECT_TRUE(checkReceipt(two, 2).error.isEmpty());
    EXPECT_TRUE(checkReceipt(two, 1).error.startsWith(QStringLiteral("lines")));
}

namespace {

struct ConfigCase {
    const char* what;
    QStringList lines; // [SERVICE] lines, then the printers
    QStringList args;
    const char* error; // part of the refusal; nullptr: it loads
};

// Writes the settings file into dir and returns its path. The QFile closes on return, which
// flushes the text before loadConfig reads it. The directory must outlive the use of the path,
// since QTemporaryDir deletes its contents when it goes. The open is checked with EXPECT because
// ASSERT cannot be used in a function that returns a value.
QString write(const QTemporaryDir& dir, const QStringList& lines)
{
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(lines.join(u'\n').toUtf8() + '\n');
    return path;
}

} // namespace

TEST(ServiceConfig, TheSettingsFileAndItsRefusals)
{
    const QStringList kasa { QStringLiteral("[PRINTER kasa]"), QStringLiteral("LINK=tcp"),
        QStringLiteral("HOST=127.0.0.1"), QStringLiteral("PORT=4444"),
        QStringLiteral("SERINO=FP300TEST01") };
    // Differs from kasa in id, serial number and the spelling of the host, but reaches the same
    // port on the same machine. The two must still count as one link, so comparing the HOST texts
    // alone would not be enough.
    const QStringList kasa2 { QStringLiteral("[PRINTER kasa2]"), QStringLiteral("LINK=tcp"),
        QStringLiteral("HOST=LOCALHOST"), QStringLiteral("PORT=4444"),
        QStringLiteral("SERINO=FP300TEST02") };
    // Service lines come before the printer sections because an INI line belongs to the section
    // above it. The three off-loopback rows add one setting at a time: with neither, TOKEN is
    // named; with a token, HTTPS is; with ALLOWPLAINHTTP=1 as well, it loads. Zero is a valid
    // RETENTIONDAYS but not a valid MAXCONNECTIONS.
    const ConfigCase cases[] = {
        { "one printer", QStringList { "[SERVICE]", "PRINTERS=kasa" } + kasa, {}, nullptr },
        { "no printers listed", QStringList { "[SERVICE]" } + kasa, {}, "PRINTERS" },
        { "a listed printer without a section", { "[SERVICE]", "PRINTERS=kasa" }, {}, "kasa" },
        { "one link under two ids",
            QStringList { "[SERVICE]", "PRINTERS=kasa,kasa2" } + kasa + kasa2, {},
            "aynı yazarkasaya" },
        { "off loopback without a token", QStringList { "[SERVICE]", "PRINTERS=kasa" } + kasa,
            { "--listen", "192.0.2.1:8080" }, "TOKEN" },
        { "off loopback without HTTPS",
            QStringList { "[SERVICE]", "PRINTERS=kasa", "TOKEN=x" } + kasa,
            { "--listen", "192.0.2.1:8080" }, "HTTPS" },
        { "off loopback, plain HTTP on purpose",
            QStringList { "[SERVICE]", "PRINTERS=kasa", "TOKEN=x", "ALLOWPLAINHTTP=1" } + kasa,
            { "--listen", "192.0.2.1:8080" }, nullptr },
        { "a certificate without its key",
            QStringList { "[SERVICE]", "PRINTERS=kasa", "CERT=/tmp/c.pem" } + kasa, {}, "KEY" },
        { "retention not a number",
            QStringList { "[SERVICE]", "PRINTERS=kasa", "RETENTIONDAYS=bir yıl" } + kasa, {},
            "RETENTIONDAYS" },
        { "retention kept for ever",
            QStringList { "[SERVICE]", "PRINTERS=kasa", "RETENTIONDAYS=0" } + kasa, {}, nullptr },
        { "a bad cap", QStringList { "[SERVICE]", "PRINTERS=kasa", "MAXCONNECTIONS=0" } + kasa, {},
            "MAXCONNECTIONS" },
        { "an unknown option", QStringList { "[SERVICE]", "PRINTERS=kasa" } + kasa, { "--verbose" },
            "--verbose" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so no file from an earlier one can affect the result.
        QTemporaryDir dir;
        const QString path = write(dir, c.lines);
        Config config;
        QString error;
        bool help = false;
        const bool loaded = loadConfig(
            QStringList { QStringLiteral("--settings"), path } + c.args, &config, &error, &help);
        if (!c.error) {
            EXPECT_TRUE(loaded) << error.toStdString();
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
    }

    QTemporaryDir dir;
    Config config;
    QString error;
    bool help = false;
    ASSERT_TRUE(loadConfig({ QStringLiteral("--settings"),
                               write(dir,
                                   QStringList { "[SERVICE]", "PRINTERS=kasa", "RETENTIONDAYS=30",
                                       "ALLOWEDHOSTS=Kasa.Lan, pos", "MAXCONNECTIONS=64" }
                                       + kasa) },
        &config, &error, &help))
        << error.toStdString();
    EXPECT_EQ(config.retentionDays, 30);
    // The list is split at the comma, trimmed and put in lower case, so "Kasa.Lan, pos" becomes
    // kasa.lan and pos. Host names do not depend on case.
    EXPECT_EQ(
        config.allowedHosts, (QStringList { QStringLiteral("kasa.lan"), QStringLiteral("pos") }));
    EXPECT_EQ(config.maxConnections, 64);
    // Must hold before printers[0] is read below, as indexing an empty list is undefined.
    ASSERT_EQ(config.printers.size(), 1);
    EXPECT_EQ(config.printers[0].link(), QStringLiteral("127.0.0.1:4444"));
    // No setting here names a database, so this is the default name. Only the file name is
    // compared; the directory is left open.
    EXPECT_EQ(QFileInfo(config.databasePath).fileName(), QStringLiteral("nivra-fp300d.db"));
}
