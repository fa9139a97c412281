// app_killed_leader: what the callers of a quorum input queue see when a
// daemon's connection to the queue goes while it holds requests: the node
// that leads the queue killed (SIGKILL of its Erlang machine) or stopped
// (rabbitmqctl stop_app), another node killed, or only the daemon killed,
// in the local three-node cluster of scripts/cluster. Not a benchmark of
// time and not a test: it counts, about a minute a run. Run by hand.
//
//   app_killed_leader [--runs N] [--requests N] [--qos N] [--at FRACTION]
//                     [--picture MS] [--during] [--stop | --daemon-only]
//                     [--member] [--classic] [--plain all|c1,c2...]
//                     [--daemon PATH]
//
// A run declares a quorum queue through c1 (--classic: a classic queue,
// which lives on c1) and publishes N requests to it (2,000) under publisher
// confirms, from a node that does not lead it: small requests, built in
// milliseconds, or with --picture each with a picture that this program's
// web server sends MS milliseconds late (the daemon then holds its window
// full). They are all confirmed before the three daemons start (this
// build's daemon, or PATH, prefetch --qos, 100), or with --during published
// at 500 a second while the daemons run (one the broker refuses is sent
// again). Each daemon is connected to another node through a link of this
// program that reads every frame as it passes. Once FRACTION of the
// requests (1/3) are answered, the leader's node is killed, or stopped with
// --stop, or only the daemon on it killed with --daemon-only; with
// --member, a node that does not lead the queue instead. The run waits
// until every request is answered or none has come for 30 s, starts the
// node again (scripts/cluster), waits as long once more, and prints:
//   - the requests lost (confirmed, never answered), those answered twice
//     or more, and what the queue still holds;
//   - per daemon, what its frames show: deliveries, acknowledgements,
//     answers published and confirmed, requests given back; a fault of the
//     daemon is listed: an acknowledgement of a delivery whose answer the
//     broker had not confirmed to it, and an answer confirmed to a daemon
//     that stayed connected whose delivery it never settled;
//   - for each request lost or answered twice, each delivery of it (which
//     daemon, redelivered or not, x-delivery-count) and how it ended.
// --plain puts a consumer of this program in place of the daemon on all
// nodes or on those named: one subscription with prefetch --qos, each
// request answered under confirms (after the picture's time) and
// acknowledged once its answer is confirmed.
//
// Needs root or a password-less sudo (scripts/cluster); leaves the cluster
// running (`scripts/cluster stop` removes it) and deletes its queues. The
// daemons' standard error goes to /tmp/glimmerant-killed-leader-*.log.

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/libevhandler.h"
#include "amqp/message.h"
#include "amqp/reliable.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"
#include "amqp/tcpconnection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ev.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string const scripts = GLIMMERANT_SCRIPTS;

struct Node {
    std::string id;   // as scripts/cluster names it
    std::string name; // the Erlang node
    uint16_t port;    // AMQP on 127.0.0.1
};
std::vector<Node> const nodes{{"c1", "glimmerant-c1@localhost", 5681},
                              {"c2", "glimmerant-c2@localhost", 5682},
                              {"c3", "glimmerant-c3@localhost", 5683}};

std::string address(uint16_t port) { return "amqp://guest:guest@127.0.0.1:" + std::to_string(port) + "/"; }

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a shell command to its end: its exit status and standard output.
std::pair<int, std::string> shell(std::string const& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int const status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The shell command of rabbitmqctl with `arguments` for `node`.
std::string ctl(Node const& node, std::string const& arguments)
{
    return "'" + scripts + "/cluster' ctl " + node.id + " rabbitmqctl " + arguments;
}

// A child process, its standard output and error into `log` (none: dropped).
pid_t spawn(std::vector<std::string> words, std::string const& log = "/dev/null")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// ---------------------------------------------------------------------------
// The link: carries each connection to a broker port and reads the frames
// both ways.

// What a frame said, as far as the count needs it.
struct Event {
    enum Kind { deliver, publish, ack, reject, nack, confirmed, refused, confirmSelect, closed };
    Kind kind;
    bool fromClient = false;
    int connection = 0; // of the link, in the order they came
    uint16_t channel = 0;
    uint64_t tag = 0;
    bool multiple = false;    // ack, nack, confirmed, refused
    bool requeue = false;     // reject, nack
    bool redelivered = false; // deliver
    long deliveryCount = -1;  // deliver: x-delivery-count, -1 without
    std::string id;           // deliver, publish: the correlation id
    std::string consumer;     // deliver: the consumer tag
    std::string exchange;     // publish
    std::string key;          // publish: routing key
    double time = 0;
};

// Reads the frames of one way of one connection as they pass (the client's
// way begins with the protocol header), and keeps what Event holds.
class Reader {
public:
    Reader(bool fromClient, int connection)
        : _fromClient(fromClient), _connection(connection), _skip(fromClient ? 8 : 0)
    {
    }

    // Reads what came; complete frames become events.
    void feed(char const* data, size_t size, std::vector<Event>& events)
    {
        _buffer.append(data, size);
        size_t at = std::min(_skip, _buffer.size());
        _skip -= at;
        while (_buffer.size() - at >= 8) {
            auto const* bytes = reinterpret_cast<unsigned char const*>(_buffer.data() + at);
            uint8_t const type = bytes[0];
            uint16_t const channel = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
            uint32_t const size32 = static_cast<uint32_t>(bytes[3]) << 24 | bytes[4] << 16 | bytes[5] << 8 | bytes[6];
            if (_buffer.size() - at < 8 + size_t(size32)) break;
            frame(type, channel, std::string_view(_buffer.data() + at + 7, size32), events);
            at += 8 + size_t(size32);
        }
        _buffer.erase(0, at);
    }

private:
    // A cursor over a payload; reads past its end give zeros.
    struct Cursor {
        std::string_view data;
        size_t at = 0;
        bool left(size_t n) const { return at + n <= data.size(); }
        uint64_t number(int bytes)
        {
            uint64_t value = 0;
            if (!left(size_t(bytes))) {
                at = data.size();
                return 0;
            }
            for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(data[at++]);
            return value;
        }
        std::string text(size_t length)
        {
            if (!left(length)) {
                at = data.size();
                return std::string();
            }
            std::string value(data.substr(at, length));
            at += length;
            return value;
        }
        std::string shortText() { return text(size_t(number(1))); }
    };

    void frame(uint8_t type, uint16_t channel, std::string_view payload, std::vector<Event>& events)
    {
        Cursor in{payload};
        if (type == 1) {
            uint16_t const klass = static_cast<uint16_t>(in.number(2));
            uint16_t const method = static_cast<uint16_t>(in.number(2));
            Event event{};
            event.fromClient = _fromClient;
            event.connection = _connection;
            event.channel = channel;
            event.time = now();
            if (klass == 60 && method == 60 && !_fromClient) {
                event.kind = Event::deliver;
                event.consumer = in.shortText();
                event.tag = in.number(8);
                event.redelivered = (in.number(1) & 1) != 0;
                _content[channel] = events.size();
            } else if (klass == 60 && method == 40 && _fromClient) {
                event.kind = Event::publish;
                in.number(2);
                event.exchange = in.shortText();
                event.key = in.shortText();
                _content[channel] = events.size();
            } else if (klass == 60 && (method == 80 || method == 120)) {
                event.tag = in.number(8);
                uint64_t const bits = in.number(1);
                event.multiple = (bits & 1) != 0;
                event.requeue = (bits & 2) != 0;
                if (method == 80) event.kind = _fromClient ? Event::ack : Event::confirmed;
                else event.kind = _fromClient ? Event::nack : Event::refused;
            } else if (klass == 60 && method == 90 && _fromClient) {
                event.kind = Event::reject;
                event.tag = in.number(8);
                event.requeue = (in.number(1) & 1) != 0;
            } else if (klass == 85 && method == 10 && _fromClient) {
                event.kind = Event::confirmSelect;
            } else {
                return;
            }
            events.push_back(event);
        } else if (type == 2) {
            auto const pending = _content.find(channel);
            if (pending == _content.end()) return;
            Event& event = events[pending->second];
            _content.erase(pending);
            // Class, weight, body size; then the properties in the order of
            // their flags, up to the correlation id.
            in.number(2);
            in.number(2);
            in.number(8);
            uint16_t const flags = static_cast<uint16_t>(in.number(2));
            if (flags & 0x8000) in.shortText();                                 // content type
            if (flags & 0x4000) in.shortText();                                 // content encoding
            if (flags & 0x2000) headers(in.text(size_t(in.number(4))), event); // headers
            if (flags & 0x1000) in.number(1);                                   // delivery mode
            if (flags & 0x0800) in.number(1);                                   // priority
            if (flags & 0x0400) event.id = in.shortText();                      // correlation id
        }
    }

    // x-delivery-count from a table, when it is there (the broker writes it
    // as a signed 64-bit integer; smaller integer types read too).
    static void headers(std::string const& table, Event& event)
    {
        std::string const key = "x-delivery-count";
        size_t const at = table.find(std::string(1, char(key.size())) + key);
        if (at == std::string::npos) return;
        Cursor in{table, at + 1 + key.size()};
        switch (static_cast<char>(in.number(1))) {
        case 'b': event.deliveryCount = static_cast<int8_t>(in.number(1)); break;
        case 's': event.deliveryCount = static_cast<int16_t>(in.number(2)); break;
        case 'I': event.deliveryCount = static_cast<int32_t>(in.number(4)); break;
        case 'l': event.deliveryCount = static_cast<long>(in.number(8)); break;
        default: break;
        }
    }

    bool _fromClient;
    int _connection;
    size_t _skip;
    std::string _buffer;
    // Per channel, the deliver or publish whose content header is next.
    std::map<uint16_t, size_t> _content;
};

// A socket listening on 127.0.0.1 at a port the system picks (`port`), or
// `failure` thrown.
int listenOnLoopback(int backlog, uint16_t& port, char const* failure)
{
    int const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0) ::close(listener);
        throw std::runtime_error(failure);
    }
    port = ntohs(address.sin_port);
    return listener;
}

// Listens on 127.0.0.1 at a port the system picks and carries each
// connection to `brokerPort` byte for byte on a thread of its own, reading
// the frames both ways. Not copyable.
class Link {
public:
    explicit Link(uint16_t brokerPort) : _brokerPort(brokerPort)
    {
        _listener = listenOnLoopback(16, _port, "the link cannot listen");
        if (::pipe2(_wake, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        _thread = std::thread([this] { carry(); });
    }
    Link(Link const&) = delete;
    Link& operator=(Link const&) = delete;
    ~Link()
    {
        _stopping = true;
        char const byte = 0;
        (void)!::write(_wake[1], &byte, 1);
        _thread.join();
        for (auto& pair : _pairs) {
            ::close(pair.client);
            ::close(pair.broker);
        }
        ::close(_listener);
        ::close(_wake[0]);
        ::close(_wake[1]);
    }

    uint16_t port() const { return _port; }

    // What the frames said so far.
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }

private:
    struct Pair {
        int client = -1;
        int broker = -1;
        std::string toClient;
        std::string toBroker;
        Reader fromClient;
        Reader fromBroker;
        bool open = true;
    };

    void carry()
    {
        while (!_stopping) {
            std::vector<pollfd> fds{{_listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
            for (Pair& pair : _pairs) {
                if (!pair.open) continue;
                fds.push_back({pair.client, short(POLLIN | (pair.toClient.empty() ? 0 : POLLOUT)), 0});
                fds.push_back({pair.broker, short(POLLIN | (pair.toBroker.empty() ? 0 : POLLOUT)), 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
            size_t index = 2;
            for (Pair& pair : _pairs) {
                if (!pair.open) continue;
                short const client = fds[index++].revents;
                short const broker = fds[index++].revents;
                if (!move(pair, client, broker)) close(pair);
            }
            // After the others: a new pair has no place in `fds` yet.
            if (fds[0].revents & POLLIN) accept();
        }
    }

    void accept()
    {
        int const client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) return;
        int const broker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(_brokerPort);
        if (::connect(broker, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(broker);
            return;
        }
        ::fcntl(broker, F_SETFL, O_NONBLOCK);
        int const connection = int(_pairs.size());
        _pairs.push_back(Pair{client, broker, {}, {}, Reader(true, connection), Reader(false, connection), true});
    }

    // Carries what is ready both ways; false when a side has ended.
    bool move(Pair& pair, short client, short broker)
    {
        if ((client & POLLIN) && !read(pair.client, pair.toBroker, pair.fromClient)) return false;
        if ((broker & POLLIN) && !read(pair.broker, pair.toClient, pair.fromBroker)) return false;
        if ((client & (POLLERR | POLLHUP)) && !(client & POLLIN)) return false;
        if ((broker & (POLLERR | POLLHUP)) && !(broker & POLLIN)) return false;
        return write(pair.client, pair.toClient) && write(pair.broker, pair.toBroker);
    }

    bool read(int fd, std::string& onward, Reader& reader)
    {
        char buffer[65536];
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        onward.append(buffer, size_t(got));
        std::lock_guard<std::mutex> lock(_mutex);
        reader.feed(buffer, size_t(got), _events);
        return true;
    }

    static bool write(int fd, std::string& pending)
    {
        while (!pending.empty()) {
            ssize_t const put = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (put < 0) return errno == EAGAIN || errno == EINTR;
            pending.erase(0, size_t(put));
        }
        return true;
    }

    void close(Pair& pair)
    {
        // What the other side still has to get, it gets (a broker's Close).
        ::fcntl(pair.client, F_SETFL, 0);
        ::fcntl(pair.broker, F_SETFL, 0);
        write(pair.client, pair.toClient);
        write(pair.broker, pair.toBroker);
        ::shutdown(pair.client, SHUT_RDWR);
        ::shutdown(pair.broker, SHUT_RDWR);
        pair.open = false;
        std::lock_guard<std::mutex> lock(_mutex);
        Event event{};
        event.kind = Event::closed;
        event.connection = int(&pair - _pairs.data());
        event.time = now();
        _events.push_back(event);
    }

    uint16_t _brokerPort;
    uint16_t _port = 0;
    int _listener = -1;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _stopping{false};
    std::vector<Pair> _pairs; // std::vector: pairs are only added on the link's thread
    mutable std::mutex _mutex;
    std::vector<Event> _events;
    std::thread _thread;
};

// ---------------------------------------------------------------------------
// The pictures: a web server on 127.0.0.1 that answers every GET with a
// small PNG, a given time late, a thread per connection.

class Pictures {
public:
    explicit Pictures(int milliseconds) : _delay(milliseconds)
    {
        _listener = listenOnLoopback(512, _port, "the picture server cannot listen");
        _thread = std::thread([this] { serve(); });
    }
    Pictures(Pictures const&) = delete;
    Pictures& operator=(Pictures const&) = delete;
    ~Pictures()
    {
        _stopping = true;
        ::shutdown(_listener, SHUT_RDWR);
        _thread.join();
        ::close(_listener);
        // Connections still served end on their own (each holds only its socket).
        while (_serving > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::string url(std::string const& id) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + "/" + id + ".png";
    }

private:
    void serve()
    {
        while (!_stopping) {
            int const fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (_stopping) return;
                continue;
            }
            ++_serving;
            std::thread([this, fd] {
                answer(fd);
                ::close(fd);
                --_serving;
            }).detach();
        }
    }

    void answer(int fd) const
    {
        // A 2 x 2 RGB picture.
        static char const png[] = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02"
                                  "\x00\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49"
                                  "\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x44\x0c\x60\xf2\x3f\x00\x1b\xf2"
                                  "\x03\xfd\xf3\xe7\x4b\xb1\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t const got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) return;
            request.append(buffer, size_t(got));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(_delay));
        std::string const response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                     std::to_string(sizeof png - 1) + "\r\nConnection: close\r\n\r\n" +
                                     std::string(png, sizeof png - 1);
        (void)!::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    }

    int _delay;
    int _listener = -1;
    uint16_t _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _serving{0};
    std::thread _thread;
};

// ---------------------------------------------------------------------------
// The caller: publishes under confirms, hears the replies.

class Handler : public AMQP::LibEvHandler {
public:
    explicit Handler(struct ev_loop* loop) : AMQP::LibEvHandler(loop) {}
    void onError(AMQP::TcpConnection*, char const* message) override { error = message; }
    std::string error;
};

// A consumer as simple as one can be, in place of a daemon (--plain): one
// subscription with a prefetch count of its own, each delivery answered
// (after the picture's time, when there is one) to its reply-to under
// publisher confirms and acknowledged once the answer is confirmed.
class Plain {
public:
    Plain(struct ev_loop* loop, std::string const& queue, uint16_t port, int qos, int delay)
        : _handler(loop), _connection(&_handler, AMQP::Address(address(port))), _consuming(&_connection),
          _answering(&_connection), _publisher(_answering), _delay(delay < 0 ? 0 : delay), _loop(loop)
    {
        _consuming.setQos(static_cast<uint16_t>(qos));
        _consuming.consume(queue, "plain", 0, AMQP::Table())
            .onReceived([this](AMQP::Message const& message, uint64_t tag, bool) {
                Pending pending{tag, message.hasCorrelationID() ? message.correlationID() : std::string(),
                                message.hasReplyTo() ? message.replyTo() : std::string()};
                _due.emplace(now() + _delay / 1000.0, std::move(pending));
            });
        ev_timer_init(&_tick, &Plain::tick, 0.005, 0.005);
        _tick.data = this;
        ev_timer_start(loop, &_tick);
    }
    Plain(Plain const&) = delete;
    Plain& operator=(Plain const&) = delete;
    ~Plain() { ev_timer_stop(_loop, &_tick); }

    bool failed() const { return !_handler.error.empty(); }
    void close() { _connection.close(); }

private:
    struct Pending {
        uint64_t tag;
        std::string id;
        std::string replyTo;
    };

    static void tick(struct ev_loop*, ev_timer* timer, int)
    {
        auto* self = static_cast<Plain*>(timer->data);
        double const at = now();
        while (!self->_due.empty() && self->_due.begin()->first <= at && !self->failed()) {
            Pending const pending = std::move(self->_due.begin()->second);
            self->_due.erase(self->_due.begin());
            std::string const body = "answered";
            AMQP::Envelope envelope(body.data(), body.size());
            envelope.setCorrelationID(pending.id);
            uint64_t const tag = pending.tag;
            self->_publisher.publish("", pending.replyTo, envelope).onAck([self, tag] { self->_consuming.ack(tag); });
        }
    }

    Handler _handler;
    AMQP::TcpConnection _connection;
    AMQP::TcpChannel _consuming;
    AMQP::TcpChannel _answering;
    AMQP::Reliable<> _publisher;
    int _delay;
    std::multimap<double, Pending> _due;
    struct ev_loop* _loop;
    ev_timer _tick;
};

struct Options {
    int runs = 3;
    int requests = 2000;
    int qos = 100;
    double at = 1.0 / 3;
    int picture = -1; // milliseconds; none below 0
    bool during = false;
    std::set<std::string> plain; // the nodes whose daemon is a plain consumer
    bool stop = false;
    bool daemonOnly = false; // the daemon on the node goes, not the node
    bool member = false;     // a node that does not lead the queue goes
    bool classic = false;    // a classic queue (on c1) instead of a quorum queue
    std::string daemon = GLIMMERANT_DAEMON;
};

// One daemon of a run.
struct Daemon {
    Node node;
    std::unique_ptr<Link> link;
    pid_t pid = -1;
    std::string log;
    std::string config;
    std::optional<int> status;
    std::unique_ptr<Plain> plain; // in place of the process, with --plain
};

class Run {
public:
    Run(Options const& options, int number) : _options(options), _number(number) {}

    int go()
    {
        if (shell("'" + scripts + "/cluster' >/dev/null").first != 0) {
            std::cerr << "scripts/cluster did not start the cluster\n";
            return 1;
        }
        _queue = "glimmerant-killed-leader-" + std::to_string(getpid()) + "-" + std::to_string(_number);
        if (!declare()) return 1;
        if (!findLeader()) return 1;
        std::cout << "run " << _number << ": queue " << _queue << " led by " << _leader.name << "; "
                  << (_options.stop ? "stop_app of " : _options.daemonOnly ? "SIGKILL of the daemon on " : "SIGKILL of ")
                  << _gone.name << " once " << int(_options.at * 100) << " % are answered\n";

        struct ev_loop* loop = ev_loop_new(0);
        int const result = drive(loop);
        for (Daemon& daemon : _daemons) daemon.plain.reset();
        ev_loop_destroy(loop);
        for (Daemon& daemon : _daemons) {
            if (daemon.pid > 0 && !daemon.status) {
                kill(daemon.pid, SIGKILL);
                waitpid(daemon.pid, nullptr, 0);
            }
            unlink(daemon.config.c_str());
        }
        shell(ctl(_steady, "-q delete_queue '" + _queue + "' >/dev/null 2>&1"));
        return result;
    }

private:
    bool declare()
    {
        struct ev_loop* loop = ev_loop_new(0);
        bool done = false;
        std::string error;
        {
            Handler handler(loop);
            AMQP::TcpConnection connection(&handler, AMQP::Address(address(nodes[0].port)));
            AMQP::TcpChannel channel(&connection);
            AMQP::Table arguments;
            if (!_options.classic) arguments["x-queue-type"] = "quorum";
            channel.declareQueue(_queue, AMQP::durable, arguments)
                .onSuccess([&](std::string const&, uint32_t, uint32_t) { done = true; })
                .onError([&](char const* message) { error = message; });
            runUntil(loop, [&] { return done || !error.empty() || !handler.error.empty(); }, 30);
            connection.close();
            runUntil(loop, [] { return false; }, 0.2);
            if (!handler.error.empty()) error = handler.error;
        }
        ev_loop_destroy(loop);
        if (!done) std::cerr << "the queue was not declared: " << error << "\n";
        return done;
    }

    bool findLeader()
    {
        // A classic queue lives on the node that declared it.
        if (_options.classic) _leader = nodes[0];
        for (int attempt = 0; attempt < 30 && _leader.name.empty(); ++attempt) {
            auto const [status, output] = shell(ctl(nodes[0], "-q list_queues name leader --no-table-headers"));
            std::istringstream lines(output);
            std::string name, leader;
            while (lines >> name >> leader) {
                if (name != _queue) continue;
                for (Node const& node : nodes) {
                    if (node.name == leader) _leader = node;
                }
            }
            if (_leader.name.empty()) sleep(1);
        }
        if (_leader.name.empty()) {
            std::cerr << "no leader found for " << _queue << "\n";
            return false;
        }
        std::vector<Node> others;
        for (Node const& node : nodes) {
            if (node.name != _leader.name) others.push_back(node);
        }
        _gone = _options.member ? others.front() : _leader;
        _steady = others.back();
        return true;
    }

    static bool runUntil(struct ev_loop* loop, std::function<bool()> const& done, double seconds)
    {
        ev_timer tick;
        ev_timer_init(&tick, [](struct ev_loop*, ev_timer*, int) {}, 0.01, 0.01);
        ev_timer_start(loop, &tick);
        double const end = now() + seconds;
        while (!done() && now() < end) ev_run(loop, EVRUN_ONCE);
        ev_timer_stop(loop, &tick);
        return done();
    }

    void startDaemons(struct ev_loop* loop)
    {
        for (Node const& node : nodes) {
            Daemon& daemon = _daemons.emplace_back();
            daemon.node = node;
            daemon.link = std::make_unique<Link>(node.port);
            if (_options.plain.count(node.id)) {
                daemon.plain = std::make_unique<Plain>(loop, _queue, daemon.link->port(), _options.qos, _options.picture);
                continue;
            }
            char config[] = "/tmp/glimmerant-killed-leader-XXXXXX";
            int const fd = mkstemp(config);
            std::string const text = "rabbitmq-address: " + address(daemon.link->port()) + "\n";
            (void)!::write(fd, text.data(), text.size());
            ::close(fd);
            daemon.config = config;
            daemon.log = "/tmp/glimmerant-killed-leader-" + std::to_string(getpid()) + "-" + std::to_string(_number) +
                         "-" + node.id + ".log";
            daemon.pid = spawn({_options.daemon, "--config-file", daemon.config, "--rabbitmq-input", _queue,
                                "--rabbitmq-qos", std::to_string(_options.qos), "--www-ip", "127.0.0.1",
                                "--www-port", "0", "--icons-address", "http://" + node.id + ".invalid/"},
                               daemon.log);
        }
    }

    // How long ago the last reply came, or since `since`.
    double quiet(double since) const { return now() - std::max(since, _lastReply); }

    int drive(struct ev_loop* loop)
    {
        Handler handler(loop);
        AMQP::TcpConnection connection(&handler, AMQP::Address(address(_steady.port)));
        AMQP::TcpChannel replies(&connection);
        AMQP::TcpChannel publishing(&connection);
        AMQP::Reliable<> publisher(publishing);
        std::string replyQueue;
        replies.declareQueue("", AMQP::exclusive | AMQP::autodelete, AMQP::Table())
            .onSuccess([&](std::string const& name, uint32_t, uint32_t) {
            replyQueue = name;
            replies.consume(name, "", AMQP::noack, AMQP::Table())
                .onReceived([&](AMQP::Message const& message, uint64_t, bool) {
                std::string const id = message.hasCorrelationID() ? message.correlationID() : std::string();
                ++_answers[id];
                _lastReply = now();
                if (!_killed && int(_answers.size()) >= int(_options.at * _options.requests)) leave();
            });
        });
        if (!runUntil(loop, [&] { return !replyQueue.empty() || !handler.error.empty(); }, 30)) {
            std::cerr << "no reply queue on " << _steady.name << ": " << handler.error << "\n";
            return 1;
        }

        // The requests: all confirmed before any daemon takes one, or
        // published while they run.
        std::unique_ptr<Pictures> pictures;
        if (_options.picture >= 0) pictures = std::make_unique<Pictures>(_options.picture);
        int refused = 0;
        std::function<void(int)> publish = [&](int index) {
            std::string const& id = _ids[size_t(index)];
            std::string blocks = R"({"type":"text","content":"<p>Hello</p>"},)"
                                 R"({"type":"follow","platforms":{"twitter":"harbourshop"}})";
            if (pictures) blocks += R"(,{"type":"image","src":")" + pictures->url(id) + R"("})";
            std::string const body =
                R"({"mime":{"subject":"Leader","to":["ann@example.net"],"content":{"blocks":[)" + blocks + "]}}}";
            AMQP::Envelope envelope(body.data(), body.size());
            envelope.setReplyTo(replyQueue);
            envelope.setCorrelationID(id);
            envelope.setDeliveryMode(2);
            publisher.publish("", _queue, envelope)
                .onAck([this, id] { _confirmed.insert(id); })
                .onNack([&refused, &publish, index] {
                    ++refused;
                    if (refused < 1000) publish(index);
                });
        };
        for (int index = 0; index < _options.requests; ++index) {
            _ids.push_back("r" + std::to_string(_number) + "-" + std::to_string(index));
        }
        auto const allConfirmed = [&] { return int(_confirmed.size()) == _options.requests; };
        double started = now();
        if (_options.during) {
            startDaemons(loop);
            // Their subscriptions stand before the first request comes.
            runUntil(loop, [] { return false; }, 2);
            started = now();
            int next = 0;
            runUntil(
                loop,
                [&] {
                    int const due = std::min(_options.requests, int((now() - started) * 500));
                    for (; next < due; ++next) publish(next);
                    return next == _options.requests;
                },
                600);
        } else {
            for (int index = 0; index < _options.requests; ++index) publish(index);
            if (!runUntil(loop, allConfirmed, 120)) {
                std::cerr << _confirmed.size() << " confirmed, " << refused << " refused\n";
                return 1;
            }
            startDaemons(loop);
            started = now();
        }
        runUntil(loop, [&] { return _killed; }, 120);
        if (!_killed) {
            std::cerr << "the daemons answered " << _answers.size() << " in two minutes\n";
            return 1;
        }
        double const left = now();
        std::cout << "  " << _answersAtKill << " answered in " << std::fixed;
        std::cout.precision(2);
        std::cout << _killedAt - started << " s when the node went\n";

        auto const everyone = [&] {
            for (std::string const& id : _confirmed) {
                if (!_answers.count(id)) return false;
            }
            return true;
        };
        runUntil(loop, [&] { return (allConfirmed() && everyone()) || quiet(left) > 30; }, 600);
        if (_stopper > 0) waitpid(_stopper, nullptr, 0);
        std::set<std::string> const before = unanswered();

        // The node back, and as long again.
        double const restarting = now();
        pid_t const starter = spawn({scripts + "/cluster"});
        int started_status = 0;
        runUntil(loop, [&] { return waitpid(starter, &started_status, WNOHANG) == starter; }, 300);
        double const back = now();
        runUntil(loop, [&] { return (allConfirmed() && everyone()) || quiet(back) > 30; }, 600);
        std::set<std::string> const after = unanswered();

        // What the queue holds, as its node sees it.
        std::string const held = shell(ctl(_steady, "-q list_queues name messages messages_ready "
                                                    "messages_unacknowledged --no-table-headers")).second;
        // The survivors stop as they are told to.
        for (Daemon& daemon : _daemons) {
            if (daemon.plain) {
                daemon.status = daemon.plain->failed() ? 1 : 0;
                daemon.plain->close();
                continue;
            }
            int status = 0;
            if (!daemon.status && waitpid(daemon.pid, &status, WNOHANG) == daemon.pid) {
                daemon.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (!daemon.status) kill(daemon.pid, SIGTERM);
        }
        runUntil(loop, [] { return false; }, 0.5);
        for (Daemon& daemon : _daemons) {
            daemon.plain.reset();
            if (daemon.status) continue;
            int status = 0;
            waitpid(daemon.pid, &status, 0);
            daemon.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        connection.close();
        runUntil(loop, [] { return false; }, 0.2);

        if (refused > 0) std::cout << "  " << refused << " publish(es) refused by the broker and sent again\n";
        report(before, after, held, back - restarting);
        return 0;
    }

    // The node that leads the queue goes.
    void leave()
    {
        _killed = true;
        _killedAt = now();
        _answersAtKill = _answers.size();
        if (_options.stop) {
            _stopper = spawn({scripts + "/cluster", "ctl", _gone.id, "rabbitmqctl", "stop_app"});
            return;
        }
        if (_options.daemonOnly) {
            for (Daemon& daemon : _daemons) {
                if (daemon.node.id == _gone.id && daemon.pid > 0) kill(daemon.pid, SIGKILL);
            }
            return;
        }
        // The process id the node wrote at its start (scripts/cluster).
        char const* dir = std::getenv("GLIMMERANT_CLUSTER_DIR");
        std::ifstream file(std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp/glimmerant-cluster") + "/" +
                           _gone.id + "/pid");
        pid_t pid = 0;
        if (file >> pid && pid > 0) {
            kill(pid, SIGKILL);
        } else {
            std::cerr << "no process id for " << _gone.name << "\n";
        }
    }

    std::set<std::string> unanswered() const
    {
        std::set<std::string> missing;
        for (std::string const& id : _confirmed) {
            if (!_answers.count(id)) missing.insert(id);
        }
        return missing;
    }

    // One delivery as the frames of one daemon show it.
    struct Delivery {
        size_t daemon;
        Event event;
        std::string end; // how it ended
        bool answered = false;
    };

    void report(std::set<std::string> const& before, std::set<std::string> const& after, std::string const& held,
                double restart)
    {
        size_t twice = 0;
        std::vector<std::string> repeated;
        for (auto const& [id, count] : _answers) {
            if (count > 1) {
                ++twice;
                repeated.push_back(id);
            }
        }
        if (_confirmed.size() < _ids.size()) std::cout << "  " << _ids.size() - _confirmed.size() << " never confirmed\n";
        std::cout << "  " << _confirmed.size() << " confirmed; lost: " << after.size() << " (" << before.size()
                  << " before the node came back, in " << restart << " s); answered twice: " << twice << "\n";
        std::istringstream queues(held);
        std::string line;
        while (std::getline(queues, line)) {
            if (line.rfind(_queue, 0) == 0) std::cout << "  the queue holds (total, ready, unacked): " << line.substr(_queue.size() + 1) << "\n";
        }

        std::map<std::string, std::vector<Delivery>> byId;
        for (size_t index = 0; index < _daemons.size(); ++index) audit(index, byId);

        std::vector<std::string> remarkable(after.begin(), after.end());
        remarkable.insert(remarkable.end(), repeated.begin(), repeated.end());
        for (std::string const& id : remarkable) {
            auto const answers = _answers.find(id);
            std::cout << "  " << id << " answered " << (answers == _answers.end() ? 0 : answers->second)
                      << " time(s):";
            for (Delivery const& delivery : byId[id]) {
                std::cout << " [" << _daemons[delivery.daemon].node.id << " tag " << delivery.event.tag
                          << (delivery.event.redelivered ? " redelivered" : "") << " count "
                          << delivery.event.deliveryCount << ": " << (delivery.answered ? "answered, " : "")
                          << delivery.end << "]";
            }
            std::cout << "\n";
        }
    }

    // What one daemon's frames show.
    void audit(size_t index, std::map<std::string, std::vector<Delivery>>& byId)
    {
        Daemon const& daemon = _daemons[index];
        std::vector<Event> const events = daemon.link->events();
        // Per channel: deliveries by tag (in order), publishes by sequence
        // number once in confirm mode.
        struct Channel {
            std::map<uint64_t, size_t> deliveries; // tag -> index in `all`
            bool confirming = false;
            uint64_t sequence = 0;
            std::map<uint64_t, size_t> published; // sequence -> index of the publish
        };
        std::map<std::pair<int, uint16_t>, Channel> channels; // by connection and channel
        struct Tracked {
            Delivery delivery;
            bool settled = false;
            bool acked = false;
        };
        std::vector<Tracked> all;
        // Answers: by correlation id, the times the broker confirmed them.
        std::map<std::string, std::vector<double>> confirmedAnswers;
        std::map<std::string, std::vector<double>> publishedAnswers;
        size_t acks = 0, givenBack = 0, dropped = 0, answers = 0, confirmedCount = 0, handedOn = 0;
        bool closed = false;
        std::vector<std::string> faults;

        auto const settle = [&](Event const& event, bool multiple, char const* how, bool acked) {
            uint64_t const tag = event.tag;
            Channel& state = channels[{event.connection, event.channel}];
            auto begin = multiple ? state.deliveries.begin() : state.deliveries.find(tag);
            while (begin != state.deliveries.end() && begin->first <= tag) {
                Tracked& tracked = all[begin->second];
                tracked.settled = true;
                tracked.acked = acked;
                tracked.delivery.end = how;
                if (acked) {
                    ++acks;
                    // Its answer (or its copy) must have been confirmed to
                    // this daemon before the ack.
                    std::string const& id = tracked.delivery.event.id;
                    bool answered = false;
                    for (double at : confirmedAnswers[id]) {
                        if (at >= tracked.delivery.event.time) answered = true;
                    }
                    tracked.delivery.answered = answered;
                    if (!answered) faults.push_back("acked " + id + " (tag " + std::to_string(begin->first) +
                                                    ") without a confirmed answer");
                }
                begin = state.deliveries.erase(begin);
                if (!multiple) break;
            }
        };

        for (Event const& event : events) {
            Channel& state = channels[{event.connection, event.channel}];
            switch (event.kind) {
            case Event::deliver:
                state.deliveries[event.tag] = all.size();
                all.push_back(Tracked{Delivery{index, event, "not settled", false}});
                break;
            case Event::confirmSelect:
                state.confirming = true;
                break;
            case Event::publish:
                if (state.confirming) state.published[++state.sequence] = 0;
                if (event.key == _queue) {
                    ++handedOn;
                } else {
                    ++answers;
                }
                publishedAnswers[event.id].push_back(event.time);
                if (state.confirming) _publishIds[{index, event.connection, event.channel, state.sequence}] = event.id;
                break;
            case Event::confirmed:
            case Event::refused: {
                auto begin = event.multiple ? state.published.begin() : state.published.find(event.tag);
                while (begin != state.published.end() && begin->first <= event.tag) {
                    if (event.kind == Event::confirmed) {
                        ++confirmedCount;
                        confirmedAnswers[_publishIds[{index, event.connection, event.channel, begin->first}]]
                            .push_back(event.time);
                    }
                    begin = state.published.erase(begin);
                    if (!event.multiple) break;
                }
                break;
            }
            case Event::ack:
                settle(event, event.multiple, "acked", true);
                break;
            case Event::reject:
                if (event.requeue) ++givenBack;
                else ++dropped;
                settle(event, false, event.requeue ? "given back" : "rejected", false);
                break;
            case Event::nack:
                settle(event, event.multiple, event.requeue ? "given back" : "rejected", false);
                break;
            case Event::closed:
                closed = true;
                break;
            }
        }
        // A daemon connected to the end settles every answer it had
        // confirmed (and stops only once it has).
        size_t unsettled = 0;
        std::set<std::string> holding; // the subscriptions of the deliveries not settled
        for (Tracked& tracked : all) {
            if (tracked.settled) {
                byId[tracked.delivery.event.id].push_back(tracked.delivery);
                continue;
            }
            ++unsettled;
            holding.insert(tracked.delivery.event.consumer);
            std::string const& id = tracked.delivery.event.id;
            bool answered = false;
            for (double at : confirmedAnswers[id]) {
                if (at >= tracked.delivery.event.time) answered = true;
            }
            bool published = false;
            for (double at : publishedAnswers[id]) {
                if (at >= tracked.delivery.event.time) published = true;
            }
            tracked.delivery.answered = answered;
            tracked.delivery.end = closed ? (published ? (answered ? "connection gone after the confirm"
                                                                   : "connection gone after the answer")
                                                       : "connection gone")
                                          : "not settled";
            if (answered && daemon.node.id != _gone.id) {
                faults.push_back("answered " + id + " and never settled it");
            }
            byId[id].push_back(tracked.delivery);
        }
        std::cout << "  daemon on " << daemon.node.name << " (exit " << (daemon.status ? *daemon.status : -1)
                  << "): " << all.size() << " deliveries, " << acks << " acked, " << givenBack << " given back, "
                  << dropped << " rejected, " << unsettled << " unsettled (" << holding.size()
                  << " subscriptions); " << answers << " answers and "
                  << handedOn << " copies published, " << confirmedCount << " confirmed; faults: " << faults.size()
                  << "\n";
        for (std::string const& fault : faults) std::cout << "    " << fault << "\n";
    }

    Options const& _options;
    int _number;
    std::string _queue;
    Node _leader;
    Node _gone;   // the node that goes, or whose daemon goes
    Node _steady; // the caller's, which stays
    std::vector<Daemon> _daemons;
    std::vector<std::string> _ids;
    std::set<std::string> _confirmed;
    std::map<std::string, int> _answers;
    // The correlation id of each publish in confirm mode: by daemon,
    // connection, channel and sequence number.
    std::map<std::tuple<size_t, int, uint16_t, uint64_t>, std::string> _publishIds;
    double _lastReply = 0;
    bool _killed = false;
    double _killedAt = 0;
    size_t _answersAtKill = 0;
    pid_t _stopper = -1;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        std::string const argument = argv[index];
        bool const value = index + 1 < argc;
        if (argument == "--runs" && value) options.runs = std::atoi(argv[++index]);
        else if (argument == "--requests" && value) options.requests = std::atoi(argv[++index]);
        else if (argument == "--qos" && value) options.qos = std::atoi(argv[++index]);
        else if (argument == "--at" && value) options.at = std::atof(argv[++index]);
        else if (argument == "--daemon" && value) options.daemon = argv[++index];
        else if (argument == "--picture" && value) options.picture = std::atoi(argv[++index]);
        else if (argument == "--during") options.during = true;
        else if (argument == "--plain" && value) {
            std::string const which = argv[++index];
            for (Node const& node : nodes) {
                if (which == "all" || which.find(node.id) != std::string::npos) options.plain.insert(node.id);
            }
        }
        else if (argument == "--daemon-only") options.daemonOnly = true;
        else if (argument == "--member") options.member = true;
        else if (argument == "--classic") options.classic = true;
        else if (argument == "--stop") options.stop = true;
        else {
            std::cerr << "usage: app_killed_leader [--runs N] [--requests N] [--qos N] [--at FRACTION] "
                         "[--picture MS] [--during] [--plain all|c1,c2...] [--stop | --daemon-only] [--member] "
                         "[--classic] [--daemon PATH]\n";
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    int failed = 0;
    for (int run = 1; run <= options.runs; ++run) failed += Run(options, run).go() != 0;
    return failed == 0 ? 0 : 1;
}
