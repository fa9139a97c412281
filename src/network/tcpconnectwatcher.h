#pragma once

#include "event/handler.h"
#include "event/watcher.h"
#include "network/buffer.h"
#include "network/tcpwatcher.h"

// TcpConnectWatcher runs a non-blocking connect: it waits for the descriptor
// to become writable, bounds the wait with a one-shot time-out, keeps what
// the user writes meanwhile, and ends with exactly one report to its socket
// (success, failure, time-out or closed).
//
// The time-out timer has a lower libev priority than the I/O watcher, so a
// connection that completes in the same loop turn as the time-out counts as
// made.
//
// Owned by its socket, which destroys it with the report. Used on the loop's
// thread only. Not copyable.

namespace Quillmere::Network {

class TcpConnectWatcher : public TcpWatcher, public Event::IoHandler, public Event::TimerHandler {
public:
    // Starts watching `socket`'s descriptor and the time-out of `timeout`
    // seconds on `loop` at once.
    // REQUIRES: loop is not null and the socket has a descriptor.
    TcpConnectWatcher(Event::Loop* loop, TcpSocket* socket, double timeout);
    ~TcpConnectWatcher() override;

    bool detach() override;
    bool attach(Event::Loop* loop) override;

    // Reports onClosed from the next loop turn, whatever the connect does
    // meanwhile.
    bool close() override;

    // Queues everything until the connection exists; returns `size`.
    size_t write(char const* data, size_t size, bool buffer) override;

    // The bytes written while connecting; the active watcher takes them.
    Buffer& queue() { return _queue; }

    void onWritable(int fd) override;

    using Event::TimerHandler::onExpired;
    void onExpired() override;

private:
    Event::IoWatcher _io;
    Event::TimerWatcher _timer;
    bool _closed = false;
    Buffer _queue;
};

} // namespace Quillmere::Network
