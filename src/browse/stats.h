#pragma once

// Stats is what Context::stats hands out for each host queue: a view of one
// queue (its host, addresses, requests holding a connection, waiting
// requests, parked connections, lookups running), valid during the call.
//
// Thread safety: the client's loop thread only.

namespace Quillmere::Browse {

class Queue;

class Stats {
public:
    explicit Stats(Queue const* queue) : _queue(queue) {}
    virtual ~Stats() = default;

    Queue const& queue() const { return *_queue; }

private:
    Queue const* _queue;
};

} // namespace Quillmere::Browse
