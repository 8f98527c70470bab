// The record rules, every state: what a repeat of a key comes to, and what a stopped service's
// record becomes at the next start.
#include "service/ledger.h"

#include <gtest/gtest.h>

using namespace service;
using ledger::Repeat;

namespace {

const char* nameOf(Repeat r)
{
    switch (r) {
    case Repeat::KeyReused:
        return "KeyReused";
    case Repeat::Settle:
        return "Settle";
    case Repeat::Join:
        return "Join";
    case Repeat::Replay:
        return "Replay";
    case Repeat::Retry:
        return "Retry";
    }
    return "?";
}

} // namespace

TEST(ServiceLedger, ARepeatOfAKeyInEveryState)
{
    const struct {
        State state;
        bool settlePending;
        bool inFlight;
        Repeat expected;
    } rows[] = {
        { State::Done, false, false, Repeat::Replay },
        // Unknown with nothing left to ask: the operator's to resolve, never printed again.
        { State::Unknown, false, false, Repeat::Replay },
        // Unknown still to be asked of the printer: asked first, not answered "may have printed".
        { State::Unknown, true, false, Repeat::Settle },
        { State::Unknown, true, true, Repeat::Join },
        { State::Failed, false, false, Repeat::Retry },
        { State::Failed, false, true, Repeat::Join },
        { State::Queued, false, true, Repeat::Join },
        { State::Queued, false, false, Repeat::Settle },
        { State::Printing, false, true, Repeat::Join },
        // Left printing by a worker that is gone: the printer's counters tell.
        { State::Printing, false, false, Repeat::Settle },
        { State::Voiding, true, false, Repeat::Settle },
        { State::Voiding, true, true, Repeat::Join },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(QStringLiteral("%1 pending=%2 inFlight=%3")
                         .arg(stateName(r.state))
                         .arg(r.settlePending)
                         .arg(r.inFlight)
                         .toStdString());
        Request existing;
        existing.state = r.state;
        existing.settlePending = r.settlePending;
        EXPECT_STREQ(nameOf(ledger::onRepeat(existing, true, r.inFlight)), nameOf(r.expected));
        // Another request under the key is refused, whatever the record's state.
        EXPECT_STREQ(nameOf(ledger::onRepeat(existing, false, r.inFlight)), "KeyReused");
    }
}

TEST(ServiceLedger, WhatARestartMakesOfEachState)
{
    const auto queued = ledger::onRestart(State::Queued);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->state, State::Failed);
    EXPECT_EQ(queued->error, Error::NotPrinted);
    EXPECT_FALSE(queued->settlePending);

    const auto printing = ledger::onRestart(State::Printing);
    ASSERT_TRUE(printing);
    EXPECT_EQ(printing->state, State::Unknown);
    EXPECT_TRUE(printing->settlePending);

    // A void of ours may have gone out: the settlement must still see "voiding".
    const auto voiding = ledger::onRestart(State::Voiding);
    ASSERT_TRUE(voiding);
    EXPECT_EQ(voiding->state, State::Voiding);
    EXPECT_TRUE(voiding->settlePending);

    for (const State final : { State::Done, State::Failed, State::Unknown })
        EXPECT_FALSE(ledger::onRestart(final)) << stateName(final).toStdString();
}
