#pragma once

#include "support/tlsfixture.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

struct ssl_st;

// A scripted TLS server for one client on 127.0.0.1, on a thread of its own
// with blocking I/O (reads give up after ten seconds): it accepts one
// connection, completes the server side of the handshake with the given
// certificate and key, then runs its script, which notes what it saw. A
// failed handshake is noted as "handshake failed" and ends the script.

namespace AmqpTest {

class TlsPeer {
public:
    using Script = std::function<void(ssl_st* ssl, int fd, std::string& notes)>;

    TlsPeer(const Testing::Issued& identity, Script script);
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;
    ~TlsPeer();

    uint16_t port() const { return _port; }
    // "amqps://<host>:<port>/" with the options appended ("?..." included).
    std::string address(const std::string& host, const std::string& options = "") const;
    // Waits for the script to end; what it noted.
    std::string finish();

    // Script steps. Reads exactly `size` bytes; empty when the stream ended first.
    static std::string read(ssl_st* ssl, size_t size);
    // What the next read finds: "close alert", "end of stream" (no alert),
    // "data", or "error".
    static std::string nextEvent(ssl_st* ssl);

private:
    void run(Testing::Issued identity, Script script);

    int _listener = -1;
    uint16_t _port = 0;
    std::string _notes;
    std::thread _thread;
};

} // namespace AmqpTest
