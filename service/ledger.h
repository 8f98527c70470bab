#pragma once
// The rules of the request records, in one place: what a repeat of a key comes to, and what a
// record a stopped service left behind becomes at the next start. Pure functions of a record's
// state; the settlement of a lost outcome is sdk::settle (sdk/settlement.h), shared with the
// driver. docs/service.md draws the states.
#include "errors.h"
#include "store.h"

#include <QString>
#include <optional>

namespace service::ledger {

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

// What a record left in `state` by a service that stopped becomes at the next start: nothing
// for a final one.
struct Restart {
    State state;
    Error error;
    bool settlePending;
    const char* message; // Turkish, UTF-8
};
std::optional<Restart> onRestart(State state);

} // namespace service::ledger
