#pragma once

#include "amqp/tcpinbuffer.h"
#include "amqp/tcpoutbuffer.h"
#include "amqp/tcpstate.h"

#include <cstdint>
#include <memory>

// Plain TCP: writes go out at once while nothing is queued (the unsent rest
// is buffered and the socket watched for writability); reads take whatever
// the socket has and hand it to the AMQP parser, keeping an incomplete frame
// for the next read. close() shuts the write side down once everything is
// written; the state ends when the broker closes its side. From close() on
// (a graceful end, a refused connection, a protocol error) nothing more is
// parsed or kept: what the peer still sends is read and dropped, so a peer
// that keeps sending cannot grow the input buffer. How long the peer may
// take to close is the owner's business (LibEvHandler's close limit).

namespace AMQP {

class TcpConnected final : public TcpExtState {
public:
    // Takes over the socket of `previous` and the data queued so far.
    TcpConnected(TcpExtState* previous, TcpOutBuffer&& buffer);

    uint64_t queued() const override { return _out.size(); }
    bool closing() const override { return _closed; }
    uint64_t buffered() const override { return _in.size(); }
    std::unique_ptr<TcpState> process(const Monitor& monitor, int fd, int events) override;
    void send(const char* data, size_t size) override;
    void close() override;
    void maxframe(size_t size) override { _reallocate = size; }

private:
    std::unique_ptr<TcpState> finish(const Monitor& monitor);
    // Reads and drops what arrives after close(); null or the final state.
    std::unique_ptr<TcpState> drain(const Monitor& monitor);

    TcpOutBuffer _out;
    TcpInBuffer _in;
    uint64_t _reallocate = 0;
    bool _closed = false;
};

} // namespace AMQP
