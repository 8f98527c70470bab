#pragma once
// The request records' states and every move between them, in one place: one table of state ×
// event → state that the worker, the HTTP side and the start-up reconciliation all go through,
// the settlement of a lost outcome (sdk::settle, shared with the driver), what a repeat of a key
// comes to, and what a stopped service's record becomes at the next start. Pure: the callers do
// the I/O. docs/service.md lists the table; a test holds it to this one.
#include "errors.h"

#include "sdk/contract.h"
#include "sdk/settlement.h"

#include <QString>
#include <optional>
#include <span>

namespace service {

// Where a request stands. Failed means nothing was printed: the same key may try again.
enum class State { Queued, Printing, Voiding, Done, Failed, Unknown };
QString stateName(State s);
std::optional<State> stateFromName(const QString& name);

struct Request;

namespace ledger {

    // What happened to a record's request.
    enum class Event {
        Begin, // the printer's counters are recorded: it is about to be touched
        Printed, // the printer carried it out, or its counters show it did
        NotPrinted, // nothing of it printed: refused, not reached, silent, voided, counters unmoved
        VoidStart, // a void of our half-printed receipt is about to go out
        Lost, // its answer is lost and nothing will tell: the operator reads the roll
        AskLater, // its answer is lost; the printer's counters tell once it is reached again
        Unreached, // it awaits settlement and the printer cannot be asked now: it waits on
        Retry, // the same key sent again after nothing was printed
        Stopped, // found in hand at start: the service stopped meanwhile
        ResolvedPrinted, // the operator read the roll: printed
        ResolvedNotPrinted, // the operator read the roll: not printed
    };
    inline constexpr int kEvents = int(Event::ResolvedNotPrinted) + 1;
    inline constexpr int kStates = int(State::Unknown) + 1;
    // "begin", "not-printed", ...: the names docs/service.md uses.
    const char* eventName(Event e);

    struct Move {
        State from;
        Event event;
        State to;
        bool settlePending; // the printer's counters are still to be asked
    };
    // Every allowed move; anything else is refused.
    std::span<const Move> moves();
    // The move from `from` on `event`, or nothing.
    std::optional<Move> find(State from, Event event);
    // As find(), for a caller about to write `task`'s record: a refused move is logged, and the
    // caller writes nothing.
    std::optional<Move> transition(const QString& task, State from, Event event);

    // What settling a record comes to.
    enum class Verdict {
        Printed, // it happened
        VoidIt, // our receipt is still open: void it, then it is not printed
        Voided, // our receipt was voided: not printed
        NotPrinted, // nothing moved: it never reached the printer
        Unknown, // the counters cannot tell
        NoCounters, // recorded without counters (the maker's SDK has no status query)
        NoTrace, // an operation that leaves nothing in the counters (drawer, logo, document test)
    };
    // `op`: what the counters can tell of the operation (none: nothing); `state`: the record's (a
    // voiding one had its void sent); `before`: the counters recorded before it went out.
    Verdict settle(std::optional<sdk::SettledOperation> op, State state,
        const std::optional<sdk::PrinterStatus>& before, const sdk::PrinterStatus& now);
    // The event a verdict is for the record; VoidIt: the void about to go out.
    Event eventOf(Verdict v);

    // What a repeat of a key with a request gets.
    enum class Repeat {
        KeyReused, // another request under the same key: 409, the record untouched
        Settle, // its outcome is to be learned from the printer first: resume, then answer
        Join, // in flight (queued, printing, or being settled): wait for the same task
        Replay, // final and known (printed, or unknown with nothing left to ask): the stored answer
        Retry, // failed, nothing printed: the same record is queued and tried again
    };

    // `sameRequest`: the digests agree; `inFlight`: a worker has the record's task in hand.
    Repeat onRepeat(const Request& existing, bool sameRequest, bool inFlight);

    // What a record left in `state` by a service that stopped becomes at the next start (the
    // Stopped move): nothing for a final one.
    struct Restart {
        State state;
        Error error;
        bool settlePending;
        const char* message; // Turkish, UTF-8
    };
    std::optional<Restart> onRestart(State state);

} // namespace ledger
} // namespace service
