// Faults on the line between driver and printer, at the driver level and over both links: the
// virtual printer drops, corrupts, garbles, delays or cuts its replies on purpose. Whatever
// happens, a receipt prints once and the next command works.
#include "rig.h"

#include "virtualprinter.h"

#include <sdk/SdkError.h>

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

TEST_P(ReliabilityFaults, ReplyLaterThanTheTimeoutIsATimeoutAndTheNextConnectionWorks)
{
    {
        auto driver = connectedDriver(printer, GetParam());
        ASSERT_TRUE(driver->Connected());
        // Far longer than all three attempts of the link's timeout (3 x 4.5 s TCP, 3 x 0.5 s
        // serial), so a slow machine cannot see the reply arrive within them.
        printer.setReplyDelay(GetParam() == Link::Tcp ? 40000 : 20000);
        EXPECT_FALSE(driver->XReport());
        EXPECT_TRUE(
            driver->ErrorString().endsWith(QStringLiteral("Code = %1").arg(int(sdk::ErrTimeout))))
            << driver->ErrorString().toStdString();
    }
    printer.setReplyDelay(0);
    auto again = makeDriver(printer, GetParam());
    ASSERT_TRUE(again->Connect()) << again->ErrorString().toStdString();
    again->LoadKDVList();
    auto sale = saleLines();
    EXPECT_TRUE(again->FisKes(sale.get(), 200, 0));
    EXPECT_EQ(printer.state().day.receipts, 1);
}

TEST_P(ReliabilityFaults, LinkClosedMidReceiptLeavesTheDocumentToVoidAndLosesNothing)
{
    {
        auto driver = connectedDriver(printer, GetParam());
        // The header runs, half its reply arrives, then the link is gone.
        printer.closeLinkOnNextRequests(1);
        auto sale = saleLines();
        EXPECT_THROW(driver->FisKes(sale.get(), 200, 0), sdk::SdkError);
    }
    ASSERT_TRUE(printer.state().document.has_value());
    auto driver = connectedDriver(printer, GetParam());
    // The open document is the printer's: a new receipt cannot start over it, a void ends it.
    auto sale = saleLines();
    EXPECT_THROW(driver->FisKes(sale.get(), 200, 0), sdk::SdkError);
    EXPECT_TRUE(driver->CancelDocument()) << driver->ErrorString().toStdString();
    EXPECT_TRUE(driver->FisKes(sale.get(), 200, 0));

    const QString journal = printer.journalText();
    EXPECT_EQ(countOf(journal, QStringLiteral(">>> BELGE İPTAL")), 1) << journal.toStdString();
    EXPECT_EQ(receiptsIn(journal), 1);
    EXPECT_EQ(printer.state().day.receipts, 1);
    EXPECT_EQ(printer.state().day.voids, 1);
}

TEST_P(ReliabilityFaults, LinkClosedAfterADocumentCompletedNeverCompletesItAgain)
{
    {
        auto driver = connectedDriver(printer, GetParam());
        ASSERT_TRUE(driver->StartDocument()) << driver->ErrorString().toStdString();
        // The document is closed by the printer; its acknowledgement is cut off.
        printer.closeLinkOnNextRequests(1);
        EXPECT_FALSE(driver->CloseDocument());
        EXPECT_TRUE(driver->ErrorString().contains(QStringLiteral("Code = -")))
            << driver->ErrorString().toStdString();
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

INSTANTIATE_TEST_SUITE_P(Reliability, ReliabilityFaults, ::testing::Values(Link::Tcp, Link::Serial),
    [](const ::testing::TestParamInfo<Link>& i) { return std::string(linkName(i.param)); });

} // namespace
