// A line that puts noise before every reply, with the noise and the reply arriving in separate
// reads (as a serial line often delivers them). The reply follows the noise at once; the
// session must read on and take it instead of repeating the request until its attempts run out.
#include "sdk/codec.h"
#include "sdk/compactprinter.h"
#include "sdk/protocol.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

// Answers every frame written to it with noise, then the reply, as two separate reads. Bytes not
// yet read when the session discards its input are gone, as on a real link.
class NoisyLink : public sdk::CommLink {
public:
    bool isOpen() const override { return true; }
    void writeAll(const QByteArray& bytes) override
    {
        const sdk::DecodeResult r = sdk::decodeFrame(bytes);
        ASSERT_EQ(r.status, sdk::DecodeStatus::Frame);
        m_pending.append(QByteArray("\xff\x00NOISE\xfe", 8));
        if (r.frame.kind == sdk::FrameKind::Hello)
            m_pending.append(sdk::welcomeFrame(r.frame.seq, { QStringLiteral("FP300TEST01") }));
        else
            m_pending.append(sdk::replyFrame(r.frame.seq, { 0, QStringLiteral("0|3|18") }));
        ++writes;
    }
    QByteArray readSome() override
    {
        if (m_pending.isEmpty())
            throw sdk::SdkError(sdk::ErrTimeout, QStringLiteral("silence"));
        return m_pending.takeFirst();
    }
    void discardInput() override { m_pending.clear(); }
    QString describe() const override { return QStringLiteral("noisy"); }
    int writes = 0;

private:
    QList<QByteArray> m_pending;
};

TEST(ReliabilitySession, NoiseInItsOwnReadBeforeEveryReplyIsSkipped)
{
    NoisyLink link;
    sdk::CompactPrinter printer;
    sdk::DeviceInfo info;
    info.setTerminalNo(QStringLiteral("FP300TEST01"));
    try {
        ASSERT_TRUE(printer.Connect(&link, info));
        EXPECT_EQ(printer.GetVATRate(3), QStringLiteral("0|3|18"));
    } catch (const sdk::SdkError& e) {
        ADD_FAILURE() << e.what();
    }
    // One write per exchange: the reply was there, nothing needed asking twice.
    EXPECT_EQ(link.writes, 2);
}

} // namespace
