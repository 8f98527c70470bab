/*
 * Turns a settings section into connection values, picks the printer object those values call for
 * and fills a driver's properties from them. The choice of printer rests on sdkDir alone: empty
 * gives a plain CompactPrinter, anything else needs the bridge. connectionFromSection leaves
 * sdkDir empty, so a caller that wants the bridge sets it before makePrinter runs.
 */
#include "connection.h"

#include "sdk/compactprinter.h"
#include "sdk/sdkerror.h"
#ifdef NIVRA_HAVE_BRIDGE
#include "sdk/bridge/printerfactory.h"
#endif

#include <QDir>
#include <QFileInfo>

namespace device {

QString buildTimeSdkDir()
{
#ifdef NIVRA_HAVE_BRIDGE
    return sdk::bridgeAssemblyDir();
#else
    return QString();
#endif
}

bool holdsMakerSdk(const QString& dir)
{
#ifdef NIVRA_HAVE_BRIDGE
    // QDir takes an empty path as the working directory, so without this test that directory would
    // be searched.
    if (dir.isEmpty())
        return false;
    const sdk::BridgeOptions o;
    QStringList names = o.otherAssemblies;
    names << o.commonAssembly << o.printerAssembly;
    for (const QString& name : names)
        if (!QFileInfo(QDir(dir).filePath(name + QLatin1String(".dll"))).isFile())
            return false;
    return true;
#else
    Q_UNUSED(dir);
    return false;
#endif
}

std::unique_ptr<sdk::CompactPrinter> makePrinter(const ConnectionValues& v)
{
    if (v.sdkDir.isEmpty())
        return std::make_unique<sdk::CompactPrinter>();
#ifdef NIVRA_HAVE_BRIDGE
    sdk::BridgeOptions o;
    o.assemblyDir = v.sdkDir;
    return sdk::makeCompactPrinter(sdk::Backend::Bridge, o);
#else
    // Raises rather than falling back to the plain printer, so a configured folder is not silently
    // ignored.
    throw sdk::SdkError(sdk::ErrInvalidArgument,
        QStringLiteral("bu derlemede üreticinin SDK'sına köprü yok (NIVRA_BRIDGE kapalı); %1 "
                       "kullanılamaz")
            .arg(v.sdkDir));
#endif
}

void setUpDriver(TYNOKCBase& driver, const ConnectionValues& v, const QString& motherBoardId)
{
    driver.setConnectionType(v.type);
    driver.setDeviceID(v.serialNo);
    driver.setMotherBoardID(motherBoardId);
    driver.setDeviceIPAddress(v.host);
    driver.setDeviceIPPort(v.port);
    driver.setDeviceSerialPort(v.serialPort);
    driver.setDeviceBaudRate(v.baudRate);
}

SectionValues connectionFromSection(const settings::PrinterSection& s)
{
    SectionValues out;
    ConnectionValues& v = out.values;
    v.type = s.connectionType >= 1 ? pctSerial : pctTCPIP;
    v.serialNo = s.serialNo;
    v.host = s.ipAddress;
    v.serialPort = s.serialPort;
    out.portText = v.type == pctTCPIP ? s.ipPort : s.baudRate;
    bool ok = false;
    // Text that is no number gives ok false; "0" and "-5" convert but fail the range test, and
    // port or baudRate then stays 0.
    const int n = out.portText.trimmed().toInt(&ok, 10);
    out.numberValid = ok && n > 0;
    if (out.numberValid)
        (v.type == pctTCPIP ? v.port : v.baudRate) = n;
    return out;
}

} // namespace device
