// VAT table loading, department and product programming, the department list.
#include "fakeprinter.h"

#include <gtest/gtest.h>

namespace {

// Answers for GetVATRate(0..8) and GetDepartment(1..8); an empty answer reads as refused.
void script(PrinterScript& s, const QStringList& vat, const QStringList& dept)
{
    // The position in vat is the index the driver asks for, while departments count from 1, so
    // dept[0] answers GetDepartment(1). A list shorter than the driver's range leaves the
    // remaining calls without a scripted answer. A second call to script on the same Rig
    // overwrites the indexes it names and leaves the others as they were.
    for (int i = 0; i < vat.size(); ++i)
        s.answers.insert(QStringLiteral("GetVATRate(%1)").arg(i), vat[i]);
    for (int d = 0; d < dept.size(); ++d)
        s.answers.insert(QStringLiteral("GetDepartment(%1)").arg(d + 1), dept[d]);
}

// The value begins at the fifth character, so "00008" is 8 and "000018" is 18; in order the rates
// read 0, 1, 8, 18, 20, 10, 5, 40, 50. Index i becomes the record with ID i + 1.
const QStringList kNineRates
    = { "00000", "00001", "00008", "000018", "000020", "000010", "00005", "000040", "000050" };

// Copies the rows in table order, so comparing the result checks the order of the records as well
// as their values.
QList<QList<int>> tableOf(TestDriver& d)
{
    QList<QList<int>> rows;
    for (int i = 0; i < d.table().Count(); ++i) {
        const TKDV& r = *d.table().Items(i);
        rows.append({ r.ID, r.KDV, r.DepartmanID });
    }
    return rows;
}

} // namespace

struct LoadCase {
    const char* label;
    QStringList vat;
    QStringList dept;
    // The expected rows, in load order. ID is the VAT index plus one, and DepartmanID equals the
    // ID until an accepted department answer names that record.
    QList<QList<int>> table; // ID, KDV, DepartmanID
};

class DeviceLoadKDVList : public ::testing::TestWithParam<LoadCase> { };

TEST_P(DeviceLoadKDVList, Table)
{
    const LoadCase& c = GetParam();
    Rig rig;
    // The row uses 77 for ID, rate and department, values that no case expects, so a table that
    // was not cleared first shows up in the comparison.
    rig.driver->table().AddKDV(77, 77, 77); // whatever was there goes first
    script(*rig.script, c.vat, c.dept);
    rig.driver->LoadKDVList();
    EXPECT_EQ(tableOf(*rig.driver), c.table);
    // A refused index does not end the loop, and neither does a short script: with four rates
    // scripted, nine are still asked for. The eight departments are asked for as well, however
    // many records there are.
    EXPECT_EQ(rig.script->callsNamed("GetVATRate").size(), 9);
    EXPECT_EQ(rig.script->callsNamed("GetDepartment").size(), 8);
}

// Department answers are matched by field 3, counted from 0, which holds a record ID. In "0|1|DEPT
// 1|2|" from department 5 that is 2, so record 2 gets department 5, and the same field from
// department 7 then overwrites it with 7. The answers that change nothing fail in different ways:
// too few fields, an empty field 3, a first character other than 0, a third character other than
// 1, or field 3 naming record 42, which the table does not hold.
INSTANTIATE_TEST_SUITE_P(Device, DeviceLoadKDVList,
    ::testing::Values(LoadCase { "noDepartmentsKeepsOwnNumbers", kNineRates, {},
                          { { 1, 0, 1 }, { 2, 1, 2 }, { 3, 8, 3 }, { 4, 18, 4 }, { 5, 20, 5 },
                              { 6, 10, 6 }, { 7, 5, 7 }, { 8, 40, 8 }, { 9, 50, 9 } } },
        LoadCase { "refusedIndexLeavesGap",
            { "00000", "00001", "1002", "000018", "", "X 5", "00005", "000040", "000050" }, {},
            { { 1, 0, 1 }, { 2, 1, 2 }, { 4, 18, 4 }, { 7, 5, 7 }, { 8, 40, 8 }, { 9, 50, 9 } } },
        LoadCase { "departmentsFiveAndSevenNameVatTwoHighestWins", kNineRates,
            { "", "", "", "", "0|1|DEPT 1|2|", "", "0|1|DEPT 1B|2|", "" },
            { { 1, 0, 1 }, { 2, 1, 7 }, { 3, 8, 3 }, { 4, 18, 4 }, { 5, 20, 5 }, { 6, 10, 6 },
                { 7, 5, 7 }, { 8, 40, 8 }, { 9, 50, 9 } } },
        LoadCase { "spacesAroundFieldThreeAndQuotedBars", kNineRates,
            { "0|1|DEPT 18| 4 |", "0|1|\"A|B\"|3|x", "0|1|\"say \"\"5\"\"\"|5", "", "", "", "",
                "" },
            { { 1, 0, 1 }, { 2, 1, 2 }, { 3, 8, 2 }, { 4, 18, 1 }, { 5, 20, 3 }, { 6, 10, 6 },
                { 7, 5, 7 }, { 8, 40, 8 }, { 9, 50, 9 } } },
        // The value starts at the fifth character whatever the three before it hold; white
        // space around it is no part of the number.
        LoadCase { "rateStartsAtTheFifthCharacter", { "0abc18", "0|||8", "0   20", "0000 5 \t" },
            {}, { { 1, 18, 1 }, { 2, 8, 2 }, { 3, 20, 3 }, { 4, 5, 4 } } },
        // Acceptance reads the first and third character of the answer as it came, before
        // its spaces are removed.
        LoadCase { "acceptanceReadsFirstAndThirdCharacterOfTheRawAnswer", kNineRates,
            { "0x1|a|b|2", "0 1||X|3", "", "", "", "", "", "" },
            { { 1, 0, 1 }, { 2, 1, 1 }, { 3, 8, 2 }, { 4, 18, 4 }, { 5, 20, 5 }, { 6, 10, 6 },
                { 7, 5, 7 }, { 8, 40, 8 }, { 9, 50, 9 } } },
        // Only bars split: text after a closing quote belongs to the quoted field.
        LoadCase { "textAfterClosingQuoteStaysInItsField", kNineRates,
            { "0|1|\"A|B\"x|3|", "0|1|\"D\"9|5", "", "", "", "", "", "" },
            { { 1, 0, 1 }, { 2, 1, 2 }, { 3, 8, 1 }, { 4, 18, 4 }, { 5, 20, 2 }, { 6, 10, 6 },
                { 7, 5, 7 }, { 8, 40, 8 }, { 9, 50, 9 } } },
        LoadCase { "responsesThatChangeNothing", kNineRates,
            { "0|1", "0|1|X||", "0|0|X|3", "1|1|X|4", "0|", "0|1|X|42", "01", "" },
            { { 1, 0, 1 }, { 2, 1, 2 }, { 3, 8, 3 }, { 4, 18, 4 }, { 5, 20, 5 }, { 6, 10, 6 },
                { 7, 5, 7 }, { 8, 40, 8 }, { 9, 50, 9 } } }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceLoadKDVList, RefusedIndexTwoLeavesNoRecordThree)
{
    Rig rig;
    QStringList vat = kNineRates;
    // The leading 1 makes this a refusal, so the digits after it are not read as a rate. Index 2
    // would have become ID 3, and the later records keep their own IDs instead of closing the gap.
    vat[2] = QStringLiteral("1002 reddedildi");
    script(*rig.script, vat, {});
    rig.driver->LoadKDVList();
    QList<int> ids;
    for (const auto& r : tableOf(*rig.driver))
        ids.append(r[0]);
    EXPECT_EQ(ids, QList<int>({ 1, 2, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ(rig.driver->table().findItemByID(3), nullptr);
}

TEST(DeviceLoadKDVList, NotConnectedEmptiesTableAndAsksNothing)
{
    // The table is emptied even without a connection, so stale rates do not outlast a load. The
    // error text set below has to survive, because this path reports nothing.
    Rig rig(false);
    rig.driver->table().AddKDV(1, 18, 1);
    rig.driver->setErrorString("önceki");
    rig.driver->LoadKDVList();
    EXPECT_EQ(rig.driver->table().Count(), 0);
    EXPECT_TRUE(rig.script->calls.isEmpty());
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("önceki"));
}

TEST(DeviceLoadKDVList, MalformedAnswersRaiseAndKeepEarlierRecords)
{
    struct Case {
        const char* label;
        QStringList vat;
        QStringList dept;
        // Records are added one at a time as answers arrive, so whatever was loaded before the bad
        // answer is still in the table after the throw.
        int recordsKept;
        QString failingCall = {}; // raises in the printer layer
        QList<QList<int>> table = {}; // ID, KDV, DepartmanID, when checked
    };
    // In the last case department 1 names record 2 before GetDepartment(2) fails, so record 2
    // already holds department 1 instead of its own number: the table is left half updated and not
    // rolled back.
    const Case cases[] = {
        { "vatValueNotANumber", { "00008", "0000abc" }, {}, 1 },
        { "vatAnswerTooShort", { "00008", "0" }, {}, 1 },
        { "departmentFieldThreeNotANumber", { "00008" }, { "0|1|X|a1" }, 1 },
        // Only spaces are removed before department field 3: a tab stays and makes it unreadable.
        { "departmentFieldThreeWithTab", { "00008" }, { "0|1|X|\t1" }, 1 },
        // A doubled quote is no escape: the second quote closes the name, so the bar after it
        // splits and field 3 is the name's tail.
        { "doubledQuoteEndsTheName", { "00008" }, { "0|1|\"X\"\"|Y\"|1" }, 1 },
        { "vatCallFails", { "00008", "000018", "00001" }, {}, 2, "GetVATRate(2)",
            { { 1, 8, 1 }, { 2, 18, 2 } } },
        { "departmentCallFails", { "00008", "000018" }, { "0|1|X|2" }, 2, "GetDepartment(2)",
            { { 1, 8, 1 }, { 2, 18, 1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        script(*rig.script, c.vat, c.dept);
        if (!c.failingCall.isEmpty())
            rig.script->failures.insert(c.failingCall, "Zaman aşımı\r\nCode = -4");
        // The base class is expected because two sources raise here: the driver on an answer it
        // cannot read, and the printer layer on a call that fails.
        EXPECT_THROW(rig.driver->LoadKDVList(), std::exception);
        EXPECT_EQ(rig.driver->table().Count(), c.recordsKept);
        // The cases without a table check the number of records alone.
        if (!c.table.isEmpty()) {
            EXPECT_EQ(tableOf(*rig.driver), c.table);
        }
    }
}

TEST(DeviceSendData, FreshDriverProgramsNoDepartmentsAndStoresOneProductPerRate)
{
    Rig rig;
    // Index 2 is refused, so the IDs are 1, 2 and 4. Departments 2 and 3 both name record 4 and
    // the later one wins, which is why the product for 18 is saved as SaveProduct(4,URUN
    // 18,3,...).
    script(*rig.script, { "00000", "00008", "", "000018" }, { "", "0|1|D|4|", "0|1|D|4|" });
    ASSERT_TRUE(rig.driver->SendData(nullptr, nullptr));
    EXPECT_TRUE(rig.driver->ErrorString().isEmpty());
    // Departments are programmed from the table as it stands before the reload. A fresh driver has
    // an empty one, so the first printer calls are the reads.
    EXPECT_TRUE(rig.script->callsNamed("SetDepartment").isEmpty());
    EXPECT_EQ(rig.script->callsNamed("SaveProduct"),
        QStringList({ "SaveProduct(1,URUN 0,1,1,1,,0)", "SaveProduct(2,URUN 8,2,1,1,,0)",
            "SaveProduct(4,URUN 18,3,1,1,,0)" }));
    EXPECT_EQ(rig.driver->table().Count(), 3); // left loaded
}

TEST(DeviceSendData, LoadedTableProgramsDepartmentsThenReloadsThenProducts)
{
    Rig rig;
    rig.driver->table().AddKDV(1, 18, 1);
    // Department 7 differs from ID 2 on purpose: it shows which argument is which in
    // SetDepartment(7,DEPT 8,2,1,1), the department first and the record's ID after the name.
    rig.driver->table().AddKDV(2, 8, 7);
    // The reload rebuilds the table from the printer, so department 7 has to be named again here;
    // without that answer record 2 would fall back to department 2 and its product would be saved
    // under 2.
    script(*rig.script, { "000018", "00008" }, { "", "", "", "", "", "", "0|1|DEPT 8|2|" });
    ASSERT_TRUE(rig.driver->SendData(nullptr, nullptr));
    const QStringList& calls = rig.script->calls;
    // Two SetDepartment calls, nine rate reads, eight department reads and two SaveProduct calls
    // make 21, so the products start at index 2 + 9 + 8 = 19.
    ASSERT_EQ(calls.size(), 2 + 9 + 8 + 2);
    EXPECT_EQ(calls.mid(0, 2),
        QStringList({ "SetDepartment(1,DEPT 18,1,1,1)", "SetDepartment(7,DEPT 8,2,1,1)" }));
    EXPECT_EQ(calls[2], QStringLiteral("GetVATRate(0)"));
    EXPECT_EQ(calls.mid(19),
        QStringList({ "SaveProduct(1,URUN 18,1,1,1,,0)", "SaveProduct(2,URUN 8,7,1,1,,0)" }));
}

TEST(DeviceSendData, NamesCarryTheRateInPlainDecimal)
{
    // The driver runs under a Turkish locale here: a localised number would read "1.000".
    struct Case {
        int rate;
        const char* department;
        const char* product;
    };
    const Case cases[] = {
        { 0, "SetDepartment(1,DEPT 0,1,1,1)", "SaveProduct(1,URUN 0,1,1,1,,0)" },
        { 18, "SetDepartment(1,DEPT 18,1,1,1)", "SaveProduct(1,URUN 18,1,1,1,,0)" },
        { 1000, "SetDepartment(1,DEPT 1000,1,1,1)", "SaveProduct(1,URUN 1000,1,1,1,,0)" },
        { -1, "SetDepartment(1,DEPT -1,1,1,1)", "SaveProduct(1,URUN -1,1,1,1,,0)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Rig rig;
        rig.driver->table().AddKDV(1, c.rate, 1);
        // The rate goes back in as the printer's answer because the product name is built after
        // the reload, from what was read and not from the row added above. For -1 the answer is
        // "0000-1", which reads as -1.
        script(*rig.script, { QStringLiteral("0000%1").arg(c.rate) }, {});
        ASSERT_TRUE(rig.driver->SendData(nullptr, nullptr))
            << rig.driver->ErrorString().toStdString();
        EXPECT_EQ(rig.script->callsNamed("SetDepartment"), QStringList { c.department });
        EXPECT_EQ(rig.script->callsNamed("SaveProduct"), QStringList { c.product });
    }
}

TEST(DeviceSendData, RefusedVatIndexStoresNoProductForIt)
{
    Rig rig;
    QStringList vat = kNineRates;
    // A bare "1" is a refusal as well. Eight products remain, and the loop below makes sure that
    // the missing one is ID 3 and not the last.
    vat[2] = QStringLiteral("1");
    script(*rig.script, vat, {});
    ASSERT_TRUE(rig.driver->SendData(nullptr, nullptr));
    const QStringList products = rig.script->callsNamed("SaveProduct");
    EXPECT_EQ(products.size(), 8);
    for (const QString& p : products)
        EXPECT_FALSE(p.startsWith("SaveProduct(3,")) << p.toStdString();
}

TEST(DeviceSendData, FailuresStopTheWorkWithTheMessage)
{
    struct Case {
        const char* label;
        QString failingCall;
        // The failing call is counted too, since it is recorded before it raises: a failure in
        // GetDepartment(3) comes after 2 department writes, 9 rates and 2 good department reads,
        // so 14 calls in all.
        int callsMade;
    };
    const Case cases[] = {
        { "setDepartment", "SetDepartment(2,DEPT 8,2,1,1)", 2 },
        { "reload", "GetDepartment(3)", 2 + 9 + 3 },
        { "saveProduct", "SaveProduct(1,URUN 18,1,1,1,,0)", 2 + 9 + 8 + 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.driver->table().AddKDV(1, 18, 1);
        rig.driver->table().AddKDV(2, 8, 2);
        script(*rig.script, { "000018", "00008" }, {});
        rig.script->failures.insert(c.failingCall, "Yazıcı hatası\r\nCode = -11");
        EXPECT_FALSE(rig.driver->SendData(nullptr, nullptr));
        // The message reaches ErrorString unaltered, with its line break and code line, and the
        // call count shows that nothing more was sent to the printer after it.
        EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("Yazıcı hatası\r\nCode = -11"));
        EXPECT_EQ(rig.script->calls.size(), c.callsMade);
    }
}

TEST(DeviceSendData, MalformedAnswerDuringReloadBecomesFalse)
{
    Rig rig;
    script(*rig.script, { "0000x" }, {});
    // LoadKDVList throws on this answer, but SendData, which runs it as its reload, turns the
    // exception into false and keeps its text.
    EXPECT_FALSE(rig.driver->SendData(nullptr, nullptr));
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("'x' geçerli bir tamsayı değil"));
}

TEST(DeviceSendData, LastErrorCodeIsTheFailuresSdkCode)
{
    Rig rig;
    rig.driver->table().AddKDV(1, 18, 1);
    script(*rig.script, { "000018" }, {});
    // The table row and the scripted rate agree on 18, so the departments and the reload succeed
    // and the first failure is the product write.
    rig.script->sdkFailures.insert("SaveProduct(1,URUN 18,1,1,1,,0)", sdk::ErrOutcomeUnknown);
    EXPECT_FALSE(rig.driver->SendData(nullptr, nullptr));
    EXPECT_EQ(rig.driver->LastErrorCode(), sdk::ErrOutcomeUnknown);
    // A malformed answer is the driver's own finding: no SDK code, and the old one is gone.
    script(*rig.script, { "0000x" }, {});
    EXPECT_FALSE(rig.driver->SendData(nullptr, nullptr));
    EXPECT_EQ(rig.driver->LastErrorCode(), 0);
    // The table as loaded, to read.
    script(*rig.script, { "00008", "000018" }, { "0|1|D|2|" });
    rig.script->sdkFailures.clear();
    ASSERT_TRUE(rig.driver->SendData(nullptr, nullptr));
    // Department 1 named record 2 in the last script, so the second row, at index 1, has rate 18
    // and department 1.
    const TKDVList& t = rig.driver->KDVList();
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(t.Items(1)->KDV, 18);
    EXPECT_EQ(t.Items(1)->DepartmanID, 1);
}

TEST(DeviceSendData, ForeignExceptionsPass)
{
    Rig rig;
    // A row is needed for SetDepartment to be called at all, since an empty table programs no
    // departments.
    rig.driver->table().AddKDV(1, 18, 1);
    rig.script->foreignFailures.append("SetDepartment(1,DEPT 18,1,1,1)");
    // An int is no std::exception. SendData has to let it through instead of turning it into false
    // with an error text.
    EXPECT_THROW(rig.driver->SendData(nullptr, nullptr), int);
}

TEST(DeviceSendData, NotConnected)
{
    Rig rig(false);
    rig.driver->table().AddKDV(1, 18, 1);
    EXPECT_FALSE(rig.driver->SendData(nullptr, nullptr));
    // Unlike LoadKDVList, which stays silent when there is no connection, SendData sets its own
    // message, and the row in the table leads to no call.
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("Bağlı Değil"));
    EXPECT_TRUE(rig.script->calls.isEmpty());
}

TEST(DeviceKDVDepartmanlari, RawAnswersOnePerLineAfterALeadingBreak)
{
    Rig rig;
    script(*rig.script, {}, { "0|1|A|1", "1 reddedildi", "", "0|1|B|2", "x", "y", "z", "son" });
    // The old text has to be gone afterwards: the result replaces the caller's string and is not
    // appended to it.
    QString s = QStringLiteral("eski");
    ASSERT_TRUE(rig.driver->KDVDepartmanlari(s));
    // Refused and empty answers are passed on as they came, each behind its own break, so the
    // empty third answer shows as two breaks in a row and eight answers give eight breaks.
    EXPECT_EQ(
        s, QStringLiteral("\r\n0|1|A|1\r\n1 reddedildi\r\n\r\n0|1|B|2\r\nx\r\ny\r\nz\r\nson"));
    EXPECT_EQ(s.count(QStringLiteral("\r\n")), 8);
    EXPECT_FALSE(s.endsWith(QStringLiteral("\r\n")));
}

TEST(DeviceKDVDepartmanlari, NotConnectedTouchesNothing)
{
    Rig rig(false);
    rig.driver->setErrorString("önceki");
    QString s = QStringLiteral("eski");
    EXPECT_FALSE(rig.driver->KDVDepartmanlari(s));
    EXPECT_EQ(s, QStringLiteral("eski"));
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("önceki"));
    EXPECT_TRUE(rig.script->calls.isEmpty());
}

TEST(DeviceKDVDepartmanlari, FailureLeavesTheLinesBeforeIt)
{
    Rig rig;
    script(*rig.script, {}, { "a", "b", "c" });
    rig.script->failures.insert("GetDepartment(3)", "Zaman aşımı");
    // The caller's string is filled while the answers arrive, so the two lines read before the
    // failure stay in it when the exception leaves the call.
    QString s;
    EXPECT_THROW(rig.driver->KDVDepartmanlari(s), std::runtime_error);
    EXPECT_EQ(s, QStringLiteral("\r\na\r\nb"));
}

TEST(DeviceLoadKDVList, ErrorTextShowsControlCharactersOfTheAnswer)
{
    Rig rig;
    rig.script->answers.insert("GetVATRate(0)", QStringLiteral("000018") + QChar(u'\0') + "x\n");
    try {
        rig.driver->LoadKDVList();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // A NUL inside must not end the message early.
        EXPECT_EQ(QString::fromUtf8(e.what()),
            QStringLiteral("'18\\u0000x\\u000a' geçerli bir tamsayı değil"));
    }
}
