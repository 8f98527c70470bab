#pragma once
// Shared by the end-to-end tests: receipt documents as the driver writes them, and a connected
// SDK printer over either link.
#include "CompactPrinter.h"
#include "virtualprinter.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace emutest {

struct Item {
    int dept;
    double quantity;
    double price;
    QString name = QStringLiteral("URUN");
};

QString receiptJson(const QList<Item>& items, double cash = 0, double card = 0);
// The operator window's six sample rows (29.00 at VAT 0, 1, 8 and 18).
QList<Item> sampleRows();

enum class Link { Tcp, Serial };

// A CompactPrinter with its link, connected to `printer` (Connect's result in `accepted`).
struct Terminal {
    std::unique_ptr<sdk::CommLink> link;
    std::unique_ptr<sdk::CompactPrinter> printer;
    bool accepted = false;
};

Terminal connectTerminal(const emulator::VirtualPrinterThread& printer, Link link, int timeoutMs,
    const QString& terminalNo = {});
Terminal connectTcp(const QString& host, int port, const QString& terminalNo, int timeoutMs);

} // namespace emutest
