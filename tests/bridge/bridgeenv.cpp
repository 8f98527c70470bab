#include "bridgeenv.h"

#include "sdk/bridge/monoruntime.h"
#include "sdk/sdkerror.h"

// Under AddressSanitizer: the runtime's own state, kept until the process ends (a Mono runtime
// is never shut down, since it cannot be started again), is no leak of ours.
extern "C" const char* __lsan_default_suppressions() // NOLINT(readability-identifier-naming)
{
    return "leak:libmonosgen-2.0.so\n";
}

namespace bridgetest {

std::optional<QString> unavailable()
{
    if (QStringLiteral(NIVRA_STANDIN_DIR).isEmpty())
        return QStringLiteral("mcs was not found at build time: no stand-in SDK to test against "
                              "(apt-get install mono-mcs)");
    try {
        sdk::bridge::runtime();
    } catch (const sdk::SdkError& e) {
        return QStringLiteral("no Mono runtime: %1 (apt-get install mono-runtime)")
            .arg(e.description());
    }
    return std::nullopt;
}

sdk::BridgeOptions standin()
{
    sdk::BridgeOptions o;
    o.assemblyDir = qEnvironmentVariable("NIVRA_BRIDGE_SDK_DIR", QStringLiteral(NIVRA_STANDIN_DIR));
    return o;
}

sdk::BridgeOptions odd(const QString& type)
{
    sdk::BridgeOptions o;
    o.assemblyDir = QStringLiteral(NIVRA_STANDIN_DIR);
    o.printerAssembly = QStringLiteral("Nivra.Odd");
    o.printerType = type;
    return o;
}

} // namespace bridgetest
