#pragma once
// Shared by the virtual printer's tests: receipt documents as the driver writes them, and the
// test-support library under the names these tests use.
#include "emulator/virtualprinter.h"
#include "tests/support/drivers.h"
#include "tests/support/printerprocess.h"

#include <QList>
#include <QString>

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

using testsupport::connectTcp;
using testsupport::connectTerminal;
using testsupport::Link;
using testsupport::PrinterProcess;
using testsupport::Terminal;

} // namespace emutest
