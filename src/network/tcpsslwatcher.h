#pragma once

#include "event/handler.h"
#include "event/watcher.h"
#include "network/tcpactivewatcher.h"
#include "openssl/connection.h"

#include <cstddef>
#include <sys/uio.h>

// TcpSslWatcher runs TLS over an established connection of a TcpSocket, in
// place of the plain TcpActiveWatcher: the socket's handler sees the same
// reports as on a plain connection (onData, onWritable, onClosed, onLost)
// plus onSecured when the handshake is done.
//
// Every OpenSSL call works on the non-blocking descriptor and is repeated
// when the descriptor is ready as OpenSSL asks (WANT_READ, WANT_WRITE). The
// step that the next I/O event continues is the status:
//
//   status      entered by                            left by
//   handshake   construction, a handshake that waits  success (to idle, or
//                                                     the write or shutdown
//                                                     step); failure (lost)
//   idle        handshake done, writes done, a read   a write that waits;
//               step starting                         close() with nothing
//                                                     pending
//   write       an SSL_write that waits               the queue written (idle,
//                                                     or shutdown when closing)
//   shutdown    close() with nothing pending          onClosed or onLost
//
// Each wait for the peer's bytes (a handshake or a record in progress) is
// bounded by the time-out given at construction: when it passes the
// connection is reported lost (never onTimeout). A time-out of 0 or less
// bounds nothing. The time-out measures the peer, not the loop: when it
// passes while the peer's bytes (or its end) wait unread, because a busy
// loop fired the timer beside them, they are read first, on the next turn,
// and the wait is lost only when they did not move it on.
//
// Writes: plaintext that OpenSSL takes at once is never copied; a write
// that must wait is queued, its bytes contiguous at the front of the queue,
// since OpenSSL requires the same bytes and length again. Writes made while
// the handshake runs are queued (with the buffer flag; without it they take
// nothing) and sent in order once it is done.
//
// Reads: each read reserves at least 10240 bytes (more when OpenSSL holds
// more decrypted bytes) in the input buffer and hands every decrypted block
// to the handler at once, reading on while OpenSSL has bytes pending. A
// peer's close_notify is answered with ours before the loss is reported.
//
// Closing: close() sends what is queued, then close_notify, shuts the
// sending side down and reports onClosed once the peer has closed its end
// (or the time-out, 10 seconds without one, has passed), dropping what the
// peer still sends meanwhile: the peer's close_notify is not awaited, but
// closing the descriptor on unread bytes would reset the connection and
// lose what the peer had not read yet.
//
// Why a session ended in a loss (the library's reason, a failed certificate
// check with its reason, a time-out) is left in the socket for
// TcpSocket::tlsError() (and a time-out for TcpSocket::tlsTimedOut()) before
// the handler hears onLost.
//
// The TLS library writes with write(2): the first TLS watcher makes the
// process ignore SIGPIPE unless the program set a disposition of its own
// (the daemon ignores it anyway), so that a vanished peer is a loss.
//
// Failures at the loop boundary (event/failure.h): what the handler or this
// code throws inside an event is reported, and the connection, when it
// still exists, is reported lost.
//
// Owned by its socket. Used on the loop's thread only. Not copyable.

namespace Quillmere::Dns {
class TlsaRecords;
}

namespace Quillmere::OpenSSL {
class SslContext;
}

namespace Quillmere::Network {

class TcpSslWatcher : public TcpActiveWatcher, public Event::TimerHandler {
public:
    // The step that the next I/O event continues.
    enum status { idle = 0, handshake = 1, writing = 3, shutdown = 4 };

    // Fresh buffers (the replaced watcher's bytes are not taken over) and
    // a connection on the socket's descriptor, with `hostname` for the
    // server name and, with a verifying client context, the host check (null:
    // neither). The handshake starts at the first writable event. Throws what
    // the OpenSSL connection throws (std::runtime_error with the library's
    // reason); nothing is left watching then.
    // REQUIRES: the socket is connected; `context` outlives the watcher.
    TcpSslWatcher(Event::Loop* loop, TcpSocket* socket, OpenSSL::SslContext const& context, double timeout,
                  char const* hostname);

    // The same with a DANE-checking connection (OpenSSL::Connection).
    TcpSslWatcher(Event::Loop* loop, TcpSocket* socket, OpenSSL::SslContext const& context, double timeout,
                  Dns::TlsaRecords const& records, char const* hostname, char const* basedomain);

    // Stops the timer; the SSL object goes before the plain watcher's part.
    ~TcpSslWatcher() override;

    // The connection's TLS object.
    ssl_st* ssl() const { return _connection.ssl(); }

    // The current step.
    int state() const { return _status; }

    bool detach() override;
    bool attach(Event::Loop* loop) override;
    bool close() override;
    bool tlsStartable() override { return false; }
    size_t write(char const* data, size_t size, bool buffer) override;
    size_t write(iovec const* vector, size_t count, bool buffer) override;
    size_t buffer(char const* data, size_t size) override;
    size_t buffer(iovec const* vector, size_t count, size_t skip) override;
    bool wait() override;
    void report() override;
    bool flush() override;

    // I/O events: by status to the handshake, write or shutdown step, or
    // the ordinary dispatch (read step, onWritable).
    void onActive(int fd, int events) override;
    void onReadable(int fd) override;
    void onWritable(int fd) override;

    // The wait for the peer: restarted for the time left, or the loss.
    using Event::TimerHandler::onExpired;
    void onExpired() override;

private:
    // After an OpenSSL call that returned `result` without plain success:
    // arranges the wait OpenSSL asks for and makes `next` the status; false
    // for an error.
    bool reschedule(int result, status next);

    // The steps.
    void doHandshake();
    void doRead();
    void doWrite();
    void doShutdown();

    // Writes the queue until it is empty or a write must wait: the bytes
    // written, or -1 (queue dropped) on an error.
    long send();

    // The front piece of the queue for the next SSL_write (the retry piece
    // when one must be repeated); null when the queue is empty.
    char const* front(size_t& size);

    // Queues the unwritten `size` bytes of a write whose first `piece`
    // bytes must be repeated, that piece contiguous at the front.
    void queueRetry(char const* data, size_t size, size_t piece);

    // Gives back read room that was reserved for a waiting read.
    void releaseRoom();

    // Whether the peer's bytes or its end wait unread, in the system or in
    // the TLS session.
    bool unread() const;

    // Records why the connection ended and reports the loss.
    void lose(int result);
    void lose(char const* text);

    // The watching that the idle status asks for.
    void settle();

    // Runs an event under the loop's failure policy.
    template <typename Body>
    void guarded(Body&& body);

    OpenSSL::Connection _connection;
    char* _room = nullptr;
    size_t _roomSize = 0;
    size_t _retry = 0;
    int _status = handshake;
    bool _wantWritable = false;
    double _expire = 0.0;
    double _timeout;
    Event::TimerWatcher _timer;
    bool _notified = false; // our close_notify is out
    bool _late = false;     // the wait passed its time; what waited is being read
};

} // namespace Quillmere::Network
