#pragma once

// The heartbeat of a process whose one event loop also does long work. A
// connection that must hear from the process regularly (the broker's,
// whose heartbeats end it when they stop) cannot wait until a request that
// keeps the loop busy for minutes is done; so long work calls beat() as it
// goes, and beat() runs the installed hook when more than `interval` has
// passed since it last ran. The hook only does what is safe in the middle
// of any work on the loop's thread: send what is due, never read or
// dispatch.
//
// beat() is cheap (a counter; the clock only every few hundred calls), so
// loops may call it per item. It runs the hook only on the thread that
// installed it, and never throws.
//
// Threads: install() and remove() on the loop's thread; beat() from any.

namespace Quillmere::Toolbox {

class Pulse {
public:
    using Hook = void (*)(void* context);

    // The longest the hook waits while work beats, in milliseconds.
    static constexpr unsigned interval = 500;

    // Installs the process's one hook (replacing any), to run on this
    // thread with `context`.
    static void install(Hook hook, void* context) noexcept;
    // Removes the hook when it is the one installed with `context`.
    static void remove(void* context) noexcept;

    // Runs the hook when it is due (see above).
    static void beat() noexcept;
    // Runs the hook when more than `interval` has passed, looking at the
    // clock now.
    static void beatNow() noexcept;
};

} // namespace Quillmere::Toolbox
