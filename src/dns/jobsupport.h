#pragma once

#include "dns/exception.h"
#include "event/failure.h"

#include <cstdint>
#include <string>
#include <utility>

// What the lookup jobs share: reading back the question of a running lookup,
// and calling out into a user's handler with the failure contained.
//
// The library's callbacks run inside its own event-loop callbacks; a job
// that let a handler's exception escape would skip its own clean-up, so
// every call into a handler goes through notify(), which reports what the
// handler threw through the process's failure hook and lets the job end as
// it would have.
// The loop's thread only.

namespace DNS {
class Operation;
class Response;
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

// Reads the record list List from the response's answer and hands it to
// report(List&&); when no record could be read, or reading failed, calls
// fail(Exception const&) instead: with the kind nodata ("No records of this
// type") for an answer without readable records, with the kind unknown
// ("Unknown Error") for any other failure. Exactly one of the two is called,
// and whatever it throws stays there.
template <typename List, typename Report, typename Fail>
void deliver(DNS::Response const& response, Report&& report, Fail&& fail) noexcept
{
    try {
        List list(response);
        notify([&] { report(std::move(list)); });
    } catch (Exception const& error) {
        notify([&] { fail(error); });
    } catch (...) {
        notify([&] { fail(Exception(Error::unknown)); });
    }
}

} // namespace Quillmere::Dns::Internal
