#include "logging.h"

namespace sdk {
// Warnings and above only until a rule turns debug on.
Q_LOGGING_CATEGORY(lcSdk, "nivra.sdk", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSdkWire, "nivra.sdk.wire", QtWarningMsg)
} // namespace sdk
