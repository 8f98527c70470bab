// The bridge on its own: real .NET exceptions becoming SdkError, the arguments' conversions,
// and the clear errors for a missing assembly, type or method or a wrong signature.
#include "bridgeenv.h"

#include "emulator/virtualprinter.h"
#include "sdk/bridge/monoruntime.h"
#include "sdk/bridge/printerfactory.h"
#include "sdk/links.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The SdkError that `f` raises; fails the test when it raises none.
template <typename F> sdk::SdkError errorOf(F f)
{
    // An exception of another type is not caught here: it leaves the helper and GoogleTest reports
    // it as the test's failure.
    try {
        f();
    } catch (const sdk::SdkError& e) {
        return e;
    }
    // ADD_FAILURE records the failure without returning, which a function with a result needs (the
    // ASSERT_ macros work in void functions). The caller then goes on with the error of code 0
    // built below, so its own checks still run.
    ADD_FAILURE() << "no SdkError";
    return sdk::SdkError(0, {});
}

// GoogleTest prints a std::string as readable text when a comparison fails, and it compares
// directly with the UTF-8 literals of this file.
std::string str(const QString& s)
{
    return s.toStdString();
}

// One row of the exception table: the number handed to the .NET side and the SdkError expected
// back.
struct ThrowCase {
    const char* label;
    int which; // the argument that selects the exception in Nivra.Odd.Throwing.PrintXReport
    int code;
    const char* message; // contained in the description
};

} // namespace

class BridgeExceptions : public ::testing::TestWithParam<ThrowCase> { };

// Each row builds its own printer and makes a single call, so no exception can leave state behind
// for the next row. No Connect is needed, as the odd type throws from the method itself.
TEST_P(BridgeExceptions, DotNetExceptionBecomesSdkError)
{
    REQUIRE_BRIDGE();
    const ThrowCase& c = GetParam();
    sdk::BridgePrinter printer(bridgetest::odd(QStringLiteral("Throwing")));
    const sdk::SdkError e = errorOf([&] { printer.PrintXReport(c.which); });
    EXPECT_EQ(e.code(), c.code) << e.what();
    // The row's text is UTF-8 in a narrow literal and has to be decoded before the search. It is a
    // substring test, so .NET may add words around it.
    EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.message))) << e.what();
    // The documented form: the message, CR LF, "Code = " and the code.
    EXPECT_EQ(
        e.message(), e.description() + QStringLiteral("\r\nCode = ") + QString::number(c.code));
}

INSTANTIATE_TEST_SUITE_P(Types, BridgeExceptions,
    ::testing::Values(ThrowCase { "IOException", 1, sdk::ErrIo, "Giriş/çıkış hatası" },
        ThrowCase { "TimeoutException", 2, sdk::ErrTimeout, "Yazarkasa yanıt vermedi" },
        ThrowCase { "SocketRefused", 3, sdk::ErrConnectionRefused, "" },
        ThrowCase { "SocketHostNotFound", 4, sdk::ErrHostNotFound, "" },
        ThrowCase { "SocketReset", 5, sdk::ErrConnectionReset, "" },
        ThrowCase { "SocketTimedOut", 6, sdk::ErrTimeout, "" },
        ThrowCase { "SocketNotConnected", 7, sdk::ErrLinkClosed, "" },
        ThrowCase { "SocketAccessDenied", 8, sdk::ErrIo, "" },
        ThrowCase { "EndOfStream", 9, sdk::ErrIo, "Akış bitti" },
        ThrowCase { "ObjectDisposed", 10, sdk::ErrLinkClosed, "SerialPort" },
        ThrowCase { "UnauthorizedAccess", 11, sdk::ErrPortOpen, "Erişim engellendi" },
        ThrowCase { "ArgumentOutOfRange", 12, sdk::ErrInvalidArgument, "Kopya sayısı geçersiz" },
        ThrowCase { "InvalidOperation", 13, sdk::ErrPrinterRefused, "Fiş açık: önce kapatın" },
        ThrowCase { "SdksOwn", 14, sdk::ErrPrinterRefused, "ŞİRKET İÇİ HATA ğüşıöç" },
        ThrowCase { "WebException", 15, sdk::ErrPrinterRefused, "Ağ hatası" }),
    [](const auto& info) { return std::string(info.param.label); });

// The parameterised tests above are registered as Types/BridgeExceptions, so this plain TEST can
// carry the same suite name without clashing with their fixture class.
TEST(BridgeExceptions, SocketMessagesAreMonosOwnText)
{
    REQUIRE_BRIDGE();
    sdk::BridgePrinter printer(bridgetest::odd(QStringLiteral("Throwing")));
    // Not a fixed text of ours: whatever Mono says, but never empty and never the type name.
    const sdk::SdkError e = errorOf([&] { printer.PrintXReport(3); });
    EXPECT_FALSE(e.description().isEmpty());
    EXPECT_NE(e.description(), QStringLiteral("System.Net.Sockets.SocketException"));
}

// The odd type's SetDepartment returns its arguments joined by bars, in the order they were
// passed. A swapped, truncated or badly converted argument therefore shows in the text: 7, "ŞEKER
// İÇ", 3, 12.5, 1 must come back as 7|ŞEKER İÇ|3|12.5|1.
TEST(BridgeCalls, ArgumentsCrossAsTheirDotNetTypes)
{
    REQUIRE_BRIDGE();
    sdk::BridgePrinter printer(bridgetest::odd(QStringLiteral("Throwing")));
    // The price is a System.Decimal whatever the locale (the tests run with a decimal comma).
    EXPECT_EQ(str(printer.SetDepartment(7, QStringLiteral("ŞEKER İÇ"), 3, 12.5, 1)),
        "7|ŞEKER İÇ|3|12.5|1");
    // A null QString arrives as empty text between two bars, not as an error. 0.1 has no exact
    // binary form, so this also checks that the decimal holds 0.1 and not the longer digits of the
    // double.
    EXPECT_EQ(str(printer.SetDepartment(1, QString(), 1, 0.1, 0)), "1||1|0.1|0");
    EXPECT_EQ(
        str(printer.SetDepartment(1, QStringLiteral("A"), 1, 1234567.89, 0)), "1|A|1|1234567.89|0");
    EXPECT_EQ(str(printer.CloseReceipt(true)), "copy");
    EXPECT_EQ(str(printer.CloseReceipt(false)), "no copy");
    // The argument 0 selects no exception, so the same method that throws for the numbers of the
    // table returns normally here.
    EXPECT_EQ(str(printer.PrintXReport(0)), "0|0|0");
    // System.Decimal has no value for NaN, so the conversion has to refuse it. The code is that of
    // a bad argument, not of a refusal by the printer.
    const sdk::SdkError nan = errorOf([&] { printer.SetDepartment(1, {}, 1, std::nan(""), 0); });
    EXPECT_EQ(nan.code(), sdk::ErrInvalidArgument);
}

// The printer is not connected here, yet the error has to be about the missing query. The next
// test gets the same code for a call before Connect, so the description is what tells the two
// apart.
TEST(BridgeCalls, TheMakersSdkHasNoStatusQuery)
{
    REQUIRE_BRIDGE();
    sdk::BridgePrinter printer(bridgetest::standin());
    const sdk::SdkError e = errorOf([&] { printer.GetPrinterStatus(); });
    EXPECT_EQ(e.code(), sdk::ErrPrinterRefused);
    EXPECT_TRUE(e.description().contains(QStringLiteral("no status query"))) << e.what();
}

// The constructor loads the SDK without a link, and a call made then still ends in an SdkError
// that carries the SDK's own words.
TEST(BridgeCalls, CallsBeforeConnectRaiseTheSdksOwnError)
{
    REQUIRE_BRIDGE();
    sdk::BridgePrinter printer(bridgetest::standin());
    const sdk::SdkError e = errorOf([&] { printer.PrintXReport(1); });
    EXPECT_EQ(e.code(), sdk::ErrPrinterRefused);
    EXPECT_TRUE(e.description().contains(QStringLiteral("Not connected"))) << e.what();
}

// Two preconditions of Connect with different codes: a socket that exists but was not connected
// gives ErrNotConnected, a null pointer gives ErrInvalidArgument. Both are reported as exceptions,
// not as a false result.
TEST(BridgeConnect, TheLinkMustBeOpen)
{
    REQUIRE_BRIDGE();
    sdk::BridgePrinter printer(bridgetest::standin());
    sdk::Socket closed(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    EXPECT_EQ(errorOf([&] { printer.Connect(&closed, {}); }).code(), sdk::ErrNotConnected);
    EXPECT_EQ(errorOf([&] { printer.Connect(nullptr, {}); }).code(), sdk::ErrInvalidArgument);
}

// Connect receives a socket that already reaches the printer, and afterwards the conversation runs
// over a socket of the bridge's own. The test follows this handover, sends a real request over the
// new link, then checks that destroying the printer object frees the virtual printer for a second
// terminal.
TEST(BridgeConnect, OpensItsOwnSocketAndClosesOurs)
{
    REQUIRE_BRIDGE();
    // Declared first so that it is destroyed last, after the sockets and bridge printers that talk
    // to it.
    emulator::VirtualPrinterThread vp;
    sdk::Socket ours(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    ours.setReceiveTimeout(4500);
    ours.Connect(vp.host(), vp.port());
    sdk::DeviceInfo info;
    info.setIP(sdk::IPAddress::Parse(QStringLiteral("192.0.2.10")));
    info.setTerminalNo(vp.serialNumber());
    info.setBrand(QStringLiteral("HUGIN"));
    info.setModel(QStringLiteral("HUGIN COMPACT"));
    info.setPort(vp.port());
    {
        // The inner block ends this printer's life before the second terminal dials in. Without it
        // both would hold a link at once, and the virtual printer serves one terminal at a time.
        sdk::BridgePrinter printer(bridgetest::standin());
        ASSERT_TRUE(printer.Connect(&ours, info));
        // The Socket object still belongs to the test and is destroyed with it; what Connect has
        // ended is its connection.
        EXPECT_FALSE(ours.Connected());
        EXPECT_TRUE(printer.linkOpen());
        // An answer from the printer proves that the new link carries data, which linkOpen alone
        // would not show.
        EXPECT_TRUE(printer.GetVATRate(1).startsWith(QStringLiteral("0|1|")));
    }
    // The bridge's socket went with it: the printer takes another terminal at once.
    sdk::Socket next(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    // A new socket is needed, since Connect closed the first one.
    next.setReceiveTimeout(4500);
    next.Connect(vp.host(), vp.port());
    sdk::BridgePrinter again(bridgetest::standin());
    EXPECT_TRUE(again.Connect(&next, info));
}

TEST(BridgeConnect, AConnectTakingOnlyASerialPortRefusesASocket)
{
    REQUIRE_BRIDGE();
    emulator::VirtualPrinterThread vp;
    sdk::Socket ours(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
    ours.Connect(vp.host(), vp.port());
    sdk::BridgePrinter printer(bridgetest::odd(QStringLiteral("SerialOnly")));
    // An empty DeviceInfo is enough: the call has to fail on the method's signature before the
    // terminal's data matters.
    const sdk::SdkError e = errorOf([&] { printer.Connect(&ours, {}); });
    // Nothing was sent: the bridge checks the signature before the SDK sees the link.
    EXPECT_EQ(vp.executedRequests(), 0);
    EXPECT_EQ(e.code(), sdk::ErrInvalidArgument);
    // The message gives the signature the bridge looked for and, checked below, the one the type
    // has. The adjacent literals form one string, so the argument list has no space after its
    // comma.
    EXPECT_TRUE(e.description().contains(
        QStringLiteral("Nivra.Odd.SerialOnly.Connect(System.Net.Sockets.Socket,"
                       "Hugin.Common.DeviceInfo) returning bool")))
        << e.what();
    EXPECT_TRUE(e.description().contains(QStringLiteral("returning System.Void"))) << e.what();
}

// The options come from a function, not a ready value, so they are built when the test body runs.
// At registration main's environment settings could not be relied on yet. A plain function pointer
// is enough because the lambdas capture nothing.
struct LoadCase {
    const char* label;
    sdk::BridgeOptions (*options)();
    const char* names; // what the message must name
};

class BridgeLoading : public ::testing::TestWithParam<LoadCase> { };

// Building the printer is the whole test: assemblies, types and the constructor are looked up
// there, so a wrong setting shows at once and not at the first call.
TEST_P(BridgeLoading, NamesWhatIsMissing)
{
    REQUIRE_BRIDGE();
    const sdk::SdkError e = errorOf([&] { sdk::BridgePrinter p(GetParam().options()); });
    EXPECT_EQ(e.code(), sdk::ErrInvalidArgument) << e.what();
    EXPECT_TRUE(e.description().contains(QString::fromUtf8(GetParam().names))) << e.what();
}

// The rows that start from standin() change one field of options that otherwise work, so the
// message can be pinned to that field. A new row should do the same, or an earlier lookup may fail
// first and hide the one meant.
INSTANTIATE_TEST_SUITE_P(Cases, BridgeLoading,
    ::testing::Values(LoadCase { "NoDirectory",
                          [] {
                              sdk::BridgeOptions o = bridgetest::standin();
                              o.assemblyDir = QStringLiteral("/nonexistent/nivra-sdk");
                              return o;
                          },
                          "The SDK assembly Hugin.Common is missing: no file "
                          "/nonexistent/nivra-sdk/Hugin.Common.dll" },
        LoadCase { "NoPrinterAssembly",
            [] {
                sdk::BridgeOptions o = bridgetest::standin();
                o.printerAssembly = QStringLiteral("Hugin.POS.CompactPrinter.FP999");
                return o;
            },
            "The SDK assembly Hugin.POS.CompactPrinter.FP999 is missing" },
        LoadCase { "NoOtherAssembly",
            [] {
                // This assignment replaces the list, so the missing name is its sole entry.
                sdk::BridgeOptions o = bridgetest::standin();
                o.otherAssemblies = { QStringLiteral("Hugin.ExDevice.Missing") };
                return o;
            },
            "Hugin.ExDevice.Missing is missing" },
        LoadCase { "NoType",
            [] {
                // The lookup joins the namespace and this name with a dot, hence the expected
                // Hugin.POS.CompactPrinter.FP300.CompactPrinter2.
                sdk::BridgeOptions o = bridgetest::standin();
                o.printerType = QStringLiteral("CompactPrinter2");
                return o;
            },
            "The SDK assembly Hugin.POS.CompactPrinter.FP300 has no type "
            "Hugin.POS.CompactPrinter.FP300.CompactPrinter2" },
        LoadCase { "WrongNamespace",
            [] {
                // Assembly and namespace are separate settings: the assembly still loads under its
                // own name, and the failure comes from the type lookup inside it.
                sdk::BridgeOptions o = bridgetest::standin();
                o.printerNamespace = QStringLiteral("Hugin.POS");
                return o;
            },
            "has no type Hugin.POS.CompactPrinter" },
        LoadCase { "NoDeviceInfo",
            [] {
                // DeviceInfo is first used by Connect, but its type is already resolved when the
                // printer is built.
                sdk::BridgeOptions o = bridgetest::standin();
                o.deviceInfoType = QStringLiteral("TerminalInfo");
                return o;
            },
            "The SDK assembly Hugin.Common has no type Hugin.Common.TerminalInfo" },
        LoadCase { "NoDefaultConstructor",
            [] { return bridgetest::odd(QStringLiteral("NoDefaultConstructor")); },
            "Nivra.Odd.NoDefaultConstructor has no public constructor without arguments" },
        LoadCase { "NoPrinterTypeInOtherNamespace",
            [] { return bridgetest::odd(QStringLiteral("CompactPrinter")); },
            "The SDK assembly Nivra.Odd has no type Nivra.Odd.CompactPrinter" }),
    [](const auto& info) { return std::string(info.param.label); });

// Unlike NoDefaultConstructor above, the constructor exists here and throws. Its exception is
// mapped like one from a method, giving ErrPrinterRefused instead of ErrInvalidArgument. The exact
// comparison also shows that no wrapper's text is put around the message.
TEST(BridgeLoading, AThrowingConstructorKeepsItsExceptionsCode)
{
    REQUIRE_BRIDGE();
    const sdk::SdkError e = errorOf(
        [&] { sdk::BridgePrinter p(bridgetest::odd(QStringLiteral("ThrowingConstructor"))); });
    EXPECT_EQ(e.code(), sdk::ErrPrinterRefused) << e.what();
    EXPECT_EQ(e.description(), QStringLiteral("Lisans bulunamadı")) << e.what();
}

// The directory exists but holds no files, so the error has to come from looking for the assembly
// file and not from the directory itself. QTemporaryDir removes it when the test ends.
TEST(BridgeLoading, AnEmptyDirectoryNamesTheFirstAssembly)
{
    REQUIRE_BRIDGE();
    QTemporaryDir dir;
    sdk::BridgeOptions o = bridgetest::standin();
    o.assemblyDir = dir.path();
    const sdk::SdkError e = errorOf([&] { sdk::BridgePrinter p(o); });
    EXPECT_TRUE(e.description().contains(dir.path() + QStringLiteral("/Hugin.Common.dll")))
        << e.what();
}

// Reads a path without starting the runtime, so it runs without REQUIRE_BRIDGE. The path has to be
// absolute, or it would depend on the folder the tests are started from.
TEST(BridgeLoading, ADefaultDirectoryIsChosenAtBuildTime)
{
    EXPECT_FALSE(sdk::bridgeAssemblyDir().isEmpty());
    EXPECT_TRUE(sdk::bridgeAssemblyDir().startsWith(u'/')) << str(sdk::bridgeAssemblyDir());
}

// The call goes through the CompactPrinter interface, as the driver's calls do, and the row names
// the part of the message that matters.
struct MethodCase {
    const char* label;
    std::function<void(sdk::CompactPrinter&)> call;
    const char* names;
};

class BridgeMethods : public ::testing::TestWithParam<MethodCase> { };

// A type that lacks methods can still be built: the printer is created outside errorOf, so an
// error from the constructor would fail the test. The lookup fails at the call, and no link is
// needed for it.
TEST_P(BridgeMethods, NamesTheMethodAndWhatTheTypeHas)
{
    REQUIRE_BRIDGE();
    sdk::BridgePrinter printer(bridgetest::odd(QStringLiteral("Lacking")));
    const sdk::SdkError e = errorOf([&] { GetParam().call(printer); });
    EXPECT_EQ(e.code(), sdk::ErrInvalidArgument) << e.what();
    EXPECT_TRUE(e.description().contains(QString::fromUtf8(GetParam().names))) << e.what();
}

// The rows go from no method of that name to near misses: another argument, another result, double
// where decimal is wanted, static instead of instance. For a near miss the message adds "it has"
// and the signature found, so PrintZReport() is answered with PrintZReport(string).
INSTANTIATE_TEST_SUITE_P(Cases, BridgeMethods,
    ::testing::Values(
        MethodCase { "Missing", [](sdk::CompactPrinter& p) { p.PrintXReport(1); },
            "The SDK has no method Nivra.Odd.Lacking.PrintXReport(int) returning string" },
        MethodCase { "OtherArgument", [](sdk::CompactPrinter& p) { p.PrintZReport(); },
            "no method Nivra.Odd.Lacking.PrintZReport() returning string; it has "
            "PrintZReport(string) returning System.String" },
        MethodCase { "OtherResult", [](sdk::CompactPrinter& p) { p.GetLogo(1); },
            "GetLogo(int) returning string; it has GetLogo(int) returning System.Int32" },
        MethodCase { "DoubleForDecimal",
            [](sdk::CompactPrinter& p) { p.SetDepartment(1, {}, 1, 1.0, 0); },
            "SetDepartment(int,string,int,decimal,int) returning string; it has "
            "SetDepartment(int,string,int,double,int)" },
        MethodCase { "StaticIsNoInstanceMethod", [](sdk::CompactPrinter& p) { p.VoidReceipt(); },
            "VoidReceipt() returning string; it has static VoidReceipt() returning "
            "System.String" }),
    [](const auto& info) { return std::string(info.param.label); });

// Needs no runtime, as neither parsing a name nor making the native printer loads an assembly.
// "Bridge" with a capital is accepted, and an unknown name gives an empty optional instead of a
// default backend.
TEST(BridgeFactory, ChoosesTheBackend)
{
    EXPECT_EQ(sdk::backendFromName(QStringLiteral("native")), sdk::Backend::Native);
    EXPECT_EQ(sdk::backendFromName(QStringLiteral("Bridge")), sdk::Backend::Bridge);
    EXPECT_FALSE(sdk::backendFromName(QStringLiteral("mono")).has_value());
    auto native = sdk::makeCompactPrinter(sdk::Backend::Native);
    EXPECT_EQ(dynamic_cast<sdk::BridgePrinter*>(native.get()), nullptr);
}

TEST(BridgeFactory, MakesABridgePrinter)
{
    REQUIRE_BRIDGE();
    auto p = sdk::makeCompactPrinter(sdk::Backend::Bridge, bridgetest::standin());
    EXPECT_NE(dynamic_cast<sdk::BridgePrinter*>(p.get()), nullptr);
}

namespace {

// A full collection in the runtime, as a busy process gets one sooner or later.
void collectGarbage()
{
    using namespace sdk::bridge;
    const MonoApi& a = runtime();
    MonoClass* gc = a.class_from_name(corlibImage(), "System", "GC");
    // ASSERT_ returns from this helper and not from the calling test, which goes on with the
    // failure recorded.
    ASSERT_NE(gc, nullptr);
    // The part before the colon would name the class; it stays empty because the search below is
    // given the class. The empty brackets choose the overload without arguments, since GC.Collect
    // has several.
    MonoMethodDesc* d = a.method_desc_new(":Collect()", 1);
    MonoMethod* collect = a.method_desc_search_in_class(d, gc);
    // The description belongs to the caller. It is freed before the next check, whose early return
    // would otherwise leak it.
    a.method_desc_free(d);
    ASSERT_NE(collect, nullptr);
    MonoObject* exc = nullptr;
    // Collect is static and takes nothing, hence the two null pointers. With the last argument
    // given, a managed exception is stored in exc instead of being left unhandled.
    a.runtime_invoke(collect, nullptr, nullptr, &exc);
    EXPECT_EQ(exc, nullptr);
}

} // namespace

// Between two calls a full collection runs, so a managed object that the bridge keeps without
// telling the collector would be gone or moved by the next call. The turns alternate between the
// main thread and short-lived ones, which also exercises attaching a thread to the runtime.
TEST(BridgeRuntime, CallsSurviveCollectionsOnTheDriversThreadAndOthers)
{
    REQUIRE_BRIDGE();
    emulator::VirtualPrinterThread vp;
    sdk::DeviceInfo info;
    info.setIP(sdk::IPAddress::Parse(QStringLiteral("192.0.2.10")));
    info.setTerminalNo(vp.serialNumber());
    // The printer serves one terminal at a time: each thread has its turn, and ends, so the
    // runtime forgets it; the main thread keeps its own printer across the turns.
    auto turn = [&](int rounds) {
        sdk::Socket ours(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
        ours.setReceiveTimeout(4500);
        ours.Connect(vp.host(), vp.port());
        sdk::BridgePrinter printer(bridgetest::standin());
        // Inside the lambda a failed ASSERT_ ends this turn and not the whole test.
        ASSERT_TRUE(printer.Connect(&ours, info));
        for (int i = 0; i < rounds; ++i) {
            // The rate number stays within 1 to 8: rounds 0, 1 and 2 ask for 1, 2 and 3, and round
            // 8 would ask for 1 again.
            EXPECT_TRUE(printer.GetVATRate(1 + i % 8).startsWith(QStringLiteral("0|")));
            collectGarbage();
            EXPECT_EQ(str(printer.GetLogo(0).left(4)), "0|0|");
        }
    };
    turn(3);
    for (int t = 0; t < 3; ++t) {
        std::thread worker(turn, 3);
        // Joining inside the loop keeps the turns apart and keeps the lambda's references to vp
        // and info valid while the thread runs.
        worker.join();
    }
    // The main thread calls again after the workers have ended, so their leaving must not have
    // disturbed its own place in the runtime.
    turn(3);
}

TEST(BridgeRuntime, CollectionsThatStartInsideTheBridgesOwnAllocations)
{
    REQUIRE_BRIDGE();
    // Strings made by the bridge fill the runtime's nursery, so collections start inside its
    // calls into the runtime, not only inside managed code (Mono 6.8's default hybrid suspend
    // aborted here: "Cannot transition thread ... from STATE_BLOCKING with DO_BLOCKING").
    sdk::BridgePrinter printer(bridgetest::odd(QStringLiteral("Throwing")));
    // Ş takes two bytes in UTF-16, so one name is about 200 kB and the hundred rounds pass some 20
    // MB into the runtime.
    const QString name(100000, QChar(u'Ş'));
    // The echoed text is compared in full, so a string damaged by a collection is noticed. ASSERT_
    // stops at the first mismatch instead of printing up to a hundred such strings.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(printer.SetDepartment(i, name, 1, 2.5, 0),
            QStringLiteral("%1|%2|1|2.5|0").arg(i).arg(name));
}

// What a shop runs on the maker's own files (NIVRA_BRIDGE_SDK_DIR, docs/real-printer.md): the
// whole surface the bridge calls, checked without a printer.
TEST(BridgeSurface, TheSdkOffersEverythingTheBridgeCalls)
{
    REQUIRE_BRIDGE();
    sdk::BridgePrinter printer(bridgetest::standin());
    const QStringList problems = printer.surfaceProblems();
    EXPECT_TRUE(problems.isEmpty()) << str(problems.join(u'\n'));
}

// surfaceProblems collects the mismatches into a list where a call would raise the first one, so
// one run shows all that a type lacks.
TEST(BridgeSurface, ATypeThatFallsShortIsListedMethodByMethod)
{
    REQUIRE_BRIDGE();
    sdk::BridgePrinter printer(bridgetest::odd(QStringLiteral("Lacking")));
    const QStringList problems = printer.surfaceProblems();
    // Connect over both links is there; of the thirteen others none is as the bridge calls it.
    EXPECT_EQ(problems.size(), 13) << str(problems.join(u'\n'));
    // The bracket keeps the filter to the method's own signature.
    EXPECT_TRUE(problems.filter(QStringLiteral("Connect(")).isEmpty()) << str(problems.join(u'\n'));
    EXPECT_EQ(problems.filter(QStringLiteral("PrintXReport(int) returning string")).size(), 1);
    EXPECT_EQ(
        problems.filter(QStringLiteral("it has GetLogo(int) returning System.Int32")).size(), 1);

    // One entry for each link: the socket form is absent, and the serial form takes the right port
    // but returns nothing where bool is wanted.
    sdk::BridgePrinter serialOnly(bridgetest::odd(QStringLiteral("SerialOnly")));
    const QStringList connects = serialOnly.surfaceProblems().filter(QStringLiteral("Connect("));
    // Neither link: the only Connect takes a SerialPort and returns nothing.
    EXPECT_EQ(connects.size(), 2) << str(connects.join(u'\n'));
}
