#pragma once
// What the reliability tests share: the test-support library under the names these tests use,
// and their sale dataset.
#include "device/YNOKC.h"
#include "tests/support/drivers.h"
#include "tests/support/expected.h"
#include "tests/support/printerprocess.h"

#include <QProcess>
#include <QString>
#include <memory>

namespace rel {

using testsupport::connectedDriver;
using testsupport::countOf;
using testsupport::emptySale;
using testsupport::Link;
using testsupport::linkName;
using testsupport::makeDriver;
using testsupport::PrinterProcess;
using testsupport::receiptsIn;
using testsupport::startsIn;

// The sale lines the operator window's test button uses: two lines at 18 % and 8 %.
std::unique_ptr<TMemDataSet> saleLines();

} // namespace rel
