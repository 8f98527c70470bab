#pragma once
// The terminal identity record presented to the printer at connection.
#include <QString>

namespace sdk {

class IPAddress {
public:
    IPAddress() = default;
    // Raises SdkError(ErrInvalidAddress) on text that is no IPv4 or IPv6 address.
    static IPAddress Parse(const QString& text);
    // The address in its usual form: dotted decimal, or RFC 5952's compressed IPv6.
    QString ToString() const { return m_text; }

private:
    explicit IPAddress(const QString& text)
        : m_text(text)
    {
    }
    QString m_text;
};

enum class IPProtocol : int { IPV4 = 1 };

class DeviceInfo {
public:
    IPAddress IP() const { return m_ip; }
    void setIP(const IPAddress& v) { m_ip = v; }
    sdk::IPProtocol IPProtocol() const { return m_protocol; }
    void setIPProtocol(sdk::IPProtocol v) { m_protocol = v; }
    int Port() const { return m_port; }
    void setPort(int v) { m_port = v; }
    QString Brand() const { return m_brand; }
    void setBrand(const QString& v) { m_brand = v; }
    QString Model() const { return m_model; }
    void setModel(const QString& v) { m_model = v; }
    QString TerminalNo() const { return m_terminalNo; }
    void setTerminalNo(const QString& v) { m_terminalNo = v; }
    QString Version() const { return m_version; }
    void setVersion(const QString& v) { m_version = v; }
    QString SerialNum() const { return m_serialNum; }
    void setSerialNum(const QString& v) { m_serialNum = v; }

private:
    IPAddress m_ip;
    sdk::IPProtocol m_protocol = sdk::IPProtocol::IPV4;
    int m_port = 0;
    QString m_brand, m_model, m_terminalNo, m_version, m_serialNum;
};

} // namespace sdk
