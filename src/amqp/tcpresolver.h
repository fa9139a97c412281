#pragma once

#include "amqp/addressinfo.h"
#include "amqp/tcpoutbuffer.h"
#include "amqp/tcpstate.h"

#include <cstdint>
#include <memory>
#include <string>

// The first state of a TCP connection: resolves the broker's host name and
// connects on a thread of its own, so that the event loop never waits for
// the network; output handed to it meanwhile is buffered.
//
// The thread is made at construction but connects only once the loop that
// drives the connection runs (its first readiness report: the pipe's write
// end, watched for that, is writable at once). A broker gives a new
// connection a few seconds for its handshakes (RabbitMQ: 5 for TLS, 10 for
// AMQP), counted from its accept, and closes it, without a TLS alert, when
// they are not done by then; a socket connected while its owner still sets
// itself up (a loaded machine, a slow start) would spend that time
// unwatched, since nothing reads or writes it until the loop runs.
//
// The thread shares only a small job object with this state; the result
// (socket or error text) is handed over under a mutex and announced by one
// byte on a pipe whose read end the loop watches. The thread is never
// joined: when the state goes away first, the job is marked abandoned (a
// thread still waiting for the loop ends at once) and the thread closes
// whatever socket it still makes. The connect time-out is clamped to 0 to
// 60 seconds per address.
//
// A secure address is checked on that thread before any lookup: libssl must
// be reachable with every function the TLS states use, else the attempt
// fails ("Secure connection cannot be established: ..."). Once connected,
// the TLS handshake state (AMQP::SslHandshake) is built, shown to the
// handler (onSecuring) and started; when that fails, the text is reported
// as the connection's failure and the socket is closed with this state (so
// onError, onLost and onDetached come in that order).

namespace AMQP {

class TcpResolver final : public TcpExtState {
public:
    static constexpr int maxTimeout = 60;

    // `caFile`: a CA file trusted beside the default store for a secure
    // address (empty: none). Raises std::runtime_error when the pipe or the
    // thread cannot be made.
    TcpResolver(TcpParent* parent, std::string hostname, uint16_t port, bool secure, int timeout,
                const ConnectionOrder& order, std::string caFile = {});
    ~TcpResolver() override;

    // The socket stays with the thread until it is handed over: -1 until then.
    int fileno() const override { return -1; }
    uint64_t queued() const override { return _buffer.size(); }
    std::unique_ptr<TcpState> process(const Monitor& monitor, int fd, int events) override;
    void send(const char* data, size_t size) override { _buffer.add(data, size); }

    struct Job;

private:
    std::unique_ptr<TcpState> proceed(const Monitor& monitor);
    std::unique_ptr<TcpState> failure(const Monitor& monitor, const std::string& text);
    // Builds and starts the TLS handshake on the connected socket.
    std::unique_ptr<TcpState> secure(const Monitor& monitor);

    std::shared_ptr<Job> _job;
    int _pipe = -1;
    int _start = -1; // the pipe's write end while the loop has yet to run
    bool _secure;
    std::string _hostname;
    std::string _caFile;
    TcpOutBuffer _buffer;
};

} // namespace AMQP
