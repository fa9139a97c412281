#include "toolbox/pulse.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Quillmere::Toolbox {

namespace {

using Clock = std::chrono::steady_clock;

// The hook belongs to the loop's thread; other threads never run it, so
// these are only written and read there (the id guards beat() elsewhere).
Pulse::Hook hook = nullptr;
void* hookContext = nullptr;
std::atomic<std::thread::id> owner{};
Clock::time_point last{};
// Calls since the clock was last read, per thread.
thread_local unsigned calls = 0;
// Whether the hook runs now: a hook whose work beats does not recurse.
bool running = false;

} // namespace

void Pulse::install(Hook installed, void* context) noexcept
{
    hook = installed;
    hookContext = context;
    last = Clock::now();
    owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Pulse::remove(void* context) noexcept
{
    if (hookContext != context || owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    hook = nullptr;
    hookContext = nullptr;
    owner.store(std::thread::id(), std::memory_order_relaxed);
}

void Pulse::beat() noexcept
{
    if (++calls < 256) return;
    beatNow();
}

void Pulse::beatNow() noexcept
{
    calls = 0;
    if (owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || hook == nullptr || running) return;
    Clock::time_point const now = Clock::now();
    if (now - last < std::chrono::milliseconds(interval)) return;
    running = true;
    hook(hookContext);
    running = false;
    last = Clock::now();
}

} // namespace Quillmere::Toolbox
