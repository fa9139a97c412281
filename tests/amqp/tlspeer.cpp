/*
 * Runs one TLS exchange on a background thread and collects in a string what the server side saw.
 * The constructor listens before it starts the thread, so a client may connect as soon as the
 * object exists. The thread waits for that client, shakes hands and calls the script, which can
 * use the static read helpers. Its notes may be read only after the join in finish.
 */
#include "tlspeer.h"

#include "openssl/connection.h"
#include "openssl/openssl.h"
#include "openssl/sslcontext.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace OpenSSL = Quillmere::OpenSSL;

namespace AmqpTest {

TlsPeer::TlsPeer(const Testing::Issued& identity, Script script)
{
    _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one; getsockname below fetches it.
    bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(_listener, 1);
    socklen_t length = sizeof address;
    getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    _thread = std::thread(&TlsPeer::run, this, identity, std::move(script));
}

TlsPeer::~TlsPeer()
{
    // The thread polls and accepts on _listener, so it must end before the close.
    finish();
    close(_listener);
}

std::string TlsPeer::address(const std::string& host, const std::string& options) const
{
    return "amqps://" + host + ":" + std::to_string(_port) + "/" + options;
}

std::string TlsPeer::finish()
{
    // A joined thread is no longer joinable, so the destructor can call this again after a test
    // has.
    if (_thread.joinable()) _thread.join();
    return _notes;
}

void TlsPeer::run(Testing::Issued identity, Script script)
{
    pollfd item{_listener, POLLIN, 0};
    // Bounds the wait, or finish would block forever when no client comes.
    if (poll(&item, 1, 20000) != 1) {
        _notes = "no client";
        return;
    }
    int fd = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        _notes = "accept failed";
        return;
    }
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    try {
        OpenSSL::SslContext context(identity.certificate.c_str(), identity.key.c_str());
        OpenSSL::Connection connection(context, fd, nullptr);
        if (OpenSSL::SSL_do_handshake(connection.ssl()) != 1) {
            _notes = "handshake failed";
        } else {
            script(connection.ssl(), fd, _notes);
        }
    } catch (const std::exception& error) {
        _notes = std::string("server failed: ") + error.what();
    }
    OpenSSL::ERR_clear_error();
    if (fd >= 0) close(fd);
}

std::string TlsPeer::read(ssl_st* ssl, size_t size)
{
    std::string result(size, '\0');
    size_t done = 0;
    while (done < size) {
        // SSL_read may return less than asked: if 3 of 8 bytes come first, the next call asks for
        // 5 at offset 3.
        int n = OpenSSL::SSL_read(ssl, result.data() + done, static_cast<int>(size - done));
        if (n <= 0) return "";
        done += static_cast<size_t>(n);
    }
    return result;
}

std::string TlsPeer::nextEvent(ssl_st* ssl)
{
    char byte;
    int n = OpenSSL::SSL_read(ssl, &byte, 1);
    if (n > 0) return "data";
    switch (OpenSSL::SSL_get_error(ssl, n)) {
    case OpenSSL::SSL_ERROR_ZERO_RETURN:
        return "close alert";
    case OpenSSL::SSL_ERROR_SYSCALL:
    case OpenSSL::SSL_ERROR_SSL:
        // Empties this thread's error queue, since leftovers could distort a later SSL_get_error.
        OpenSSL::ERR_clear_error();
        return "end of stream";
    default:
        return "error";
    }
}

} // namespace AmqpTest
