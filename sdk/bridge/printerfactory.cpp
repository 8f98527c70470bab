/*
 * Maps a backend's name to its enumerator and builds the matching printer, owned by the caller.
 * The options reach only the bridge; the native printer is built without them.
 */
#include "printerfactory.h"

namespace sdk {

std::optional<Backend> backendFromName(const QString& name)
{
    if (name.compare(QLatin1String("native"), Qt::CaseInsensitive) == 0)
        return Backend::Native;
    if (name.compare(QLatin1String("bridge"), Qt::CaseInsensitive) == 0)
        return Backend::Bridge;
    return std::nullopt;
}

std::unique_ptr<CompactPrinter> makeCompactPrinter(Backend backend, const BridgeOptions& options)
{
    if (backend == Backend::Bridge)
        return std::make_unique<BridgePrinter>(options);
    return std::make_unique<CompactPrinter>();
}

} // namespace sdk
