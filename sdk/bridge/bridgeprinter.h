#pragma once
// A CompactPrinter whose operations run in the printer maker's .NET SDK, hosted in an embedded
// Mono runtime (docs/real-printer.md). Connect takes one of our links for its settings and opens
// the matching .NET link itself; the SDK then talks to the printer over it.
#include "sdk/compactprinter.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace sdk::bridge {
struct MonoClass;
struct MonoMethod;
struct MonoObject;
} // namespace sdk::bridge

namespace sdk {

// Where the SDK's assemblies are and what its types are called. The defaults are the maker's
// documented names; a namespace left empty is its assembly's name.
struct BridgeOptions {
    QString assemblyDir; // empty: the directory chosen at build time (bridgeAssemblyDir())
    QString printerAssembly = QStringLiteral("Hugin.POS.CompactPrinter.FP300");
    QString printerNamespace;
    QString printerType = QStringLiteral("CompactPrinter");
    QString commonAssembly = QStringLiteral("Hugin.Common");
    QString commonNamespace;
    QString deviceInfoType = QStringLiteral("DeviceInfo");
    // Loaded after the common assembly and before the printer's, which may need them.
    QStringList otherAssemblies = { QStringLiteral("Hugin.ExDevice.DiffieHellman") };
};

// The directory the SDK's assemblies are loaded from unless BridgeOptions says otherwise.
QString bridgeAssemblyDir();

class BridgePrinter : public CompactPrinter {
public:
    // Starts the runtime on first use, loads the assemblies and creates the SDK's printer
    // object. Raises SdkError naming what is missing (the runtime, an assembly file, a type) or
    // carrying the .NET exception of the constructor.
    explicit BridgePrinter(const BridgeOptions& options = {});
    ~BridgePrinter() override;

    // Takes host and port (a Socket) or port name and baud rate (a SerialPort) from the link,
    // closes it, opens a .NET Socket (ReceiveTimeout: the link's, else 4500 ms) or SerialPort
    // (ReadTimeout: the link's, else 500 ms) to the same printer and hands it to the SDK.
    bool Connect(CommLink* aCommObj, const DeviceInfo& aSInfo) override;

    QString GetVATRate(int aIndex) override;
    QString GetDepartment(int aDeptId) override;
    QString GetLogo(int aIndex) override;
    // The maker's SDK has no status query: raises SdkError(ErrPrinterRefused).
    QString GetPrinterStatus() override;
    bool hasStatusQuery() const override { return false; }
    QString SetDepartment(
        int aId, const QString& aName, int aVatId, double aPrice, int aWeighable) override;
    QString SaveProduct(int aProductId, const QString& aProductName, int aDeptId, double aPrice,
        int aWeighable, const QString& aBarcode, int aSubCatId) override;
    QString PrintDocumentHeader() override;
    QString PrintJSONDocumentDeptOnly(const QString& aJsonStr) override;
    QString CloseReceipt(bool aSlipCopy) override;
    QString VoidReceipt() override;
    QString OpenDrawer() override;
    QString PrintXReport(int aCopy) override;
    QString PrintZReport() override;
    QString SetLogo(int aIndex, const QString& aLine) override;

    // Every method, constructor and DeviceInfo property the bridge calls, checked against the
    // loaded SDK without calling any: one line per problem, naming what is missing or differs.
    // Empty when the SDK offers the whole surface.
    QStringList surfaceProblems();

    // The .NET link the SDK was handed is open ("Connected" of its Socket, "IsOpen" of its port).
    bool linkOpen() const;

private:
    enum class Arg { Int, Bool, String, Decimal, Link, DeviceInfo };
    struct Value {
        Value(int v)
            : kind(Arg::Int)
            , i(v)
        {
        }
        Value(bool v)
            : kind(Arg::Bool)
            , b(v)
        {
        }
        Value(const QString& v)
            : kind(Arg::String)
            , s(v)
        {
        }
        Value(double v)
            : kind(Arg::Decimal)
            , d(v)
        {
        }
        Value(Arg k, bridge::MonoObject* o)
            : kind(k)
            , object(o)
        {
        }
        Arg kind;
        int i = 0;
        bool b = false;
        QString s;
        double d = 0;
        bridge::MonoObject* object = nullptr;
    };
    bridge::MonoMethod* method(const char* name, const std::vector<Arg>& args, bool boolean);
    bridge::MonoObject* invoke(const char* name, std::initializer_list<Value> args);
    QString text(const char* name, std::initializer_list<Value> args);
    bridge::MonoObject* newDeviceInfo(const DeviceInfo& info);
    void closeLink();

    QString m_typeName; // "Namespace.Type", for messages
    bridge::MonoClass* m_class = nullptr;
    bridge::MonoClass* m_deviceInfoClass = nullptr;
    bridge::MonoClass* m_linkClass = nullptr;
    uint32_t m_printer = 0; // GC handles
    uint32_t m_link = 0;
    bool m_serial = false;
    QHash<QByteArray, bridge::MonoMethod*> m_methods;
};

} // namespace sdk
