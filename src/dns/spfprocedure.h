#pragma once

#include <functional>

// How a term of an SPF record tells the record that evaluates it what it
// found. Each evaluation of a term calls exactly one of report() and
// proceed(), or lookup() whose callback then decides; never from inside the
// call that started the evaluation.
//
// Implemented by Spf2::Lookup, which may be gone once report() or proceed()
// has returned: callers touch nothing of it afterwards. None of the three
// throws. The check's loop thread only.

namespace Quillmere::Dns::Spf2 {

class Procedure {
public:
    // The record's result is settled (one of the texts of spfresult.h).
    virtual void report(char const* result) noexcept = 0;

    // The current term did not match: go on with the next.
    virtual void proceed() noexcept = 0;

    // Runs the check of another domain's record (include, redirect); the
    // callback receives that domain and its result once, from the loop. A
    // `nested` check (a redirect's) reports permerror where a domain has no
    // record, an include's reports none.
    virtual void lookup(char const* domain, bool nested, std::function<void(char const*, char const*)> const& callback) noexcept = 0;

protected:
    ~Procedure() = default;
};

} // namespace Quillmere::Dns::Spf2
