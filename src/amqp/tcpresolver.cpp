/*
 * Resolves a host name and connects to it on a separate thread, then turns the result into the
 * next transport state. The state and the thread share one Job, whose pipe signals twice: the
 * write end's first writability shows that the event loop runs and lets the thread go, and a byte
 * on the read end announces the result. From there proceed() moves on to plain TCP, to the TLS
 * handshake or to the closed state. The Job's mutex settles which side closes the socket when the
 * state goes away early.
 */
#include "amqp/tcpresolver.h"

#include "amqp/flags.h"
#include "amqp/openssl.h"
#include "amqp/pipe.h"
#include "amqp/sslhandshake.h"
#include "amqp/tcpconnected.h"
#include "amqp/tcpparent.h"
#include "amqp/watchable.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace AMQP {

// Held by shared_ptr from both sides, so it and its pipe outlive whichever side ends first. The
// fields above the mutex are set before the thread starts; the flags, socket and error below it
// need the lock.
struct TcpResolver::Job {
    std::string hostname;
    uint16_t port = 0;
    bool secure = false;
    int timeout = 0;
    ConnectionOrder order;
    Pipe pipe;

    std::mutex mutex;
    std::condition_variable started;
    bool go = false; // the loop runs: connect
    int socket = -1;
    std::string error;
    bool finished = false;
    bool abandoned = false;

    bool stopped()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return abandoned;
    }

    // Waits until the loop runs (true) or the state went first (false).
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        started.wait(lock, [this] { return go || abandoned; });
        return !abandoned;
    }
};

namespace {

std::string systemError(int code)
{
    char buffer[256];
    // This strerror_r() may return a pointer to static text instead of filling the buffer, so its
    // result is what gets copied.
    return strerror_r(code, buffer, sizeof buffer);
}

// Tries the addresses in order and returns the first connected socket, or -1 with the last
// recorded failure in error. A runtime_error thrown here becomes the error text in run().
int connectTo(TcpResolver::Job& job, std::string& error)
{
    if (job.secure) {
        if (!OpenSSL::valid()) {
            throw std::runtime_error("Secure connection cannot be established: libssl.so cannot be loaded");
        }
        // Bound here, before any socket: a TLS state never meets a missing function.
        if (const char* name = OpenSSL::missing()) {
            throw std::runtime_error(std::string("Secure connection cannot be established: libssl lacks ") + name);
        }
    }
    AddressInfo addresses(job.hostname, job.port, job.order);
    for (size_t i = 0; i < addresses.size(); ++i) {
        // Checked between addresses: a wait already under way runs to its end before the thread
        // notices that it was abandoned.
        if (job.stopped()) return -1;
        const struct addrinfo* entry = addresses[i];
        int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) return fd;
        if (errno != EINPROGRESS) {
            error = systemError(errno);
        } else {
            struct pollfd item{fd, POLLOUT, 0};
            int result;
            do {
                // The limit holds for each address: a timeout of 5 waits 5000 milliseconds, so
                // three silent addresses can take 15 seconds.
                result = ::poll(&item, 1, job.timeout * 1000);
            } while (result < 0 && errno == EINTR);
            if (result == 0) {
                error = "connection timed out";
            } else if (result < 0) {
                error = systemError(errno);
            } else {
                int code = 0;
                socklen_t length = sizeof code;
                // Writability tells that the attempt ended, not that it succeeded; SO_ERROR holds
                // the outcome, such as ECONNREFUSED.
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
                if (code == 0) return fd;
                error = systemError(code);
            }
        }
        ::close(fd);
    }
    return -1;
}

// The resolver thread: touches nothing but its job.
void run(std::shared_ptr<TcpResolver::Job> job)
{
    if (!job->wait()) return;
    std::string error;
    int fd = -1;
    try {
        fd = connectTo(*job, error);
    } catch (const std::runtime_error& exception) {
        error = exception.what();
    }
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->finished = true;
        // The state is gone and nobody will collect the socket, so it is closed here.
        if (job->abandoned) {
            if (fd >= 0) ::close(fd);
            return;
        }
        job->socket = fd;
        job->error = std::move(error);
    }
    char wake = 0;
    ssize_t written;
    do {
        written = ::write(job->pipe.out(), &wake, 1);
    } while (written < 0 && errno == EINTR);
}

} // namespace

TcpResolver::TcpResolver(TcpParent* parent, std::string hostname, uint16_t port, bool secure, int timeout,
                         const ConnectionOrder& order, std::string caFile)
    : TcpExtState(parent), _secure(secure), _caFile(std::move(caFile))
{
    // Copied before hostname is moved into the job below; the handshake needs it later.
    if (secure) _hostname = hostname;
    // A negative value (meant as "no limit") and huge values both become the
    // longest wait that is still useful: the handshake limit.
    if (timeout < 0 || timeout > maxTimeout) timeout = maxTimeout;
    _job = std::make_shared<Job>();
    _job->hostname = std::move(hostname);
    _job->port = port;
    _job->secure = secure;
    _job->timeout = timeout;
    _job->order = order;
    _pipe = _job->pipe.in();
    _start = _job->pipe.out();
    std::thread(run, _job).detach();
    // An empty pipe is writable at once, so _start is reported as soon as the loop polls it.
    _parent->onIdle(this, _start, writable);
}

TcpResolver::~TcpResolver()
{
    if (_start >= 0) _parent->onIdle(this, _start, 0);
    _parent->onIdle(this, _pipe, 0);
    // Under the lock the thread has either stored its socket, which is closed below, or will find
    // abandoned set and close it itself.
    std::lock_guard<std::mutex> lock(_job->mutex);
    _job->abandoned = true;
    _job->started.notify_one();
    if (_job->socket >= 0) {
        ::close(_job->socket);
        _job->socket = -1;
    }
}

std::unique_ptr<TcpState> TcpResolver::process(const Monitor& monitor, int fd, int events)
{
    if (fd == _start && (events & writable)) {
        // The loop runs: from now on the socket is watched as soon as it
        // is there. The read end is watched first, so that the connection
        // is never without a watched descriptor.
        _parent->onIdle(this, _pipe, readable);
        _parent->onIdle(this, std::exchange(_start, -1), 0);
        std::lock_guard<std::mutex> lock(_job->mutex);
        _job->go = true;
        _job->started.notify_one();
        return nullptr;
    }
    if (fd != _pipe || !(events & readable)) return nullptr;
    return proceed(monitor);
}

std::unique_ptr<TcpState> TcpResolver::proceed(const Monitor& monitor)
{
    std::string error;
    {
        std::lock_guard<std::mutex> lock(_job->mutex);
        if (!_job->finished) return nullptr;
        // Ownership passes from the job to this state; the -1 keeps the destructor from closing
        // the socket through the job.
        _socket = std::exchange(_job->socket, -1);
        error = _job->error;
    }
    char wake;
    (void)::read(_pipe, &wake, 1);
    if (_socket < 0) return failure(monitor, error);

    _parent->onConnected(this);
    if (!monitor.valid()) return nullptr;
    if (_secure) return secure(monitor);
    return std::make_unique<TcpConnected>(this, std::move(_buffer));
}

std::unique_ptr<TcpState> TcpResolver::secure(const Monitor& monitor)
{
    std::string error;
    std::unique_ptr<SslHandshake> handshake;
    try {
        // Holds no socket yet: should the handler destroy the connection
        // inside onSecuring(), dropping it reports nothing.
        handshake = std::make_unique<SslHandshake>(_parent, _socket, _hostname, _caFile);
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    if (handshake) {
        // The handler sees the TLS object before start() is called, and its refusal leaves the
        // handshake without a socket.
        bool accepted = _parent->onSecuring(handshake.get(), handshake->ssl());
        if (!monitor.valid()) return nullptr;
        if (accepted) {
            handshake->start(this, std::move(_buffer));
            return handshake;
        }
        error = "failed to initialize SSL structure in user space";
    }
    // The socket stays with this state: replacing it closes the socket and
    // reports the loss after the error.
    _parent->onError(this, error.c_str(), true);
    if (!monitor.valid()) return nullptr;
    return std::make_unique<TcpClosed>(this);
}

std::unique_ptr<TcpState> TcpResolver::failure(const Monitor& monitor, const std::string& text)
{
    // Passing false makes the connection report onDetached() at once, as no loss will follow. That
    // callback may destroy this state, hence the check before it is used again.
    _parent->onError(this, text.c_str(), false);
    if (!monitor.valid()) return nullptr;
    return std::make_unique<TcpClosed>(this);
}

} // namespace AMQP
