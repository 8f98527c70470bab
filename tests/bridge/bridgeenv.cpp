#include "bridgeenv.h"

#include "sdk/bridge/monoruntime.h"
#include "sdk/sdkerror.h"

namespace bridgetest {

std::optional<QString> unavailable()
{
#if defined(__SANITIZE_ADDRESS__)
    // Mono's JIT, its signal-based thread suspension and its own SIGSEGV handler do not live
    // with AddressSanitizer's interceptors and shadow memory; the plain build runs these tests.
    return QStringLiteral("the Mono bridge is not tested under AddressSanitizer");
#else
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
#endif
}

sdk::BridgeOptions standin()
{
    sdk::BridgeOptions o;
    o.assemblyDir = QStringLiteral(NIVRA_STANDIN_DIR);
    return o;
}

sdk::BridgeOptions odd(const QString& type)
{
    sdk::BridgeOptions o = standin();
    o.printerAssembly = QStringLiteral("Nivra.Odd");
    o.printerType = type;
    return o;
}

} // namespace bridgetest
