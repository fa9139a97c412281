#pragma once

#include "event/handler.h"
#include "event/watcher.h"
#include "network/tcpwatcher.h"

// TcpListenWatcher watches a listening descriptor and reports each pending
// connection to its socket, whose handler accepts it. A handler that does not
// accept must detach the socket, or it is told again at the next loop turn.
//
// Owned by its socket; a listening socket is closed by the socket itself.
// Used on the loop's thread only. Not copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Network {

class TcpListenWatcher : public TcpWatcher, public Event::IoHandler {
public:
    // Watches readability of `socket`'s descriptor on `loop` at once.
    // REQUIRES: loop is not null and the socket has a descriptor.
    TcpListenWatcher(Event::Loop* loop, TcpSocket* socket);
    ~TcpListenWatcher() override;

    bool detach() override;
    bool attach(Event::Loop* loop) override;

    void onReadable(int fd) override;

private:
    Event::IoWatcher _io;
};

} // namespace Quillmere::Network
