#pragma once

#include "dns/refusal.h"

#include <string>

// SyntaxError reports a name-keyed lookup whose name the DNS library
// refused: at the loop's next idle turn the handler receives
// onError(name, Exception) of kind unknown with the text "invalid domain
// name", once; then the reporter deletes itself (see refusal.h).
//
// Ownership: owns itself from start() until its report and keeps its own
// copy of the name; the loop and the handler must outlive it. The loop's
// thread only. Not copyable.

namespace Quillmere::Dns {

class Handler;

class SyntaxError final : private Internal::Refusal {
public:
    // The text of every refused-name report.
    static constexpr char const* text = "invalid domain name";

    // Schedules the report; a null name is reported as "".
    // REQUIRES: handler is not null; the loop runs on the calling thread.
    static void start(Event::Loop* loop, char const* name, Quillmere::Dns::Handler* handler);

private:
    SyntaxError(Event::Loop* loop, char const* name, Quillmere::Dns::Handler* handler);
    ~SyntaxError() override = default;

    void report() override;

    std::string _name;
    Quillmere::Dns::Handler* _handler;
};

} // namespace Quillmere::Dns
