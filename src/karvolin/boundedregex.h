#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/regex_fwd.hpp>

// Karvolin::BoundedRegex: a Perl-syntax regular expression (Boost.Regex,
// with Boost's syntax and format rules) whose compiling and matching are
// bounded and charged to the request's budget (toolbox/budget.h), for
// patterns and texts that come from outside: templates, recipient data,
// the link rules of documents, video addresses.
//
// Boost bounds a search by an estimate of its own that grows with the
// pattern's length squared times the text's length, and it does not count the
// characters that a repeat steps over, so a pattern of a few KB, or a text of
// a few hundred KB, can keep it busy for minutes. Here the work is counted as
// it goes: every position the matcher moves over the text (the steps of a
// repeat, the copies of a replacement), every state of its machine it
// tries (Boost's own count, looked at while a search runs), and every link
// it walks back along its chain of open repeats and recursion levels (a
// recursion walks back over all the levels below it whenever it enters a
// level, and often when it leaves one: its cost grows with its depth
// squared). Work is charged as template steps, about the time of a
// template step each: one step for every 64 positions, every 4 states
// (fewer where the pattern recurses, since such a state may copy all the
// groups) or every 32 links (a link far from the one before it counts
// three times: see farLink), and a search also costs a 64th of a step for
// every group it sets up. One call (a search, a whole match, a
// replacement of every match) stops once it has done maximumSteps of work,
// some 0.1 s (looked at every 64 positions, after every walk, and by Boost
// at every state that fails: the states tried between two looks may pass
// it). A call past that
// fails as Boost fails on a match that is too complex (std::runtime_error,
// Boost's text "The complexity of matching the regular expression exceeded
// predefined bounds..."), which Boost's own estimate may still raise sooner,
// as it always did. Where the request's budget runs out first, the charge
// throws Budget::Exceeded with the budget's text.
//
// A pattern may be at most maximumPattern bytes: Boost compiles some
// patterns in time that grows with their length squared. A longer one fails
// as a pattern Boost finds too complex to compile (boost::regex_error with
// error_complexity, "Regular expression longer than 4096 bytes").
// Compiling a pattern costs compileSteps(length) of the request's steps;
// the last 16 patterns a thread compiled are kept, and compiling one of
// them again costs nothing.
//
// Failures, all std::runtime_error: boost::regex_error for a pattern that
// does not compile; a plain std::runtime_error for a call that is too
// complex or runs out of Boost's backtracking stack; Budget::Exceeded when
// the request's budget is passed (catch it first); std::length_error for a
// replacement past its limit.
//
// Threads: a BoundedRegex is immutable once made; any number of threads may
// use one at once. The kept patterns are per thread. Intentionally copyable
// (copies share the compiled expression).

namespace Karvolin {

class BoundedRegex {
public:
    // The most work one call may do, in template steps.
    static constexpr uint64_t maximumSteps = 1000000;
    // Positions moved over the text, and states tried, per template step.
    static constexpr uint64_t positionsPerStep = 64;
    static constexpr uint64_t statesPerStep = 4;
    // Links walked back along the matcher's chains, per template step.
    static constexpr uint64_t linksPerStep = 32;
    // A link that lands more than farLink bytes from the link before it
    // counts as farLinkWeight links. Lazy repeats inside a recursion leave
    // such gaps between the links of the chain (and a whole match without
    // its groups makes every repeat lazy: Boost's own choice for a match
    // whose groups nobody reads), and a walk waits for memory at each far
    // link, whose address the processor's prefetching does not foresee:
    // some three to five times the time of a link beside the one before
    // it, over a chain deep enough to reach the bound.
    static constexpr size_t farLink = 256;
    static constexpr uint64_t farLinkWeight = 3;
    // The longest pattern, in bytes.
    static constexpr size_t maximumPattern = 4096;

    // Options of a pattern.
    enum Options : unsigned {
        none = 0,
        // Letters match regardless of case.
        icase = 1,
        // A pattern of the program itself (a constant): compiled without
        // charge and without the length bound.
        fixed = 2,
    };

    // What compiling a pattern of `length` bytes costs, in template steps:
    // 1 + length + length^2 / 16.
    static uint64_t compileSteps(size_t length);

    // Compiles `pattern` (Perl syntax) and charges it, unless `fixed`.
    // Throws as described above.
    explicit BoundedRegex(std::string_view pattern, unsigned options = none);

    // Whether the pattern matches anywhere in `text`.
    bool search(std::string_view text) const;

    // Whether the pattern matches the whole of `text`.
    bool match(std::string_view text) const;

    // Whether the pattern matches the whole of `text`; when it does,
    // `groups` holds the whole text and then the text of each marked
    // group (empty for a group that took no part).
    bool match(std::string_view text, std::vector<std::string>& groups) const;

    // `text` with every match replaced by `format` (Boost's format rules:
    // $&, $1, \1 ...). Throws std::length_error "regex_replace result too
    // large" when the result would grow beyond `limit` bytes.
    std::string replace(std::string_view text, std::string_view format, size_t limit) const;

private:
    std::shared_ptr<boost::regex const> _expression;
};

} // namespace Karvolin
