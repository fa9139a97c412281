#include "benchdaemon.h"

#include "amqp/address.h"
#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/table.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace BenchDaemon {

std::string read(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

ProcessorTime processorTime(pid_t pid)
{
    std::string const stat = read("/proc/" + std::to_string(pid) + "/stat");
    size_t const after = stat.rfind(')');
    if (after == std::string::npos) return ProcessorTime{};
    // The fields after the command, from the third (the state) on: user
    // time is the fourteenth, system time the fifteenth, and those of the
    // children it has waited for the sixteenth and seventeenth, in ticks.
    std::istringstream fields(stat.substr(after + 1));
    std::string field;
    double const tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    ProcessorTime time{0, 0};
    for (int index = 3; index <= 17 && fields >> field; ++index) {
        if (index == 14 || index == 16) time.user += std::stod(field) / tick;
        if (index == 15 || index == 17) time.system += std::stod(field) / tick;
    }
    // And the children it runs now (the daemon's measuring processes).
    std::istringstream children(read("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    pid_t child = 0;
    while (children >> child) {
        ProcessorTime const theirs = processorTime(child);
        if (theirs.user < 0) continue;
        time.user += theirs.user;
        time.system += theirs.system;
    }
    return time;
}

namespace {

// A socket to 127.0.0.1, its reads and writes bounded by a second each.
int loopbackSocket()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval const second{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    return fd;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A port of 127.0.0.1 that is free now (the system's pick). Another process
// may take it before the daemon does; the daemon then does not start, and
// the benchmark says so.
uint16_t freePort()
{
    int const fd = loopbackSocket();
    if (fd < 0) return 0;
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    bool const bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// A configuration file that names the local broker; its path, or empty.
std::string configuration()
{
    char name[] = "/tmp/glimmerant-bench-XXXXXX";
    int const fd = mkstemp(name);
    if (fd < 0) return std::string();
    std::string const config = "rabbitmq-address: amqp://guest:guest@127.0.0.1:5672/\n";
    bool const written = ::write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
    ::close(fd);
    if (!written) {
        unlink(name);
        return std::string();
    }
    return name;
}

// Pointers to the words, ending with a null pointer, for exec.
std::vector<char*> pointers(std::vector<std::string>& words)
{
    std::vector<char*> result;
    for (std::string& word : words) result.push_back(word.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

Daemon::Daemon(std::string const& program, std::string const& queue, std::vector<std::string> const& options,
               std::vector<std::string> const& environment)
    : _config(configuration()), _port(freePort())
{
    if (_config.empty() || _port == 0) return;
    std::vector<std::string> words{program,     "--rabbitmq-input", queue, "--rabbitmq-qos", "100", "--www-ip",
                                   "127.0.0.1", "--www-port", std::to_string(_port), "--config-file", _config};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
    variables.insert(variables.end(), environment.begin(), environment.end());
    // Made before the fork: the child only calls what is safe there.
    std::vector<char*> const argv = pointers(words);
    std::vector<char*> const envp = pointers(variables);
    // The daemon's log, where GLIMMERANT_BENCH_LOG names a file for it.
    char const* const log = std::getenv("GLIMMERANT_BENCH_LOG");
    _pid = fork();
    if (_pid == 0) {
        int const null = ::open("/dev/null", O_RDWR);
        int const errors = log != nullptr ? ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0644) : null;
        if (null < 0 || errors < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(errors, 2) < 0) _exit(122);
        execve(argv[0], argv.data(), envp.data());
        _exit(123);
    }
}

Daemon::~Daemon()
{
    if (_pid > 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    if (!_config.empty()) unlink(_config.c_str());
}

void Daemon::stop()
{
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    for (int waited = 0; waited < 600; ++waited) {
        if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
            _pid = -1;
            return;
        }
        usleep(100000);
    }
}

bool Daemon::running() const { return _pid > 0 && waitpid(_pid, nullptr, WNOHANG) == 0; }

std::string Daemon::metrics() const
{
    int const fd = loopbackSocket();
    if (fd < 0) return std::string();
    sockaddr_in const address = loopback(_port);
    std::string const request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    }
    ::close(fd);
    size_t const body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

uint64_t status(pid_t pid, std::string const& name)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
    return 0;
}

double gauge(std::string const& page, std::string_view gauge)
{
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        // "name value", or "name{labels} value".
        if (line.size() > gauge.size() && line.compare(0, gauge.size(), gauge) == 0 &&
            (line[gauge.size()] == ' ' || line[gauge.size()] == '{')) {
            size_t const space = line.rfind(' ');
            return std::strtod(line.c_str() + space + 1, nullptr);
        }
    }
    return -1;
}

Caller::Caller(std::string const& prefix, Reply reply, QueueType type)
    : _handler(_loop, _error),
      _connection(&_handler, AMQP::Address(std::string("amqp://guest:guest@127.0.0.1:5672/"))),
      _channel(&_connection),
      _queue(prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}())),
      _reply(std::move(reply))
{
    ev_timer_init(&_tick, [](struct ev_loop*, ev_timer*, int) {}, 0.05, 0.05);
    _channel.onError([this](char const* message) { _error = message; });
    AMQP::Table arguments;
    arguments["x-expires"] = int32_t(60000);
    if (type == QueueType::quorum) arguments["x-queue-type"] = "quorum";
    _channel.declareQueue(_queue, AMQP::durable, arguments).onSuccess([this](std::string const&, uint32_t, uint32_t) {
        _channel.declareQueue("", AMQP::exclusive, AMQP::Table())
            .onSuccess([this](std::string const& name, uint32_t, uint32_t) {
                _channel.consume(name, "", AMQP::noack, AMQP::Table())
                    .onReceived([this](AMQP::Message const& message, uint64_t, bool) { _reply(message); })
                    .onSuccess([this, name](std::string const&) { _replies = name; });
            });
    });
    while (_replies.empty() && _error.empty()) ev_run(_loop.loop(), EVRUN_ONCE);
}

Caller::~Caller()
{
    ev_timer_stop(_loop.loop(), &_tick);
    if (_error.empty()) _channel.removeQueue(_queue, 0);
    _connection.close();
    ev_run(_loop.loop(), 0);
}

void Caller::publish(std::string_view body, std::string const& id)
{
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setReplyTo(_replies);
    envelope.setCorrelationID(id);
    _channel.publish("", _queue, envelope, 0);
}

bool Caller::runUntil(std::function<bool()> const& done, std::function<bool()> const& alive,
                      std::chrono::seconds limit)
{
    ev_timer_start(_loop.loop(), &_tick);
    auto const started = std::chrono::steady_clock::now();
    while (!done() && _error.empty() && alive() && std::chrono::steady_clock::now() - started < limit) {
        ev_run(_loop.loop(), EVRUN_ONCE);
    }
    ev_timer_stop(_loop.loop(), &_tick);
    return done();
}

bool Caller::subscribed(uint32_t consumers, std::function<bool()> const& alive)
{
    uint32_t counted = 0;
    auto const started = std::chrono::steady_clock::now();
    while (counted < consumers && _error.empty() && alive() &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(300)) {
        bool asked = false;
        _channel.declareQueue(_queue, AMQP::passive, AMQP::Table())
            .onSuccess([&](std::string const&, uint32_t, uint32_t count) {
                counted = count;
                asked = true;
            });
        while (!asked && _error.empty()) ev_run(_loop.loop(), EVRUN_ONCE);
        if (counted < consumers) usleep(20000);
    }
    return counted >= consumers;
}

} // namespace BenchDaemon
