#pragma once
// Creates the printer object the driver talks to: our protocol (the native backend) or the
// maker's .NET SDK through the bridge. The one place a front end chooses between them.
#include "bridgeprinter.h"
#include "sdk/compactprinter.h"

#include <memory>
#include <optional>

namespace sdk {

enum class Backend { Native, Bridge };

// "native" or "bridge" (case-insensitive); nullopt for anything else.
std::optional<Backend> backendFromName(const QString& name);

// Raises SdkError when the bridge cannot be set up (see BridgePrinter's constructor).
std::unique_ptr<CompactPrinter> makeCompactPrinter(
    Backend backend, const BridgeOptions& options = {});

} // namespace sdk
