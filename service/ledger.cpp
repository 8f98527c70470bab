#include "ledger.h"

#include "store.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLedger, "nivra.service.ledger")

namespace service {

namespace {

    const char* const kStateNames[]
        = { "queued", "printing", "voiding", "done", "failed", "unknown" };
    static_assert(std::size(kStateNames) == ledger::kStates);

    const char* const kEventNames[] = { "begin", "printed", "not-printed", "void", "lost",
        "ask-later", "unreached", "retry", "stopped", "resolved-printed", "resolved-not-printed" };
    static_assert(std::size(kEventNames) == ledger::kEvents);

    using ledger::Event;
    using ledger::Move;

    // Every move a record may make. docs/service.md ("Exactly once") lists the same rows.
    constexpr Move kMoves[] = {
        { State::Queued, Event::Begin, State::Printing, false },
        // Not reached, the status query failed, or the store refused the counters.
        { State::Queued, Event::NotPrinted, State::Failed, false },
        // An error from outside the printer access layer, which may have come after it.
        { State::Queued, Event::Lost, State::Unknown, false },
        // Never sent: the key may try again.
        { State::Queued, Event::Stopped, State::Failed, false },

        { State::Printing, Event::Printed, State::Done, false },
        { State::Printing, Event::NotPrinted, State::Failed, false },
        // Recorded before the void goes out, so a kill meanwhile is settled as a void.
        { State::Printing, Event::VoidStart, State::Voiding, false },
        { State::Printing, Event::Lost, State::Unknown, false },
        { State::Printing, Event::AskLater, State::Unknown, true },
        { State::Printing, Event::Stopped, State::Unknown, true },

        // The void was refused because the document had closed after all.
        { State::Voiding, Event::Printed, State::Done, false },
        { State::Voiding, Event::NotPrinted, State::Failed, false },
        // Voided again (the driver's settlement, or ours, after the first void's answer was lost).
        { State::Voiding, Event::VoidStart, State::Voiding, false },
        { State::Voiding, Event::Lost, State::Unknown, false },
        // Still voiding: the settlement must know a void of ours may have gone out.
        { State::Voiding, Event::AskLater, State::Voiding, true },
        { State::Voiding, Event::Unreached, State::Voiding, true },
        { State::Voiding, Event::Stopped, State::Voiding, true },

        // Settled from the printer's counters...
        { State::Unknown, Event::Printed, State::Done, false },
        { State::Unknown, Event::NotPrinted, State::Failed, false },
        { State::Unknown, Event::VoidStart, State::Voiding, false },
        { State::Unknown, Event::Lost, State::Unknown, false },
        { State::Unknown, Event::Unreached, State::Unknown, true },
        // ...or by the operator, after reading the roll.
        { State::Unknown, Event::ResolvedPrinted, State::Done, false },
        { State::Unknown, Event::ResolvedNotPrinted, State::Failed, false },

        // Nothing was printed: the same key tries again, under the same record.
        { State::Failed, Event::Retry, State::Queued, false },
    };

} // namespace

QString stateName(State s)
{
    return QLatin1String(kStateNames[int(s)]);
}

std::optional<State> stateFromName(const QString& name)
{
    for (int i = 0; i < int(std::size(kStateNames)); ++i)
        if (name == QLatin1String(kStateNames[i]))
            return State(i);
    return std::nullopt;
}

namespace ledger {

    const char* eventName(Event e)
    {
        return kEventNames[int(e)];
    }

    std::span<const Move> moves()
    {
        return kMoves;
    }

    std::optional<Move> find(State from, Event event)
    {
        for (const Move& m : kMoves)
            if (m.from == from && m.event == event)
                return m;
        return std::nullopt;
    }

    std::optional<Move> transition(const QString& task, State from, Event event)
    {
        const auto m = find(from, event);
        if (!m)
            qCWarning(lcLedger).noquote() << "refused:" << task << stateName(from) << "on"
                                          << eventName(event) << "is no move of the ledger";
        return m;
    }

    Verdict settle(std::optional<sdk::SettledOperation> op, State state,
        const std::optional<sdk::PrinterStatus>& before, const sdk::PrinterStatus& now)
    {
        if (!before)
            return Verdict::NoCounters;
        if (!op)
            return Verdict::NoTrace;
        switch (sdk::settle(*op, *before, now, state == State::Voiding)) {
        case sdk::Settlement::Printed:
            return Verdict::Printed;
        case sdk::Settlement::VoidIt:
            return Verdict::VoidIt;
        case sdk::Settlement::Voided:
            return Verdict::Voided;
        case sdk::Settlement::NotPrinted:
            return Verdict::NotPrinted;
        case sdk::Settlement::Unknown:
            break;
        }
        return Verdict::Unknown;
    }

    Event eventOf(Verdict v)
    {
        switch (v) {
        case Verdict::Printed:
            return Event::Printed;
        case Verdict::VoidIt:
            return Event::VoidStart;
        case Verdict::Voided:
        case Verdict::NotPrinted:
            return Event::NotPrinted;
        case Verdict::Unknown:
        case Verdict::NoCounters:
        case Verdict::NoTrace:
            break;
        }
        return Event::Lost;
    }

    Repeat onRepeat(const Request& existing, bool sameRequest, bool inFlight)
    {
        if (!sameRequest)
            return Repeat::KeyReused;
        if (inFlight)
            return Repeat::Join;
        if (existing.settlePending)
            return Repeat::Settle;
        switch (existing.state) {
        case State::Done:
        case State::Unknown:
            return Repeat::Replay;
        case State::Failed:
            return Repeat::Retry;
        case State::Queued:
        case State::Printing:
        case State::Voiding:
            break;
        }
        // Not final, and nobody has it: the printer is asked what became of it.
        return Repeat::Settle;
    }

    std::optional<Restart> onRestart(State state)
    {
        const auto m = find(state, Event::Stopped);
        if (!m)
            return std::nullopt;
        // Never sent: it failed, and its key may try again.
        if (m->to == State::Failed)
            return Restart { m->to, Error::NotPrinted, m->settlePending,
                "hizmet durdu; istek yazarkasaya gönderilmedi" };
        return Restart { m->to, Error::OutcomeUnknown, m->settlePending,
            "hizmet istek sürerken durdu; yazarkasaya sorulacak" };
    }

} // namespace ledger
} // namespace service
