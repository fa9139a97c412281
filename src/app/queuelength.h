#pragma once

#include "rabbit/boundthread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The number of messages waiting in one queue, as the metrics page shows
// it. The broker is asked with a passive declaration (which looks the queue
// up and never creates it) on one channel that this object keeps, and never
// more than one declaration is in flight. An answer younger than the age
// given (maxAge, a second, by default) serves a request at once; an older
// one is asked afresh, and every request that arrives meanwhile waits for
// that same answer. So a scrape costs no channel of its own, and a burst of
// scrapes costs one declaration.
//
// A declaration that fails (no such queue, a lost connection, no channel to
// be had) answers "unknown" (an empty optional) to everyone waiting and is
// remembered for the same age, so a missing queue costs at most one new
// channel per age, not one per request. The broker closes a channel on
// a failed declaration; the next declaration opens a new one.
//
// Ownership: owns its channel; the connection is not owned and must outlive
// the object. Requests still waiting when the object goes hear "unknown"
// from the destructor; broker answers that arrive later reach nothing.
// Threads: the connection's loop thread only; once bound to that loop
// (bindTo()), every public member checks it in debug builds. Not copyable.

namespace AMQP {
class TcpConnection;
}

class QueueLength {
public:
    // Gets the count, or nothing when it is unknown.
    using Callback = std::function<void(std::optional<uint32_t>)>;

    // How old an answer may be and still be shown, unless the object is
    // made with another age.
    static constexpr std::chrono::milliseconds maxAge{1000};

    // For `queue` on `connection`, answers kept for `age`; nothing is asked
    // yet. REQUIRES: connection outlives the object.
    QueueLength(AMQP::TcpConnection* connection, std::string queue, std::chrono::milliseconds age = maxAge);
    QueueLength(QueueLength const&) = delete;
    QueueLength& operator=(QueueLength const&) = delete;
    virtual ~QueueLength();

    // Calls `callback` with the count: at once when the last answer is
    // young enough, else when the declaration now in flight (started here
    // when there is none) has been answered. The callback may call get()
    // again.
    void get(Callback const& callback);

    // The declarations sent so far.
    uint64_t declarations() const;

    // Names the loop whose thread uses the object from now on (see
    // rabbit/boundthread.h); null checks nothing. REQUIRES: the loop
    // outlives the object.
    void bindTo(Quillmere::Event::Loop const* loop) { _loop = loop; }

private:
    struct State;
    std::shared_ptr<State> _state;
    // The loop whose thread uses the object, once named.
    Quillmere::Event::Loop const* _loop = nullptr;
};
