#pragma once

#include <functional>
#include <string>
#include <utility>

// The process's one policy for failures at the event-loop boundary.
//
// Every C callback through which libev (or another C library's loop) calls
// into our code follows three rules, and every library that adds such a
// callback (an HTTP client or server, an RPC layer, a new loop adapter)
// follows them too:
//
//   1. Catch. Nothing unwinds through libev: the callback catches every
//      exception, std::exception or not, before it returns to the loop.
//   2. Report. The failure goes to reportFailure() (usually through guard()
//      or reportException()), which hands one line of text to the
//      process-wide hook. Nothing is dropped without a word.
//   3. Contain. The object the callback served is put into a state that
//      its owner can see and that does not call the failing code again at
//      once: a connection fails with the exception's text and reports its
//      end through its own callbacks (onError, onLost, ...), a watcher that
//      would fire again immediately is stopped, a lookup ends with its one
//      outcome. The loop itself goes on.
//
// Containment belongs to the library that knows the object; the generic
// watchers of watcher.h are only the last net and stop themselves (see
// there). A containment step may call user code again; guard() catches and
// reports what that throws as well, so no step is ever allowed to escape.
//
// The hook: by default a line "[%Y-%m-%d %H:%M:%S] text" (UTC, libev's wall
// clock) on standard error, flushed, as every message the process writes
// while running. setFailureHook() replaces it, typically at start-up or in
// a test. Replacing and reporting are safe from any thread (the hook is
// copied under a lock and called outside it); a hook runs on the thread that
// reports and should be quick. A hook that throws is reported through the
// default line instead.

namespace Quillmere::Event {

using FailureHook = std::function<void(char const* text)>;

// Installs `hook` as the process-wide hook and returns the one it replaces;
// an empty hook restores the default.
FailureHook setFailureHook(FailureHook hook);

// Hands `text` to the hook. Never throws.
void reportFailure(char const* text) noexcept;

// The default hook: one time-stamped line on standard error. Never throws.
void logFailure(char const* text) noexcept;

// The text of the exception being handled: what() of a std::exception,
// "unknown exception" otherwise. REQUIRES: called inside a catch block.
std::string currentExceptionText();

// Reports the exception being handled as "<where> failed: <text>".
// REQUIRES: called inside a catch block. Never throws.
void reportException(char const* where) noexcept;

// Runs `body` under the policy: an exception it throws is reported as
// "<where> failed: <text>", then `contain` runs with that text (as
// char const*); whatever `contain` throws is reported the same way. Returns
// false when `body` threw. Never throws.
template <typename Body, typename Contain>
bool guard(char const* where, Body&& body, Contain&& contain) noexcept
{
    std::string text;
    try {
        body();
        return true;
    } catch (...) {
        try {
            text = currentExceptionText();
        } catch (...) {
        }
        reportException(where);
    }
    try {
        contain(text.c_str());
    } catch (...) {
        reportException(where);
    }
    return false;
}

// The same without a containment step.
template <typename Body>
bool guard(char const* where, Body&& body) noexcept
{
    return guard(where, std::forward<Body>(body), [](char const*) {});
}

} // namespace Quillmere::Event
