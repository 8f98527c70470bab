#pragma once
// A printer that records every call and answers from a script, for driver tests that need no
// link. Its state outlives the printer object, which the driver releases on DisConnect.
#include "device/YNOKC.h"

#include "sdk/compactprinter.h"
#include "sdk/sdkerror.h"

#include <QMap>
#include <QStringList>
#include <memory>
#include <stdexcept>

struct PrinterScript {
    // Every call in order, as "Name(arg1,arg2,...)".
    QStringList calls;
    // Answers by call text; unlisted calls answer `defaultAnswer`.
    QMap<QString, QString> answers;
    QString defaultAnswer;
    // Calls that raise std::runtime_error with the given message.
    QMap<QString, QString> failures;
    // Calls that raise sdk::SdkError with the given code (its description is the call).
    QMap<QString, int> sdkFailures;
    // Calls that raise something that is not a std::exception.
    QStringList foreignFailures;
    bool connectResult = true;
    sdk::DeviceInfo lastDeviceInfo;
    sdk::CommLink* lastLink = nullptr;
    // The last document handed to PrintJSONDocumentDeptOnly.
    QString json;
    bool destroyed = false;

    QStringList callsNamed(const QString& name) const
    {
        QStringList out;
        for (const QString& c : calls)
            if (c.startsWith(name + u'('))
                out.append(c);
        return out;
    }
};

class RecordingPrinter : public sdk::CompactPrinter {
public:
    explicit RecordingPrinter(std::shared_ptr<PrinterScript> script)
        : m_script(std::move(script))
    {
    }
    ~RecordingPrinter() override { m_script->destroyed = true; }

    bool Connect(sdk::CommLink* link, const sdk::DeviceInfo& info) override
    {
        m_script->lastLink = link;
        m_script->lastDeviceInfo = info;
        answer(QStringLiteral("Connect()"));
        return m_script->connectResult;
    }
    QString GetVATRate(int i) override { return answer(call("GetVATRate", { i })); }
    QString GetDepartment(int d) override { return answer(call("GetDepartment", { d })); }
    QString GetLogo(int i) override { return answer(call("GetLogo", { i })); }
    QString SetDepartment(int id, const QString& name, int vat, double price, int w) override
    {
        return answer(call("SetDepartment", { id, name, vat, price, w }));
    }
    QString SaveProduct(int id, const QString& name, int dept, double price, int w,
        const QString& barcode, int sub) override
    {
        return answer(call("SaveProduct", { id, name, dept, price, w, barcode, sub }));
    }
    QString PrintDocumentHeader() override { return answer(call("PrintDocumentHeader", {})); }
    QString PrintJSONDocumentDeptOnly(const QString& json) override
    {
        m_script->json = json;
        return answer(call("PrintJSONDocumentDeptOnly", { QStringLiteral("...") }));
    }
    QString CloseReceipt(bool copy) override { return answer(call("CloseReceipt", { copy })); }
    QString VoidReceipt() override { return answer(call("VoidReceipt", {})); }
    QString OpenDrawer() override { return answer(call("OpenDrawer", {})); }
    QString PrintXReport(int copies) override { return answer(call("PrintXReport", { copies })); }
    QString PrintZReport() override { return answer(call("PrintZReport", {})); }
    QString SetLogo(int i, const QString& line) override
    {
        return answer(call("SetLogo", { i, line }));
    }

private:
    static QString call(const char* name, const QVariantList& args)
    {
        QStringList parts;
        for (const QVariant& a : args)
            parts.append(a.toString());
        return QLatin1StringView(name) + u'(' + parts.join(u',') + u')';
    }
    QString answer(const QString& c)
    {
        if (c != QLatin1StringView("Connect()"))
            m_script->calls.append(c);
        if (m_script->foreignFailures.contains(c))
            throw 42;
        if (auto it = m_script->sdkFailures.constFind(c); it != m_script->sdkFailures.cend())
            throw sdk::SdkError(it.value(), c);
        if (auto it = m_script->failures.constFind(c); it != m_script->failures.cend())
            throw std::runtime_error(it.value().toStdString());
        return m_script->answers.value(c, m_script->defaultAnswer);
    }
    std::shared_ptr<PrinterScript> m_script;
};

// The driver with its VAT table in reach, over a recording printer.
class TestDriver : public THuginFP300 {
public:
    explicit TestDriver(std::shared_ptr<PrinterScript> script)
        : THuginFP300(std::make_unique<RecordingPrinter>(std::move(script)))
    {
    }
    TKDVList& table() { return *FKDVList; }
    bool hasPrinter() const { return FCompactPrinter != nullptr; }
    bool hasSocket() const { return FSocket != nullptr; }
    bool hasComPort() const { return FComPort != nullptr; }
    const sdk::Socket* socket() const { return FSocket.get(); }
    const sdk::SerialPort* comPort() const { return FComPort.get(); }
};

// A connected driver over a fresh script, the common start of the operation tests.
struct Rig {
    std::shared_ptr<PrinterScript> script = std::make_shared<PrinterScript>();
    std::unique_ptr<TestDriver> driver = std::make_unique<TestDriver>(script);
    explicit Rig(bool connected = true) { driver->setConnected(connected); }
};
