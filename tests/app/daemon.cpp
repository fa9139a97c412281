#include "daemon.h"

#include "support/privileges.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace AppTest {

namespace {

// A file of our own under /tmp with the content; its path.
std::string temporary(std::string const& content)
{
    char name[] = "/tmp/glimmerant-app-XXXXXX";
    int const fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    bool const written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) throw std::runtime_error("write failed");
    return name;
}

std::string read(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool serviceVariable(char const* entry)
{
    return std::strncmp(entry, "GLIMMERANT_", 11) == 0 || std::strncmp(entry, "VARNOX_", 7) == 0;
}

// The socket inodes of a process's open files.
std::set<std::string> sockets(pid_t pid)
{
    std::set<std::string> inodes;
    std::string const folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return inodes;
    while (dirent* entry = readdir(directory)) {
        char target[256];
        ssize_t const size = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (size <= 0) continue;
        std::string const link(target, static_cast<size_t>(size));
        if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
    }
    closedir(directory);
    return inodes;
}

// The port of a listening TCP socket of the process, from the kernel's
// table (/proc/<pid>/net/tcp: local address, state 0A is LISTEN, inode).
int listening(pid_t pid)
{
    std::set<std::string> const inodes = sockets(pid);
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state != "0A" || inodes.count(inode) == 0) continue;
        size_t const colon = local.find(':');
        if (colon != std::string::npos) return static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
    }
    return 0;
}

} // namespace

Daemon::Daemon(std::vector<std::string> const& arguments, std::string const& config,
               std::optional<std::string> const& configFile, std::vector<std::string> const& environment)
{
    // Another build's daemon may stand in, to show a fault on it.
    char const* other = std::getenv("GLIMMERANT_TEST_DAEMON");
    std::string const program = other != nullptr && *other != '\0' ? other : GLIMMERANT_DAEMON;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    if (configFile) {
        words.insert(words.end(), {"--config-file", *configFile});
    } else {
        _config = temporary(config);
        words.insert(words.end(), {"--config-file", _config});
    }
    _out = temporary("");
    _err = temporary("");
    bool const isolate = Glimmerant::Testing::namespaces().empty();
    if (isolate) {
        // A name server on a loopback address nothing listens on.
        _resolv = temporary("nameserver 127.83.0.1\noptions timeout:1 attempts:1\n");
        _hosts = temporary("127.0.0.1 localhost\n::1 localhost\n");
    }

    // Everything the child needs is made before the fork: after it, only
    // system calls run until exec.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> added = environment;
    auto const given = [&](char const* entry) {
        return std::any_of(added.begin(), added.end(), [&](std::string const& variable) {
            size_t const name = variable.find('=') + 1;
            return std::strncmp(entry, variable.c_str(), name) == 0;
        });
    };
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!serviceVariable(*entry) && !given(*entry)) envp.push_back(*entry);
    }
    for (std::string& variable : added) envp.push_back(variable.data());
    envp.push_back(nullptr);
    int const out = open(_out.c_str(), O_WRONLY | O_CLOEXEC);
    int const err = open(_err.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0 || err < 0) throw std::runtime_error("cannot open the output files");
    // Closed by the exec: until then the child is a copy of this process,
    // with this process's sockets among its files.
    int executed[2];
    if (pipe2(executed, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    _pid = fork();
    if (_pid < 0) throw std::runtime_error("fork failed");
    if (_pid == 0) {
        if (isolate) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(_resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
                mount(_hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
                _exit(121);
            }
        }
        int const null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(122);
        execve(argv[0], argv.data(), envp.data());
        _exit(123);
    }
    close(out);
    close(err);
    close(executed[1]);
    char byte;
    while (::read(executed[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(executed[0]);
}

Daemon::~Daemon()
{
    if (_pid > 0 && !_ended) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    for (std::string const* path : {&_config, &_resolv, &_hosts, &_out, &_err}) {
        if (!path->empty()) unlink(path->c_str());
    }
}

void Daemon::signal(int signum)
{
    if (_pid > 0 && !_ended) kill(_pid, signum);
}

std::optional<int> Daemon::wait(double seconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!_ended) {
        int status = 0;
        pid_t const done = waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            _ended = true;
            _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return _status;
}

int Daemon::port(double seconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (wait(0)) return 0;
        if (int const found = listening(_pid)) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

std::string Daemon::errors() const { return read(_err); }

std::string Daemon::output() const { return read(_out); }

Ran run(std::vector<std::string> const& arguments)
{
    Testing::RunOptions options;
    options.limit = 30;
    return Testing::runProgram(arguments, options);
}

std::string fetch(int port, std::string const& method, std::string const& path)
{
    int const socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return std::string();
    timeval const wait{10, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string const request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
                response.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    ::close(socket);
    return response;
}

std::map<std::string, std::string> samples(std::string const& response)
{
    std::map<std::string, std::string> found;
    size_t const body = response.find("\r\n\r\n");
    if (body == std::string::npos) return found;
    std::istringstream lines(response.substr(body + 4));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        size_t const blank = line.find(' ');
        if (blank != std::string::npos) found[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return found;
}

} // namespace AppTest
