/*
 * Answers DNS queries over UDP, and TCP when asked, on port 53 of one address, as a caller's
 * script decides, and builds the wire-format bytes that such scripts send. The constructor opens
 * the sockets and starts a thread in run(), which polls them and passes each message to handle();
 * that parses it, records it and sends what the script returns. Test threads read the record under
 * a mutex. They steer the server thread through a flag and a byte in the wake pipe, which ends its
 * endless poll. A registry of live servers lets pauseAll() park their threads around a fork, and
 * resumeAll() must follow it on the same thread, since a mutex stays locked between the two.
 */
#include "support/scriptedserver.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <set>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Testing {

// Seconds on the monotonic clock, which setting the system time does not move. Only differences
// between two results mean anything.
double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

namespace {

// Appends in network order, high byte first: 0x1234 becomes 0x12, 0x34.
void put16(Bytes& out, uint16_t value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void put32(Bytes& out, uint32_t value)
{
    put16(out, uint16_t(value >> 16));
    put16(out, uint16_t(value));
}

// Reads question 0 (names in a query are never compressed by the library's
// first question).
void parseQuery(Received& received)
{
    // Every early return leaves the fields not yet reached as they were, so a malformed query is
    // still recorded and handed to the script, perhaps with an id but no name.
    Bytes const& b = received.bytes;
    if (b.size() < 12) return;
    received.id = uint16_t((b[0] << 8) | b[1]);
    received.additional = uint16_t((b[10] << 8) | b[11]);
    size_t pos = 12;
    std::string name;
    while (pos < b.size() && b[pos] != 0) {
        size_t length = b[pos];
        // A label holds at most 63 bytes; a larger length byte would be a compression pointer,
        // which is not followed here. The second test keeps the copy below inside the message.
        if (length > 63 || pos + 1 + length > b.size()) return;
        if (!name.empty()) name += '.';
        // Lower case lets a script compare names directly, whatever case the client used.
        for (size_t i = 0; i < length; ++i) name += char(std::tolower(b[pos + 1 + i]));
        pos += 1 + length;
    }
    // Five bytes must remain: the zero that ends the name, two of type and two of class. For "a.b"
    // the name starts at 12, pos stops at 16, and the message needs at least 21 bytes.
    if (pos + 5 > b.size()) return;
    received.name = name;
    received.type = uint16_t((b[pos + 1] << 8) | b[pos + 2]);
}

sockaddr_in address4(std::string const& address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    // Only numeric IPv4 text is accepted; a host name throws.
    if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) throw std::runtime_error("bad test address " + address);
    return result;
}

} // namespace

// Turns dotted text into length-prefixed labels ended by a zero byte: "a.bc" gives 1 'a' 2 'b' 'c'
// 0. A dot at the end of a name adds nothing, and an empty name gives the single zero of the root.
// Names are written in full, never compressed.
Bytes wireName(std::string const& name)
{
    Bytes out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(uint8_t(dot - start));
        out.insert(out.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// One whole resource record, ready for a section of Message. The length field is taken from the
// data, so data must come already encoded, as from aData() or mxData().
Bytes record(std::string const& name, uint16_t type, uint32_t ttl, Bytes const& data, uint16_t dnsclass)
{
    Bytes out = wireName(name);
    put16(out, type);
    put16(out, dnsclass);
    put32(out, ttl);
    put16(out, uint16_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes aData(char const* address)
{
    Bytes out(4);
    inet_pton(AF_INET, address, out.data());
    return out;
}

Bytes aaaaData(char const* address)
{
    Bytes out(16);
    inet_pton(AF_INET6, address, out.data());
    return out;
}

// Each string follows its own length byte, which has room for up to 255. No strings give empty
// data.
Bytes txtData(std::vector<std::string> const& strings)
{
    Bytes out;
    for (auto& s : strings) {
        out.push_back(uint8_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

Bytes mxData(uint16_t preference, std::string const& exchange)
{
    Bytes out{uint8_t(preference >> 8), uint8_t(preference)};
    Bytes name = wireName(exchange);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

// The four header counts come from the sizes of the vectors, so they match what follows. Records
// are copied as they stand, which lets a test place arbitrary bytes in a section.
Bytes Message::encode() const
{
    Bytes out;
    put16(out, id);
    out.push_back(flags2);
    out.push_back(flags3);
    put16(out, uint16_t(questions.size()));
    put16(out, uint16_t(answers.size()));
    put16(out, uint16_t(authority.size()));
    put16(out, uint16_t(additional.size()));
    for (auto& [name, type] : questions) {
        Bytes wire = wireName(name);
        out.insert(out.end(), wire.begin(), wire.end());
        put16(out, type);
        // Class 1 is IN, the Internet.
        put16(out, 1);
    }
    for (auto const* section : {&answers, &authority, &additional}) {
        for (auto& r : *section) out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Echoes the query's id and question so that the client can match the reply; the name goes back in
// the lower case that parseQuery() gave it.
Bytes answer(Received const& query, std::vector<Bytes> const& answers, int rcode, bool truncated)
{
    Message message;
    message.id = query.id;
    // 0x81 marks a response (0x80) with recursion desired (0x01); truncation adds 0x02, giving
    // 0x83.
    message.flags2 = uint8_t(0x81 | (truncated ? 0x02 : 0));
    // 0x80 is recursion available and the low four bits are the response code: rcode 3 (no such
    // name) gives 0x83.
    message.flags3 = uint8_t(0x80 | (rcode & 0x0f));
    message.questions.emplace_back(query.name, query.type);
    message.answers = answers;
    return message.encode();
}

ScriptedServer::ScriptedServer(std::string address, Script script, bool tcp) : _address(std::move(address)), _script(std::move(script))
{
    sockaddr_in where = address4(_address, 53);
    _udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (_udp < 0 || bind(_udp, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        // Saved at once, because building the message below may change errno.
        int error = errno;
        // A test that meets this without root lacks its skip line.
        char const* hint = error == EACCES || error == EPERM ? " (begin the test with SKIP_UNLESS_ROOT(Glimmerant::Testing::port53()))" : "";
        throw std::runtime_error("cannot bind UDP " + _address + ":53: " + std::strerror(error) + hint);
    }
    if (tcp) {
        _tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets a new server listen while connections of an earlier one on the same address linger
        // in TIME_WAIT.
        setsockopt(_tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (_tcp < 0 || bind(_tcp, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(_tcp, 16) != 0) {
            throw std::runtime_error("cannot listen on TCP " + _address + ":53: " + std::strerror(errno));
        }
    }
    // Non-blocking at both ends: run() drains the pipe until a read fails, and wake() must not
    // hang when it is full.
    if (pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    // Started only after the sockets and the pipe exist, since run() uses them from its first
    // poll.
    _thread = std::thread([this] { run(); });
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().insert(this);
}

ScriptedServer::~ScriptedServer()
{
    {
        // Leaves the registry before the thread ends; otherwise pauseAll() could wait for a thread
        // that will never park. This also blocks while the servers are paused.
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().erase(this);
    }
    // Set before the wake byte is written, so that the thread finds it when it has drained the
    // pipe.
    _stopping = true;
    wake();
    _thread.join();
    // Closed only after the join, when the thread can no longer poll them.
    for (int fd : {_udp, _tcp, _wake[0], _wake[1]}) {
        if (fd >= 0) close(fd);
    }
}

std::mutex& ScriptedServer::registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<ScriptedServer*>& ScriptedServer::registry()
{
    static std::set<ScriptedServer*> servers;
    return servers;
}

void ScriptedServer::wake()
{
    char byte = 0;
    if (write(_wake[1], &byte, 1) != 1) {
        // the pipe is full: the thread wakes anyway
    }
}

void ScriptedServer::pause()
{
    std::unique_lock<std::mutex> lock(_pauseMutex);
    _pauseRequested = true;
    wake();
    // Waits until the thread has really parked; the wait releases the mutex, which run() needs to
    // report that.
    _pauseChanged.wait(lock, [this] { return _paused; });
}

void ScriptedServer::resume()
{
    std::lock_guard<std::mutex> lock(_pauseMutex);
    _pauseRequested = false;
    _pauseChanged.notify_all();
}

void ScriptedServer::pauseAll()
{
    registryMutex().lock(); // held until resumeAll: no server comes or goes meanwhile
    for (auto* server : registry()) server->pause();
}

void ScriptedServer::resumeAll()
{
    for (auto* server : registry()) server->resume();
    registryMutex().unlock();
}

std::vector<Received> ScriptedServer::received() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _received;
}

size_t ScriptedServer::count() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _received.size();
}

void ScriptedServer::handle(Received&& received, int fd, bool tcp, void const* peer, unsigned peerlength)
{
    parseQuery(received);
    received.time = now();
    received.tcp = tcp;
    {
        // Recorded before the script runs, so a test that has its reply also finds the query in
        // received(). The lock ends here, so a script may itself call received() or count().
        std::lock_guard<std::mutex> lock(_mutex);
        _received.push_back(received);
    }
    // The script runs on the server's thread, and an empty list means silence: the client gets no
    // reply.
    for (Reply const& reply : _script(received)) {
        if (tcp) {
            if (reply.close) {
                // Only shut down, not closed: run() owns the descriptor, and its next recv()
                // returns 0 and drops the connection there. Replies after this one are not sent.
                shutdown(fd, SHUT_RDWR);
                return;
            }
            Bytes frame;
            // DNS over TCP puts a two-byte length before each message.
            put16(frame, uint16_t(reply.bytes.size()));
            frame.insert(frame.end(), reply.bytes.begin(), reply.bytes.end());
            // Without MSG_NOSIGNAL, a client that has already hung up would end the test program
            // with SIGPIPE.
            if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) return;
        } else if (!reply.from.empty()) {
            // A reply that names another source goes out through a socket bound to that address
            // and port, so the client sees it come from somewhere it did not ask. If the bind
            // fails, nothing is sent.
            int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in from = address4(reply.from, reply.port);
            if (bind(other, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
                sendto(other, reply.bytes.data(), reply.bytes.size(), 0, static_cast<sockaddr const*>(peer), peerlength);
            }
            close(other);
        } else {
            sendto(fd, reply.bytes.data(), reply.bytes.size(), 0, static_cast<sockaddr const*>(peer), peerlength);
        }
    }
}

void ScriptedServer::run()
{
    std::map<int, Bytes> clients; // TCP connections and their unread bytes
    while (true) {
        // Rebuilt every round in a fixed order: wake pipe, UDP, the TCP listener if there is one,
        // then the clients. The indexes below rely on it.
        std::vector<pollfd> fds{{_wake[0], POLLIN, 0}, {_udp, POLLIN, 0}};
        if (_tcp >= 0) fds.push_back({_tcp, POLLIN, 0});
        for (auto& [fd, pending] : clients) fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) {
            char bytes[64];
            while (read(_wake[0], bytes, sizeof bytes) > 0) {
            }
            if (_stopping) break;
            std::unique_lock<std::mutex> lock(_pauseMutex);
            if (_pauseRequested) {
                // Parked here, holding nothing, while a test forks.
                _paused = true;
                _pauseChanged.notify_all();
                _pauseChanged.wait(lock, [this] { return !_pauseRequested; });
                _paused = false;
            }
            // Other ready descriptors are not lost: poll reports them again in the next round.
            continue;
        }
        if (fds[1].revents & POLLIN) {
            Received received;
            // Large enough for any UDP datagram, so none is cut short; shrunk below to the size
            // received.
            received.bytes.resize(65535);
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ssize_t n = recvfrom(_udp, received.bytes.data(), received.bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
            if (n >= 0) {
                received.bytes.resize(size_t(n));
                char text[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                received.from = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
                handle(std::move(received), _udp, false, &peer, length);
            }
        }
        size_t index = 2;
        if (_tcp >= 0) {
            if (fds[2].revents & POLLIN) {
                int client = accept4(_tcp, nullptr, nullptr, SOCK_CLOEXEC);
                // Creates the connection's empty buffer. It is polled from the next round on, as
                // this round's list is already built.
                if (client >= 0) clients[client];
            }
            index = 3;
        }
        for (; index < fds.size(); ++index) {
            // Hang-ups and errors pass this test too, and recv() then returns 0 or less, which
            // removes the client.
            if (fds[index].revents == 0) continue;
            int fd = fds[index].fd;
            uint8_t buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(fd);
                // Must go along with the close, as the system may give the same number to the next
                // connection. The loop walks fds, so erasing from the map is harmless.
                clients.erase(fd);
                continue;
            }
            Bytes& pending = clients[fd];
            pending.insert(pending.end(), buffer, buffer + n);
            bool closed = false;
            // TCP keeps no message borders: one read may bring several queries or part of one.
            // Each complete query is handled in turn and the rest stays for later reads.
            while (pending.size() >= 2 && !closed) {
                size_t length = size_t((pending[0] << 8) | pending[1]);
                // With a length of 29, for example, 31 bytes must be there, counting the prefix.
                if (pending.size() < length + 2) break;
                Received received;
                received.bytes.assign(pending.begin() + 2, pending.begin() + long(length) + 2);
                pending.erase(pending.begin(), pending.begin() + long(length) + 2);
                received.from = "tcp";
                handle(std::move(received), fd, true, nullptr, 0);
            }
        }
    }
    for (auto& [fd, pending] : clients) close(fd);
}

} // namespace Testing
