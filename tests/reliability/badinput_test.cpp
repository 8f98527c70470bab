// Bad input at every door: settings files of random bytes or of enormous size, ports and
// addresses that are no such thing, a serial port that does not exist, datasets with missing
// fields, non-finite numbers or control characters in names. Each ends in the clear error of its
// layer, and nothing already stored or printed is lost.
#include "rig.h"

#include "emulator/virtualprinter.h"
#include "settings/keys.h"
#include "settings/svTools.h"

#include "sdk/compactprinter.h"
#include "sdk/sdkerror.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace rel;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// ---- settings file ----

struct RandomFile {
    const char* name;
    quint32 seed;
    int size;
    QByteArray prefix; // a mark that makes the reader take it as UTF-16
};

class ReliabilitySettingsRandomBytes : public ::testing::TestWithParam<RandomFile> { };

TEST_P(ReliabilitySettingsRandomBytes, ReadsGiveDefaultsAndAWriteKeepsEveryOldByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Selvane.Dat"));
    QRandomGenerator rng(GetParam().seed);
    QByteArray bytes = GetParam().prefix;
    while (bytes.size() < GetParam().size)
        bytes.append(char(rng.bounded(256)));
    // No line of it may look like the printer's section.
    bytes.replace('[', '(');
    writeAll(path, bytes);

    TIniReaderWriter rw(path);
    using namespace settings;
    EXPECT_EQ(rw.ReadString(SectionHuginFP300, KeyIpAddress, QStringLiteral("10.0.0.1")),
        QStringLiteral("10.0.0.1"));
    EXPECT_EQ(rw.ReadInteger(SectionHuginFP300, KeyConnectionType, -1), -1);
    EXPECT_EQ(rw.ReadString(SectionHuginFP300, KeyIpPort, DefaultIpPort), DefaultIpPort);
    QStringList keys { "stale" };
    rw.ReadSections(SectionHuginFP300, keys);
    EXPECT_TRUE(keys.isEmpty());

    rw.WriteString(SectionHuginFP300, KeyIpPort, QStringLiteral("4444"));
    EXPECT_EQ(rw.ReadInteger(SectionHuginFP300, KeyIpPort, 0), 4444);
    // The odd last byte of a UTF-16 file is no character: it stays the file's last byte.
    const QByteArray after = readAll(path);
    const bool oddUtf16 = bytes.size() % 2 == 1 && bytes.startsWith(QByteArray("\xFE\xFF", 2));
    if (oddUtf16) {
        EXPECT_TRUE(after.startsWith(bytes.chopped(1)));
        EXPECT_EQ(after.back(), bytes.back());
    } else {
        EXPECT_TRUE(after.startsWith(bytes)) << "the write rewrote bytes it did not own";
    }
}

INSTANTIATE_TEST_SUITE_P(Reliability, ReliabilitySettingsRandomBytes,
    ::testing::Values(RandomFile { "Bytes4k", 1, 4096, {} },
        RandomFile { "Bytes64k", 2, 65536, {} },
        RandomFile { "Utf16LeMark", 3, 4096, QByteArray("\xFF\xFE", 2) },
        RandomFile { "Utf16BeMark", 4, 4097, QByteArray("\xFE\xFF", 2) },
        RandomFile { "Utf8Mark", 5, 4096, QByteArray("\xEF\xBB\xBF", 3) }),
    [](const ::testing::TestParamInfo<RandomFile>& i) { return std::string(i.param.name); });

TEST(ReliabilitySettings, HugeFileIsReadToItsEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Selvane.Dat"));
    // 32 MB: a million comment lines, a value of a million characters, the key at the end.
    QByteArray bytes;
    bytes.reserve(34 * 1024 * 1024);
    for (int i = 0; i < 1024 * 1024; ++i)
        bytes.append("; yorum satırı yorum satırı\r\n");
    bytes.append("[HUGINFP300]\r\nSERINO=");
    bytes.append(QByteArray(1024 * 1024, 'S'));
    bytes.append("\r\nIPPORT=4445\r\n");
    writeAll(path, bytes);

    TIniReaderWriter rw(path);
    EXPECT_EQ(rw.ReadInteger(settings::SectionHuginFP300, settings::KeyIpPort, 0), 4445);
    // A value is cut where the profile functions cut it.
    EXPECT_EQ(rw.ReadString(settings::SectionHuginFP300, settings::KeySerino, {}).size(), 2047);
    rw.WriteString(settings::SectionHuginFP300, settings::KeyIpPort, QStringLiteral("4446"));
    EXPECT_EQ(rw.ReadInteger(settings::SectionHuginFP300, settings::KeyIpPort, 0), 4446);
    EXPECT_EQ(readAll(path).size(), bytes.size());
}

// ---- connection settings ----

class ReliabilityConnect : public ::testing::Test {
protected:
    emulator::VirtualPrinterThread printer;
};

TEST_F(ReliabilityConnect, PortsOutsideTheRangeAreRefusedNotWrapped)
{
    // 65536 + the printer's port would reach the printer if the number were cut to 16 bits.
    for (const int port : { 99999, -1, 65536 + printer.port(), 65536 }) {
        auto d = makeDriver(printer, Link::Tcp);
        d->setDeviceIPPort(port);
        EXPECT_FALSE(d->Connect()) << port;
        EXPECT_FALSE(d->Connected());
        EXPECT_TRUE(d->ErrorString().startsWith(QStringLiteral("TCP/IP Bağlantı Hatası: ")))
            << d->ErrorString().toStdString();
        EXPECT_TRUE(d->ErrorString().endsWith(
            QStringLiteral("Code = %1").arg(int(sdk::ErrInvalidArgument))))
            << d->ErrorString().toStdString();
    }
    EXPECT_EQ(printer.executedRequests(), 0);
}

TEST_F(ReliabilityConnect, AddressTextThatIsNoAddressOrHost)
{
    for (const char* ip :
        { "999.1.1.1", "yazarkasa.invalid", "1.2.3.4.5", "", " ", "192.168.1.50:4444" }) {
        auto d = makeDriver(printer, Link::Tcp);
        d->setDeviceIPAddress(QString::fromUtf8(ip));
        EXPECT_FALSE(d->Connect()) << ip;
        EXPECT_TRUE(d->ErrorString().startsWith(QStringLiteral("TCP/IP Bağlantı Hatası: ")))
            << ip << ": " << d->ErrorString().toStdString();
        EXPECT_TRUE(d->ErrorString().contains(QStringLiteral("Code = -"))) << ip;
        EXPECT_FALSE(d->ErrorString().contains(QStringLiteral("Code = %1").arg(sdk::ErrTimeout)))
            << ip << ": " << d->ErrorString().toStdString();
    }
}

TEST_F(ReliabilityConnect, SerialPortThatDoesNotExist)
{
    for (const char* port : { "/dev/ttyNIVRA_YOK", "COM4", "" }) {
        auto d = makeDriver(printer, Link::Serial);
        d->setDeviceSerialPort(QString::fromUtf8(port));
        EXPECT_FALSE(d->Connect()) << port;
        const QString e = d->ErrorString();
        EXPECT_TRUE(e.startsWith(QStringLiteral("Seri Port Bağlantı Hatası"))) << e.toStdString();
        EXPECT_FALSE(e.startsWith(QStringLiteral("Seri Port Bağlantı Hatası ")));
        EXPECT_TRUE(e.endsWith(QStringLiteral("Code = %1").arg(int(sdk::ErrPortOpen))))
            << e.toStdString();
    }
    // The failed attempts left nothing behind: the next driver connects.
    auto d = connectedDriver(printer, Link::Tcp);
    EXPECT_TRUE(d->Connected());
}

// ---- printer answers ----

// A printer whose VAT answers are given; every other query is refused.
class AnsweringPrinter : public sdk::CompactPrinter {
public:
    explicit AnsweringPrinter(QString vatAnswer)
        : m_vat(std::move(vatAnswer))
    {
    }
    QString GetVATRate(int) override { return m_vat; }
    QString GetDepartment(int) override { return QStringLiteral("1|7|Tanımsız"); }

private:
    QString m_vat;
};

// An answer the driver cannot read raises an error that says what was wrong, whatever bytes the
// answer held: a NUL inside must not cut the message short.
TEST(ReliabilityAnswers, UnreadableVatAnswerRaisesAReadableError)
{
    for (const QString& answer : { QStringLiteral("0|0|on sekiz"), QStringLiteral("0|0|"),
             QStringLiteral("0|0|18") + QChar(u'\0'), QStringLiteral("0|0|") + QChar(u'\0') }) {
        THuginFP300 d(std::make_unique<AnsweringPrinter>(answer));
        d.setConnected(true);
        try {
            d.LoadKDVList();
            ADD_FAILURE() << "no error for " << answer.toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(
                QString::fromUtf8(e.what()).contains(QStringLiteral("geçerli bir tamsayı değil")))
                << "what() = \"" << e.what() << "\" for a NUL-bearing answer";
        }
    }
}

// ---- sale lines ----

class ReliabilitySale : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override
    {
        // One receipt before: it must survive whatever the bad one does.
        driver = connectedDriver(printer, GetParam());
        auto good = saleLines();
        ASSERT_TRUE(driver->FisKes(good.get(), 200, 0));
        journalBefore = printer.journalText();
        executedBefore = printer.executedRequests();
    }
    // Nothing reached the printer and what it had is untouched.
    void expectNothingSent()
    {
        EXPECT_EQ(printer.executedRequests(), executedBefore);
        EXPECT_EQ(printer.journalText(), journalBefore);
        EXPECT_EQ(printer.state().day.receipts, 1);
        EXPECT_FALSE(printer.state().document.has_value());
    }
    emulator::ServerOptions options()
    {
        emulator::ServerOptions o;
        o.pty = true;
        return o;
    }
    emulator::VirtualPrinterThread printer { options() };
    std::unique_ptr<THuginFP300> driver;
    QString journalBefore;
    int executedBefore = 0;
};

TEST_P(ReliabilitySale, MissingFieldsRaiseTheirNameBeforeAnythingIsSent)
{
    const char* fields[] = { "CINSI", "MIKTARI", "KDVDAHILFIYATI", "KDV" };
    for (const char* missing : fields) {
        TMemDataSet q;
        for (const char* f : fields)
            if (qstrcmp(f, missing) != 0)
                q.AddField(QLatin1StringView(f),
                    qstrcmp(f, "CINSI") == 0     ? ftString
                        : qstrcmp(f, "KDV") == 0 ? ftInteger
                                                 : ftFloat);
        QVariantList row;
        for (int i = 0; i < q.FieldCount(); ++i) {
            const QString n = q.Fields(i).FieldName();
            row.append(n == u"CINSI" ? QVariant("EKMEK")
                    : n == u"KDV"    ? QVariant(8)
                                     : QVariant(2.5));
        }
        q.Append(row);
        q.Open();
        try {
            driver->FisKes(&q, 100, 0);
            ADD_FAILURE() << "no error for a missing " << missing;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Alan bulunamadı: %1").arg(missing));
        }
        EXPECT_FALSE(q.ControlsDisabled());
    }
    expectNothingSent();
}

TEST_P(ReliabilitySale, NonFiniteNumbersRaiseBeforeAnythingIsSent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double quantity, price, nakit, visa;
    };
    for (const Case& c : { Case { nan, 10, 100, 0 }, Case { -inf, 10, 100, 0 },
             Case { 1, nan, 100, 0 }, Case { 1, inf, 100, 0 }, Case { 1, 10, nan, 0 },
             Case { 1, 10, 0, inf }, Case { 1, 10, -inf, 0 } }) {
        auto q = emptySale();
        q->Append({ QStringLiteral("EKMEK"), c.quantity, c.price, 8 });
        q->Open();
        EXPECT_THROW(driver->FisKes(q.get(), c.nakit, c.visa), std::invalid_argument)
            << c.quantity << " " << c.price << " " << c.nakit << " " << c.visa;
    }
    expectNothingSent();
}

TEST_P(ReliabilitySale, ControlCharactersInNamesAreEscapedAndTheRefusalLosesNothing)
{
    // Quotes, reverse solidus, Turkish letters and a line separator are text: they print.
    {
        auto q = emptySale();
        q->Append({ QStringLiteral("\"ÇİĞ\" \\ köfte\u2028"), 1.0, 10.0, 8 });
        q->Open();
        ASSERT_TRUE(driver->FisKes(q.get(), 100, 0));
        EXPECT_EQ(printer.state().day.receipts, 2);
        EXPECT_TRUE(printer.journalText().contains(QStringLiteral("\"ÇİĞ\" \\ köfte")));
    }
    // Control characters travel escaped (the document is still JSON) and the printer refuses
    // such a name: the caller sees its reason, the open document holds no half line.
    for (const QString& name :
        { QStringLiteral("TAB\tHERE"), QStringLiteral("SATIR\r\nİKİ"),
            QString(QChar(u'\x01')) + QStringLiteral("X"), QStringLiteral("NUL") + QChar(u'\0') }) {
        auto q = emptySale();
        q->Append({ name, 1.0, 10.0, 8 });
        q->Open();
        try {
            driver->FisKes(q.get(), 100, 0);
            ADD_FAILURE() << "accepted a control character";
        } catch (const sdk::SdkError& e) {
            EXPECT_EQ(e.code(), sdk::ErrPrinterRefused);
            EXPECT_TRUE(e.description().contains(QStringLiteral("Name")))
                << e.message().toStdString();
        }
        ASSERT_TRUE(printer.state().document.has_value());
        EXPECT_TRUE(printer.state().document->items.isEmpty());
        EXPECT_TRUE(driver->CancelDocument()) << driver->ErrorString().toStdString();
    }
    EXPECT_EQ(printer.state().day.receipts, 2);
    EXPECT_EQ(printer.state().day.voids, 4);
    EXPECT_TRUE(printer.journalText().startsWith(journalBefore));
}

// Invisible format characters would reach the fiscal journal unseen: the driver refuses them
// before the header, so no document is opened and nothing is printed.
TEST_P(ReliabilitySale, FormatCharactersInNamesRaiseBeforeAnythingIsSent)
{
    // From QStringView: QString::fromUtf16 would take a leading U+FEFF for a byte-order mark.
    for (const QStringView name : { QStringView(u"ELMA\u202E"), QStringView(u"\uFEFF"),
             QStringView(u"A\u200BB"), QStringView(u"A\U000E0041") }) {
        auto q = emptySale();
        q->Append({ QStringLiteral("EKMEK"), 1.0, 10.0, 8 });
        q->Append({ name.toString(), 1.0, 10.0, 8 });
        q->Open();
        try {
            driver->FisKes(q.get(), 100, 0);
            ADD_FAILURE() << "accepted a format character";
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("2. kaydın CINSI")))
                << e.what();
        }
    }
    expectNothingSent();
}

// A sale too large for one request (here 10 000 lines, about 1.9 MB of document) opens no
// document on the printer: the size is known before the header.
TEST_P(ReliabilitySale, ADocumentPastTheWireLimitOpensNoDocument)
{
    auto q = emptySale();
    for (int i = 0; i < 10000; ++i)
        q->Append({ QStringLiteral("ÇİKOLATALI GOFRET %1").arg(i), 1.0, 10.0, 8 });
    q->Open();
    EXPECT_THROW(driver->FisKes(q.get(), 100000, 0), std::invalid_argument);
    expectNothingSent();
}

INSTANTIATE_TEST_SUITE_P(Reliability, ReliabilitySale, ::testing::Values(Link::Tcp, Link::Serial),
    [](const ::testing::TestParamInfo<Link>& i) { return std::string(linkName(i.param)); });

} // namespace
