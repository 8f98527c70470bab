// Reports, documents, drawer and logo lines.
#include "fakeprinter.h"

#include <gtest/gtest.h>

// call is both the recorded text and the key for the scripted answers and failures, so it must
// match the printer's record to the character, arguments included. run hides the differing method
// names so that the tests below can treat the cases alike.
struct SingleCallCase {
    const char* label;
    QString call; // as the printer records it
    std::function<bool(THuginFP300&)> run;
};

class DeviceSingleCall : public ::testing::TestWithParam<SingleCallCase> { };

TEST_P(DeviceSingleCall, ResponseTextBecomesErrorString)
{
    const SingleCallCase& c = GetParam();
    Rig rig;
    rig.driver->setErrorString("önceki");
    // The answer is kept whole, including its leading "0000"; ReadLogoLines, by contrast, cuts
    // those four characters off.
    rig.script->answers.insert(c.call, "0000 Z No: 12");
    EXPECT_TRUE(c.run(*rig.driver));
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("0000 Z No: 12"));
    EXPECT_EQ(rig.script->calls, QStringList { c.call });

    Rig empty; // an empty response is still success, and replaces the old text
    empty.driver->setErrorString("önceki");
    EXPECT_TRUE(c.run(*empty.driver));
    EXPECT_TRUE(empty.driver->ErrorString().isEmpty());
}

TEST_P(DeviceSingleCall, ExceptionMessageBecomesErrorString)
{
    const SingleCallCase& c = GetParam();
    Rig rig;
    // The message is copied as it is, line break and code included. The "Code =" in it is also
    // what lets the paraCekmecesiAc case recognise a failure.
    rig.script->failures.insert(c.call, "Belge açık\r\nCode = -11");
    EXPECT_FALSE(c.run(*rig.driver));
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("Belge açık\r\nCode = -11"));
}

// The SDK's code of a failure stays readable beside its message, and goes with the next call.
TEST_P(DeviceSingleCall, LastErrorCodeIsTheFailuresSdkCode)
{
    const SingleCallCase& c = GetParam();
    struct Step {
        const char* label;
        int sdkCode; // raised as sdk::SdkError; 0: a std::runtime_error; 1: no failure
        bool result;
        int lastErrorCode;
    };
    const Step steps[] = {
        { "outcomeUnknown", sdk::ErrOutcomeUnknown, false, sdk::ErrOutcomeUnknown },
        { "refused", sdk::ErrPrinterRefused, false, sdk::ErrPrinterRefused },
        { "notTheSdks", 0, false, 0 },
        { "timeout", sdk::ErrTimeout, false, sdk::ErrTimeout },
        { "successAfterAFailure", 1, true, 0 },
    };
    // One driver runs all the steps, so each starts with the code left by the one before. The
    // third step must bring the code of "refused" back to 0, which a fresh driver would not prove.
    Rig rig;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        rig.script->sdkFailures.clear();
        rig.script->failures.clear();
        // The sign picks the kind of failure: a negative code is raised as sdk::SdkError, 0 as a
        // plain std::runtime_error, and 1 sets up nothing, so the call succeeds. The -11 in the
        // plain text must not be read as a code; LastErrorCode stays 0.
        if (step.sdkCode < 0)
            rig.script->sdkFailures.insert(c.call, step.sdkCode);
        else if (step.sdkCode == 0)
            rig.script->failures.insert(c.call, "Kağıt bitti\r\nCode = -11"); // text only
        EXPECT_EQ(c.run(*rig.driver), step.result);
        EXPECT_EQ(rig.driver->LastErrorCode(), step.lastErrorCode);
    }
    // Leaves a code behind first, so the 0 at the end shows that the refusal for a missing
    // connection cleared it.
    rig.script->sdkFailures.insert(c.call, sdk::ErrTimeout);
    EXPECT_FALSE(c.run(*rig.driver));
    rig.driver->setConnected(false); // refused by the driver itself: no SDK code
    EXPECT_FALSE(c.run(*rig.driver));
    EXPECT_EQ(rig.driver->LastErrorCode(), 0);
}

TEST_P(DeviceSingleCall, ForeignExceptionPasses)
{
    const SingleCallCase& c = GetParam();
    Rig rig;
    rig.script->foreignFailures.append(c.call);
    rig.driver->setErrorString("önceki");
    // An int is not derived from std::exception, so the handlers that turn failures into false and
    // an ErrorString do not take it.
    EXPECT_THROW(c.run(*rig.driver), int);
    // The text is not cleared before the call: each handled path sets its own.
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("önceki"));
}

TEST_P(DeviceSingleCall, NotConnectedMakesNoCall)
{
    const SingleCallCase& c = GetParam();
    Rig rig(false);
    EXPECT_FALSE(c.run(*rig.driver));
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("Bağlı Değil"));
    EXPECT_TRUE(rig.script->calls.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceSingleCall,
    ::testing::Values(SingleCallCase { "StartDocument", "PrintDocumentHeader()",
                          [](THuginFP300& d) { return d.StartDocument(); } },
        SingleCallCase { "CloseDocument", "CloseReceipt(true)",
            [](THuginFP300& d) { return d.CloseDocument(); } },
        SingleCallCase {
            "CancelDocument", "VoidReceipt()", [](THuginFP300& d) { return d.CancelDocument(); } },
        SingleCallCase { "XReport", "PrintXReport(1)", [](THuginFP300& d) { return d.XReport(); } },
        SingleCallCase { "ZReport", "PrintZReport()", [](THuginFP300& d) { return d.ZReport(); } },
        // no result of its own: success is read from ErrorString not being the refusal text
        SingleCallCase { "paraCekmecesiAc", "OpenDrawer()",
            [](THuginFP300& d) {
                // The result is rebuilt from the text, so a failure scripted for this suite has to
                // carry "Code =" in its message; without it this case would report success.
                d.paraCekmecesiAc();
                return d.ErrorString() != QStringLiteral("Bağlı Değil")
                    && !d.ErrorString().contains(QStringLiteral("Code ="));
            } }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceReadLogoLines, AcceptedLinesAppendedAfterWhatTheListHeld)
{
    struct Case {
        const char* label;
        QStringList answers; // GetLogo(0..5)
        QStringList added;
    };
    const Case cases[] = {
        { "allAccepted",
            { "0000SELVANE", "0000 MAĞAZA ", "0000", "0000Adres", "0000Tel", "0000VD" },
            { "SELVANE", " MAĞAZA ", "", "Adres", "Tel", "VD" } },
        { "lineTwoRefusedLaterLinesMoveUp",
            { "0000a", "0000b", "1002 reddedildi", "0000d", "0000e", "0000f" },
            { "a", "b", "d", "e", "f" } },
        { "shortAcceptedAnswersGiveEmptyEntries", { "0", "00", "0abc", "", "x0000y", "0000z" },
            { "", "", "", "z" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        for (int i = 0; i < 6; ++i)
            rig.script->answers.insert(QStringLiteral("GetLogo(%1)").arg(i), c.answers[i]);
        rig.driver->setErrorString("önceki");
        QStringList sl { QStringLiteral("var olan") };
        EXPECT_TRUE(rig.driver->ReadLogoLines(sl));
        EXPECT_EQ(sl, QStringList { QStringLiteral("var olan") } + c.added);
        EXPECT_TRUE(rig.driver->ErrorString().isEmpty());
        // A refused line does not end the reading; all six are asked for.
        EXPECT_EQ(rig.script->callsNamed("GetLogo").size(), 6);
    }
}

TEST(DeviceReadLogoLines, FailureKeepsLinesReadBeforeIt)
{
    Rig rig;
    rig.script->defaultAnswer = "0000L";
    rig.script->failures.insert("GetLogo(3)", "Zaman aşımı");
    QStringList sl;
    EXPECT_THROW(rig.driver->ReadLogoLines(sl), std::runtime_error);
    EXPECT_EQ(sl, QStringList({ "L", "L", "L" }));
}

TEST(DeviceWriteLogoLines, WritesAtMostSixAndAppendsAnswers)
{
    struct Case {
        const char* label;
        int entries;
        int writes;
    };
    const Case cases[]
        = { { "empty", 0, 0 }, { "three", 3, 3 }, { "six", 6, 6 }, { "eight", 8, 6 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        QStringList sl;
        for (int i = 0; i < c.entries; ++i) {
            sl.append(QStringLiteral("satır %1").arg(i));
            // Both %1 are replaced by the same number, so entry 2 expects "SetLogo(2,satır 2)" and
            // answers "0002". Different answers make a wrong order visible.
            rig.script->answers.insert(
                QStringLiteral("SetLogo(%1,satır %1)").arg(i), QStringLiteral("000%1").arg(i));
        }
        // The list is input and output at once: answers go behind the texts being written, and an
        // answer must not be sent as a further logo line. Eight entries give six writes and a list
        // of 14.
        const QStringList given = sl;
        EXPECT_TRUE(rig.driver->WriteLogoLines(sl));
        EXPECT_EQ(rig.script->calls.size(), c.writes);
        QStringList answers;
        for (int i = 0; i < c.writes; ++i) {
            EXPECT_EQ(rig.script->calls[i], QStringLiteral("SetLogo(%1,satır %1)").arg(i));
            answers.append(QStringLiteral("000%1").arg(i));
        }
        EXPECT_EQ(sl, given + answers);
    }
}

TEST(DeviceWriteLogoLines, FailureKeepsWhatWasDone)
{
    Rig rig;
    rig.script->defaultAnswer = "0000";
    rig.script->failures.insert("SetLogo(2,c)", "Yazıcı meşgul");
    QStringList sl { "a", "b", "c", "d" };
    EXPECT_THROW(rig.driver->WriteLogoLines(sl), std::runtime_error);
    // The two added answers belong to "a" and "b". The failed write adds none, and "d" is not
    // tried.
    EXPECT_EQ(sl, QStringList({ "a", "b", "c", "d", "0000", "0000" }));
}

TEST(DeviceLogoLines, NotConnected)
{
    Rig rig(false);
    QStringList sl { "a" };
    EXPECT_FALSE(rig.driver->ReadLogoLines(sl));
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("Bağlı Değil"));
    // Clears the text left by ReadLogoLines, so the next check proves that WriteLogoLines sets the
    // refusal itself.
    rig.driver->setErrorString(QString());
    EXPECT_FALSE(rig.driver->WriteLogoLines(sl));
    EXPECT_EQ(rig.driver->ErrorString(), QStringLiteral("Bağlı Değil"));
    EXPECT_EQ(sl, QStringList { "a" });
    EXPECT_TRUE(rig.script->calls.isEmpty());
}
