#pragma once

#include "event/handler.h"
#include "event/watcher.h"
#include "network/buffer.h"
#include "network/tcpwatcher.h"

// TcpActiveWatcher serves an established plain connection: it reads what the
// kernel has pending into the input buffer and reports it, writes at once
// when nothing is queued and queues the rest, sends the queue when the
// descriptor is writable, and runs the orderly close (send the queue, shut
// down, report onClosed when the read side ends).
//
// Readability is always watched; writability only while bytes are queued or
// a wait() is pending.
//
// Owned by its socket. Used on the loop's thread only (between detach and
// attach it receives no events). Not copyable. The TLS watcher derives from
// it and uses its protected members.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Network {

class TcpConnectWatcher;

class TcpActiveWatcher : public TcpWatcher, public Event::IoHandler {
public:
    // Watches readability of `socket`'s descriptor. With `previous`, the
    // bytes queued while connecting become the output and are sent first.
    // With `loop` the watching starts at once, otherwise with attach.
    // REQUIRES: the socket has a descriptor.
    TcpActiveWatcher(Event::Loop* loop, TcpSocket* socket, TcpConnectWatcher* previous);
    ~TcpActiveWatcher() override;

    bool detach() override;
    bool attach(Event::Loop* loop) override;
    bool close() override;
    bool tlsStartable() override;
    size_t write(char const* data, size_t size, bool buffer) override;
    size_t write(iovec const* vector, size_t count, bool buffer) override;
    size_t buffer(char const* data, size_t size) override;
    size_t buffer(iovec const* vector, size_t count, size_t skip) override;
    bool wait() override;
    void report() override;
    bool flush() override;

    void onReadable(int fd) override;
    void onWritable(int fd) override;

protected:
    // Watches writability as well, or no longer.
    void watchWritable(bool on);
    bool watchingWritable() const;

    Event::Loop* _loop;
    Event::IoWatcher _io;
    Buffer _output;
    Buffer _input;
    bool _closing = false;
};

} // namespace Quillmere::Network
