#pragma once
// Terminals for the virtual printer: the driver (THuginFP300) and the bare SDK printer, over
// either link, and the sale datasets the driver prints from.
#include "device/YNOKC.h"
#include "device/dataset.h"
#include "expected.h"
#include "sdk/compactprinter.h"
#include "sdk/links.h"

#include <memory>

namespace emulator {
class VirtualPrinterThread;
}

namespace testsupport {

enum class Link { Tcp, Serial };
const char* linkName(Link link);

// A driver set up for the printer over the link, not yet connected.
std::unique_ptr<THuginFP300> makeDriver(
    const emulator::VirtualPrinterThread& printer, Link link, const QString& board = kBoard);
// As above and connected, with its VAT table loaded; fails the current test otherwise.
std::unique_ptr<THuginFP300> connectedDriver(
    const emulator::VirtualPrinterThread& printer, Link link);

// An empty dataset with the four fields a receipt reads.
std::unique_ptr<TMemDataSet> emptySale();

// An SDK printer with its link, connected to a printer (Connect's result in `accepted`).
struct Terminal {
    std::unique_ptr<sdk::CommLink> link;
    std::unique_ptr<sdk::CompactPrinter> printer;
    bool accepted = false;
};

Terminal connectTerminal(const emulator::VirtualPrinterThread& printer, Link link, int timeoutMs,
    const QString& terminalNo = {});
Terminal connectTcp(const QString& host, int port, const QString& terminalNo, int timeoutMs);

} // namespace testsupport
