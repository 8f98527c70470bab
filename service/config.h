#pragma once
// What the print service serves and how: its printers, where it listens, its limits and store.
#include "device/YNOKC.h"
#include "device/connection.h"

#include <QHostAddress>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

class TBaseReaderWriter;

namespace service {

// The service settings file: section [SERVICE] and one section [PRINTER <id>] per printer.
inline constexpr QLatin1StringView kDefaultFileName { "nivra-fp300d.ini" };
inline constexpr QLatin1StringView kSectionService { "SERVICE" };
inline constexpr QLatin1StringView kKeyListen { "LISTEN" }; // address:port
inline constexpr QLatin1StringView kKeyToken { "TOKEN" };
inline constexpr QLatin1StringView kKeyDatabase { "DATABASE" };
inline constexpr QLatin1StringView kKeyMaxBody { "MAXBODYBYTES" };
inline constexpr QLatin1StringView kKeyMaxLines { "MAXLINES" };
inline constexpr QLatin1StringView kKeyMaxWait { "MAXWAITSECONDS" };
inline constexpr QLatin1StringView kKeyCors { "CORSORIGIN" };
inline constexpr QLatin1StringView kKeyPrinters { "PRINTERS" }; // ids separated by commas
// Host names a browser may call the service by, besides loopback, the listen address and this
// machine's own addresses and name (separated by commas).
inline constexpr QLatin1StringView kKeyAllowedHosts { "ALLOWEDHOSTS" };
inline constexpr QLatin1StringView kKeyCert { "CERT" }; // PEM certificate (chain): HTTPS
inline constexpr QLatin1StringView kKeyKey { "KEY" }; // its PEM private key
// 1: serve plain HTTP off loopback all the same (the token then crosses the network readable).
inline constexpr QLatin1StringView kKeyAllowPlainHttp { "ALLOWPLAINHTTP" };
// Open connections at most (below the process's descriptor limit in any case).
inline constexpr QLatin1StringView kKeyMaxConnections { "MAXCONNECTIONS" };
// Seconds a request's header may take, and a connection may stay silent between requests.
inline constexpr QLatin1StringView kKeyHeaderSeconds { "HEADERSECONDS" };
inline constexpr QLatin1StringView kKeyIdleSeconds { "IDLESECONDS" };
// Days a finished record is kept; 0 keeps everything.
inline constexpr QLatin1StringView kKeyRetentionDays { "RETENTIONDAYS" };
inline constexpr QLatin1StringView kPrinterSectionPrefix { "PRINTER " };
inline constexpr QLatin1StringView kKeyLink { "LINK" }; // tcp or serial
inline constexpr QLatin1StringView kKeyHost { "HOST" };
inline constexpr QLatin1StringView kKeyPort { "PORT" };
inline constexpr QLatin1StringView kKeySerialPort { "SERIALPORT" };
inline constexpr QLatin1StringView kKeyBaudRate { "BAUDRATE" };
inline constexpr QLatin1StringView kKeySerialNo { "SERINO" };
// The folder of the maker's .NET SDK: the printer is reached through it (the bridge) when set.
inline constexpr QLatin1StringView kKeySdkDir { "SDKDIR" };

struct PrinterConfig {
    QString id;
    TPrinterConnectiontype type = pctTCPIP;
    QString host;
    int port = 0;
    QString serialPort;
    int baudRate = 0;
    QString serialNo;
    QString sdkDir; // empty: our protocol; else the maker's SDK from this folder
    // "host:port" or "serial-port@baud", as shown to callers.
    QString link() const;
    // What the driver is set up from.
    device::ConnectionValues connection() const
    {
        return device::ConnectionValues { type, serialNo, host, port, serialPort, baudRate,
            sdkDir };
    }
};

// [CENTRAL]: the chain's PostgreSQL that every store's records are shipped to. No section, no
// shipping.
inline constexpr QLatin1StringView kSectionCentral { "CENTRAL" };
inline constexpr QLatin1StringView kKeyCentralHost { "HOST" };
inline constexpr QLatin1StringView kKeyCentralPort { "PORT" };
inline constexpr QLatin1StringView kKeyCentralDatabase { "DATABASE" };
inline constexpr QLatin1StringView kKeyCentralUser { "USER" };
inline constexpr QLatin1StringView kKeyCentralPassword { "PASSWORD" };
inline constexpr QLatin1StringView kKeyCentralSslMode { "SSLMODE" };
inline constexpr QLatin1StringView kKeyCentralSslRootCert { "SSLROOTCERT" };
inline constexpr QLatin1StringView kKeyCentralStore { "STORE" }; // this store's id at the centre
inline constexpr QLatin1StringView kKeyCentralPushSeconds { "PUSHSECONDS" };

struct CentralConfig {
    bool enabled = false;
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password; // never in a log or an error text (database::withoutPassword)
    QString sslMode; // libpq's; require off loopback unless set
    QString sslRootCert;
    QString storeId;
    int pushSeconds = 5;
};

struct Config {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8080;
    QString token; // empty: none; required for any address other than loopback
    QString databasePath;
    qint64 maxBodyBytes = 256 * 1024;
    int maxLines = 500;
    int defaultWaitSeconds = 30;
    int maxWaitSeconds = 300;
    QString corsOrigin; // empty: no CORS headers
    QStringList allowedHosts; // lower case, without ports
    QString certFile; // with keyFile: HTTPS
    QString keyFile;
    bool allowPlainHttp = false;
    int retentionDays = 400;
    int maxConnections = 512; // lowered to what the descriptor limit leaves
    int headerSeconds = 10;
    int idleSeconds = 30;
    QList<PrinterConfig> printers;
    CentralConfig central;
    QString settingsFile; // where the printers came from
};

// Parses the command line (without the program name) and reads the settings it names. Returns
// false with *error set when the service must not start; *help is set for --help.
bool loadConfig(const QStringList& arguments, Config* config, QString* error, bool* help);
QString helpText(const QString& program);

// Reads [CENTRAL] of a settings file; false with *error when it is there but unusable.
bool readCentral(TBaseReaderWriter& rw, const QString& file, CentralConfig* c, QString* error);

// Whether two printers are reached over the same link (host and port, or serial device).
bool sameLink(const PrinterConfig& a, const PrinterConfig& b);
// Whether a token is needed: any address that is not loopback.
bool needsToken(const QHostAddress& address);

} // namespace service
