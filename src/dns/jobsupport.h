#pragma once

#include "event/failure.h"

#include <cstdint>
#include <string>

// What the lookup jobs and the resolver's other reporters share: reading back
// the question of a running lookup, and calling out into a user's handler
// with the failure contained.
//
// The library's callbacks run inside its own event-loop callbacks; a job
// that let a handler's exception escape would skip its own clean-up, so
// every call into a handler goes through notify(), which reports what the
// handler threw through the process's failure hook and lets the job end as
// it would have.
// The loop's thread only.

namespace DNS {
class Operation;
}

namespace Quillmere::Dns::Internal {

// The question the lookup is asking now (after any search-list expansion):
// its name in presentation form without a trailing dot, "." for the root,
// and its type. An unreadable question gives an empty name and type 0.
struct Asked {
    explicit Asked(DNS::Operation const* operation);

    std::string name;
    uint16_t type = 0;
};

// Calls `call`; an exception that leaves it is reported and ends there.
template <typename Call>
void notify(Call&& call) noexcept
{
    try {
        call();
    } catch (...) {
        Event::reportException("DNS lookup handler");
    }
}

} // namespace Quillmere::Dns::Internal
