// Faults on the line between driver and printer, at the driver level and over both links: the
// virtual printer drops, corrupts, garbles, delays or cuts its replies on purpose. Whatever
// happens, a receipt prints once and the next command works.
#include "rig.h"

#include "emulator/virtualprinter.h"

#include "sdk/sdkerror.h"

#include <gtest/gtest.h>

using namespace rel;

namespace {

emulator::ServerOptions bothLinks()
{
    emulator::ServerOptions o;
    o.pty = true;
    return o;
}

class ReliabilityFaults : public ::testing::TestWithParam<Link> {
protected:
    emulator::VirtualPrinterThread printer { bothLinks() };
};

TEST_P(ReliabilityFaults, DroppedRepliesAreAnsweredFromTheFirstAndNothingPrintsTwice)
{
    auto driver = connectedDriver(printer, GetParam());
    const int before = printer.executedRequests();
    // The header's reply is lost; the repeat must get the first reply, not open a second
    // document.
    printer.dropNextReplies(1);
    auto sale = saleLines();
    ASSERT_TRUE(driver->FisKes(sale.get(), 200, 0));
    // The closing reply of a report is lost too: the repeat must not print a second report.
    printer.dropNextReplies(1);
    EXPECT_TRUE(driver->XReport()) << driver->ErrorString().toStdString();

    EXPECT_EQ(printer.executedRequests() - before, 3);
    const QString journal = printer.journalText();
    EXPECT_EQ(startsIn(journal), 2) << journal.toStdString(); // the receipt and the X report
    EXPECT_EQ(countOf(journal, QStringLiteral("EKMEK")), 1);
    EXPECT_EQ(printer.state().day.receipts, 1);
    EXPECT_FALSE(printer.state().document.has_value());
}

TEST_P(ReliabilityFaults, CorruptedReplyIsCaughtByTheChecksumAndRepeated)
{
    auto driver = connectedDriver(printer, GetParam());
    const int before = printer.executedRequests();
    printer.corruptNextReplies(1);
    auto sale = saleLines();
    ASSERT_TRUE(driver->FisKes(sale.get(), 200, 0));
    EXPECT_EQ(printer.executedRequests() - before, 2);
    EXPECT_EQ(receiptsIn(printer.journalText()), 1);
    EXPECT_EQ(printer.state().day.receipts, 1);
}

TEST_P(ReliabilityFaults, GarbageBeforeRepliesIsSkipped)
{
    auto driver = connectedDriver(printer, GetParam());
    const int before = printer.executedRequests();
    // Two garbled replies in a row: however the bytes are split into reads, the third attempt
    // at the latest gets a clean answer.
    printer.garbageBeforeNextReplies(2);
    QStringList lines { "NİVRA MARKET", "ATATÜRK CAD. 1", "İSTANBUL", "VD 123", "TEŞEKKÜRLER",
        "İYİ GÜNLER" };
    ASSERT_TRUE(driver->WriteLogoLines(lines));
    printer.garbageBeforeNextReplies(2);
    QStringList read;
    ASSERT_TRUE(driver->ReadLogoLines(read));
    EXPECT_EQ(read, lines.mid(0, 6));
    // Each line was written once and read once, however often a reply had to be asked again.
    EXPECT_EQ(printer.executedRequests() - before, 12);
}

TEST_P(ReliabilityFaults, ReplyLaterThanTwoTimeoutsComesOverAResumedLinkAndRunsOnce)
{
    {
        auto driver = connectedDriver(printer, GetParam());
        ASSERT_TRUE(driver->Connected());
        const int before = printer.executedRequests();
        // Far longer than all the attempts (TCP 4.5 s, serial 0.5 s each): the report runs at
        // once and its reply is held back. After two silent attempts the driver reopens the
        // link and resumes; the repeat is answered from the kept exchange.
        printer.setReplyDelay(GetParam() == Link::Tcp ? 40000 : 20000);
        EXPECT_TRUE(driver->XReport()) << driver->ErrorString().toStdString();
        printer.setReplyDelay(0);
        EXPECT_EQ(printer.executedRequests() - before, 1);
        EXPECT_EQ(startsIn(printer.journalText()), 1);
        // The resumed link goes on serving.
        auto sale = saleLines();
        EXPECT_TRUE(driver->FisKes(sale.get(), 200, 0));
    }
    auto again = makeDriver(printer, GetParam());
    ASSERT_TRUE(again->Connect()) << again->ErrorString().toStdString();
    again->LoadKDVList();
    auto sale = saleLines();
    EXPECT_TRUE(again->FisKes(sale.get(), 200, 0));
    EXPECT_EQ(printer.state().day.receipts, 2);
}

TEST_P(ReliabilityFaults, LinkClosedMidReceiptIsResumedAndTheReceiptPrintsOnce)
{
    auto driver = connectedDriver(printer, GetParam());
    const int before = printer.executedRequests();
    // The header runs, half its reply arrives, then the link is gone: the driver reopens it,
    // resumes its session and gets the header's kept reply.
    printer.closeLinkOnNextRequests(1);
    auto sale = saleLines();
    EXPECT_TRUE(driver->FisKes(sale.get(), 200, 0));
    // Cut off twice running: the repeat over the first reopened link loses its reply too, the
    // last attempt over a second one gets it.
    printer.closeLinkOnNextRequests(2);
    auto second = saleLines();
    EXPECT_TRUE(driver->FisKes(second.get(), 200, 0));
    EXPECT_EQ(printer.executedRequests() - before, 4);

    const QString journal = printer.journalText();
    EXPECT_EQ(countOf(journal, QStringLiteral(">>> BELGE İPTAL")), 0) << journal.toStdString();
    EXPECT_EQ(receiptsIn(journal), 2);
    EXPECT_EQ(printer.state().day.receipts, 2);
    EXPECT_FALSE(printer.state().document.has_value());
}

TEST_P(ReliabilityFaults, LinkClosedAfterADocumentCompletedIsAcknowledgedOnce)
{
    {
        auto driver = connectedDriver(printer, GetParam());
        ASSERT_TRUE(driver->StartDocument()) << driver->ErrorString().toStdString();
        // The document is closed by the printer; its acknowledgement is cut off with the link
        // and comes over the resumed one.
        printer.closeLinkOnNextRequests(1);
        EXPECT_TRUE(driver->CloseDocument()) << driver->ErrorString().toStdString();
    }
    // What the printer completed stays completed; asking again on a new link is refused.
    auto driver = connectedDriver(printer, GetParam());
    EXPECT_FALSE(driver->CloseDocument());
    EXPECT_TRUE(driver->XReport()) << driver->ErrorString().toStdString();
    const QString journal = printer.journalText();
    EXPECT_EQ(startsIn(journal), 2) << journal.toStdString(); // the document and the X report
    EXPECT_EQ(receiptsIn(journal), 2);
    EXPECT_FALSE(printer.state().document.has_value());
}

// Every answer to the report is cut off: the report ran once (each repeat was answered from
// the kept exchange) but the driver could never learn it. It says so in the printer's
// language, and the text reaches the caller unchanged.
TEST_P(ReliabilityFaults, AnswerThatNeverArrivesIsReportedAsMayHavePrinted)
{
    auto driver = connectedDriver(printer, GetParam());
    const int before = printer.executedRequests();
    printer.closeLinkOnNextRequests(-1);
    EXPECT_FALSE(driver->XReport());
    printer.closeLinkOnNextRequests(0);
    const QString error = driver->ErrorString();
    EXPECT_TRUE(error.startsWith(sdk::outcomeUnknownText())) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("Code = %1").arg(int(sdk::ErrOutcomeUnknown))))
        << error.toStdString();
    EXPECT_EQ(printer.executedRequests() - before, 1);
    EXPECT_EQ(startsIn(printer.journalText()), 1);
}

INSTANTIATE_TEST_SUITE_P(Reliability, ReliabilityFaults, ::testing::Values(Link::Tcp, Link::Serial),
    [](const ::testing::TestParamInfo<Link>& i) { return std::string(linkName(i.param)); });

} // namespace
