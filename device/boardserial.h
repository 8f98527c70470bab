#pragma once
#include <QString>

namespace device {

// The first line of a text file, trimmed; empty when the file is missing or unreadable.
QString readTrimmedFile(const QString& path);

// Where Linux publishes the motherboard serial number (readable by root only, as a rule).
inline constexpr const char* kBoardSerialPath = "/sys/class/dmi/id/board_serial";

} // namespace device
