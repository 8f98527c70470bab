/*
 * Turns the command line into checked options and builds the Turkish help texts. Two tables, one
 * of commands and one of options, drive the parsing, the name lookups and part of the error
 * wording. parseArguments runs the Qt parser, refuses repeated options, has the values checked and
 * stored, then settles the command and what it may be given; the first fault ends it with one
 * message. The help functions only assemble strings. No file is opened here and no connection is
 * made, so a fault found here costs the printer nothing.
 */
#include "options.h"

#include "salefile.h"

#include <QCommandLineParser>

#include <array>

namespace cli {

namespace {

    // Pairs a command with the one word that selects it; the same word is read from the user and
    // printed back in messages.
    struct CommandInfo {
        Command command;
        const char* name;
    };

    // Command::None has no row, so a typed word can't produce it and its name is the empty string.
    // The count is written by hand: a further row without raising it won't compile, and raising it
    // alone leaves a row with a null name.
    constexpr std::array<CommandInfo, 12> kCommands { {
        { Command::Test, "test" },
        { Command::XReport, "x-report" },
        { Command::ZReport, "z-report" },
        { Command::Departments, "departments" },
        { Command::SendData, "send-data" },
        { Command::SampleReceipt, "sample-receipt" },
        { Command::Receipt, "receipt" },
        { Command::LogoRead, "logo-read" },
        { Command::LogoWrite, "logo-write" },
        { Command::DocumentTest, "document-test" },
        { Command::Drawer, "drawer" },
        { Command::Status, "status" },
    } };

    // Exact, case-sensitive match: "status" is found, "Status" and "stat" are not.
    std::optional<Command> commandByName(const QString& name)
    {
        for (const CommandInfo& c : kCommands)
            if (name == QLatin1String(c.name))
                return c.command;
        return std::nullopt;
    }

    // Gives a number only when the whole text, less surrounding blanks, is a decimal within min
    // and max, both included. With 1 to 65535, " 4444 " gives 4444, while "0" and "70000" fail the
    // range and "", "80a" or a number too big for int fail in toInt. Base 10 is fixed, so "010" is
    // ten and not octal.
    std::optional<int> wholeNumber(const QString& text, int min, int max)
    {
        bool ok = false;
        const int v = text.trimmed().toInt(&ok, 10);
        if (!ok || v < min || v > max)
            return std::nullopt;
        return v;
    }

    // Holds Turkish letters as UTF-8 bytes, so users must decode it with fromUtf8. Both help
    // functions append it after their arg() calls, so a percent sign in it would print as it
    // stands.
    const char* const kGlobalHelp
        = R"(Bağlantı seçenekleri (ayar dosyasındaki değerlerin yerine geçer):
  --settings DOSYA     ayar dosyası (varsayılan: programın yanındaki Selvane.Dat; paketle
                       kurulduysa /etc/nivra/Selvane.Dat)
  --tcp HOST:PORT      TCP/IP ile bağlan (ör. 127.0.0.1:4444)
  --serial PORT        seri port ile bağlan (ör. /dev/ttyUSB0)
  --baud N             seri port hızı (ör. 9600)
  --serial-no SERINO   yazarkasanın seri numarası
  --trace DOSYA        yazarkasayla gidip gelen her çerçeveyi onaltılık olarak dosyaya yaz
  --sdk-dir KLASÖR     yazarkasaya üreticinin .NET SDK'sıyla (Mono üzerinde) bağlan; KLASÖR
                       SDK'nın DLL dosyalarını tutar (ör. /usr/lib/nivra/sdk). Bu yolda durum
                       sorgusu yoktur: status çalışmaz, yanıtı kaybolan fişin sonucu
                       bilinmez (çıkış kodu 6)
  -h, --help           yardımı göster
)";

    // These numbers are plain text, tied to the real exit codes by nothing but care: a code that
    // changes must be changed here too.
    const char* const kExitHelp = R"(Çıkış kodları:
  0  tamamlandı
  1  başka bir hata
  2  kullanım hatası (seçenekler, ayar değerleri, ödeme tutarları)
  3  bağlantı hatası
  4  yazarkasa işlemi reddetti ya da işlem başarısız oldu
  5  hatalı girdi dosyası (yazarkasaya hiçbir şey gönderilmedi)
  6  sonuç bilinmiyor: fiş yazdırılmış olabilir, yazarkasayı kontrol edin (yeniden
     yazdırmayın)
)";

} // namespace

// Keeps a long argument from flooding an error message. Up to 20 UTF-16 units pass unchanged; 21
// or more become the first 20 and an ellipsis. If the 20th unit is the first half of a surrogate
// pair, only 19 are kept, so no half character is printed.
QString clipped(const QString& value)
{
    constexpr qsizetype kShown = 20;
    if (value.size() <= kShown)
        return value;
    // Not in the middle of a surrogate pair.
    const qsizetype cut = value[kShown - 1].isHighSurrogate() ? kShown - 1 : kShown;
    return value.left(cut) + QChar(0x2026);
}

// The reverse lookup of commandByName over the same table. Command::None gives an empty string, so
// parseArguments calls this only after it has ruled None out.
QString commandName(Command command)
{
    for (const CommandInfo& c : kCommands)
        if (c.command == command)
            return QLatin1String(c.name);
    return QString();
}

namespace {

    // The connection options every command takes, then those of one command (checked against
    // the command below). Each takes a value unless it is a switch. A switch given a value, or
    // an option given twice, is a usage error: a second value would silently win over the
    // first (a second --cash, say).
    struct OptionInfo {
        const char* name;
        // Decides whether the Qt option gets a value name, which is what makes the parser expect a
        // value, and what isSwitch answers.
        bool takesValue;
    };

    // The one list of accepted options: parseArguments registers every row for every command, and
    // rules out the wrong combinations afterwards. An option added here still needs code that
    // reads it, or it is accepted without effect.
    constexpr std::array<OptionInfo, 12> kOptions { {
        { "help", false }, { "version", false }, { "settings", true }, { "tcp", true },
        { "serial", true }, { "baud", true }, { "serial-no", true }, { "trace", true },
        { "sdk-dir", true }, { "raw", false }, // departments
        { "cash", true }, // receipt
        { "card", true }, // receipt
    } };

    bool isSwitch(const QString& name)
    {
        // The short form is added at registration and has no row in the table, so it is answered
        // here.
        if (name == QLatin1String("h"))
            return true;
        for (const OptionInfo& info : kOptions)
            if (name == QLatin1String(info.name))
                return !info.takesValue;
        // An unknown name is not a switch, so the caller doesn't blame it for having a value.
        return false;
    }

    // An argument's option part as typed (without "=value"), for messages.
    QString optionPart(const QString& arg)
    {
        const qsizetype eq = arg.indexOf(QChar('='));
        return eq > 0 ? arg.left(eq) : arg;
    }

    // The option called `name` as the user typed it ("-x", "--fast").
    QString asTyped(const QString& name, const QStringList& arguments)
    {
        // The parser reports unknown names without dashes, so the arguments are searched for the
        // spelling the user will recognise: for "fast", "-fast=3" gives "-fast". What follows "--"
        // is no option and isn't searched. With no match, the double-dash form is returned.
        for (const QString& arg : arguments) {
            if (arg == QLatin1String("--"))
                break;
            const QString part = optionPart(arg);
            if (part == u'-' + name || part == QLatin1String("--") + name)
                return part;
        }
        return QLatin1String("--") + name;
    }

    // The options' values, checked and put into `o`; the first fault's message, or nothing.
    std::optional<QString> takeValues(const QCommandLineParser& parser, Options& o)
    {
        // Fields are stored as each check passes, so after a fault `o` may already hold the
        // earlier ones. An option that is given but empty, as in "--settings=", is refused instead
        // of being treated as not given.
        if (parser.isSet(QStringLiteral("settings"))) {
            o.settingsFile = parser.value(QStringLiteral("settings"));
            if (o.settingsFile.isEmpty())
                return QStringLiteral("--settings: dosya adı boş");
        }
        if (parser.isSet(QStringLiteral("trace"))) {
            o.traceFile = parser.value(QStringLiteral("trace"));
            if (o.traceFile.isEmpty())
                return QStringLiteral("--trace: dosya adı boş");
        }
        if (parser.isSet(QStringLiteral("sdk-dir"))) {
            // Trimmed before the test, so a name of blanks counts as empty; the two file names
            // above are kept exactly as typed.
            o.sdkDir = parser.value(QStringLiteral("sdk-dir")).trimmed();
            if (o.sdkDir.isEmpty())
                return QStringLiteral("--sdk-dir: klasör adı boş");
        }
        if (parser.isSet(QStringLiteral("tcp"))) {
            const QString value = parser.value(QStringLiteral("tcp"));
            QString host;
            QString port;
            // Brackets let a host contain colons: "[::1]:4444" has "]:" at index 4, so the host is
            // "::1" and the port "4444". Without "]:" both strings stay empty and the check below
            // refuses them.
            if (value.startsWith(QChar('['))) {
                const qsizetype close = value.indexOf(QLatin1String("]:"));
                if (close >= 0) {
                    host = value.mid(1, close - 1);
                    port = value.mid(close + 2);
                }
            } else if (const qsizetype colon = value.lastIndexOf(QChar(':')); colon >= 0) {
                host = value.left(colon);
                port = value.mid(colon + 1);
            }
            // One check serves every malformed form: no colon, an empty host, an empty port
            // ("host:") and a port outside 1 to 65535 all end in the same message.
            const auto p = wholeNumber(port, 1, 65535);
            if (host.trimmed().isEmpty() || !p)
                return QStringLiteral("--tcp HOST:PORT bekleniyor: %1").arg(clipped(value));
            o.tcpHost = host.trimmed();
            o.tcpPort = *p;
        }
        if (parser.isSet(QStringLiteral("serial"))) {
            const QString value = parser.value(QStringLiteral("serial")).trimmed();
            if (value.isEmpty())
                return QStringLiteral("--serial: port adı boş");
            o.serialPort = value;
        }
        if (parser.isSet(QStringLiteral("baud"))) {
            const QString value = parser.value(QStringLiteral("baud"));
            // Any whole number in the range passes, not just the customary speeds; whether the
            // port can run at it isn't tested here.
            const auto b = wholeNumber(value, 1, 4'000'000);
            if (!b)
                return QStringLiteral("--baud: geçersiz hız: %1").arg(clipped(value));
            o.baudRate = *b;
        }
        // Stored without blanks at its ends and with no check of its form, so an empty value
        // raises no fault here.
        if (parser.isSet(QStringLiteral("serial-no")))
            o.serialNo = parser.value(QStringLiteral("serial-no")).trimmed();
        // Both payments go through the same checks; only the field they land in differs. Whether
        // they fit the command is decided later, in parseArguments.
        for (const char* money : { "cash", "card" }) {
            const QString name = QLatin1String(money);
            if (!parser.isSet(name))
                continue;
            const QString value = parser.value(name);
            QString why;
            const auto amount = parseDecimal(value, 2, &why);
            // parseDecimal supplies the reason in `why`. Passing both texts to a single arg() call
            // fills the places in one pass, so a "%1" typed by the user isn't expanded.
            if (!amount)
                return QStringLiteral("--%1: %2").arg(name, why);
            if (*amount < 0)
                return QStringLiteral("--%1: tutar eksi olamaz: %2").arg(name, clipped(value));
            (name == QLatin1String("cash") ? o.cash : o.card) = *amount;
        }
        return std::nullopt;
    }

} // namespace

// The order of the steps matters. Option faults come first, so a bad --tcp is reported even beside
// --help. Help and version return before the operand checks, so "receipt --help" works without a
// file. Checks that depend on the command come last, once it is known.
ParseResult parseArguments(const QStringList& arguments)
{
    ParseResult r;
    Options& o = r.options;
    // Returns a copy of the whole result, options filled so far included, so each fault can be a
    // single return statement.
    auto fail = [&r](const QString& message) {
        r.error = message;
        return r;
    };

    // Options may stand before or after the command; "--" ends them (so a logo line may begin
    // with a dash) and "-" alone is an argument. "--tcp" and "-tcp" alike; "-h" is --help.
    QCommandLineParser parser;
    // In Qt's default mode "-tcp" would be read as the three short options t, c and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionInfo& info : kOptions) {
        QStringList names { QLatin1String(info.name) };
        if (names.first() == QLatin1String("help"))
            names.prepend(QStringLiteral("h"));
        // An empty value name tells Qt that the option is a switch.
        parser.addOption(QCommandLineOption(
            names, QString(), info.takesValue ? QStringLiteral("DEĞER") : QString()));
    }

    // parse() reports failure and leaves wording and exit code to this program, where process()
    // would print and exit by itself. Qt skips the first list element as the program name, so one
    // is put in front; without it the first real argument would be lost.
    if (!parser.parse(QStringList { QStringLiteral("nivra-fp300-cli") } + arguments)) {
        // Unknown options are the one fault the parser gives by name; the others are worked out
        // from the arguments below.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return fail(QStringLiteral("bilinmeyen seçenek: %1")
                            .arg(clipped(asTyped(unknown.first(), arguments))));
        // The parser's other faults: a switch given a value, or no value after the last option.
        for (const QString& arg : arguments) {
            if (arg == QLatin1String("--"))
                break;
            // A part that differs from the argument means an equals sign was present. "--raw=1"
            // gives "--raw", whose bare name "raw" is a switch, so the value is the fault.
            const QString part = optionPart(arg);
            if (part != arg && part.startsWith(QChar('-'))
                && isSwitch(part.mid(part.startsWith(QLatin1String("--")) ? 2 : 1)))
                return fail(QStringLiteral("%1 değer almaz").arg(clipped(part)));
        }
        // An option that needs a value takes whatever argument comes next, so a value can be
        // missing only at the very end: for "test --baud" the last argument is the one to name.
        return fail(QStringLiteral("%1 bir değer ister")
                        .arg(clipped(arguments.isEmpty() ? QString() : arguments.last())));
    }

    QStringList seen;
    // Qt lists a name once for each time it was met, which is what exposes repeats. Repeating help
    // or version changes nothing, so those are let through.
    for (const QString& name : parser.optionNames()) {
        if (name == QLatin1String("h") || name == QLatin1String("help")
            || name == QLatin1String("version"))
            continue;
        if (seen.contains(name))
            return fail(QStringLiteral("--%1 birden çok kez verildi").arg(clipped(name)));
        seen.append(name);
    }
    o.help = parser.isSet(QStringLiteral("help"));
    o.version = parser.isSet(QStringLiteral("version"));
    o.raw = parser.isSet(QStringLiteral("raw"));
    QStringList positional = parser.positionalArguments();

    if (const std::optional<QString> error = takeValues(parser, o))
        return fail(*error);

    // Tested after takeValues, since both fields must be filled in first. The two options name
    // different links, and neither has precedence.
    if (o.tcpHost && o.serialPort)
        return fail(QStringLiteral("--tcp ve --serial birlikte kullanılamaz"));

    if (!positional.isEmpty()) {
        // Taking the command off the list leaves only its operands, which the counts in the switch
        // below rely on.
        const QString name = positional.takeFirst();
        // "help" isn't in the command table, so it must be caught before the lookup. "help
        // receipt" sets the Receipt command and the help flag; "help" alone leaves None, for which
        // commandHelp gives the general text.
        if (name == QLatin1String("help")) {
            o.help = true;
            if (!positional.isEmpty()) {
                const auto c = commandByName(positional.first());
                if (!c)
                    return fail(
                        QStringLiteral("bilinmeyen komut: %1").arg(clipped(positional.first())));
                o.command = *c;
            }
            return r;
        }
        const auto c = commandByName(name);
        if (!c)
            return fail(QStringLiteral("bilinmeyen komut: %1").arg(clipped(name)));
        o.command = *c;
    }
    // From here on a command is required and its operands are checked, neither of which applies to
    // a request for help or the version.
    if (o.help || o.version)
        return r;
    if (o.command == Command::None)
        return fail(QStringLiteral("komut verilmedi"));

    const QString cmd = commandName(o.command);
    // The parser accepts every option with every command, so these tests keep an option from being
    // silently ignored where it has no meaning.
    if (o.raw && o.command != Command::Departments)
        return fail(QStringLiteral("--raw yalnız departments komutuyla kullanılır"));
    if ((o.cash || o.card) && o.command != Command::Receipt)
        return fail(QStringLiteral("--cash ve --card yalnız receipt komutuyla kullanılır"));

    switch (o.command) {
    case Command::Receipt:
        if (positional.size() != 1)
            return fail(QStringLiteral("receipt tek bir DOSYA ister"));
        o.inputFile = positional.first();
        break;
    case Command::LogoWrite:
        // An empty string counts as a line, so "" can blank one; with seven lines the message
        // reports 7.
        if (positional.isEmpty() || positional.size() > 6)
            return fail(QStringLiteral("logo-write 1 ile 6 arasında satır ister (%1 verildi)")
                            .arg(positional.size()));
        o.logoLines = positional;
        break;
    // Commands without a case of their own take no operands. A new command that takes some needs a
    // case here, or its first operand is refused.
    default:
        if (!positional.isEmpty())
            return fail(
                QStringLiteral("%1 argüman almaz: %2").arg(cmd, clipped(positional.first())));
    }
    return r;
}

// The general help, also used by commandHelp when no command is set. The program name goes in
// through arg() only in the first and last pieces, so the text between them needs no care over
// percent signs.
QString programHelp(const QString& programName)
{
    QString t = QStringLiteral("Kullanım: %1 [SEÇENEKLER] KOMUT [KOMUT SEÇENEKLERİ]\n\n")
                    .arg(programName);
    t += QStringLiteral(
        "Hugin FP300 yazarkasayı komut satırından sürer. Bağlantı ayarları ayar dosyasının\n"
        "[HUGINFP300] bölümünden okunur (operatör penceresiyle aynı anahtarlar); seçenekler\n"
        "bunların yerine geçer. Sonuçlar standart çıktıya, hatalar standart hataya yazılır.\n\n");
    // Written by hand, not built from kCommands: a new command needs a line here, a table row and
    // a case in commandHelp.
    t += QStringLiteral(
        "Komutlar:\n"
        "  test                  bağlantıyı sına\n"
        "  x-report              X raporu yazdır\n"
        "  z-report              Z raporu yazdır (gün sonu)\n"
        "  departments [--raw]   departmanları tablo olarak (ya da ham yanıtlarla) listele\n"
        "  send-data             her KDV oranı için bir ürün gönder (\"Bilgi gönder\")\n"
        "  sample-receipt        örnek fişi yazdır (altı örnek satır, 20.00 nakit + 9.00 kart)\n"
        "  receipt DOSYA         CSV ya da JSON dosyasındaki satışları fiş olarak yazdır\n"
        "  logo-read             logo (fiş başlığı) satırlarını oku\n"
        "  logo-write SATIR...   logo satırlarını yaz (1 ile 6 satır)\n"
        "  document-test         belge başlat, iptal et, kapat\n"
        "  drawer                para çekmecesini aç\n"
        "  status                yazarkasanın sayaçlarını ve açık belgesini göster\n\n");
    t += QString::fromUtf8(kGlobalHelp);
    t += QStringLiteral("\n");
    t += QString::fromUtf8(kExitHelp);
    t += QStringLiteral("\nBir komutun yardımı: %1 KOMUT --help\n").arg(programName);
    return t;
}

// Each case sets only the usage and the description; the frame around them is added once after the
// switch. There is no default case, so a compiler that warns about unhandled enum values can point
// out a forgotten command.
QString commandHelp(const QString& programName, Command command)
{
    QString usage;
    QString text;
    switch (command) {
    case Command::Test:
        usage = QStringLiteral("test");
        text = QStringLiteral(
            "Yazarkasaya bağlanır ve bağlantıyı kapatır. Başarıda \"Bağlantı Başarılı\" yazar.\n");
        break;
    case Command::XReport:
        usage = QStringLiteral("x-report");
        text = QStringLiteral("X raporunu yazdırır ve yazarkasanın yanıtını yazar.\n");
        break;
    case Command::ZReport:
        usage = QStringLiteral("z-report");
        text = QStringLiteral(
            "Z raporunu (gün sonu) yazdırır ve yazarkasanın yanıtını yazar. Açık belge varken\n"
            "yazarkasa raporu reddeder.\n");
        break;
    case Command::Departments:
        usage = QStringLiteral("departments [--raw]");
        text = QStringLiteral(
            "Yazarkasanın 1-8 numaralı departmanlarını bir tablo olarak listeler: numara, ad,\n"
            "KDV numarası, KDV oranı, fiyat. --raw: yazarkasanın yanıtlarını olduğu gibi, satır\n"
            "başına bir departman yazar.\n");
        break;
    case Command::SendData:
        usage = QStringLiteral("send-data");
        text = QStringLiteral(
            "Operatör penceresindeki \"Bilgi gönder\" gibi: yeni bağlanan sürücünün KDV tablosu\n"
            "boş olduğundan hiçbir departman yeniden programlanmaz; yazarkasanın KDV oranları\n"
            "okunur ve her oran için bir \"URUN <oran>\" ürünü, yazarkasanın o orana bağladığı\n"
            "departmana kaydedilir. Sonra KDV tablosunu yazar.\n");
        break;
    case Command::SampleReceipt:
        usage = QStringLiteral("sample-receipt");
        // The figures must agree with each other and with the line in programHelp: 20.00 in cash
        // and 9.00 by card make 29.00.
        text = QStringLiteral(
            "Operatör penceresindeki \"Fiş Test\" düğmesinin fişini yazdırır: altı örnek satır\n"
            "(toplam 29.00), 20.00 nakit ve 9.00 kredi kartı.\n");
        break;
    case Command::Receipt:
        usage = QStringLiteral("receipt DOSYA [--cash TUTAR] [--card TUTAR]");
        // The limits and recovery steps told here are carried out elsewhere, so a change to either
        // has to be repeated in this text.
        text = QStringLiteral(
            "DOSYA'daki satış satırlarını bir fiş olarak yazdırır. DOSYA başlık satırlı bir CSV\n"
            "(sütunlar CINSI, MIKTARI, KDVDAHILFIYATI, KDV; MIKTAR ve FIYATI de olur; ayırıcı\n"
            "virgül ya da noktalı virgül) ya da bu alanlara sahip nesnelerden oluşan bir JSON\n"
            "dizisidir. Sayılarda ondalık ayırıcı noktadır. KDV oranı yazarkasanın KDV\n"
            "tablosunda olmalıdır.\n\n"
            "Dosyanın tamamı yazarkasaya bir şey gönderilmeden önce denetlenir; bir hata\n"
            "\"DOSYA:SATIR:SÜTUN: ileti\" olarak bildirilir (çıkış kodu 5). DOSYA düzenli bir\n"
            "dosya olmalı (dizin, FIFO ya da aygıt değil), en çok 2 MiB, UTF-8; bir fişte en çok\n"
            "1000 satır olur. Ürün adlarında denetim ve görünmeyen biçim karakterleri olamaz.\n"
            "Yazarkasada açık kalmış bir belge varsa iptal edilir, bu standart hataya yazılır\n"
            "ve satış bir kez daha denenir. Başarıda yazarkasanın belge numarası ve toplamı\n"
            "yazılır. Yanıt yolda kaybolursa program yeniden bağlanıp yazarkasanın sayaçlarına\n"
            "bakar: fiş kapandıysa yazdırıldı, açık kaldıysa iptal edilir; ancak sayaçlar da\n"
            "bir şey söylemezse çıkış kodu 6'dır ve bakılacak belge numarası yazılır.\n\n"
            "  --cash TUTAR   nakit ödenen tutar (ör. 20.00)\n"
            "  --card TUTAR   kredi kartıyla ödenen tutar; kalan tutarı aşamaz\n\n"
            "İkisi de verilmezse toplamın tamamı nakit ödenir; yalnız --card verilirse kalanı\n"
            "nakit ödenir. Ödemeler toplamı karşılamalıdır (nakit fazlası para üstüdür).\n");
        break;
    case Command::LogoRead:
        usage = QStringLiteral("logo-read");
        text = QStringLiteral("Yazarkasanın altı logo satırını satır başına bir tane yazar.\n");
        break;
    case Command::LogoWrite:
        usage = QStringLiteral("logo-write [--] SATIR1 [SATIR2 ... SATIR6]");
        // The advice on "--" holds because the parser stops reading options there: "logo-write --
        // -A-" passes "-A-" on as a line. The limit of six is the one parseArguments enforces.
        text = QStringLiteral(
            "Verilen satırları sırayla 1. satırdan başlayarak logo satırlarına yazar; verilmeyen\n"
            "satırlar değişmez. Boş satır için \"\" verin; \"-\" ile başlayan bir satırdan önce\n"
            "-- yazın.\n");
        break;
    case Command::DocumentTest:
        usage = QStringLiteral("document-test");
        text = QStringLiteral(
            "Operatör penceresindeki \"Belge Test\" gibi: belge başlatır, iptal eder ve kapatır;\n"
            "her adımın sonucunu yazar. Üç adım da her durumda çalışır. Belge açılamadıysa ya da\n"
            "ne iptal edilip ne kapatılabildiyse (yazarkasada açık kaldıysa) çıkış kodu 4'tür.\n");
        break;
    case Command::Drawer:
        usage = QStringLiteral("drawer");
        text = QStringLiteral("Para çekmecesini açar.\n");
        break;
    case Command::Status:
        usage = QStringLiteral("status");
        text = QStringLiteral(
            "Yazarkasanın son belge numarasını, açık belgesini, Z numarasını ve son belgenin\n"
            "iptal edilip edilmediğini yazar. Çıkış kodu 6 alan bir fişten sonra, fişin\n"
            "yazdırılıp yazdırılmadığını anlamak için kullanılır. Hiçbir şey yazdırmaz.\n");
        break;
    // Returned directly, since the general help already has its own usage line and both shared
    // sections.
    case Command::None:
        return programHelp(programName);
    }
    // Both places are filled by one arg() call, so a percent sequence in the program name isn't
    // taken for the second place.
    QString t = QStringLiteral("Kullanım: %1 [SEÇENEKLER] %2\n\n").arg(programName, usage);
    t += text;
    t += QStringLiteral("\n");
    t += QString::fromUtf8(kGlobalHelp);
    t += QStringLiteral("\n");
    t += QString::fromUtf8(kExitHelp);
    return t;
}

} // namespace cli
