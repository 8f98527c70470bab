/*
 * Forwards printer operations to a .NET object living in an embedded Mono runtime. The constructor
 * loads the assemblies and creates that object; Connect must come next, because it swaps the
 * caller's link for a .NET one and hands it over. An operation then wraps its arguments as Value,
 * method() finds an SDK method whose signature fits, invoke() marshals and calls, and text()
 * converts the string result. Managed objects that outlive a call are held through GC handles
 * (m_printer, m_link), and m_serial and m_linkClass describe the current link. Missing types,
 * misfit signatures and .NET exceptions surface as SdkError.
 */
#include "bridgeprinter.h"

#include "exceptionmap.h"
#include "monoruntime.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

#ifndef NIVRA_SDK_DIR
// The build may define this; the value has to be a string literal because bridgeAssemblyDir() puts
// it inside QStringLiteral.
#define NIVRA_SDK_DIR "/usr/lib/nivra/sdk"
#endif

namespace sdk {

using namespace bridge;

namespace {

    // Used when the caller's link has a timeout of zero or less. Passing zero on to a .NET Socket
    // would mean waiting without limit.
    constexpr int kTcpReceiveTimeoutMs = 4500;
    constexpr int kSerialReadTimeoutMs = 500;
    constexpr uint32_t kMethodStatic = 0x0010; // METHOD_ATTRIBUTE_STATIC

    // A class without a namespace gives its bare name, with no leading dot. raise() compares these
    // names with "System.Net.Sockets.SocketException", so the format matters beyond messages.
    QString fullName(MonoClass* c)
    {
        const MonoApi& a = runtime();
        const QString ns = QString::fromUtf8(a.class_get_namespace(c));
        const QString name = QString::fromUtf8(a.class_get_name(c));
        return ns.isEmpty() ? name : ns + u'.' + name;
    }

    // The runtime allocates the name, so it is copied into a QString before being released with
    // the runtime's own free.
    QString typeName(MonoType* t)
    {
        const MonoApi& a = runtime();
        char* n = a.type_get_name(t);
        const QString s = QString::fromUtf8(n);
        a.free(n);
        return s;
    }

    // Arguments follow Mono's convention: a value type is passed as a pointer to its value, a
    // reference type as the object pointer itself. A value-type result comes back boxed, a void
    // method gives null. A .NET exception lands in *exc, and the result must not be used then.
    MonoObject* invokeRaw(MonoMethod* m, void* self, void** args, MonoObject** exc)
    {
        *exc = nullptr;
        return runtime().runtime_invoke(m, self, args, exc);
    }

    // A property's value through its getter, dispatched virtually (Exception.Message is
    // overridden by many exception types). Null when the property is missing or raises.
    MonoObject* propertyValue(MonoObject* obj, const char* name)
    {
        const MonoApi& a = runtime();
        MonoProperty* p = a.class_get_property_from_name(a.object_get_class(obj), name);
        MonoMethod* get = p ? a.property_get_get_method(p) : nullptr;
        if (!get)
            return nullptr;
        // The getter found by name belongs to the class that declares it there; the virtual lookup
        // picks the override that fits the object's real type.
        MonoMethod* virt = a.object_get_virtual_method(obj, get);
        MonoObject* exc = nullptr;
        MonoObject* v = invokeRaw(virt ? virt : get, obj, nullptr, &exc);
        return exc ? nullptr : v;
    }

    // Turns a .NET exception into SdkError. The chain of type names runs from the exception's own
    // type up to System.Object, so codeForException can match a base type when the exact one is
    // unknown to it. The stage tells it what was being attempted.
    [[noreturn]] void raise(MonoObject* exc, Stage stage)
    {
        const MonoApi& a = runtime();
        QStringList chain;
        for (MonoClass* c = a.object_get_class(exc); c; c = a.class_get_parent(c))
            chain << fullName(c);
        // Stays 0 for other exceptions, and also when the property is missing or its getter
        // raises.
        int socketError = 0;
        if (chain.contains(QLatin1String("System.Net.Sockets.SocketException")))
            if (MonoObject* e = propertyValue(exc, "SocketErrorCode"))
                socketError = *static_cast<int32_t*>(a.object_unbox(e));
        // An exception without message text is reported by the first name in the chain, its own
        // type.
        QString message = fromMono(reinterpret_cast<MonoString*>(propertyValue(exc, "Message")));
        if (message.isEmpty())
            message = chain.value(0);
        throw SdkError(codeForException(chain, socketError, stage), message);
    }

    // The usual way to call: a returned value means that no .NET exception occurred. The stage
    // matters just for choosing the error code.
    MonoObject* invokeOrRaise(MonoMethod* m, void* self, void** args, Stage stage = Stage::Call)
    {
        MonoObject* exc = nullptr;
        MonoObject* result = invokeRaw(m, self, args, &exc);
        if (exc)
            raise(exc, stage);
        return result;
    }

    MonoClass* systemClass(const char* ns, const char* name)
    {
        MonoClass* c = runtime().class_from_name(systemImage(), ns, name);
        if (!c)
            throw SdkError(ErrInvalidArgument,
                QStringLiteral("The System assembly has no type %1.%2")
                    .arg(QLatin1String(ns), QLatin1String(name)));
        return c;
    }

    // A method of a class of the System assembly or mscorlib, by Mono's description.
    MonoMethod* systemMethod(MonoClass* c, const char* description)
    {
        // The description starts with a colon because the class is given separately; mid(1) drops
        // that colon in the message, as in "System.Net.Sockets.Socket has no method
        // Connect(string,int)". The parsed description is freed before the null check, so the
        // throw does not leak it.
        const MonoApi& a = runtime();
        // Argument types with namespaces need the namespace-aware form (measured on Mono 6.8).
        MonoMethodDesc* d = a.method_desc_new(description, 1);
        MonoMethod* m = d ? a.method_desc_search_in_class(d, c) : nullptr;
        if (d)
            a.method_desc_free(d);
        if (!m)
            throw SdkError(ErrInvalidArgument,
                QStringLiteral("%1 has no method %2")
                    .arg(fullName(c), QLatin1String(description).mid(1)));
        return m;
    }

    // The value follows the invokeRaw convention: the address of an int32_t for a number, the
    // object pointer itself for a string or an IPAddress. Passing the address of an object pointer
    // would hand the setter garbage.
    void setProperty(MonoObject* obj, const char* name, void* value, Stage stage = Stage::Call)
    {
        const MonoApi& a = runtime();
        MonoClass* c = a.object_get_class(obj);
        MonoProperty* p = a.class_get_property_from_name(c, name);
        MonoMethod* set = p ? a.property_get_set_method(p) : nullptr;
        if (!set)
            throw SdkError(ErrInvalidArgument,
                QStringLiteral("%1 has no writable property %2")
                    .arg(fullName(c), QLatin1String(name)));
        void* args[] = { value };
        invokeOrRaise(set, obj, args, stage);
    }

    MonoImage* loadAssembly(const QString& dir, const QString& name)
    {
        // The file is checked first so that a missing file and one the runtime refuses to load
        // give different messages.
        const QString path = QDir(dir).filePath(name + QStringLiteral(".dll"));
        if (!QFileInfo(path).isFile())
            throw SdkError(ErrInvalidArgument,
                QStringLiteral("The SDK assembly %1 is missing: no file %2").arg(name, path));
        const MonoApi& a = runtime();
        MonoAssembly* assembly
            = a.domain_assembly_open(domain(), QFile::encodeName(path).constData());
        if (!assembly)
            throw SdkError(ErrInvalidArgument,
                QStringLiteral("The SDK assembly %1 could not be loaded from %2").arg(name, path));
        return a.assembly_get_image(assembly);
    }

    // With an empty namespace the assembly's name serves as one: assembly "A.B" and type "C" are
    // looked up as A.B.C.
    MonoClass* sdkClass(
        MonoImage* image, const QString& assembly, const QString& ns, const QString& type)
    {
        const QString space = ns.isEmpty() ? assembly : ns;
        MonoClass* c = runtime().class_from_name(
            image, space.toUtf8().constData(), type.toUtf8().constData());
        if (!c)
            throw SdkError(ErrInvalidArgument,
                QStringLiteral("The SDK assembly %1 has no type %2.%3").arg(assembly, space, type));
        return c;
    }

    // "tcp://host:port" as our Socket describes itself once connected.
    bool hostAndPort(const QString& described, QString& host, int& port)
    {
        const QString prefix = QStringLiteral("tcp://");
        const qsizetype colon = described.lastIndexOf(u':');
        if (!described.startsWith(prefix) || colon <= prefix.size())
            return false;
        bool ok = false;
        port = described.mid(colon + 1).toInt(&ok);
        host = described.mid(prefix.size(), colon - prefix.size());
        return ok;
    }

} // namespace

QString bridgeAssemblyDir()
{
    return QStringLiteral(NIVRA_SDK_DIR);
}

BridgePrinter::BridgePrinter(const BridgeOptions& options)
{
    const MonoApi& a = runtime();
    const QString dir = options.assemblyDir.isEmpty() ? bridgeAssemblyDir() : options.assemblyDir;
    // Order matters: the printer's assembly is loaded last so that the ones it refers to are
    // already in the domain. The other assemblies' images are not kept, since no type is looked up
    // in them.
    MonoImage* common = loadAssembly(dir, options.commonAssembly);
    for (const QString& other : options.otherAssemblies)
        loadAssembly(dir, other);
    MonoImage* image = loadAssembly(dir, options.printerAssembly);
    m_deviceInfoClass
        = sdkClass(common, options.commonAssembly, options.commonNamespace, options.deviceInfoType);
    m_class
        = sdkClass(image, options.printerAssembly, options.printerNamespace, options.printerType);
    m_typeName = fullName(m_class);

    // Constructors are ordinary methods named ".ctor" in Mono's listing; the one with no
    // parameters is wanted.
    MonoMethod* ctor = nullptr;
    void* iter = nullptr;
    while (MonoMethod* m = a.class_get_methods(m_class, &iter))
        if (qstrcmp(a.method_get_name(m), ".ctor") == 0
            && a.signature_get_param_count(a.method_signature(m)) == 0)
            ctor = m;
    if (!ctor)
        throw SdkError(ErrInvalidArgument,
            QStringLiteral("%1 has no public constructor without arguments").arg(m_typeName));
    // object_new allocates without running a constructor, hence the separate call. The handle is
    // taken after the constructor succeeds: if it raises, this C++ object's destructor will not
    // run, and there is no handle left to free.
    MonoObject* printer = a.object_new(domain(), m_class);
    invokeOrRaise(ctor, printer, nullptr);
    // The handle keeps the object alive for the collector, which cannot see a reference stored in
    // a C++ member. It is not pinned, so the pointer is fetched anew through gchandle_get_target
    // for each call.
    m_printer = a.gchandle_new(printer, 0);
}

BridgePrinter::~BridgePrinter()
{
    try {
        closeLink();
        if (m_printer)
            runtime().gchandle_free(m_printer);
    } catch (const std::exception&) {
        // A destructor cannot report; the runtime would have raised only if it never started.
    }
}

// Does nothing without a link, so Connect and the destructor can both call it freely. The method
// is looked up on the object's own class, which lets one description serve both Socket and
// SerialPort. The handle is freed after the call, as it is what keeps the link alive until then,
// and zero marks it as gone.
void BridgePrinter::closeLink()
{
    if (!m_link)
        return;
    const MonoApi& a = runtime();
    MonoObject* link = a.gchandle_get_target(m_link);
    MonoObject* exc = nullptr;
    // Close on either link releases its descriptor; a failure here leaves nothing to undo.
    invokeRaw(systemMethod(a.object_get_class(link), ":Close()"), link, nullptr, &exc);
    a.gchandle_free(m_link);
    m_link = 0;
}

bool BridgePrinter::linkOpen() const
{
    if (!m_link)
        return false;
    const MonoApi& a = runtime();
    // A missing property or a getter that raises counts as not open. The boxed .NET bool is one
    // byte, so it is read as uint8_t.
    MonoObject* v = propertyValue(a.gchandle_get_target(m_link), m_serial ? "IsOpen" : "Connected");
    return v && *static_cast<uint8_t*>(a.object_unbox(v)) != 0;
}

bool BridgePrinter::Connect(CommLink* aCommObj, const DeviceInfo& aSInfo)
{
    // Both checks come before closeLink(), so a null or closed link leaves an earlier connection
    // as it was. Failures further down come after the earlier link has been closed.
    if (!aCommObj)
        throw SdkError(ErrInvalidArgument, QStringLiteral("No link to the printer was given"));
    if (!aCommObj->isOpen())
        throw SdkError(ErrNotConnected, QStringLiteral("The link to the printer is not open"));
    const MonoApi& a = runtime();
    closeLink();

    if (auto* socket = dynamic_cast<Socket*>(aCommObj)) {
        QString host;
        int port = 0;
        if (!hostAndPort(socket->describe(), host, port))
            throw SdkError(ErrInvalidArgument,
                QStringLiteral("The link %1 names no host and port").arg(socket->describe()));
        // The description and the timeout are read before the link is disconnected. A link timeout
        // of 3000 is kept; 0 becomes 4500.
        const int timeout
            = socket->ReceiveTimeout() > 0 ? socket->ReceiveTimeout() : kTcpReceiveTimeoutMs;
        // One connection to the printer: the SDK's own.
        socket->Disconnect(true);
        MonoClass* c = systemClass("System.Net.Sockets", "Socket");
        MonoObject* s = a.object_new(domain(), c);
        int32_t type = 1, protocol = 6; // SocketType.Stream, ProtocolType.Tcp
        void* ctorArgs[] = { &type, &protocol };
        invokeOrRaise(systemMethod(c,
                          ":.ctor(System.Net.Sockets.SocketType,System.Net.Sockets.ProtocolType)"),
            s, ctorArgs);
        // The handle is stored before connecting, so a socket whose Connect raises is still closed
        // by the next closeLink(). m_serial and m_linkClass must change together with m_link:
        // linkOpen() picks its property by the first, and method() matches the SDK's parameter
        // against the second.
        m_link = a.gchandle_new(s, 0);
        m_serial = false;
        m_linkClass = c;
        int32_t ms = timeout;
        // Set before connecting, so the timeout is in place by the time the SDK gets the socket.
        setProperty(s, "ReceiveTimeout", &ms);
        int32_t p = port;
        // The string goes in as an object pointer, the port as the address of an int32_t.
        void* connectArgs[] = { toMono(host), &p };
        invokeOrRaise(systemMethod(c, ":Connect(string,int)"), s, connectArgs);
    } else if (auto* serial = dynamic_cast<SerialPort*>(aCommObj)) {
        // Name, rate and timeout are copied and our port closed before the .NET one opens the same
        // device. Settings other than these three stay at the .NET defaults.
        const QString name = serial->PortName();
        const int32_t baud = serial->BaudRate();
        int32_t timeout = serial->ReadTimeout() > 0 ? serial->ReadTimeout() : kSerialReadTimeoutMs;
        serial->Close();
        MonoClass* c = systemClass("System.IO.Ports", "SerialPort");
        MonoObject* port = a.object_new(domain(), c);
        invokeOrRaise(systemMethod(c, ":.ctor()"), port, nullptr);
        m_link = a.gchandle_new(port, 0);
        m_serial = true;
        m_linkClass = c;
        // Properties are set before Open(), since .NET refuses to change PortName on an open port.
        setProperty(port, "ReadTimeout", &timeout);
        setProperty(port, "PortName", toMono(name));
        int32_t b = baud;
        setProperty(port, "BaudRate", &b);
        // A distinct stage lets codeForException tell a port that will not open from a failure
        // during a later call.
        invokeOrRaise(systemMethod(c, ":Open()"), port, nullptr, Stage::OpenSerial);
    } else {
        throw SdkError(ErrInvalidArgument,
            QStringLiteral("The bridge reaches the printer over a Socket or a SerialPort, not %1")
                .arg(aCommObj->describe()));
    }

    MonoObject* info = newDeviceInfo(aSInfo);
    // The class of the current link decides which Connect overload is chosen. If the SDK answers
    // false or raises, the .NET link stays held, and linkOpen() may still report it open, until
    // the next Connect or the destructor closes it.
    MonoObject* result = invoke("Connect",
        { Value(Arg::Link, a.gchandle_get_target(m_link)), Value(Arg::DeviceInfo, info) });
    return *static_cast<uint8_t*>(a.object_unbox(result)) != 0;
}

// Builds the SDK's own record from ours, property by property, by name. The returned object has no
// GC handle, so it is meant for immediate use in the call that follows.
MonoObject* BridgePrinter::newDeviceInfo(const DeviceInfo& info)
{
    const MonoApi& a = runtime();
    MonoObject* d = a.object_new(domain(), m_deviceInfoClass);
    MonoMethod* ctor = nullptr;
    void* iter = nullptr;
    while (MonoMethod* m = a.class_get_methods(m_deviceInfoClass, &iter))
        if (qstrcmp(a.method_get_name(m), ".ctor") == 0
            && a.signature_get_param_count(a.method_signature(m)) == 0)
            ctor = m;
    if (!ctor)
        throw SdkError(ErrInvalidArgument,
            QStringLiteral("%1 has no public constructor without arguments")
                .arg(fullName(m_deviceInfoClass)));
    invokeOrRaise(ctor, d, nullptr);

    // A record without an address leaves IP null, as a .NET caller's new DeviceInfo has it.
    if (!info.IP().ToString().isEmpty()) {
        MonoClass* address = systemClass("System.Net", "IPAddress");
        void* parseArgs[] = { toMono(info.IP().ToString()) };
        // Parse is static, so there is no target object. Its own stage separates a malformed
        // address from other failures.
        MonoObject* ip = invokeOrRaise(
            systemMethod(address, ":Parse(string)"), nullptr, parseArgs, Stage::ParseAddress);
        setProperty(d, "IP", ip);
    }
    // Numbers are copied into int32_t locals because the setter is given their address.
    int32_t protocol = int32_t(info.IPProtocol());
    setProperty(d, "IPProtocol", &protocol);
    int32_t port = info.Port();
    setProperty(d, "Port", &port);
    setProperty(d, "Brand", toMono(info.Brand()));
    setProperty(d, "Model", toMono(info.Model()));
    setProperty(d, "TerminalNo", toMono(info.TerminalNo()));
    setProperty(d, "Version", toMono(info.Version()));
    setProperty(d, "SerialNum", toMono(info.SerialNum()));
    return d;
}

QStringList BridgePrinter::surfaceProblems()
{
    QStringList problems;
    // Resolves a method without invoking it and turns a failed lookup into one line of the result.
    // A successful lookup also fills m_methods, so later calls find it there.
    auto check = [&](const char* name, std::vector<Arg> args) {
        try {
            method(name, args, qstrcmp(name, "Connect") == 0);
        } catch (const SdkError& e) {
            problems << e.description();
        }
    };
    // Connect is looked up once per link type, which needs m_serial and m_linkClass to pose as
    // each in turn. The real values are put back before the remaining checks, because method()
    // builds its cache key from m_serial.
    const bool serial = m_serial;
    MonoClass* linkClass = m_linkClass;
    for (bool overSerial : { false, true }) {
        m_serial = overSerial;
        m_linkClass = overSerial ? systemClass("System.IO.Ports", "SerialPort")
                                 : systemClass("System.Net.Sockets", "Socket");
        check("Connect", { Arg::Link, Arg::DeviceInfo });
    }
    m_serial = serial;
    m_linkClass = linkClass;
    // These argument lists repeat what the operations below pass to text(). A changed operation
    // needs the same change here, or the check will vouch for a different signature.
    check("GetVATRate", { Arg::Int });
    check("GetDepartment", { Arg::Int });
    check("GetLogo", { Arg::Int });
    check("SetDepartment", { Arg::Int, Arg::String, Arg::Int, Arg::Decimal, Arg::Int });
    check("SaveProduct",
        { Arg::Int, Arg::String, Arg::Int, Arg::Decimal, Arg::Int, Arg::String, Arg::Int });
    check("PrintDocumentHeader", {});
    check("PrintJSONDocumentDeptOnly", { Arg::String });
    check("CloseReceipt", { Arg::Bool });
    check("VoidReceipt", {});
    check("OpenDrawer", {});
    check("PrintXReport", { Arg::Int });
    check("PrintZReport", {});
    check("SetLogo", { Arg::Int, Arg::String });
    const MonoApi& a = runtime();
    for (const char* property :
        { "IP", "IPProtocol", "Port", "Brand", "Model", "TerminalNo", "Version", "SerialNum" }) {
        MonoProperty* p = a.class_get_property_from_name(m_deviceInfoClass, property);
        if (!p || !a.property_get_set_method(p))
            problems << QStringLiteral("%1 has no writable property %2")
                            .arg(fullName(m_deviceInfoClass), QLatin1String(property));
    }
    return problems;
}

// Finds the SDK method by name and argument kinds; the first fitting overload wins and is cached.
// With boolean set it must return bool, otherwise string or void. When nothing fits, the error
// lists the wanted signature and the overloads of that name, for example "it has CloseReceipt(int)
// returning System.String".
MonoMethod* BridgePrinter::method(const char* name, const std::vector<Arg>& args, bool boolean)
{
    // The key holds the name and link type but not the argument kinds, so a name has to be used
    // with one argument list throughout. "Connect" and "Connect/serial" are separate entries
    // because they may resolve to different overloads.
    const QByteArray key = QByteArray(name) + (m_serial ? "/serial" : "");
    if (MonoMethod* m = m_methods.value(key))
        return m;
    const MonoApi& a = runtime();
    auto describe = [&](Arg arg) -> QString {
        switch (arg) {
        case Arg::Int:
            return QStringLiteral("int");
        case Arg::Bool:
            return QStringLiteral("bool");
        case Arg::String:
            return QStringLiteral("string");
        case Arg::Decimal:
            return QStringLiteral("decimal");
        case Arg::Link:
            return m_linkClass ? fullName(m_linkClass) : QStringLiteral("object");
        case Arg::DeviceInfo:
            return fullName(m_deviceInfoClass);
        }
        return {};
    };
    auto accepts = [&](MonoType* t, Arg arg) {
        const int kind = a.type_get_type(t);
        switch (arg) {
        case Arg::Int:
            // Just a 32-bit int fits; a parameter of an enum type is a value type to Mono and is
            // rejected.
            return kind == MonoTypeI4;
        case Arg::Bool:
            return kind == MonoTypeBoolean;
        case Arg::String:
            return kind == MonoTypeString;
        case Arg::Decimal:
            // Every struct shares this kind, so the name has to settle whether it is a decimal.
            return kind == MonoTypeValueType && typeName(t) == QLatin1String("System.Decimal");
        case Arg::Link:
            // The test asks whether the parameter can hold our link, not the reverse: a parameter
            // of type object takes either link, one of type Socket refuses a SerialPort.
            // m_linkClass must be set by then.
            return (kind == MonoTypeClass || kind == MonoTypeObject)
                && a.class_is_assignable_from(a.class_from_mono_type(t), m_linkClass);
        case Arg::DeviceInfo:
            return kind == MonoTypeClass
                && a.class_is_assignable_from(a.class_from_mono_type(t), m_deviceInfoClass);
        }
        return false;
    };

    QStringList found;
    void* iter = nullptr;
    while (MonoMethod* m = a.class_get_methods(m_class, &iter)) {
        if (qstrcmp(a.method_get_name(m), name) != 0)
            continue;
        uint32_t implFlags = 0;
        MonoMethodSignature* sig = a.method_signature(m);
        const int ret = a.type_get_type(a.signature_get_return_type(sig));
        const bool isStatic = (a.method_get_flags(m, &implFlags) & kMethodStatic) != 0;
        // The count is compared first, so the walk over the parameters below cannot run past the
        // signature's end. Void is accepted in place of string; such a call gives a null result.
        bool match = !isStatic && a.signature_get_param_count(sig) == args.size()
            && (boolean ? ret == MonoTypeBoolean : ret == MonoTypeString || ret == MonoTypeVoid);
        void* pi = nullptr;
        for (Arg arg : args) {
            if (!match)
                break;
            // Each call moves pi on to the next parameter, which keeps types and args in step.
            match = accepts(a.signature_get_params(sig, &pi), arg);
        }
        if (match) {
            m_methods.insert(key, m);
            return m;
        }
        // Reached for a method with the right name and the wrong shape. The description is
        // allocated by the runtime and freed once it has been copied into the message.
        char* desc = a.signature_get_desc(sig, 1);
        found << QStringLiteral("%1%2(%3) returning %4")
                     .arg(isStatic ? QStringLiteral("static ") : QString(), QLatin1String(name),
                         QString::fromUtf8(desc), typeName(a.signature_get_return_type(sig)));
        a.free(desc);
    }
    QStringList wanted;
    for (Arg arg : args)
        wanted << describe(arg);
    const QString expected = QStringLiteral("%1.%2(%3) returning %4")
                                 .arg(m_typeName, QLatin1String(name), wanted.join(u','),
                                     boolean ? QStringLiteral("bool") : QStringLiteral("string"));
    throw SdkError(ErrInvalidArgument,
        found.isEmpty() ? QStringLiteral("The SDK has no method %1").arg(expected)
                        : QStringLiteral("The SDK has no method %1; it has %2")
                              .arg(expected, found.join(QStringLiteral("; "))));
}

// Derives the argument kinds from the values, resolves the method and calls it on the printer
// object. Connect is the one name expected to return bool.
MonoObject* BridgePrinter::invoke(const char* name, std::initializer_list<Value> args)
{
    const MonoApi& a = runtime();
    std::vector<Arg> kinds;
    kinds.reserve(args.size());
    for (const Value& v : args)
        kinds.push_back(v.kind);
    MonoMethod* m = method(name, kinds, qstrcmp(name, "Connect") == 0);

    // Storage for the values that params points to; it has to live until the call at the end.
    // There is room for eight arguments, and the longest list here, SaveProduct's, has seven. An
    // operation with more than eight needs larger arrays.
    int32_t ints[8] = {};
    uint8_t bools[8] = {};
    MonoObject* boxes[8] = {};
    void* params[8] = {};
    int i = 0;
    MonoClass* convert = nullptr;
    for (const Value& v : args) {
        switch (v.kind) {
        case Arg::Int:
            ints[i] = v.i;
            params[i] = &ints[i];
            break;
        case Arg::Bool:
            bools[i] = v.b ? 1 : 0;
            params[i] = &bools[i];
            break;
        case Arg::String:
            params[i] = toMono(v.s);
            break;
        case Arg::Decimal: {
            // NaN and infinity have no decimal form, so they are refused before the runtime is
            // asked. A finite price too large for decimal, such as 1e30, passes this test and
            // comes back as a .NET overflow raised by the conversion.
            if (!std::isfinite(v.d))
                throw SdkError(
                    ErrInvalidArgument, QStringLiteral("The price is not a finite number"));
            // Looked up on the first decimal argument and reused for further ones in the same
            // call.
            if (!convert)
                convert = a.class_from_name(corlibImage(), "System", "Convert");
            double d = v.d;
            void* convertArgs[] = { &d };
            // What a .NET caller gets from a double: rounded to 15 significant digits.
            boxes[i]
                = invokeOrRaise(systemMethod(convert, ":ToDecimal(double)"), nullptr, convertArgs);
            // Points at the decimal inside the box, so the box must stay alive through the call;
            // boxes keeps the reference on the stack.
            params[i] = a.object_unbox(boxes[i]);
            break;
        }
        case Arg::Link:
        case Arg::DeviceInfo:
            params[i] = v.object;
            break;
        }
        ++i;
    }
    return invokeOrRaise(m, a.gchandle_get_target(m_printer), params);
}

// The cast is unchecked and relies on method() having accepted a string or void return type.
// Connect, whose result is a boxed bool, must go through invoke() instead.
QString BridgePrinter::text(const char* name, std::initializer_list<Value> args)
{
    return fromMono(reinterpret_cast<MonoString*>(invoke(name, args)));
}

QString BridgePrinter::GetVATRate(int aIndex)
{
    return text("GetVATRate", { Value(aIndex) });
}

QString BridgePrinter::GetDepartment(int aDeptId)
{
    return text("GetDepartment", { Value(aDeptId) });
}

QString BridgePrinter::GetLogo(int aIndex)
{
    return text("GetLogo", { Value(aIndex) });
}

QString BridgePrinter::GetPrinterStatus()
{
    // Raised without touching the runtime or the link; hasStatusQuery() returns false so a caller
    // can find out beforehand.
    throw SdkError(ErrPrinterRefused, QStringLiteral("The maker's SDK has no status query"));
}

QString BridgePrinter::SetDepartment(
    int aId, const QString& aName, int aVatId, double aPrice, int aWeighable)
{
    // The C++ type of each argument selects the Value constructor and with it the .NET type
    // required: aPrice, a double, asks for decimal, while aWeighable stays an int and would not
    // match a bool parameter.
    return text("SetDepartment",
        { Value(aId), Value(aName), Value(aVatId), Value(aPrice), Value(aWeighable) });
}

QString BridgePrinter::SaveProduct(int aProductId, const QString& aProductName, int aDeptId,
    double aPrice, int aWeighable, const QString& aBarcode, int aSubCatId)
{
    return text("SaveProduct",
        { Value(aProductId), Value(aProductName), Value(aDeptId), Value(aPrice), Value(aWeighable),
            Value(aBarcode), Value(aSubCatId) });
}

QString BridgePrinter::PrintDocumentHeader()
{
    return text("PrintDocumentHeader", {});
}

QString BridgePrinter::PrintJSONDocumentDeptOnly(const QString& aJsonStr)
{
    return text("PrintJSONDocumentDeptOnly", { Value(aJsonStr) });
}

QString BridgePrinter::CloseReceipt(bool aSlipCopy)
{
    // A bool selects Arg::Bool, so an SDK overload taking an int does not fit.
    return text("CloseReceipt", { Value(aSlipCopy) });
}

QString BridgePrinter::VoidReceipt()
{
    return text("VoidReceipt", {});
}

QString BridgePrinter::OpenDrawer()
{
    return text("OpenDrawer", {});
}

QString BridgePrinter::PrintXReport(int aCopy)
{
    return text("PrintXReport", { Value(aCopy) });
}

QString BridgePrinter::PrintZReport()
{
    return text("PrintZReport", {});
}

QString BridgePrinter::SetLogo(int aIndex, const QString& aLine)
{
    // The index goes first and the text second; method() compares kinds by position, so swapping
    // them would end in SdkError and not in a call.
    return text("SetLogo", { Value(aIndex), Value(aLine) });
}

} // namespace sdk
