#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Compiled templates kept for reuse, so that a text met again (the same
// document sent to another recipient, the same text in another block) is
// compiled once. A compiled Template is immutable and keeps every run's
// state in that run's own handler, so one compiled template serves any
// number of callers.
//
// Templates are kept by their syntax version (1, or 2 for every other
// number, as the tokenizers read them) and their full text. What is kept is
// bounded in bytes: each entry counts its text, the template's estimate of
// its code and tree (Template::footprint()) and the bookkeeping; when the
// sum passes the capacity, the least recently used entries go first. An
// entry larger than an eighth of the capacity is compiled and handed out
// but not kept, so that one huge text cannot push out everything else.
//
// A text that does not compile is never kept: every get() of it compiles
// again and throws again, with the same text. A text without "{" needs no
// compiling (see Template) and is not kept either. Compiling charges the
// request's budget on the calling thread as Template's constructor does; a
// template found in the cache costs nothing to compile and charges nothing.
//
// Threads: every member may be called from several threads at once (one
// lock guards the entries; it is not held while a text compiles, so two
// threads missing the same text may both compile it, and one result is
// kept). A template handed out lives as long as its last holder, whether or
// not the cache still keeps it. Not copyable, not movable.

namespace Karvolin {

class Template;

class Cache {
public:
    // The capacity of the process-wide cache: 16 MiB of texts and
    // estimated compiled code together.
    static constexpr size_t defaultCapacity = 16 * 1024 * 1024;

    // What the cache holds and has done.
    struct Statistics {
        size_t entries = 0;     // templates kept
        size_t bytes = 0;       // their estimated size, at most the capacity
        uint64_t hits = 0;      // get() calls answered from the cache
        uint64_t misses = 0;    // get() calls that compiled (or failed to)
        uint64_t evictions = 0; // entries dropped to stay within the capacity
    };

    // An empty cache that keeps at most `capacity` bytes (estimated).
    explicit Cache(size_t capacity = defaultCapacity);
    Cache(Cache const&) = delete;
    Cache& operator=(Cache const&) = delete;
    ~Cache();

    // The cache of the process, with the default capacity. Never destroyed,
    // so that templates kept in it need nothing that static destruction
    // may already have taken down.
    static Cache& instance();

    // The compiled template of `text` in syntax `version`: the kept one, or
    // a fresh compile (Template(Buffer(text, version))) that is then kept
    // unless too large. Throws what Template's constructor throws.
    std::shared_ptr<Template const> get(std::string_view text, std::int64_t version);

    // A snapshot of the figures above.
    Statistics statistics() const;

    // The bound, in bytes.
    size_t capacity() const { return _capacity; }

    // Drops every entry (templates handed out live on with their holders).
    void clear();

private:
    struct State;

    size_t const _capacity;
    std::unique_ptr<State> _state;
};

} // namespace Karvolin
