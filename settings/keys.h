#pragma once
// Every section and key of the settings file, with the value a read falls back to.
#include <QLatin1StringView>

namespace settings {

inline constexpr QLatin1StringView FileName { "Selvane.Dat" };

// The fiscal printer's connection, read and written by the operator window.
inline constexpr QLatin1StringView SectionHuginFP300 { "HUGINFP300" };
inline constexpr QLatin1StringView KeySerino { "SERINO" };
inline constexpr QLatin1StringView DefaultSerino { "" };
inline constexpr QLatin1StringView KeyConnectionType { "CONNECTIONTYPE" };
inline constexpr int DefaultConnectionType = 0; // 0 TCP/IP, 1 serial, -1 none chosen
inline constexpr QLatin1StringView KeyIpAddress { "IPADDRESS" };
inline constexpr QLatin1StringView DefaultIpAddress { "" };
inline constexpr QLatin1StringView KeyIpPort { "IPPORT" }; // text holding a whole number
inline constexpr QLatin1StringView DefaultIpPort { "4444" };
inline constexpr QLatin1StringView KeySerialPort { "SERIALPORT" };
inline constexpr QLatin1StringView DefaultSerialPort { "COM4" };
inline constexpr QLatin1StringView KeyBaudRate { "BAUDRATE" }; // text holding a whole number
inline constexpr QLatin1StringView DefaultBaudRate { "9600" };

// The shop database; prepared outside the system, only read. "SERVER" is both a section and a
// key of section "DATABASE".
inline constexpr QLatin1StringView SectionServer { "SERVER" };
inline constexpr QLatin1StringView KeyPort { "PORT" };
inline constexpr int DefaultPort = -1; // no port given
inline constexpr QLatin1StringView KeyFirmaDatabase { "FIRMADATABASE" };
inline constexpr QLatin1StringView DefaultFirmaDatabase { "SELVANE" };
inline constexpr QLatin1StringView SectionDatabase { "DATABASE" };
inline constexpr QLatin1StringView KeyServer { "SERVER" };
inline constexpr QLatin1StringView DefaultServer { "" };
inline constexpr QLatin1StringView KeyUser { "USER" };
inline constexpr QLatin1StringView DefaultUser { "" };
inline constexpr QLatin1StringView KeyPassword { "PASSWORD" }; // read as stored
inline constexpr QLatin1StringView DefaultPassword { "" };

// Our own additions, kept out of the printer's section.
inline constexpr QLatin1StringView SectionNivra { "NIVRA" };
inline constexpr QLatin1StringView KeyWebAdres { "WEBADRES" }; // task dialog footer link
inline constexpr QLatin1StringView DefaultWebAdres { "www.nivra.com.tr" };

} // namespace settings
