#include "ledger.h"

namespace service::ledger {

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
    switch (state) {
    case State::Queued:
        // Never sent: it failed, and its key may try again.
        return Restart { State::Failed, Error::NotPrinted, false,
            "hizmet durdu; istek yazarkasaya gönderilmedi" };
    case State::Printing:
        return Restart { State::Unknown, Error::OutcomeUnknown, true,
            "hizmet istek sürerken durdu; yazarkasaya sorulacak" };
    case State::Voiding:
        // Still voiding: the settlement must know a void of ours may have gone out.
        return Restart { State::Voiding, Error::OutcomeUnknown, true,
            "hizmet istek sürerken durdu; yazarkasaya sorulacak" };
    case State::Done:
    case State::Failed:
    case State::Unknown:
        break;
    }
    return std::nullopt;
}

} // namespace service::ledger
