/*
 * Turns the command line and the settings file into one checked Config, stopping at the first bad
 * value with a Turkish message in *error. loadConfig drives it: the options are read first, then
 * either the settings file with its printers and central section or, when there is no such file,
 * the operator window's printer. Options are laid over the file's values, and only then are the
 * listen address, token and certificate judged together. The helpers return false with *error set
 * and may leave their output half filled, so a Config is usable only after true without *help.
 */
#include "config.h"

#include "device/connection.h"
#include "settings/printersection.h"

#include "settings/keys.h"
#include "settings/svTools.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

namespace service {

namespace {

    // Cuts at the last colon, since an IPv6 address holds colons of its own: "[::1]:8080" gives
    // host "::1" and port 8080. *address and *port are written only on success, and port 0 passes.
    bool parseListen(const QString& text, QHostAddress* address, quint16* port, QString* error)
    {
        const qsizetype colon = text.lastIndexOf(u':');
        QString host = colon < 0 ? text : text.left(colon);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        bool ok = colon >= 0;
        const int p = ok ? text.mid(colon + 1).toInt(&ok, 10) : 0;
        if (!ok || p < 0 || p > 65535) {
            *error = QStringLiteral("dinleme adresi ADRES:PORT olmalı: \"%1\"").arg(text);
            return false;
        }
        // setAddress reads only literal addresses and looks no name up, so "localhost" is the one
        // name handled, as IPv4 loopback.
        QHostAddress a;
        if (host == QLatin1String("localhost"))
            a = QHostAddress::LocalHost;
        else if (!a.setAddress(host)) {
            *error = QStringLiteral("dinleme adresi bir IP adresi değil: \"%1\"").arg(host);
            return false;
        }
        *address = a;
        *port = quint16(p);
        return true;
    }

    // Reads an int of at least 1. The default goes in as text, so a missing key takes the same
    // path as a written one, while a key holding junk is an error and does not fall back. `def` is
    // a copy, so callers may pass one field as both default and target; *out keeps its old value
    // on failure.
    bool positive(TBaseReaderWriter& rw, const QString& section, QLatin1StringView key, int def,
        int* out, QString* error)
    {
        const QString text = rw.ReadString(section, key, QString::number(def));
        bool ok = false;
        // toInt also clears ok when the number does not fit an int, so "3000000000" is refused,
        // not wrapped.
        const int v = text.trimmed().toInt(&ok, 10);
        if (!ok || v <= 0) {
            *error = QStringLiteral("[%1] %2 geçerli bir sayı değil: \"%3\"")
                         .arg(section, QString(key), text);
            return false;
        }
        *out = v;
        return true;
    }

    // Fills *p from the section named after the id. Serial number is compulsory; the link type
    // then decides which further keys are read, so the fields of the other link type keep their
    // initial values.
    bool readPrinter(TBaseReaderWriter& rw, const QString& id, PrinterConfig* p, QString* error)
    {
        // Checked before the id becomes part of a section name: 1 to 64 characters, so an empty id
        // is refused too.
        static const QRegularExpression idChars(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
        if (!idChars.match(id).hasMatch()) {
            *error = QStringLiteral("yazarkasa kimliği yalnız harf, rakam, '.', '_' ve '-' "
                                    "içerebilir: \"%1\"")
                         .arg(id);
            return false;
        }
        const QString sec = kPrinterSectionPrefix + id;
        p->id = id;
        const QString link = rw.ReadString(sec, kKeyLink, QStringLiteral("tcp")).toLower();
        p->serialNo = rw.ReadString(sec, kKeySerialNo, QString());
        if (p->serialNo.isEmpty()) {
            *error = QStringLiteral("[%1] %2 eksik").arg(sec, QString(kKeySerialNo));
            return false;
        }
        // An empty folder is allowed and skips the check below.
        p->sdkDir = rw.ReadString(sec, kKeySdkDir, QString()).trimmed();
        // Checked here so a wrong folder stops the start, not the first sale.
        if (!p->sdkDir.isEmpty() && !device::holdsMakerSdk(p->sdkDir)) {
            *error = QStringLiteral("[%1] %2: klasörde üreticinin SDK dosyaları yok: \"%3\"")
                         .arg(sec, QString(kKeySdkDir), p->sdkDir);
            return false;
        }
        if (link == QLatin1String("tcp")) {
            p->type = pctTCPIP;
            p->host = rw.ReadString(sec, kKeyHost, QStringLiteral("127.0.0.1"));
            return positive(rw, sec, kKeyPort, 4444, &p->port, error);
        }
        // The port name has no default, unlike the speed: a serial printer must say where it is
        // plugged in.
        if (link == QLatin1String("serial")) {
            p->type = pctSerial;
            p->serialPort = rw.ReadString(sec, kKeySerialPort, QString());
            if (p->serialPort.isEmpty()) {
                *error = QStringLiteral("[%1] %2 eksik").arg(sec, QString(kKeySerialPort));
                return false;
            }
            return positive(rw, sec, kKeyBaudRate, 9600, &p->baudRate, error);
        }
        *error = QStringLiteral("[%1] %2 tcp ya da serial olmalı: \"%3\"")
                     .arg(sec, QString(kKeyLink), link);
        return false;
    }

    // The operator window's printer, under its serial number.
    bool readWindowPrinter(TBaseReaderWriter& rw, const QString& file, Config* c, QString* error)
    {
        const QString sec = settings::SectionHuginFP300;
        // Read by the same code as the window's own connection, so both take the stored section
        // the same way. A bad number is reported in numberValid, tested further down.
        const device::SectionValues stored
            = device::connectionFromSection(settings::readPrinterSection(rw));
        PrinterConfig p;
        p.serialNo = stored.values.serialNo;
        if (p.serialNo.isEmpty()) {
            *error = QStringLiteral("%1: [%2] %3 eksik; yazarkasa tanımlı değil")
                         .arg(file, sec, QString(settings::KeySerino));
            return false;
        }
        // The window's section carries no separate id, so the serial number stands in for it.
        p.id = p.serialNo;
        p.type = stored.values.type;
        p.host = stored.values.host;
        p.serialPort = stored.values.serialPort;
        p.port = stored.values.port;
        p.baudRate = stored.values.baudRate;
        // The window's printer through the window's backend.
        if (const QString dir = device::buildTimeSdkDir(); device::holdsMakerSdk(dir))
            p.sdkDir = dir;
        // Tested before the append, so a printer with an unusable number never reaches the list.
        if (!stored.numberValid) {
            *error = QStringLiteral("%1: [%2] bağlantı ayarı geçerli değil").arg(file, sec);
            return false;
        }
        c->printers.append(p);
        return true;
    }

} // namespace

QString PrinterConfig::link() const
{
    return type == pctTCPIP ? QStringLiteral("%1:%2").arg(host).arg(port)
                            : QStringLiteral("%1@%2").arg(serialPort).arg(baudRate);
}

// Tells whether two entries lead to the same device, however they are spelled. For serial ports,
// symlinks are resolved, so a by-id link equals the device it points to; when a's path does not
// exist the canonical path is empty and the plain texts are compared. The speed is left out on
// purpose: one port at 9600 and at 115200 is still one printer.
bool sameLink(const PrinterConfig& a, const PrinterConfig& b)
{
    if (a.type != b.type)
        return false;
    if (a.type == pctSerial)
        return QFileInfo(a.serialPort).canonicalFilePath().isEmpty()
            ? a.serialPort == b.serialPort
            : QFileInfo(a.serialPort).canonicalFilePath()
                == QFileInfo(b.serialPort).canonicalFilePath();
    // One spelling per host: an address as the address it is, "localhost" as loopback, a name in
    // lower case (names are not looked up: start-up must not wait for a name server).
    const auto spelled = [](const QString& host) {
        const QString h = host.trimmed().toLower();
        // Null when the text is not a literal address; otherwise toString gives one form, so
        // "0:0:0:0:0:0:0:1" and "::1" compare equal.
        const QHostAddress address(h);
        if (!address.isNull())
            return address.toString();
        return h == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : h;
    };
    // The port counts as well: two printers behind one host on different ports are different
    // links.
    return a.port == b.port && spelled(a.host) == spelled(b.host);
}

// Shipping is optional: a section without keys returns true and leaves *c as it was. A single key
// in it turns shipping on, and from then on host, database, user and store id are compulsory, so a
// half-written section stops the start.
bool readCentral(TBaseReaderWriter& rw, const QString& file, CentralConfig* c, QString* error)
{
    const QString sec = kSectionCentral;
    QStringList keys;
    rw.ReadSections(sec, keys);
    if (keys.isEmpty())
        return true;
    c->enabled = true;
    auto required = [&](QLatin1StringView key, QString* out) {
        *out = rw.ReadString(sec, key, QString()).trimmed();
        if (out->isEmpty()) {
            *error = QStringLiteral("%1: [%2] %3 gerekli").arg(file, sec, QString(key));
            return false;
        }
        return true;
    };
    // The chain stops at the first missing key, so the message names just that one.
    if (!required(kKeyCentralHost, &c->host) || !required(kKeyCentralDatabase, &c->database)
        || !required(kKeyCentralUser, &c->user) || !required(kKeyCentralStore, &c->storeId))
        return false;
    // Read like every value: trimmed, one pair of quotes off (the database module's rule).
    c->password = rw.ReadString(sec, kKeyCentralPassword, QString());
    static const QRegularExpression storeChars(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    if (!storeChars.match(c->storeId).hasMatch()) {
        *error = QStringLiteral("%1: [%2] %3 yalnız harf, rakam, '.', '_' ve '-' olabilir "
                                "(en çok 64): \"%4\"")
                     .arg(file, sec, QString(kKeyCentralStore), c->storeId);
        return false;
    }
    // Not read through positive(), which has no upper bound: 65536 must be refused here.
    const QString port = rw.ReadString(sec, kKeyCentralPort, QStringLiteral("5432")).trimmed();
    bool ok = false;
    c->port = port.toInt(&ok, 10);
    if (!ok || c->port <= 0 || c->port > 65535) {
        *error = QStringLiteral("%1: [%2] %3 geçerli bir port değil: \"%4\"")
                     .arg(file, sec, QString(kKeyCentralPort), port);
        return false;
    }
    // The field's initial value is the default, and is replaced only by a valid number.
    if (!positive(rw, sec, kKeyCentralPushSeconds, c->pushSeconds, &c->pushSeconds, error))
        return false;
    // The password crosses the network: encrypted unless the server is on this machine, or the
    // operator chose otherwise on purpose.
    const QHostAddress address(c->host);
    // A host starting with '/' is a socket directory to the PostgreSQL client library, so nothing
    // leaves the machine. A name other than "localhost" gives a null address and counts as remote,
    // even if it would resolve to this machine.
    const bool local = c->host == QLatin1String("localhost") || c->host.startsWith(u'/')
        || (!address.isNull() && address.isLoopback());
    c->sslMode = rw.ReadString(sec, kKeyCentralSslMode, QString()).trimmed().toLower();
    // Only a missing mode is derived: "prefer" may fall back to an unencrypted connection,
    // "require" refuses one. A mode the operator wrote is kept, whatever the host.
    if (c->sslMode.isEmpty())
        c->sslMode = local ? QStringLiteral("prefer") : QStringLiteral("require");
    // The sslmode values the PostgreSQL client library knows; a typo is caught at start and not at
    // the first connection.
    static const QStringList modes { QStringLiteral("disable"), QStringLiteral("allow"),
        QStringLiteral("prefer"), QStringLiteral("require"), QStringLiteral("verify-ca"),
        QStringLiteral("verify-full") };
    if (!modes.contains(c->sslMode)) {
        *error = QStringLiteral("%1: [%2] %3 şunlardan biri olmalı: %4")
                     .arg(file, sec, QString(kKeyCentralSslMode), modes.join(QStringLiteral(", ")));
        return false;
    }
    c->sslRootCert = rw.ReadString(sec, kKeyCentralSslRootCert, QString()).trimmed();
    return true;
}

bool needsToken(const QHostAddress& address)
{
    return !address.isLoopback();
}

QString helpText(const QString& program)
{
    // Both arguments go into one arg() call, so a "%2" inside the program's path is not replaced
    // in turn.
    return QStringLiteral(
        "Kullanım: %1 [--settings DOSYA] [--listen ADRES:PORT] [--database DOSYA]\n"
        "\n"
        "Yazarkasaları HTTP üzerinden paylaştırır; her isteği bir kez yazdırır.\n"
        "\n"
        "  --settings DOSYA   hizmet ayar dosyası (varsayılan: Selvane.Dat ile aynı klasördeki\n"
        "                     %2, yani programın yanı ya da kurulu programda /etc/nivra/;\n"
        "                     yoksa Selvane.Dat'taki yazarkasa, seri numarasıyla)\n"
        "  --listen ADR:PORT  dinlenecek adres (varsayılan 127.0.0.1:8080); loopback\n"
        "                     dışında bir adres ayar dosyasında TOKEN ister\n"
        "  --database DOSYA   istek kayıtları (SQLite; varsayılan ayar dosyasının yanında\n"
        "                     nivra-fp300d.db)\n"
        "  -h, --help         bu yardım\n"
        "\n"
        "Ayrıntılar: docs/service.md\n")
        .arg(program, kDefaultFileName);
}

// `arguments` must not include the program name, as an unknown word is an error. Check *help
// before using *c: with it set the function returns true and nothing has been read into *c.
// Options are taken left to right, so a bad one before --help still fails.
bool loadConfig(const QStringList& arguments, Config* c, QString* error, bool* help)
{
    *help = false;
    QString settingsFile, listen, database;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Moves i past the value, so the loop does not take it for an option. The next word is
        // taken whatever it looks like: "--listen --database" makes "--database" the address,
        // which parseListen then refuses.
        auto value = [&](QString* out) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("%1 bir değer ister").arg(a);
                return false;
            }
            *out = arguments[++i];
            return true;
        };
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            *help = true;
            return true;
        } else if (a == QLatin1String("--settings")) {
            if (!value(&settingsFile))
                return false;
        } else if (a == QLatin1String("--listen")) {
            if (!value(&listen))
                return false;
        } else if (a == QLatin1String("--database")) {
            if (!value(&database))
                return false;
        } else {
            *error = QStringLiteral("bilinmeyen seçenek: %1").arg(a);
            return false;
        }
    }

    // The default file is used only if it exists, while one named with --settings must exist: a
    // mistyped path is an error and does not fall through to the window's printer.
    if (settingsFile.isEmpty() && QFileInfo(SettingsDir() + kDefaultFileName).isFile())
        settingsFile = SettingsDir() + kDefaultFileName;
    if (!settingsFile.isEmpty() && !QFileInfo(settingsFile).isFile()) {
        *error = QStringLiteral("ayar dosyası bulunamadı: %1").arg(settingsFile);
        return false;
    }

    // Serves as the default for the file's value, which --listen then replaces: built-in, file,
    // command line.
    QString listenText = QStringLiteral("127.0.0.1:8080");
    if (!settingsFile.isEmpty()) {
        // Made absolute because the default database path is derived from it further down.
        c->settingsFile = QFileInfo(settingsFile).absoluteFilePath();
        TIniReaderWriter rw(c->settingsFile);
        const QString sec = kSectionService;
        listenText = rw.ReadString(sec, kKeyListen, listenText);
        c->token = rw.ReadString(sec, kKeyToken, QString());
        c->databasePath = rw.ReadString(sec, kKeyDatabase, QString());
        c->corsOrigin = rw.ReadString(sec, kKeyCors, QString());
        // Kept trimmed and in lower case, so "Shop.Local, pos1" becomes "shop.local" and "pos1";
        // whatever is compared with them must be lowered too.
        for (const QString& h :
            rw.ReadString(sec, kKeyAllowedHosts, QString()).split(u',', Qt::SkipEmptyParts))
            c->allowedHosts.append(h.trimmed().toLower());
        c->certFile = rw.ReadString(sec, kKeyCert, QString()).trimmed();
        c->keyFile = rw.ReadString(sec, kKeyKey, QString()).trimmed();
        // Unequal emptiness means just one of the two was given. This lets the HTTPS check at the
        // end look at the certificate alone.
        if (c->certFile.isEmpty() != c->keyFile.isEmpty()) {
            *error = QStringLiteral("%1: [%2] %3 ve %4 birlikte verilmeli")
                         .arg(c->settingsFile, sec, QString(kKeyCert), QString(kKeyKey));
            return false;
        }
        c->allowPlainHttp = rw.ReadInteger(sec, kKeyAllowPlainHttp, 0) == 1;
        {
            // Not read through positive() because 0 is a valid value here; a missing or blank key
            // keeps the Config's initial value.
            const QString text = rw.ReadString(sec, kKeyRetentionDays, QString()).trimmed();
            if (!text.isEmpty()) {
                bool ok = false;
                const int days = text.toInt(&ok, 10);
                if (!ok || days < 0) {
                    *error = QStringLiteral("%1: [%2] %3 0 ya da pozitif bir gün sayısı olmalı")
                                 .arg(c->settingsFile, sec, QString(kKeyRetentionDays));
                    return false;
                }
                c->retentionDays = days;
            }
        }
        // positive() works on int, so the size passes through a local, which also caps it at the
        // largest int, just under 2 GiB.
        int maxBody = int(c->maxBodyBytes);
        if (!positive(rw, sec, kKeyMaxBody, maxBody, &maxBody, error)
            || !positive(rw, sec, kKeyMaxLines, c->maxLines, &c->maxLines, error)
            || !positive(rw, sec, kKeyMaxWait, c->maxWaitSeconds, &c->maxWaitSeconds, error)
            || !positive(rw, sec, kKeyMaxConnections, c->maxConnections, &c->maxConnections, error)
            || !positive(rw, sec, kKeyHeaderSeconds, c->headerSeconds, &c->headerSeconds, error)
            || !positive(rw, sec, kKeyIdleSeconds, c->idleSeconds, &c->idleSeconds, error))
            return false;
        c->maxBodyBytes = maxBody;
        const QStringList ids
            = rw.ReadString(sec, kKeyPrinters, QString()).split(u',', Qt::SkipEmptyParts);
        for (const QString& raw : ids) {
            PrinterConfig p;
            if (!readPrinter(rw, raw.trimmed(), &p, error))
                return false;
            // Compares the new printer with those already accepted, so each pair is checked once.
            // as_const keeps the loop from detaching the Qt list.
            for (const PrinterConfig& other : std::as_const(c->printers)) {
                if (other.id == p.id) {
                    *error = QStringLiteral("yazarkasa iki kez tanımlı: %1").arg(p.id);
                    return false;
                }
                // Two workers on one printer would each take the other's documents for their
                // own when they settle.
                if (sameLink(other, p)) {
                    *error = QStringLiteral("%1 ve %2 aynı yazarkasaya bağlanıyor (%3)")
                                 .arg(other.id, p.id, p.link());
                    return false;
                }
            }
            c->printers.append(p);
        }
        // Reached with a missing key, and with one holding only commas, since empty parts are
        // skipped.
        if (c->printers.isEmpty()) {
            *error = QStringLiteral("%1: [%2] %3 yazarkasa listelemiyor")
                         .arg(c->settingsFile, sec, QString(kKeyPrinters));
            return false;
        }
        if (!readCentral(rw, c->settingsFile, &c->central, error))
            return false;
    } else {
        // Set before the call because messages name this file, and the default database path is
        // built from it later. No token or certificate is read on this path, so an address off
        // loopback is refused below unless the Config passed in already carries them.
        c->settingsFile = SettingsDir() + settings::FileName;
        if (!readWindowPrinter(*ReaderWriter(), c->settingsFile, c, error))
            return false;
    }
    // Replaced before parsing, so a bad address in the file does no harm when --listen is given.
    if (!listen.isEmpty())
        listenText = listen;
    if (!parseListen(listenText, &c->address, &c->port, error))
        return false;
    // The option wins, then the file's value, then a file beside the settings: settings in
    // /etc/nivra/ give /etc/nivra/nivra-fp300d.db. A relative path from the first two is kept as
    // written.
    if (database.isEmpty())
        database = c->databasePath;
    if (database.isEmpty())
        database = QFileInfo(c->settingsFile).absolutePath() + QStringLiteral("/nivra-fp300d.db");
    c->databasePath = database;
    // Must follow parseListen, as --listen may have moved the address off loopback. Loopback needs
    // neither token nor certificate; elsewhere the token is compulsory, and a certificate too
    // unless plain HTTP was allowed.
    if (needsToken(c->address) && c->token.isEmpty()) {
        *error = QStringLiteral("%1 loopback değil: ayar dosyasında [%2] %3 olmadan dinlenmez")
                     .arg(c->address.toString(), QString(kSectionService), QString(kKeyToken));
        return false;
    }
    // Off loopback the token would cross the shop's network readable by anyone on it.
    if (needsToken(c->address) && c->certFile.isEmpty() && !c->allowPlainHttp) {
        *error = QStringLiteral("%1 loopback değil: belirteç ağda açık gider; [%2] %3 ve %4 ile "
                                "HTTPS verin (ya da bilerek %5=1)")
                     .arg(c->address.toString(), QString(kSectionService), QString(kKeyCert),
                         QString(kKeyKey), QString(kKeyAllowPlainHttp));
        return false;
    }
    return true;
}

} // namespace service
