/*
 * Routes failure messages to one replaceable hook, with a time-stamped line on standard error as
 * the fallback. reportException() builds its text from the exception in flight and passes it to
 * reportFailure(), which calls the installed hook, or logFailure() when there is none or it
 * throws. The mutex guards the hook's storage only.
 */
#include "event/failure.h"

#include <cstdio>
#include <ctime>
#include <ev.h>
#include <exception>
#include <mutex>

namespace Quillmere::Event {

namespace {

std::mutex& hookLock()
{
    static std::mutex lock;
    return lock;
}

FailureHook& installedHook()
{
    static FailureHook hook;
    return hook;
}

} // namespace

FailureHook setFailureHook(FailureHook hook)
{
    std::lock_guard<std::mutex> lock(hookLock());
    // After the swap the parameter holds the previous hook, which is what the caller gets back.
    std::swap(installedHook(), hook);
    return hook;
}

void logFailure(char const* text) noexcept
{
    // Formatted into one buffer and written with one call, so that lines
    // from several threads do not interleave.
    char stamp[32] = "0000-00-00 00:00:00";
    time_t seconds = static_cast<time_t>(ev_time());
    struct tm parts;
    if (gmtime_r(&seconds, &parts) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    try {
        std::string line;
        // The stamp and its brackets take 22 characters, so 40 leaves room for 17 of text and the
        // newline.
        line.reserve(40);
        line.append("[").append(stamp).append("] ").append(text != nullptr ? text : "").append("\n");
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        std::fprintf(stderr, "[%s] %s\n", stamp, text != nullptr ? text : "");
    }
    std::fflush(stderr);
}

void reportFailure(char const* text) noexcept
{
    FailureHook hook;
    try {
        std::lock_guard<std::mutex> lock(hookLock());
        // Copied so that the hook runs unlocked and may itself call setFailureHook() without
        // deadlock.
        hook = installedHook();
    } catch (...) {
        // Without a copy of the hook the default line still tells.
    }
    if (!hook) return logFailure(text);
    try {
        hook(text != nullptr ? text : "");
    } catch (...) {
        logFailure(text);
    }
}

std::string currentExceptionText()
{
    try {
        // Rethrows the current exception to learn its type; with none being handled, this would
        // terminate the process.
        throw;
    } catch (std::exception const& exception) {
        return exception.what();
    } catch (...) {
        return "unknown exception";
    }
}

void reportException(char const* where) noexcept
{
    try {
        std::string text = std::string(where) + " failed: " + currentExceptionText();
        reportFailure(text.c_str());
    } catch (...) {
        reportFailure(where);
    }
}

} // namespace Quillmere::Event
