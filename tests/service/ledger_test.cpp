// The record rules, every state: every move of the ledger's table (and docs/service.md's copy of
// it), what settling a record makes of the printer's counters, what a repeat of a key comes to,
// and what a stopped service's record becomes at the next start.
#include "service/ledger.h"
#include "service/store.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>

using namespace service;
using ledger::Event;
using ledger::Repeat;
using ledger::Verdict;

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

namespace {

constexpr State kAllStates[] = { State::Queued, State::Printing, State::Voiding, State::Done,
    State::Failed, State::Unknown };
constexpr Event kAllEvents[] = { Event::Begin, Event::Printed, Event::NotPrinted, Event::VoidStart,
    Event::Lost, Event::AskLater, Event::Unreached, Event::Retry, Event::Stopped,
    Event::ResolvedPrinted, Event::ResolvedNotPrinted };
static_assert(std::size(kAllStates) == ledger::kStates);
static_assert(std::size(kAllEvents) == ledger::kEvents);

// One cell of the grid below: no move, or the state it leads to (a trailing '*': the printer's
// counters are still to be asked).
QString cellOf(const std::optional<ledger::Move>& m)
{
    if (!m)
        return QStringLiteral("-");
    return stateName(m->to) + (m->settlePending ? QStringLiteral("*") : QString());
}

QString traceOf(State s, Event e)
{
    return stateName(s) + QStringLiteral(" on ") + QLatin1String(ledger::eventName(e));
}

} // namespace

TEST(ServiceLedger, EveryStateOnEveryEvent)
{
    // Columns in kAllEvents' order: begin, printed, not-printed, void, lost, ask-later,
    // unreached, retry, stopped, resolved-printed, resolved-not-printed.
    const struct {
        State from;
        const char* cells[ledger::kEvents];
    } grid[] = {
        { State::Queued,
            { "printing", "-", "failed", "-", "unknown", "-", "-", "-", "failed", "-", "-" } },
        { State::Printing,
            { "-", "done", "failed", "voiding", "unknown", "unknown*", "-", "-", "unknown*", "-",
                "-" } },
        { State::Voiding,
            { "-", "done", "failed", "voiding", "unknown", "voiding*", "voiding*", "-", "voiding*",
                "-", "-" } },
        // Printed: nothing moves it again, the operator neither.
        { State::Done, { "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-" } },
        // Nothing printed: only a new attempt under the same key.
        { State::Failed, { "-", "-", "-", "-", "-", "-", "-", "queued", "-", "-", "-" } },
        { State::Unknown,
            { "-", "done", "failed", "voiding", "unknown", "-", "unknown*", "-", "-", "done",
                "failed" } },
    };
    for (const State s : kAllStates) {
        const auto row = std::find_if(
            std::begin(grid), std::end(grid), [s](const auto& r) { return r.from == s; });
        ASSERT_NE(row, std::end(grid)) << stateName(s).toStdString() << " is not in the grid";
        for (int e = 0; e < ledger::kEvents; ++e) {
            SCOPED_TRACE(traceOf(s, kAllEvents[e]).toStdString());
            EXPECT_EQ(cellOf(ledger::find(s, kAllEvents[e])).toStdString(), row->cells[e]);
        }
    }
    // One row per state and event: a second row would be dead, or contradict the first.
    QSet<QPair<int, int>> seen;
    for (const ledger::Move& m : ledger::moves()) {
        EXPECT_FALSE(seen.contains({ int(m.from), int(m.event) }))
            << traceOf(m.from, m.event).toStdString() << " listed twice";
        seen.insert({ int(m.from), int(m.event) });
    }
}

TEST(ServiceLedger, WhatTheTableMustNeverAllow)
{
    for (const ledger::Move& m : ledger::moves()) {
        SCOPED_TRACE(traceOf(m.from, m.event).toStdString());
        // A record is queued (so printed) again only when nothing of it was printed.
        if (m.to == State::Queued) {
            EXPECT_EQ(m.from, State::Failed);
        }
        // The printer is touched only by a request recorded as queued.
        if (m.to == State::Printing) {
            EXPECT_EQ(m.from, State::Queued);
        }
        // A printed one stays printed.
        EXPECT_NE(m.from, State::Done);
        // Only what may have printed waits for the printer's counters.
        if (m.settlePending) {
            EXPECT_TRUE(m.to == State::Unknown || m.to == State::Voiding);
        }
        // A void of ours once recorded is never forgotten while its outcome is open.
        if (m.from == State::Voiding && m.settlePending) {
            EXPECT_EQ(m.to, State::Voiding);
        }
    }
    // Every state is reachable from a new request.
    QSet<State> reached { State::Queued };
    for (bool grew = true; grew;) {
        grew = false;
        for (const ledger::Move& m : ledger::moves())
            if (reached.contains(m.from) && !reached.contains(m.to)) {
                reached.insert(m.to);
                grew = true;
            }
    }
    EXPECT_EQ(reached.size(), ledger::kStates);
}

TEST(ServiceLedger, ARefusedMoveIsLoggedAndNotGiven)
{
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& m) {
            if (QLatin1String(context.category) == QLatin1String("nivra.service.ledger"))
                logged.append(m);
        });
    const auto refused = ledger::transition(QStringLiteral("t-41"), State::Done, Event::Retry);
    const auto allowed = ledger::transition(QStringLiteral("t-42"), State::Failed, Event::Retry);
    qInstallMessageHandler(previous);
    EXPECT_FALSE(refused);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->to, State::Queued);
    ASSERT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged[0].contains(QLatin1String("t-41")));
    EXPECT_TRUE(logged[0].contains(QLatin1String("done")));
    EXPECT_TRUE(logged[0].contains(QLatin1String("retry")));
}

TEST(ServiceLedger, TheRepeatAndRestartRulesAgreeWithTheTable)
{
    for (const State s : kAllStates) {
        SCOPED_TRACE(stateName(s).toStdString());
        Request existing;
        existing.state = s;
        // The server queues a repeat again only where the table lets the record be retried.
        const bool retried = ledger::onRepeat(existing, true, false) == Repeat::Retry;
        EXPECT_EQ(retried, ledger::find(s, Event::Retry).has_value());
        const auto restart = ledger::onRestart(s);
        const auto stopped = ledger::find(s, Event::Stopped);
        ASSERT_EQ(restart.has_value(), stopped.has_value());
        if (restart) {
            EXPECT_EQ(restart->state, stopped->to);
            EXPECT_EQ(restart->settlePending, stopped->settlePending);
        }
    }
}

namespace {

sdk::PrinterStatus counters(int last, bool open, int openDoc, int z, bool lastVoided = false)
{
    return sdk::PrinterStatus { last, open, openDoc, z, lastVoided };
}

const char* nameOf(Verdict v)
{
    switch (v) {
    case Verdict::Printed:
        return "Printed";
    case Verdict::VoidIt:
        return "VoidIt";
    case Verdict::Voided:
        return "Voided";
    case Verdict::NotPrinted:
        return "NotPrinted";
    case Verdict::Unknown:
        return "Unknown";
    case Verdict::NoCounters:
        return "NoCounters";
    case Verdict::NoTrace:
        return "NoTrace";
    }
    return "?";
}

} // namespace

// Before a receipt: document 12 the last, nothing open, Z 4.
TEST(ServiceLedger, SettlingEachStateFromTheCounters)
{
    using Op = sdk::SettledOperation;
    const auto before = counters(12, false, 0, 4);
    const auto withOpen = counters(12, true, 13, 4);
    const struct {
        const char* what;
        std::optional<Op> op;
        State state;
        std::optional<sdk::PrinterStatus> before;
        sdk::PrinterStatus now;
        Verdict expected;
    } rows[] = {
        { "receipt closed", Op::Receipt, State::Unknown, before, counters(13, false, 0, 4),
            Verdict::Printed },
        { "receipt closed, while voiding", Op::Receipt, State::Voiding, before,
            counters(13, false, 0, 4), Verdict::Printed },
        { "receipt still open", Op::Receipt, State::Unknown, before, counters(12, true, 13, 4),
            Verdict::VoidIt },
        { "receipt still open after our void", Op::Receipt, State::Voiding, before,
            counters(12, true, 13, 4), Verdict::VoidIt },
        // A voided document 13 is ours only when we sent the void.
        { "voided after our void", Op::Receipt, State::Voiding, before,
            counters(13, false, 0, 4, true), Verdict::Voided },
        { "voided, no void of ours", Op::Receipt, State::Unknown, before,
            counters(13, false, 0, 4, true), Verdict::Unknown },
        { "nothing moved", Op::Receipt, State::Unknown, before, before, Verdict::NotPrinted },
        { "nothing moved, printing", Op::Receipt, State::Printing, before, before,
            Verdict::NotPrinted },
        { "two documents later", Op::Receipt, State::Unknown, before, counters(14, false, 0, 4),
            Verdict::Unknown },
        { "a Z report meanwhile", Op::Receipt, State::Unknown, before, counters(13, false, 0, 5),
            Verdict::Unknown },
        { "X report printed", Op::XReport, State::Unknown, before, counters(13, false, 0, 4),
            Verdict::Printed },
        { "X report not printed", Op::XReport, State::Unknown, before, before,
            Verdict::NotPrinted },
        { "Z report printed", Op::ZReport, State::Unknown, before, counters(12, false, 0, 5),
            Verdict::Printed },
        { "Z report not printed", Op::ZReport, State::Unknown, before, before,
            Verdict::NotPrinted },
        { "reset voided the open one", Op::VoidOpen, State::Unknown, withOpen,
            counters(13, false, 0, 4, true), Verdict::Printed },
        { "reset: still open", Op::VoidOpen, State::Unknown, withOpen, withOpen,
            Verdict::NotPrinted },
        { "no counters recorded", Op::Receipt, State::Unknown, std::nullopt,
            counters(13, false, 0, 4), Verdict::NoCounters },
        { "no counters, no trace", std::nullopt, State::Unknown, std::nullopt, before,
            Verdict::NoCounters },
        { "the drawer leaves no trace", std::nullopt, State::Unknown, before, before,
            Verdict::NoTrace },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const Verdict v = ledger::settle(r.op, r.state, r.before, r.now);
        EXPECT_STREQ(nameOf(v), nameOf(r.expected));
        // Whatever it comes to, the record has a move for it.
        EXPECT_TRUE(ledger::find(r.state, ledger::eventOf(v)).has_value())
            << traceOf(r.state, ledger::eventOf(v)).toStdString();
    }
}

TEST(ServiceLedger, WhatEachVerdictMakesOfAnAwaitingRecord)
{
    const struct {
        Verdict verdict;
        State fromUnknown;
        State fromVoiding;
    } rows[] = {
        { Verdict::Printed, State::Done, State::Done },
        { Verdict::VoidIt, State::Voiding, State::Voiding },
        { Verdict::Voided, State::Failed, State::Failed },
        { Verdict::NotPrinted, State::Failed, State::Failed },
        // Nothing left to ask: the operator's, never printed again on its own.
        { Verdict::Unknown, State::Unknown, State::Unknown },
        { Verdict::NoCounters, State::Unknown, State::Unknown },
        { Verdict::NoTrace, State::Unknown, State::Unknown },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(nameOf(r.verdict));
        const Event e = ledger::eventOf(r.verdict);
        const auto u = ledger::find(State::Unknown, e);
        const auto v = ledger::find(State::Voiding, e);
        ASSERT_TRUE(u && v);
        EXPECT_EQ(u->to, r.fromUnknown);
        EXPECT_EQ(v->to, r.fromVoiding);
        EXPECT_FALSE(u->settlePending);
        EXPECT_FALSE(v->settlePending);
    }
}

// docs/service.md lists the moves as a table: it is this one, row for row.
TEST(ServiceLedger, TheDocumentsTableIsTheLedgersTable)
{
    QFile f(QStringLiteral(NIVRA_SOURCE_DIR "/docs/service.md"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString doc = QString::fromUtf8(f.readAll());
    static const QRegularExpression row(
        QStringLiteral(R"(^\| `(\w+)` \| `([\w-]+)` \| `(\w+)` \| (yes|no) \|)"),
        QRegularExpression::MultilineOption);
    QSet<QString> listed;
    for (auto it = row.globalMatch(doc); it.hasNext();) {
        const auto m = it.next();
        const QString line
            = m.captured(1) + u' ' + m.captured(2) + u' ' + m.captured(3) + u' ' + m.captured(4);
        EXPECT_FALSE(listed.contains(line)) << line.toStdString();
        listed.insert(line);
    }
    ASSERT_FALSE(listed.isEmpty()) << "no table of moves in docs/service.md";
    for (const ledger::Move& m : ledger::moves()) {
        const QString line = stateName(m.from) + u' ' + QLatin1String(ledger::eventName(m.event))
            + u' ' + stateName(m.to) + u' '
            + (m.settlePending ? QStringLiteral("yes") : QStringLiteral("no"));
        EXPECT_TRUE(listed.remove(line)) << "not in the document: " << line.toStdString();
    }
    EXPECT_TRUE(listed.isEmpty())
        << "documented but not the ledger's: "
        << QStringList(listed.values()).join(QStringLiteral("; ")).toStdString();
}
