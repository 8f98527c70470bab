#pragma once
// What the bridge's tests need: the stand-in SDK compiled by mcs and a Mono runtime to host it.
// Without either a test skips and says which is missing.
#include "sdk/bridge/bridgeprinter.h"

#include <QString>
#include <optional>

namespace bridgetest {

// Why the bridge cannot be tested here, or nothing when it can.
std::optional<QString> unavailable();

// The stand-in SDK's directory, with the documented names; NIVRA_BRIDGE_SDK_DIR names another
// (the maker's files, for BridgeSurface.*: docs/real-printer.md).
sdk::BridgeOptions standin();
// One of the odd printer types of Nivra.Odd.dll (tests/bridge/standin/Odd.cs).
sdk::BridgeOptions odd(const QString& type);

} // namespace bridgetest

#define REQUIRE_BRIDGE()                                                                           \
    do {                                                                                           \
        if (const auto why = bridgetest::unavailable())                                            \
            GTEST_SKIP() << why->toStdString();                                                    \
    } while (false)
