// The virtual printer's device model: the rules a fiscal printer applies, run without a wire.
#include "emulator/model.h"
#include "sdk/protocol.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace emulator;

namespace {

using emutest::Item;
using emutest::receiptJson;
using emutest::sampleRows;

// What the driver reads from a single-value response: the value from the fifth character on.
QString valueOf(const Reply& r)
{
    // Skips four characters: the status digit, a bar, a one-digit field and another bar. "0|5|"
    // therefore gives an empty value, and a two-digit second field would shift the cut.
    return r.text.mid(4);
}

// A fixed date and time makes dated output predictable; the printout test looks for this day as
// "TARİH: 14.12.2026".
QDateTime fixedClock()
{
    return QDateTime(QDate(2026, 12, 14), QTime(10, 30, 0));
}

// Gives each test a new printer in factory state. Nothing using this fixture calls open, so these
// tests run without a state file or journal.
class EmulatorModel : public ::testing::Test {
protected:
    EmulatorModel() { model.setClock(fixedClock); }
    PrinterModel model;
};

TEST_F(EmulatorModel, FactoryVatRatesReadAsTheDriverReadsThem)
{
    // The position here is the query index, 0 to 8. The VAT number a department carries is one
    // higher: number 4 is index 3, which is 18 %, and number 6 is index 5, which is 20 %.
    const int expected[] = { 0, 1, 8, 18, 10, 20, 5, 12, 25 };
    for (int i = 0; i < 9; ++i) {
        const Reply r = model.getVATRate(i);
        SCOPED_TRACE(r.text.toStdString());
        ASSERT_TRUE(r.accepted);
        EXPECT_EQ(r.text.at(0), QChar('0'));
        // toInt returns 0 for text it cannot parse, which would pass for the 0 % rate at index 0,
        // so ok is checked as well.
        bool ok = false;
        EXPECT_EQ(valueOf(r).toInt(&ok), expected[i]);
        EXPECT_TRUE(ok);
    }
}

TEST_F(EmulatorModel, FactoryDepartmentsSellAtTheirOwnVatNumber)
{
    for (int d = 1; d <= 8; ++d) {
        const Reply r = model.getDepartment(d);
        SCOPED_TRACE(r.text.toStdString());
        // The length is asserted before at(2) is read, because QString::at must not be given a
        // position past the end.
        ASSERT_GE(r.text.size(), 3);
        EXPECT_EQ(r.text.at(0), QChar('0'));
        EXPECT_EQ(r.text.at(2), QChar('1'));
        // With the spaces gone, "0|1|DEPT 18|4|0.00|0" splits into 0, 1, DEPT18, 4, 0.00 and 0, so
        // f[3] is the VAT number. The plain split relies on factory names having no bar in them; a
        // name with one travels quoted.
        const QStringList f = QString(r.text).remove(' ').split('|');
        ASSERT_GE(f.size(), 4);
        EXPECT_EQ(f[3].toInt(), d);
    }
    EXPECT_EQ(model.getDepartment(4).text, "0|1|DEPT 18|4|0.00|0");
}

// The revision tells a state that changed from one that did not, without comparing them.
TEST_F(EmulatorModel, RevisionGoesUpWithEveryChangeAndOnlyThen)
{
    quint64 revision = model.revision();
    // Compares with the revision last seen and then moves that mark forward, so each call judges
    // just the steps since the previous call. The comparison has to come before the assignment.
    const auto changed = [&] {
        const bool up = model.revision() > revision;
        revision = model.revision();
        return up;
    };
    EXPECT_TRUE(model.getVATRate(0).accepted);
    EXPECT_TRUE(model.getDepartment(1).accepted);
    EXPECT_TRUE(model.getLogo(0).accepted);
    EXPECT_FALSE(changed()) << "a query";
    EXPECT_TRUE(model.setLogo(0, QStringLiteral("YENİ BAŞLIK")).accepted);
    EXPECT_TRUE(changed()) << "a logo line";
    EXPECT_TRUE(model.printDocumentHeader().accepted);
    EXPECT_TRUE(changed()) << "a document opened";
    EXPECT_TRUE(model.voidReceipt().accepted);
    EXPECT_TRUE(changed()) << "a document voided";
    // The void above already ended the document, so this second one is refused, and a refusal must
    // leave the revision where it was.
    EXPECT_FALSE(model.voidReceipt().accepted);
    EXPECT_FALSE(changed()) << "a refusal";
}

TEST_F(EmulatorModel, FactoryLogoHasSixLines)
{
    for (int i = 0; i < 6; ++i) {
        const Reply r = model.getLogo(i);
        EXPECT_TRUE(r.accepted);
        EXPECT_TRUE(r.text.startsWith(QStringLiteral("0|%1|").arg(i)));
        // The reply is compared with the stored line as well, so the query and the state cannot
        // drift apart.
        EXPECT_EQ(valueOf(r), model.state().logo.at(i));
    }
    EXPECT_EQ(valueOf(model.getLogo(0)), QStringLiteral("NİVRA SANAL YAZARKASA"));
}

// One query just outside its range and the refusal code expected for it.
struct QueryCase {
    const char* name;
    // The model is passed as const, so the generic lambdas in the table compile only while the
    // getters stay const.
    std::function<Reply(const PrinterModel&)> query;
    int code;
};

class EmulatorModelQueryRange : public ::testing::TestWithParam<QueryCase> { };

TEST_P(EmulatorModelQueryRange, OutOfRangeIsARefusalText)
{
    PrinterModel model;
    const Reply r = GetParam().query(model);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.code, GetParam().code);
    EXPECT_NE(r.text.at(0), QChar('0'));
    // A refusal reads "1|code|text". The leading 1 is what separates it from an answer, which
    // starts with 0.
    EXPECT_TRUE(r.text.startsWith(QStringLiteral("1|%1|").arg(GetParam().code)))
        << r.text.toStdString();
}

// The indexes sit one step beyond either end of the ranges: 0 to 8 for VAT rates, 1 to 8 for
// departments, 0 to 5 for logo lines. The last argument turns name into the test's name, so names
// must be unique and made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorModelQueryRange,
    ::testing::Values(
        QueryCase { "VatMinus1", [](auto& m) { return m.getVATRate(-1); }, ErrBadVatIndex },
        QueryCase { "Vat9", [](auto& m) { return m.getVATRate(9); }, ErrBadVatIndex },
        QueryCase { "Dept0", [](auto& m) { return m.getDepartment(0); }, ErrBadDepartment },
        QueryCase { "Dept9", [](auto& m) { return m.getDepartment(9); }, ErrBadDepartment },
        QueryCase { "LogoMinus1", [](auto& m) { return m.getLogo(-1); }, ErrBadLogoIndex },
        QueryCase { "Logo6", [](auto& m) { return m.getLogo(6); }, ErrBadLogoIndex }),
    [](const auto& info) { return std::string(info.param.name); });

// A command refused in a given situation, with the code it must carry. A refusal changes nothing.
struct RuleCase {
    const char* name;
    // Brings the printer into the situation under test. It runs before the snapshot is taken, so
    // its own changes do not count against the refusal.
    std::function<void(PrinterModel&)> setup;
    std::function<Reply(PrinterModel&)> command;
    int code;
};

// GoogleTest's ASSERT macros need a function returning void, and a failure here leaves this helper
// only; the calling test carries on.
void openDoc(PrinterModel& m)
{
    ASSERT_TRUE(m.printDocumentHeader().accepted);
}
// Leaves a document open with 10.00 sold in department 4 and nothing paid, the one state in which
// closing fails for lack of payment.
void openUnpaid(PrinterModel& m)
{
    openDoc(m);
    ASSERT_TRUE(m.printJSONDocumentDeptOnly(receiptJson({ { 4, 1, 10 } })).accepted);
}
void nothing(PrinterModel&) { }

Reply json(PrinterModel& m, const QString& text)
{
    return m.printJSONDocumentDeptOnly(text);
}

class EmulatorModelRules : public ::testing::TestWithParam<RuleCase> { };

// Takes the state and revision after the setup, runs the command, then checks both. The revision
// catches a change that was made and undone again; the state comparison catches one that was made
// without being counted.
TEST_P(EmulatorModelRules, RefusesWithCodeAndChangesNothing)
{
    PrinterModel model;
    GetParam().setup(model);
    const DeviceState before = model.state();
    const quint64 revision = model.revision();
    const Reply r = GetParam().command(model);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(model.revision(), revision);
    EXPECT_EQ(r.code, GetParam().code) << r.text.toStdString();
    // Just the start of the text is fixed, which leaves room for detail after the standard
    // message.
    EXPECT_TRUE(r.text.startsWith(QStringLiteral("1|%1|%2").arg(r.code).arg(errorText(r.code))))
        << r.text.toStdString();
    EXPECT_TRUE(model.state() == before);
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorModelRules,
    ::testing::Values(RuleCase { "CloseWithoutDocument", nothing,
                          [](auto& m) { return m.closeReceipt(true); }, ErrNoDocument },
        RuleCase { "VoidWithoutDocument", nothing, [](auto& m) { return m.voidReceipt(); },
            ErrNoDocument },
        RuleCase { "HeaderTwice", openDoc, [](auto& m) { return m.printDocumentHeader(); },
            ErrDocumentOpen },
        RuleCase { "ZWithDocumentOpen", openDoc, [](auto& m) { return m.printZReport(); },
            ErrDocumentOpen },
        RuleCase { "XWithDocumentOpen", openDoc, [](auto& m) { return m.printXReport(1); },
            ErrDocumentOpen },
        RuleCase {
            "XZeroCopies", nothing, [](auto& m) { return m.printXReport(0); }, ErrBadCopies },
        RuleCase { "JsonWithoutDocument", nothing,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 1, 1 } }, 1));
            },
            ErrNoDocument },
        RuleCase { "JsonTruncated", openDoc, [](auto& m) { return json(m, "{\"FiscalItems\": ["); },
            ErrMalformedDocument },
        RuleCase { "JsonNotAnObject", openDoc, [](auto& m) { return json(m, "[1,2]"); },
            ErrMalformedDocument },
        RuleCase { "JsonWithoutItems", openDoc,
            [](auto& m) { return json(m, "{\"Payments\": []}"); }, ErrMalformedDocument },
        RuleCase { "ItemWithoutDept", openDoc,
            [](auto& m) {
                return json(
                    m, "{\"FiscalItems\": [{\"Quantity\": 1, \"Price\": 1, \"Name\": \"A\"}]}");
            },
            ErrMalformedDocument },
        RuleCase { "ItemDeptNotANumber", openDoc,
            [](auto& m) {
                return json(m,
                    "{\"FiscalItems\": [{\"DeptID\": \"1\", \"Quantity\": 1, \"Price\": 1, "
                    "\"Name\": \"A\"}]}");
            },
            ErrMalformedDocument },
        RuleCase { "ItemInDepartment9", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 9, 1, 1 } }, 1));
            },
            ErrUndefinedDepartment },
        RuleCase { "ItemInDepartment0", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 0, 1, 1 } }, 1));
            },
            ErrUndefinedDepartment },
        RuleCase { "ZeroQuantity", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 0, 1 } }));
            },
            ErrBadQuantity },
        // The sale's own rules: what the terminals refuse, the printer refuses too.
        RuleCase { "LineRoundsToZero", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 0.001, 0.0001 } }, 1));
            },
            ErrBadPrice },
        RuleCase { "NameLongerThanTheRollPrints", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 1, 1, QString(22, QChar(u'Ş')) } }, 1));
            },
            ErrBadName },
        RuleCase { "NameWithAFormatCharacter", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 1, 1, QStringLiteral("SU\u200B") } }, 1));
            },
            ErrBadName },
        RuleCase { "NameThatPrintsBlank", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 1, 1, QStringLiteral("   ") } }, 1));
            },
            ErrBadName },
        RuleCase { "NegativePrice", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 1, -2 } }));
            },
            ErrBadPrice },
        RuleCase { "PriceAsText", openDoc,
            [](auto& m) {
                return json(m,
                    "{\"FiscalItems\": [{\"DeptID\": 1, \"Quantity\": 1, \"Price\": \"5\", "
                    "\"Name\": \"A\"}]}");
            },
            ErrBadPrice },
        RuleCase { "HugePrice", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 99999, 999999 } }));
            },
            ErrBadPrice },
        RuleCase { "PaymentWithoutSale", openDoc,
            [](auto& m) { return json(m, receiptJson({}, 20, 9)); }, ErrNoSale },
        RuleCase { "UnknownPaymentType", openDoc,
            [](auto& m) {
                return json(m,
                    "{\"FiscalItems\": [{\"DeptID\": 1, \"Quantity\": 1, \"Price\": 1, \"Name\": "
                    "\"A\"}],"
                    " \"Payments\": [{\"Type\": 2, \"PaidTotal\": 1}]}");
            },
            ErrBadPayment },
        RuleCase { "CardAboveTotal", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 1, 5 } }, 0, 6));
            },
            ErrBadPayment },
        RuleCase { "SecondItemBadRefusesWholeDocument", openDoc,
            [](auto& m) {
                return json(m, receiptJson({ { 1, 1, 5 }, { 9, 1, 5 } }, 10));
            },
            ErrUndefinedDepartment },
        RuleCase { "CloseUnpaid", openUnpaid, [](auto& m) { return m.closeReceipt(true); },
            ErrPaymentInsufficient },
        RuleCase { "SetDepartment0", nothing,
            [](auto& m) { return m.setDepartment(0, "A", 1, 1, 1); }, ErrBadDepartment },
        RuleCase { "SetDepartment9", nothing,
            [](auto& m) { return m.setDepartment(9, "A", 1, 1, 1); }, ErrBadDepartment },
        RuleCase { "SetDepartmentVat10", nothing,
            [](auto& m) { return m.setDepartment(1, "A", 10, 1, 1); }, ErrBadVatNumber },
        RuleCase { "SetDepartmentEmptyName", nothing,
            [](auto& m) { return m.setDepartment(1, " ", 1, 1, 1); }, ErrBadName },
        RuleCase { "SetDepartmentQuoteInName", nothing,
            [](auto& m) { return m.setDepartment(1, "A\"B", 1, 1, 1); }, ErrBadName },
        RuleCase { "SetDepartmentNegativePrice", nothing,
            [](auto& m) { return m.setDepartment(1, "A", 1, -1, 1); }, ErrBadPrice },
        RuleCase { "SetDepartmentWeighable2", nothing,
            [](auto& m) { return m.setDepartment(1, "A", 1, 1, 2); }, ErrBadWeighable },
        RuleCase { "SetDepartmentDuringReceipt", openDoc,
            [](auto& m) { return m.setDepartment(1, "A", 1, 1, 1); }, ErrDocumentOpen },
        RuleCase { "SaveProduct0", nothing,
            [](auto& m) { return m.saveProduct(0, "U", 1, 1, 1, "", 0); }, ErrBadProduct },
        RuleCase { "SaveProductDept0", nothing,
            [](auto& m) { return m.saveProduct(1, "U", 0, 1, 1, "", 0); }, ErrBadDepartment },
        RuleCase { "SaveProductNoName", nothing,
            [](auto& m) { return m.saveProduct(1, "", 1, 1, 1, "", 0); }, ErrBadName },
        RuleCase {
            "SetLogo6", nothing, [](auto& m) { return m.setLogo(6, "X"); }, ErrBadLogoIndex },
        RuleCase { "SetLogoTooLong", nothing,
            [](auto& m) { return m.setLogo(0, QString(49, 'X')); }, ErrLineTooLong },
        RuleCase { "SetLogoDuringReceipt", openDoc, [](auto& m) { return m.setLogo(0, "X"); },
            ErrDocumentOpen }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatorModel, DocumentTestSequenceEndsInACleanRefusal)
{
    // The operator window's "Belge Test": header, void, close.
    const Reply header = model.printDocumentHeader();
    EXPECT_TRUE(header.accepted);
    // The value of a header reply is the number given to the new document, and a factory printer
    // starts at 1.
    EXPECT_EQ(valueOf(header), "1");
    EXPECT_TRUE(model.voidReceipt().accepted);
    const Reply close = model.closeReceipt(true);
    EXPECT_EQ(close.code, ErrNoDocument);
    // The 2 is the refusal code, the same number as close.code, followed by its message.
    EXPECT_EQ(close.text, QStringLiteral("1|2|Açık belge yok"));
    // The void is counted in the day's totals although no sale was made.
    EXPECT_EQ(model.state().day.voids, 1);
    EXPECT_FALSE(model.state().document.has_value());
}

TEST_F(EmulatorModel, SampleReceiptClosesAndAddsToVatTotals)
{
    ASSERT_TRUE(model.printDocumentHeader().accepted);
    const Reply r = model.printJSONDocumentDeptOnly(receiptJson(sampleRows(), 20, 9));
    ASSERT_TRUE(r.accepted) << r.text.toStdString();
    // The fields are document number, total, amount paid and a closing flag. The last 1 says that
    // 20.00 cash and 9.00 card covered the 29.00 and finished the receipt.
    EXPECT_EQ(valueOf(r), "1|29.00|29.00|1");
    EXPECT_GT(r.printedLines, 6);
    const DayTotals& d = model.state().day;
    // Full payment ends the document by itself; closeReceipt is not called here.
    EXPECT_FALSE(model.state().document.has_value());
    EXPECT_EQ(d.receipts, 1);
    // Amounts in the state are whole hundredths, so 20.00 is held as 2000.
    EXPECT_EQ(d.cash, 2000);
    EXPECT_EQ(d.card, 900);
    // Tax is contained in the gross: gross * rate / (100 + rate), rounded to the nearest
    // hundredth. At 18 %, 1200 * 18 / 118 is 183.05, giving 183; at 1 %, 400 * 1 / 101 is 3.96,
    // giving 4.
    struct {
        int vatNo, rate;
        qint64 gross, tax;
    } const expected[]
        = { { 1, 0, 800, 0 }, { 2, 1, 400, 4 }, { 3, 8, 500, 37 }, { 4, 18, 1200, 183 } };
    // The count comes first because value() returns a default entry for a missing key, and an
    // additional VAT number would otherwise go unnoticed.
    ASSERT_EQ(d.byVat.size(), 4);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.vatNo);
        EXPECT_EQ(d.byVat.value(e.vatNo).rate, e.rate);
        EXPECT_EQ(d.byVat.value(e.vatNo).gross, e.gross);
        EXPECT_EQ(d.byVat.value(e.vatNo).tax, e.tax);
    }
}

TEST_F(EmulatorModel, ReceiptWaitsForPaymentAndGivesChangeFromCash)
{
    ASSERT_TRUE(model.printDocumentHeader().accepted);
    // Lines are rounded to hundredths: 2 x 6 is 12.00 and 1.5 x 3.3333 is 4.99995, which becomes
    // 5.00, so the total is 17.00.
    Reply r = model.printJSONDocumentDeptOnly(receiptJson({ { 4, 2, 6 }, { 3, 1.5, 3.3333 } }));
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(valueOf(r), "1|17.00|0.00|0");
    ASSERT_TRUE(model.state().document.has_value());
    // The refused close leaves the receipt open, which the payments that follow depend on.
    EXPECT_EQ(model.closeReceipt(false).code, ErrPaymentInsufficient);

    // A document without items is accepted here because the open receipt already has a sale; with
    // no sale at all the same call is refused with ErrNoSale.
    r = model.printJSONDocumentDeptOnly(receiptJson({}, 10));
    ASSERT_TRUE(r.accepted) << r.text.toStdString();
    EXPECT_EQ(valueOf(r), "1|17.00|10.00|0");
    r = model.printJSONDocumentDeptOnly(receiptJson({}, 50));
    ASSERT_TRUE(r.accepted) << r.text.toStdString();
    // The paid field shows all the cash handed over, 10.00 + 50.00, including what goes back as
    // change. The day's cash below holds the net amount.
    EXPECT_EQ(valueOf(r), "1|17.00|60.00|1");
    EXPECT_FALSE(model.state().document.has_value());
    EXPECT_EQ(model.state().day.cash, 1700); // 60 taken, 43 given back
}

TEST_F(EmulatorModel, ItemTakesItsVatFromTheDepartment)
{
    ASSERT_TRUE(model.setDepartment(2, "GIDA", 6, 0, 0).accepted); // VAT number 6: 20 %
    EXPECT_EQ(model.getDepartment(2).text, "0|1|GIDA|6|0.00|0");
    ASSERT_TRUE(model.printDocumentHeader().accepted);
    ASSERT_TRUE(model.printJSONDocumentDeptOnly(receiptJson({ { 2, 1, 12 } }, 12)).accepted);
    // Totals are grouped by VAT number, not by department: a sale in department 2 lands under 6.
    // The tax is 1200 * 20 / 120 = 200.
    EXPECT_EQ(model.state().day.byVat.value(6).rate, 20);
    EXPECT_EQ(model.state().day.byVat.value(6).tax, 200);
}

TEST_F(EmulatorModel, XKeepsTheDayAndZClosesIt)
{
    ASSERT_TRUE(model.printDocumentHeader().accepted);
    ASSERT_TRUE(model.printJSONDocumentDeptOnly(receiptJson(sampleRows(), 29)).accepted);
    // A copy, because the Z report below resets the totals held by the model.
    const DayTotals day = model.state().day;

    const Reply x = model.printXReport(1);
    ASSERT_TRUE(x.accepted);
    EXPECT_EQ(valueOf(x), "2"); // the report is document 2
    EXPECT_EQ(model.state().day.gross(), day.gross());
    EXPECT_EQ(model.state().lastZ, 0);

    const Reply z = model.printZReport();
    ASSERT_TRUE(z.accepted);
    // A Z report answers with its Z number, unlike the X report, which answers with its document
    // number.
    EXPECT_EQ(valueOf(z), "1");
    EXPECT_EQ(model.state().lastZ, 1);
    EXPECT_EQ(model.state().day.gross(), 0);
    EXPECT_EQ(model.state().day.receipts, 0);
    ASSERT_EQ(model.state().zReports.size(), 1);
    EXPECT_EQ(model.state().zReports[0].totals.gross(), 2900);
    EXPECT_EQ(model.state().zReports[0].totals.firstDocument, 1);
    // Reports take document numbers too: the receipt is 1, the X report 2 and the Z report 3, so
    // the closing report falls within its own day's range.
    EXPECT_EQ(model.state().zReports[0].totals.lastDocument, 3);

    EXPECT_EQ(valueOf(model.printZReport()), "2"); // an empty day still closes
    // The second Z report used number 4. Document numbers run on across days and do not restart
    // after a Z report.
    EXPECT_EQ(valueOf(model.printDocumentHeader()), "5");
}

// What the status query tells after each step: a document left open is told apart from the
// last one finished, which a service needs to settle a receipt whose outcome it did not learn.
TEST_F(EmulatorModel, StatusFollowsDocumentsAndZReports)
{
    struct Step {
        const char* what;
        std::function<Reply(PrinterModel&)> run;
        const char* status;
    };
    const Step steps[] = {
        { "factory", nullptr, "0|0|0|0|0|1|0" },
        { "header", [](auto& m) { return m.printDocumentHeader(); }, "0|0|0|1|1|1|0" },
        { "unpaid items",
            [](auto& m) {
                return json(m, receiptJson({ { 4, 1, 10 } }));
            },
            "0|0|0|1|1|1|0" },
        { "paid",
            [](auto& m) {
                return json(m, receiptJson({ { 4, 1, 10 } }, 20));
            },
            "0|0|1|0|0|1|0" },
        { "X report", [](auto& m) { return m.printXReport(1); }, "0|0|2|0|0|1|0" },
        { "second header", [](auto& m) { return m.printDocumentHeader(); }, "0|0|2|1|3|1|0" },
        { "void", [](auto& m) { return m.voidReceipt(); }, "0|0|3|0|0|1|1" },
        { "header after the void", [](auto& m) { return m.printDocumentHeader(); },
            "0|0|3|1|4|1|1" },
        { "empty receipt closed", [](auto& m) { return m.closeReceipt(false); }, "0|0|4|0|0|1|0" },
        { "Z report", [](auto& m) { return m.printZReport(); }, "0|0|5|0|0|2|0" },
        { "next day's header", [](auto& m) { return m.printDocumentHeader(); }, "0|0|5|1|6|2|0" },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.run) {
            ASSERT_TRUE(step.run(model).accepted);
        }
        const Reply r = model.getPrinterStatus();
        EXPECT_TRUE(r.accepted);
        EXPECT_EQ(r.text, QLatin1String(step.status));
    }
}

// The status query is a query: it changes nothing and journals nothing.
TEST_F(EmulatorModel, StatusRunsThroughTheWireCommandAndChangesNothing)
{
    ASSERT_TRUE(model.printDocumentHeader().accepted);
    const DeviceState before = model.state();
    const Reply r = model.execute({ sdk::Command::GetPrinterStatus, {} });
    EXPECT_EQ(r.text, QStringLiteral("0|0|0|1|1|1|0"));
    EXPECT_EQ(r.printedLines, 0);
    EXPECT_EQ(model.state(), before);
}

// A printer restarted after a void must still say so: a terminal settling a lost answer reads it.
TEST_F(EmulatorModel, TheLastVoidSurvivesTheStateFile)
{
    ASSERT_TRUE(model.printDocumentHeader().accepted);
    ASSERT_TRUE(model.voidReceipt().accepted);
    QString error;
    const auto voided = DeviceState::fromJson(model.state().toJson(), &error);
    ASSERT_TRUE(voided) << error.toStdString();
    EXPECT_TRUE(voided->lastVoided);
    EXPECT_EQ(*voided, model.state());
    // A state written before the flag existed has no key, and reads as not voided.
    QJsonObject old = DeviceState::factory(QStringLiteral("FP300TEST01")).toJson();
    EXPECT_FALSE(old.contains(QStringLiteral("lastVoided")));
    const auto read = DeviceState::fromJson(old, &error);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_FALSE(read->lastVoided);
}

TEST_F(EmulatorModel, LogoLineWrittenIsReadBack)
{
    // Spaces at both ends must survive, since they position the text on the paper. An empty line
    // is also valid and clears the slot, whereas a blank department name is refused.
    const Reply r = model.setLogo(2, QStringLiteral("  ŞİŞLİ ŞUBESİ "));
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.text, QStringLiteral("0|2|  ŞİŞLİ ŞUBESİ "));
    EXPECT_EQ(model.getLogo(2).text, QStringLiteral("0|2|  ŞİŞLİ ŞUBESİ "));
    EXPECT_TRUE(model.setLogo(5, QString()).accepted);
    EXPECT_EQ(model.getLogo(5).text, QStringLiteral("0|5|"));
}

TEST_F(EmulatorModel, DepartmentNameWithBarTravelsQuoted)
{
    ASSERT_TRUE(model.setDepartment(3, "A|B", 2, 1.5, 1).accepted);
    // A name containing the separator is put in quotes, or the driver would see one field too
    // many. A quote inside a name is refused by setDepartment, so the quoted form stays
    // unambiguous.
    EXPECT_EQ(model.getDepartment(3).text, "0|1|\"A|B\"|2|1.50|1");
    // "%2" looks like a QString::arg placeholder. If the reply were built with chained arg calls,
    // a later value would replace it inside the name.
    ASSERT_TRUE(model.setDepartment(4, "%2 İNDİRİM", 3, 0, 0).accepted);
    EXPECT_EQ(model.getDepartment(4).text, QStringLiteral("0|1|%2 İNDİRİM|3|0.00|0"));
}

TEST_F(EmulatorModel, PrintoutCarriesLayoutAndMarkers)
{
    QString printed;
    // Set before the header is printed, so the logo and start marker are captured too. The sink
    // refers to a local, so nothing may print after the test body ends.
    model.setPrintSink([&](const QString& t) { printed += t; });
    ASSERT_TRUE(model.printDocumentHeader().accepted);
    ASSERT_TRUE(model.printJSONDocumentDeptOnly(receiptJson(sampleRows(), 20, 9)).accepted);
    for (const char* expected :
        { ">>> BELGE BAŞLADI NO:1", "NİVRA SANAL YAZARKASA", "TARİH: 14.12.2026", "BELGE NO: 0001",
            "Z NO: 0001", "MARLBORO SİGARA", " %0 *4.00\n", " %18 *12.00\n", "2.000 x 2.0000",
            "TOPLAM", "*29.00", "NAKİT", "*20.00", "KREDİ KARTI", "*9.00", "KDV %18", "*1.83",
            "SERİ NO: FP300TEST01", ">>> BELGE TAMAMLANDI NO:1" })
        EXPECT_TRUE(printed.contains(QString::fromUtf8(expected))) << expected;
    // Forty characters is the paper width these tests hold the layout to. size() counts UTF-16
    // units, and the Turkish letters take one each.
    for (const QString& line : printed.split('\n'))
        EXPECT_LE(line.size(), 40) << line.toStdString();
}

// State file and journal.
class EmulatorModelFiles : public ::testing::Test {
protected:
    QString statePath() const { return dir.filePath("state.json"); }
    QString journalPath() const { return dir.filePath("journal.txt"); }
    // Acts as a restart: a new printer on the same two files. The previous one must be destroyed
    // first. EXPECT is used because ASSERT cannot appear in a function that returns a value.
    std::unique_ptr<PrinterModel> reopen()
    {
        auto m = std::make_unique<PrinterModel>();
        QString error;
        EXPECT_TRUE(m->open(statePath(), journalPath(), &error)) << error.toStdString();
        return m;
    }
    // A journal that cannot be opened reads as empty text, so a check that something is absent
    // needs another check that the file has content.
    QString journal() const
    {
        QFile f(journalPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir;
};

TEST_F(EmulatorModelFiles, RestartKeepsEverythingAcknowledged)
{
    // Declared outside the block so the copy outlives the first printer, whose destruction at the
    // closing brace frees the files for the second.
    DeviceState saved;
    {
        auto m = reopen();
        ASSERT_TRUE(m->setDepartment(7, "KIRTASİYE", 9, 2.5, 0).accepted);
        ASSERT_TRUE(m->saveProduct(42, "KALEM", 7, 3.75, 0, "8690000000001", 3).accepted);
        ASSERT_TRUE(m->setLogo(1, "YENİ BAŞLIK").accepted);
        ASSERT_TRUE(m->printDocumentHeader().accepted);
        ASSERT_TRUE(m->printJSONDocumentDeptOnly(receiptJson(sampleRows(), 29)).accepted);
        ASSERT_TRUE(m->printZReport().accepted);
        ASSERT_TRUE(m->printDocumentHeader().accepted);
        // Sold but not paid, which leaves a document open across the restart.
        ASSERT_TRUE(m->printJSONDocumentDeptOnly(receiptJson({ { 7, 1, 4 } })).accepted);
        saved = m->state();
    }
    auto m = reopen();
    EXPECT_TRUE(m->state() == saved);
    EXPECT_EQ(m->getDepartment(7).text, QStringLiteral("0|1|KIRTASİYE|9|2.50|0"));
    EXPECT_EQ(m->state().products.value(42).name, QStringLiteral("KALEM"));
    EXPECT_EQ(m->state().lastZ, 1);
    ASSERT_TRUE(m->state().document.has_value());
    EXPECT_EQ(m->state().document->total(), 400);
    // The open receipt goes on after the restart.
    const Reply r = m->printJSONDocumentDeptOnly(receiptJson({}, 5));
    // The receipt keeps its number 3, after the first receipt and the Z report, and the earlier
    // 4.00. The 5.00 cash then closes it.
    EXPECT_EQ(valueOf(r), "3|4.00|5.00|1");
}

TEST_F(EmulatorModelFiles, JournalMarksStartVoidAndFinish)
{
    auto m = reopen();
    ASSERT_TRUE(m->printDocumentHeader().accepted);
    ASSERT_TRUE(m->voidReceipt().accepted);
    ASSERT_TRUE(m->printDocumentHeader().accepted);
    ASSERT_TRUE(m->printJSONDocumentDeptOnly(receiptJson(sampleRows(), 29)).accepted);
    ASSERT_TRUE(m->printXReport(1).accepted);
    const QString j = journal();
    // The voided document, the receipt and the X report all write a start marker; a report counts
    // as a document in the journal as well.
    EXPECT_EQ(j.count(">>> BELGE BAŞLADI"), 3);
    EXPECT_EQ(j.count(">>> BELGE İPTAL NO:1"), 1);
    EXPECT_EQ(j.count(">>> BELGE TAMAMLANDI NO:2"), 1);
    EXPECT_EQ(j.count(">>> BELGE TAMAMLANDI NO:3"), 1);
    // The state records how long the journal was at the last accepted change. Opening relies on
    // this length to tell acknowledged text from a leftover tail.
    EXPECT_EQ(m->state().journalBytes, QFile(journalPath()).size());
}

// The state is written before the journal, so a journal longer than its state holds documents
// the state does not know: the printer refuses to start and cuts nothing away.
TEST_F(EmulatorModelFiles, JournalLongerThanItsStateIsRefusedNotCut)
{
    qint64 acknowledged = 0;
    {
        auto m = reopen();
        ASSERT_TRUE(m->printDocumentHeader().accepted);
        acknowledged = m->state().journalBytes;
    }
    {
        QFile f(journalPath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(">>> BELGE BAŞLADI NO:2\n"); // a document the state does not know
    }
    PrinterModel m;
    QString error;
    EXPECT_FALSE(m.open(statePath(), journalPath(), &error));
    EXPECT_GT(QFile(journalPath()).size(), acknowledged);
    EXPECT_TRUE(journal().contains("NO:2"));
}

TEST_F(EmulatorModelFiles, StateOfAnotherPrinterIsRefused)
{
    // The returned printer is destroyed at the end of this statement, leaving a state file under
    // the default serial and no lock, so the refusal below is about the serial.
    reopen();
    PrinterModel other(QStringLiteral("FP300OTHER"));
    QString error;
    EXPECT_FALSE(other.open(statePath(), journalPath(), &error));
    EXPECT_TRUE(error.contains("FP300TEST01"));
}

// A command's exchange is saved with the change it made, so a repeat after a restart gets the
// same reply bytes; a query's is kept in memory only, and a fresh session forgets its id's past.
TEST_F(EmulatorModelFiles, SessionExchangesSurviveARestartWithTheirChange)
{
    const QString session = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QByteArray header = sdk::encodeRequest({ sdk::Command::PrintDocumentHeader, {} });
    const QByteArray status = sdk::encodeRequest({ sdk::Command::GetPrinterStatus, {} });
    QByteArray headerReply;
    {
        auto m = reopen();
        EXPECT_EQ(m->exchangeOf(session), nullptr);
        ASSERT_TRUE(m->beginSession(session));
        ASSERT_NE(m->exchangeOf(session), nullptr);
        // A sequence of -1 marks a session that has begun but has had no request yet.
        EXPECT_EQ(m->exchangeOf(session)->seq, -1);
        // Takes the raw request bytes next to the decoded command: the bytes give the digest that
        // ties the kept reply to its request. The returned bytes are the reply frame, stored with
        // the session.
        headerReply
            = m->executeExchange(session, 7, header, { sdk::Command::PrintDocumentHeader, {} });
        EXPECT_EQ(m->exchangeOf(session)->reply, headerReply);
        // The query is kept in memory, after the saved header.
        m->executeExchange(session, 8, status, { sdk::Command::GetPrinterStatus, {} });
        // A session holds one exchange, so the query takes the header's place in memory. The state
        // file still has sequence 7, which is what the restart below finds.
        EXPECT_EQ(m->exchangeOf(session)->seq, 8);
    }
    {
        auto m = reopen();
        const Exchange* kept = m->exchangeOf(session);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->seq, 7);
        EXPECT_EQ(kept->reply, headerReply);
        EXPECT_EQ(kept->digest, PrinterModel::requestDigest(header));
        EXPECT_TRUE(m->state().document.has_value());
        ASSERT_TRUE(m->beginSession(session));
        // Beginning a known session again resets its exchange, but the document opened through it
        // is not part of that.
        EXPECT_EQ(m->exchangeOf(session)->seq, -1);
    }
    // Beginning a session is saved too: after a restart the printer still knows it.
    EXPECT_EQ(reopen()->exchangeOf(session)->seq, -1);
}

TEST_F(EmulatorModelFiles, OnlyTheMostRecentSessionsAreKept)
{
    auto m = reopen();
    // The bound is inclusive, so one session more than the limit is begun and the oldest, s0, has
    // to go.
    for (int i = 0; i <= kKeptSessions; ++i)
        ASSERT_TRUE(m->beginSession(QStringLiteral("s%1").arg(i)));
    EXPECT_EQ(m->exchangeOf(QStringLiteral("s0")), nullptr);
    EXPECT_NE(m->exchangeOf(QStringLiteral("s%1").arg(kKeptSessions)), nullptr);
    m.reset(); // a printer holds its state file's lock until it goes
    EXPECT_EQ(reopen()->state().exchanges.size(), kKeptSessions);
}

struct BadExchanges {
    const char* name;
    const char* json; // the value of "exchanges"
};

class EmulatorModelBadExchanges : public ::testing::TestWithParam<BadExchanges> { };

// A state file whose kept exchanges are malformed is refused: a repeat answered with broken
// bytes, or a reply kept for the wrong request, must never go out.
TEST_P(EmulatorModelBadExchanges, StateFileIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    // Starts from a valid factory state and replaces one key, so a refusal can come only from the
    // exchanges.
    QJsonObject o = DeviceState::factory(QStringLiteral("FP300TEST01")).toJson();
    o["exchanges"] = QJsonDocument::fromJson(GetParam().json).array();
    // array() on a document that holds an object gives an empty list, which would be valid. The
    // object is therefore put in as it is, so that the wrong type reaches the reader.
    if (QByteArray(GetParam().json).startsWith('{'))
        o["exchanges"] = QJsonDocument::fromJson(GetParam().json).object();
    QString error;
    EXPECT_FALSE(DeviceState::fromJson(o, &error).has_value());
    // The message must name the key, which shows that the file was refused for this reason and not
    // for another field.
    EXPECT_TRUE(error.startsWith(QStringLiteral("exchanges"))) << error.toStdString();
}

// The rows cover shape, sequence range, encoding and consistency. 65536 is one above the largest
// 16-bit sequence. ShortDigest pairs the reply with its own sequence 2, so the digest is the part
// that fails.
INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorModelBadExchanges,
    ::testing::Values(BadExchanges { "NotAList", R"({"session": "a"})" },
        BadExchanges { "NoSession", R"([{"seq": -1, "digest": "", "reply": ""}])" },
        BadExchanges { "SeqOutOfRange", R"([{"session": "a", "seq": 65536}])" },
        BadExchanges { "SeqNotInteger", R"([{"session": "a", "seq": 1.5}])" },
        BadExchanges { "ReplyNotBase64", R"([{"session": "a", "seq": -1, "reply": "@@"}])" },
        BadExchanges {
            "ReplyBeforeAnyRequest", R"([{"session": "a", "seq": -1, "reply": "AA=="}])" },
        // A frame for sequence 2 kept as the reply to sequence 3.
        BadExchanges { "ReplyOfAnotherSequence",
            R"([{"session": "a", "seq": 3, "digest": "00000000000000000000000000000000000000000000000000000000000000ff", "reply": "AgUAAgAAAA5EAAAAAAAAAAYwMDAwMTi1//AV"}])" },
        BadExchanges { "ShortDigest",
            R"([{"session": "a", "seq": 2, "digest": "00ff", "reply": "AgUAAgAAAA5EAAAAAAAAAAYwMDAwMTi1//AV"}])" }),
    [](const auto& info) { return std::string(info.param.name); });

// Falling back to factory defaults would silently lose totals, Z numbers and any open receipt, so
// a file cut off in the middle must stop the printer from opening.
TEST_F(EmulatorModelFiles, CorruptStateFileIsAnErrorNotFactoryDefaults)
{
    {
        QFile f(statePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"format\": 1, \"serial\": ");
    }
    PrinterModel m;
    QString error;
    EXPECT_FALSE(m.open(statePath(), journalPath(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(EmulatorModelFiles, FailedWriteRefusesAndKeepsThePreviousState)
{
    // A folder of its own, since the test deletes it while the printer is running and the
    // fixture's folder should stay intact.
    QTemporaryDir sub;
    PrinterModel m;
    ASSERT_TRUE(m.open(sub.filePath("state.json"), sub.filePath("journal.txt")));
    const DeviceState before = m.state();
    // Must come after open succeeds, so that the failure strikes when a change is saved and not at
    // the start.
    ASSERT_TRUE(sub.remove()); // the folder goes away under the printer
    const Reply r = m.printDocumentHeader();
    // A change is acknowledged only once it is stored. When the write fails, the header is refused
    // and the state in memory stays as it was, with no document open.
    EXPECT_EQ(r.code, ErrStorage);
    EXPECT_TRUE(m.state() == before);
}

} // namespace
