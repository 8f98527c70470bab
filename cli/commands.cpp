#include "commands.h"

#include "options.h"
#include "salefile.h"

#include "device/YNOKC.h"
#include "device/connection.h"
#include "device/dataset.h"
#include "device/receipt.h"
#include "device/samples.h"
#include "sdk/codec.h"
#include "sdk/contract.h"
#include "sdk/sdkerror.h"
#include "settings/keys.h"
#include "settings/printersection.h"
#include "settings/svTools.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

namespace cli {

namespace {

    // The driver as the window uses it; the receipt checks rates against its VAT table and the
    // listings show it.
    using Driver = THuginFP300;

    constexpr int kLogoLines = 6; // the printer's receipt header lines

    using Connection = device::ConnectionValues;

    // Terminal text: SDK messages carry CR LF ("description\r\nCode = -N").
    QString plain(const QString& text)
    {
        QString t = text;
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        t.replace(QChar('\r'), QChar('\n'));
        while (t.endsWith(QChar('\n')))
            t.chop(1);
        return t;
    }

    // The document number in the answer to VoidReceipt ("0|0|7"), or nothing.
    QString documentNumberOf(const QString& answer)
    {
        const auto n = sdk::parseNumber(answer);
        return n.valid() ? QString::number(n.value) : QString();
    }

    sdk::sale::Sale toSale(const QList<SaleLine>& lines, qint64 cash, qint64 card)
    {
        sdk::sale::Sale sale;
        for (const SaleLine& l : lines)
            sale.lines.append({ l.name, l.quantity, l.price, l.kdv });
        sale.cash = cash;
        sale.card = card;
        return sale;
    }

    class Runner {
    public:
        Runner(const Options& o, const QString& program, QTextStream& out, QTextStream& err)
            : m_o(o)
            , m_program(program)
            , m_out(out)
            , m_err(err)
        {
        }

        int run();

    private:
        int error(int code, const QString& message)
        {
            m_err << m_program << ": " << plain(message) << '\n';
            return code;
        }
        // Voids the open document and says so, with its number when the printer gave it.
        bool voidDocument(Driver& d, const QString& what);
        bool resolveConnection(Connection* c, QString* why) const;
        int withDriver(const Connection& c);
        int runCommand(Driver& d);

        int departments(Driver& d);
        int sendData(Driver& d);
        int receipt(Driver& d, const QList<SaleLine>& lines, qint64 cash, qint64 card);
        int status(Driver& d);
        int documentTest(Driver& d);
        int drawer(Driver& d);
        int logoRead(Driver& d);
        int logoWrite(Driver& d);

        const Options& m_o;
        QString m_program;
        QTextStream& m_out;
        QTextStream& m_err;
        QList<SaleLine> m_lines;
        qint64 m_cash = 0;
        qint64 m_card = 0;
    };

    // The operator window's sample table, in the units the receipt reads.
    QList<SaleLine> sampleLines()
    {
        QList<SaleLine> lines;
        for (const device::SampleLine& r : device::kSampleLines)
            lines.append(SaleLine { QString::fromUtf8(r.name), qint64(r.quantity) * 1000,
                qint64(r.price) * 10000, r.kdv, 0, 0 });
        return lines;
    }

    int Runner::run()
    {
        if (m_o.command == Command::Receipt) {
            InputError e;
            if (!readSaleFile(m_o.inputFile, &m_lines, &e)) {
                m_err << plain(e.format()) << '\n';
                return ExitBadInput;
            }
            const qint64 total = saleTotal(m_lines);
            if (!m_o.cash && !m_o.card) {
                m_cash = total;
            } else {
                m_card = m_o.card.value_or(0);
                m_cash = m_o.cash ? *m_o.cash : std::max<qint64>(total - m_card, 0);
            }
            // The whole sale by the printer's rules, before anything is sent (the lines were
            // checked one by one as they were read; this adds the receipt's total).
            if (const auto f = sdk::sale::saleFault(toSale(m_lines, m_cash, m_card))) {
                if (f->line < 0 && f->field != sdk::sale::Field::Lines)
                    return error(ExitUsage, f->message);
                const int at = f->line >= 0 ? m_lines[f->line].line : 0;
                m_err << InputError { m_o.inputFile, at, 0, f->message }.format() << '\n';
                return ExitBadInput;
            }
        }

        Connection c;
        QString why;
        if (!resolveConnection(&c, &why))
            return error(ExitUsage, why);
        return withDriver(c);
    }

    bool Runner::resolveConnection(Connection* c, QString* why) const
    {
        std::unique_ptr<TIniReaderWriter> own;
        TBaseReaderWriter* rw = nullptr;
        const QString file
            = m_o.settingsFile.isEmpty() ? SettingsDir() + settings::FileName : m_o.settingsFile;
        const QFileInfo info(file);
        // Only a regular file is read: a FIFO would hang the reader, a directory reads as empty.
        if (info.exists() && !info.isFile()) {
            *why = info.isDir()
                ? QStringLiteral("ayar dosyası bir dizin, dosya değil: %1").arg(file)
                : QStringLiteral("ayar dosyası düzenli bir dosya değil (FIFO ya da aygıt): %1")
                      .arg(file);
            return false;
        }
        if (info.exists() && !info.isReadable()) {
            *why = QStringLiteral("ayar dosyası okunamıyor: %1").arg(file);
            return false;
        }
        if (!m_o.settingsFile.isEmpty()) {
            if (!info.exists()) {
                *why = QStringLiteral("ayar dosyası bulunamadı: %1").arg(file);
                return false;
            }
            own = std::make_unique<TIniReaderWriter>(info.absoluteFilePath());
            rw = own.get();
        } else {
            rw = ReaderWriter();
        }
        const QString sec = settings::SectionHuginFP300;
        // Unless the options name the link, the file must say where the printer is: a file that
        // is no settings file at all would otherwise end in a connection error ("Host not
        // found") that sends the operator looking at the network.
        if (!m_o.tcpHost && !m_o.serialPort) {
            QStringList keys;
            rw->ReadSections(sec, keys);
            if (keys.isEmpty()) {
                *why = info.exists()
                    ? QStringLiteral("%1: [%2] bölümü yok; bu bir ayar dosyası mı? (bağlantıyı "
                                     "--tcp ya da --serial ile de verebilirsiniz)")
                          .arg(file, sec)
                    : QStringLiteral("ayar dosyası bulunamadı: %1 (bağlantıyı --tcp ya da "
                                     "--serial ile verin)")
                          .arg(file);
                return false;
            }
        }
        const settings::PrinterSection section = settings::readPrinterSection(*rw);
        const device::SectionValues stored = device::connectionFromSection(section);
        *c = stored.values;
        const QString portText = section.ipPort;
        const QString baudText = section.baudRate;
        if (m_o.serialNo)
            c->serialNo = *m_o.serialNo;
        if (m_o.tcpHost) {
            c->type = pctTCPIP;
            c->host = *m_o.tcpHost;
            c->port = *m_o.tcpPort;
        }
        if (m_o.serialPort) {
            c->type = pctSerial;
            c->serialPort = *m_o.serialPort;
        }
        if (m_o.baudRate)
            c->baudRate = *m_o.baudRate;
        c->sdkDir = m_o.sdkDir;

        // Only the numbers of the link in use are converted: a stale serial setting does not stop a
        // TCP/IP command.
        auto number = [&](const QString& text, const QLatin1StringView key, int* out) {
            bool ok = false;
            const int v = text.trimmed().toInt(&ok, 10);
            if (!ok || v <= 0) {
                *why = QStringLiteral("%1: [%2] %3 geçerli bir sayı değil: \"%4\"")
                           .arg(file, sec, QString(key), clipped(text));
                return false;
            }
            *out = v;
            return true;
        };
        if (c->type == pctTCPIP && !m_o.tcpHost && !number(portText, settings::KeyIpPort, &c->port))
            return false;
        auto present = [&](const QString& value, const QLatin1StringView key) {
            if (!value.trimmed().isEmpty())
                return true;
            *why = QStringLiteral("%1: [%2] %3 boş").arg(file, sec, QString(key));
            return false;
        };
        if (c->type == pctTCPIP && !present(c->host, settings::KeyIpAddress))
            return false;
        if (c->type == pctSerial && !present(c->serialPort, settings::KeySerialPort))
            return false;
        if (c->type == pctSerial && !m_o.baudRate
            && !number(baudText, settings::KeyBaudRate, &c->baudRate))
            return false;
        return true;
    }

    int Runner::withDriver(const Connection& c)
    {
        // A machine whose only address is loopback (a container, a laptop off the network) can
        // still reach a printer on loopback: the address only identifies the terminal.
        TYNOKCBase::setLocalAddressProvider([] {
            QStringList list = TYNOKCBase::systemLocalAddresses();
            if (list.isEmpty())
                list.append(QStringLiteral("127.0.0.1"));
            return list;
        });
        std::unique_ptr<Driver> d;
        try {
            d = device::makeDriver<Driver>(c, GetMotherBoardSerial());
        } catch (const sdk::SdkError& e) {
            // The bridge could not be set up (no Mono, an assembly missing): nothing was sent.
            return error(ExitConnection,
                QStringLiteral("üreticinin SDK'sı yüklenemedi (%1): %2")
                    .arg(c.sdkDir, e.message()));
        }

        if (!d->Connect()) {
            const QString why = d->ErrorString();
            error(ExitConnection, QStringLiteral("Bağlantı Hatası") + why);
            // No reason: the link opened and the printer turned this terminal away.
            if (why.isEmpty())
                m_err << m_program
                      << ": yazarkasa bu terminali kabul etmedi; seri numarasını (SERINO, "
                         "--serial-no) denetleyin\n";
            return ExitConnection;
        }
        try {
            return runCommand(*d);
        } catch (const sdk::SdkError& e) {
            return error(exitCodeForSdkCode(e.code()), e.message());
        } catch (const std::exception& e) {
            return error(ExitError, QString::fromUtf8(e.what()));
        }
    }

    int Runner::runCommand(Driver& d)
    {
        switch (m_o.command) {
        case Command::Test:
            m_out << "Bağlantı Başarılı\n";
            return ExitOk;
        case Command::XReport:
        case Command::ZReport: {
            const bool ok = m_o.command == Command::XReport ? d.XReport() : d.ZReport();
            if (!ok)
                return error(exitCodeForLastError(d.LastErrorCode()), d.ErrorString());
            m_out << (m_o.command == Command::XReport ? "X" : "Z")
                  << " raporu yazdırıldı (yanıt: " << plain(d.ErrorString()) << ")\n";
            return ExitOk;
        }
        case Command::Departments:
            return departments(d);
        case Command::SendData:
            return sendData(d);
        case Command::SampleReceipt:
            return receipt(d, sampleLines(), 2000, 900);
        case Command::Receipt:
            return receipt(d, m_lines, m_cash, m_card);
        case Command::LogoRead:
            return logoRead(d);
        case Command::LogoWrite:
            return logoWrite(d);
        case Command::DocumentTest:
            return documentTest(d);
        case Command::Drawer:
            return drawer(d);
        case Command::Status:
            return status(d);
        case Command::None:
            break;
        }
        return ExitUsage;
    }

    // One line of a listing: a negative width pads on the right, a positive one on the left,
    // 0 leaves the cell as it is (the last column).
    QString tableRow(const QStringList& cells, const QList<int>& widths)
    {
        QString line;
        for (int i = 0; i < cells.size(); ++i) {
            const int w = widths.value(i);
            const QString c = cells[i];
            if (i > 0)
                line += QLatin1String("  ");
            if (w < 0)
                line += c.leftJustified(-w);
            else
                line += c.rightJustified(w);
        }
        while (line.endsWith(QChar(' ')))
            line.chop(1);
        return line + QChar('\n');
    }

    int Runner::departments(Driver& d)
    {
        if (!m_o.raw)
            d.LoadKDVList(); // the rate of each department's VAT number
        QString s;
        if (!d.KDVDepartmanlari(s))
            return error(ExitRefused, d.ErrorString());
        QStringList responses = s.split(QLatin1String("\r\n"));
        if (!responses.isEmpty() && responses.first().isEmpty())
            responses.removeFirst(); // the text opens with a line break
        if (m_o.raw) {
            for (const QString& r : responses)
                m_out << r << '\n';
            return ExitOk;
        }
        const QList<int> widths { -3, -20, 6, 5, 10 };
        m_out << tableRow({ QStringLiteral("No"), QStringLiteral("Ad"), QStringLiteral("KDV No"),
                              QStringLiteral("KDV %"), QStringLiteral("Fiyat") },
            widths);
        int no = 0;
        for (const QString& r : responses) {
            ++no;
            const QString number = QString::number(no);
            const auto dept = sdk::parseDepartment(r);
            if (dept.valid() && dept.value.defined) {
                const sdk::DepartmentRecord& f = dept.value;
                const PKDV rec = d.KDVList().findItemByID(f.vatNo);
                const QString rate = rec ? QString::number(rec->KDV) : QStringLiteral("?");
                m_out << tableRow(
                    { number, f.name, QString::number(f.vatNo), rate, sdk::formatMoney(f.price) },
                    widths);
            } else if (dept.valid()) {
                m_out << QStringLiteral("%1  (tanımsız)\n").arg(number, -3);
            } else {
                // A refusal, or an answer that does not read as a record: shown as it came.
                m_out << QStringLiteral("%1  (yanıt: %2)\n").arg(number, -3).arg(r);
            }
        }
        return ExitOk;
    }

    int Runner::sendData(Driver& d)
    {
        // As the window's "Bilgi gönder": the driver's table starts empty, so the printer's own
        // departments stay as they are and one product per VAT rate is stored in them.
        if (!d.SendData(nullptr, nullptr))
            return error(exitCodeForLastError(d.LastErrorCode()), d.ErrorString());
        const TKDVList& t = d.KDVList();
        const QList<int> widths { 6, 5, 9, 0 };
        m_out << tableRow({ QStringLiteral("KDV No"), QStringLiteral("KDV %"),
                              QStringLiteral("Departman"), QStringLiteral("Ürün") },
            widths);
        for (int i = 0; i < t.Count(); ++i) {
            const TKDV& r = *t.Items(i);
            m_out << tableRow(
                { QString::number(r.ID), QString::number(r.KDV), QString::number(r.DepartmanID),
                    QStringLiteral("%1 URUN %2").arg(r.ID).arg(r.KDV) },
                widths);
        }
        return ExitOk;
    }

    int Runner::receipt(Driver& d, const QList<SaleLine>& lines, qint64 cash, qint64 card)
    {
        const sdk::sale::Sale sale = toSale(lines, cash, card);
        for (int attempt = 1;; ++attempt) {
            const device::ReceiptResult r = d.printReceipt(sale);
            if (r.voidedDocument > 0)
                m_err << m_program
                      << ": Yarım kalan belge iptal edildi (belge no: " << r.voidedDocument
                      << ")\n";
            switch (r.outcome) {
            case device::ReceiptOutcome::Printed:
                // Through the maker's SDK the Z number is not known (no status query).
                m_out << QStringLiteral("Fiş yazdırıldı: belge %1%2, %3 satır, toplam %4, "
                                        "nakit %5, kart %6")
                             .arg(r.document)
                             .arg(r.zNumber > 0 ? QStringLiteral(", Z %1").arg(r.zNumber)
                                                : QString())
                             .arg(lines.size())
                             .arg(sdk::formatMoney(r.total), sdk::formatMoney(cash),
                                 sdk::formatMoney(card));
                if (cash + card > r.total)
                    m_out << QStringLiteral(", para üstü %1")
                                 .arg(sdk::formatMoney(cash + card - r.total));
                if (r.settled)
                    m_out << QStringLiteral(" (yanıt kayboldu; yazarkasanın sayaçlarından "
                                            "anlaşıldı)");
                m_out << '\n';
                return ExitOk;
            case device::ReceiptOutcome::Refused:
                // A document left open (a sale cut short earlier) blocks every sale after it:
                // the receipt command voids it, says so, and tries once more. The sample
                // receipt stays as the window's "Fiş Test": it reports the refusal.
                if (r.errorCode == sdk::printer::ErrDocumentOpen && attempt == 1
                    && m_o.command == Command::Receipt) {
                    if (!voidDocument(d, QStringLiteral("Açık kalmış belge iptal edildi")))
                        return error(exitCodeForLastError(d.LastErrorCode()),
                            QStringLiteral("yazarkasada açık kalmış belge iptal edilemedi: ")
                                + d.ErrorString());
                    continue;
                }
                if (r.faultLine >= 0 && r.faultField == sdk::sale::Field::Vat) {
                    const SaleLine& l = lines[r.faultLine];
                    const QString message = QStringLiteral("KDV: ") + r.message;
                    // The sample lines are ours, not a file's: a printer without their rates
                    // is the printer turning the receipt down, not bad input.
                    if (l.line <= 0)
                        return error(ExitRefused, message);
                    m_err << InputError { m_o.inputFile, l.line, l.kdvColumn, message }.format()
                          << '\n';
                    return ExitBadInput;
                }
                return error(exitCodeForSdkCode(r.errorCode), r.message);
            case device::ReceiptOutcome::NotPrinted:
                // Certainly not printed, so never exit 6: turned down (the printer left it open
                // and it was voided), or the printer not reached or the link failed midway.
                return error(
                    r.errorCode != 0 && sdk::consequenceOf(r.errorCode) == sdk::Consequence::Refused
                        ? ExitRefused
                        : ExitConnection,
                    QStringLiteral("fiş yazdırılmadı: ") + r.message);
            case device::ReceiptOutcome::Mismatch:
                return error(ExitError, r.message);
            case device::ReceiptOutcome::Unknown:
                error(ExitOutcomeUnknown, r.message);
                if (r.expectedDocument == 0 && !d.hasStatusQuery())
                    m_err << m_program
                          << QStringLiteral(": yazarkasanın rulosunda son belgeye bakın: "
                                            "\"BELGE TAMAMLANDI\" ve TOPLAM %1 ise fiş "
                                            "yazdırılmıştır, yeniden yazdırmayın.")
                                 .arg(sdk::formatMoney(r.expectedTotal))
                          << '\n';
                if (r.expectedDocument > 0)
                    m_err << m_program
                          << QStringLiteral(": yazarkasanın rulosunda %1 numaralı belgeye bakın: "
                                            "\"BELGE TAMAMLANDI NO:%1\" ve TOPLAM %2 ise fiş "
                                            "yazdırılmıştır, yeniden yazdırmayın; \"BELGE İPTAL "
                                            "NO:%1\" ise ya da belge hiç yoksa yazdırılmamıştır. "
                                            "Yazarkasaya yeniden ulaşıldığında \"status\" komutu "
                                            "son belge numarasını gösterir.")
                                 .arg(r.expectedDocument)
                                 .arg(sdk::formatMoney(r.expectedTotal))
                          << '\n';
                return ExitOutcomeUnknown;
            }
            return ExitError;
        }
    }

    int Runner::status(Driver& d)
    {
        if (!d.hasStatusQuery())
            return error(ExitRefused,
                QStringLiteral("status kullanılamıyor: üreticinin SDK'sında (--sdk-dir) durum "
                               "sorgusu yok"));
        sdk::PrinterStatus s;
        try {
            s = d.printerStatus();
        } catch (const sdk::SdkError& e) {
            // A query changes nothing: a failure is the link's or the printer's, never exit 6.
            const int code = exitCodeForSdkCode(e.code());
            return error(code == ExitOutcomeUnknown ? ExitConnection : code, e.message());
        }
        m_out << QStringLiteral("Son belge: %1%2\n")
                     .arg(s.lastDocument)
                     .arg(s.lastVoided ? QStringLiteral(" (iptal edildi)") : QString());
        m_out << QStringLiteral("Açık belge: %1\n")
                     .arg(s.open ? QString::number(s.openDocument) : QStringLiteral("yok"));
        m_out << QStringLiteral("Z numarası: %1\n").arg(s.zNumber);
        return ExitOk;
    }

    bool Runner::voidDocument(Driver& d, const QString& what)
    {
        if (!d.CancelDocument())
            return false;
        const QString number = documentNumberOf(d.ErrorString());
        m_err << m_program << ": " << what;
        if (!number.isEmpty())
            m_err << " (belge no: " << number << ')';
        m_err << '\n';
        return true;
    }

    int Runner::documentTest(Driver& d)
    {
        // All three run whatever each returns, as the window's "Belge Test" runs them.
        const bool started = d.StartDocument();
        const QString startText = d.ErrorString();
        const int startCode = d.LastErrorCode();
        const bool voided = d.CancelDocument();
        const QString voidText = d.ErrorString();
        const bool closed = d.CloseDocument();
        const QString closeText = d.ErrorString();
        const int closeCode = d.LastErrorCode();
        auto report = [this](const char* step, bool ok, const QString& text) {
            m_out << step << ": " << (ok ? "tamam" : "başarısız") << " ("
                  << plain(text).replace(QChar('\n'), QChar(' ')) << ")\n";
        };
        report("StartDocument", started, startText);
        report("CancelDocument", voided, voidText);
        report("CloseDocument", closed, closeText);
        if (!started)
            return error(exitCodeForLastError(startCode), QStringLiteral("belge başlatılamadı"));
        if (!voided && !closed)
            return error(exitCodeForLastError(closeCode),
                QStringLiteral("belge ne iptal edildi ne kapatıldı; yazarkasada açık olabilir"));
        return ExitOk;
    }

    int Runner::drawer(Driver& d)
    {
        // The operation has no result: its text is the printer's answer, or the error's message.
        d.paraCekmecesiAc();
        const QString text = d.ErrorString();
        if (!sdk::isAccepted(text))
            return error(exitCodeForLastError(d.LastErrorCode()), text);
        m_out << "Çekmece açıldı\n";
        return ExitOk;
    }

    int Runner::logoRead(Driver& d)
    {
        QStringList sl;
        if (!d.ReadLogoLines(sl))
            return error(ExitRefused, d.ErrorString());
        for (const QString& l : sl)
            m_out << l << '\n';
        // The driver skips a line the printer refuses and moves the later ones up, so a short
        // list no longer says which line is which.
        if (sl.size() < kLogoLines)
            return error(ExitRefused,
                QStringLiteral("yazarkasa %1 logo satırından yalnız %2 tanesini verdi; eksik "
                               "satırdan sonrakiler yukarı kaydı")
                    .arg(kLogoLines)
                    .arg(sl.size()));
        return ExitOk;
    }

    int Runner::logoWrite(Driver& d)
    {
        QStringList sl = m_o.logoLines;
        if (!d.WriteLogoLines(sl))
            return error(ExitRefused, d.ErrorString());
        m_out << QStringLiteral("%1 logo satırı yazıldı\n").arg(m_o.logoLines.size());
        return ExitOk;
    }

    // The printer access layer's logging (nivra.sdk, nivra.sdk.wire: every frame in hex) into a
    // file while the command runs, for a support technician; other messages go where they went.
    class Trace {
    public:
        Trace() = default;
        Trace(const Trace&) = delete;
        Trace& operator=(const Trace&) = delete;
        ~Trace()
        {
            if (s_file != &m_file)
                return;
            QLoggingCategory::setFilterRules(QString());
            qInstallMessageHandler(s_previous);
            s_file = nullptr;
        }

        bool open(const QString& path)
        {
            m_file.setFileName(path);
            if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
                return false;
            s_file = &m_file;
            s_previous = qInstallMessageHandler(&Trace::handle);
            QLoggingCategory::setFilterRules(
                QStringLiteral("nivra.sdk.debug=true\nnivra.sdk.wire.debug=true"));
            return true;
        }

    private:
        static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
        {
            const QLatin1StringView category(context.category ? context.category : "");
            if (s_file && category.startsWith(QLatin1StringView("nivra.sdk"))) {
                s_file->write((category + QStringLiteral(": ") + text + QChar('\n')).toUtf8());
                s_file->flush();
                return;
            }
            if (s_previous)
                s_previous(type, context, text);
            else
                std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        }

        QFile m_file;
        static inline QFile* s_file = nullptr;
        static inline QtMessageHandler s_previous = nullptr;
    };

} // namespace

// The exit code says what the error table says the code means.
int exitCodeForSdkCode(int code)
{
    switch (sdk::consequenceOf(code)) {
    case sdk::Consequence::Refused:
        return ExitRefused;
    case sdk::Consequence::Unknown:
        return ExitOutcomeUnknown;
    case sdk::Consequence::NotReached:
    case sdk::Consequence::Silent:
        break;
    }
    return ExitConnection;
}

// Without the SDK's code the failure is the printer's own refusal or a check of the driver's.
int exitCodeForLastError(int code)
{
    return code == 0 ? ExitRefused : exitCodeForSdkCode(code);
}

int run(
    const QStringList& arguments, const QString& programName, QTextStream& out, QTextStream& err)
{
    const ParseResult p = parseArguments(arguments);
    if (!p.error.isEmpty()) {
        err << programName << ": " << p.error << '\n'
            << QStringLiteral("Yardım için: %1 --help\n").arg(programName);
        return ExitUsage;
    }
    const Options& o = p.options;
    if (o.help) {
        out << (o.command == Command::None ? programHelp(programName)
                                           : commandHelp(programName, o.command));
        return ExitOk;
    }
    if (o.version) {
        out << programName << ' ' << QCoreApplication::applicationVersion() << '\n';
        return ExitOk;
    }
    Trace trace;
    if (!o.traceFile.isEmpty() && !trace.open(o.traceFile)) {
        err << programName << ": --trace: " << o.traceFile << " yazılamıyor\n";
        return ExitUsage;
    }
    Runner r(o, programName, out, err);
    const int code = r.run();
    out.flush();
    err.flush();
    return code;
}

} // namespace cli
