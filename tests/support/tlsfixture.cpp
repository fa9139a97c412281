/*
 * Runs the openssl command to make short-lived certificates and starts the processes that TLS
 * tests talk to. TestCa keeps its configuration and keys in a Folder, and each issue() makes a key
 * and a request there, then has the CA sign the request. TlsFiles::instance() does this once and
 * keeps a failure as text, so `error` must be looked at before the paths are used. OpensslServer
 * picks a port, starts s_server on it and probes until it accepts. Child joins a process to two
 * pipes; finish() drains the output, and the destructor ends the process.
 */
#include "support/tlsfixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Testing {

namespace {

// The pointers borrow the characters of `arguments`, so the result is valid only while that vector
// lives unchanged. The null pointer at the end marks the end of the list for posix_spawnp.
std::vector<char*> argv(std::vector<std::string> const& arguments)
{
    std::vector<char*> result;
    for (auto const& argument : arguments) result.push_back(const_cast<char*>(argument.c_str()));
    result.push_back(nullptr);
    return result;
}

void writeFile(std::string const& path, std::string const& contents)
{
    std::ofstream file(path, std::ios::binary);
    file << contents;
    // A failed open leaves the stream in a failed state too, so this test also catches a path that
    // cannot be created.
    if (!file) throw std::runtime_error("cannot write " + path);
}

void check(Run const& run, char const* what)
{
    if (run.status != 0) throw std::runtime_error(std::string(what) + " failed: " + run.errors);
}

// The request configuration: no prompts, the subject comes from -subj.
char const* const requestConfig = "[req]\n"
                                  "distinguished_name = dn\n"
                                  "prompt = no\n"
                                  "[dn]\n"
                                  "CN = unused\n"
                                  "[ca_ext]\n"
                                  "basicConstraints = critical, CA:TRUE\n"
                                  "keyUsage = critical, keyCertSign, cRLSign\n"
                                  "subjectKeyIdentifier = hash\n";

bool accepts(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

} // namespace

Folder::Folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "glimmerant-tls-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name only after this
    // call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

Folder::~Folder()
{
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

TestCa::TestCa(std::string const& name)
{
    writeFile(path("req.cnf"), requestConfig);
    // `openssl ca` expects its database file and the folder for new certificates to exist, even
    // before the first certificate. If a step here throws, the already built _folder still removes
    // everything.
    writeFile(path("index.txt"), "");
    std::filesystem::create_directory(path("issued"));
    _certificate = path("ca.pem");
    _key = path("ca.key");
    check(runProgram({"openssl", "req", "-x509", "-config", path("req.cnf"), "-extensions", "ca_ext", "-newkey", "ec",
                      "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", _key, "-out", _certificate,
                      "-subj", "/CN=" + name, "-days", "2"}),
          "making the test CA");
}

Issued TestCa::issue(std::string const& file, std::string const& subject, std::string const& extensions,
                     std::string const& start, std::string const& end)
{
    Issued issued{path(file + ".pem"), path(file + ".key")};
    std::string request = path(file + ".csr");
    // The subject in the request is a placeholder: the signing command below overrides it with its
    // own -subj.
    check(runProgram({"openssl", "req", "-new", "-config", path("req.cnf"), "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", issued.key, "-out", request, "-subj",
                      "/CN=request"}),
          "making a certificate request");
    std::string config = path(file + ".cnf");
    // Both names are optional in the policy, so a subject may lack either. Without `unique_subject
    // = no` the second certificate for a subject would be refused: "server" and "expired" are both
    // /CN=localhost from one CA.
    writeFile(config, "[ca]\n"
                      "default_ca = test\n"
                      "[test]\n"
                      "database = " + path("index.txt") + "\n"
                      "serial = " + path("serial") + "\n"
                      "new_certs_dir = " + path("issued") + "\n"
                      "default_md = sha256\n"
                      "policy = any\n"
                      "unique_subject = no\n"
                      "email_in_dn = no\n"
                      "[any]\n"
                      "commonName = optional\n"
                      "organizationName = optional\n"
                      "[leaf]\n" + extensions + "\n");
    char serial[16];
    // Serials are hexadecimal with an even number of digits, hence the padding: 1 gives "0001", 26
    // gives "001A".
    std::snprintf(serial, sizeof serial, "%04X", _serial++);
    writeFile(path("serial"), std::string(serial) + "\n");
    // The serial comes from the file: unique per CA.
    std::vector<std::string> arguments = {"openssl", "ca", "-batch", "-config", config, "-name", "test", "-cert",
                                          _certificate, "-keyfile", _key, "-in", request, "-out", issued.certificate,
                                          "-subj", subject, "-extensions", "leaf", "-notext"};
    // Dates: the past ones of an expired certificate, or two days from now.
    if (!start.empty()) arguments.insert(arguments.end(), {"-startdate", start, "-enddate", end});
    else arguments.insert(arguments.end(), {"-days", "2"});
    check(runProgram(arguments), ("issuing " + file).c_str());
    return issued;
}

TlsFiles const& TlsFiles::instance()
{
    static TlsFiles const files = [] {
        TlsFiles made;
        try {
            // Static, because `made` holds only paths into the folders of these CAs: as plain
            // locals they would delete the files when the lambda returns.
            static TestCa ca("Glimmerant Test CA");
            static TestCa second("Glimmerant Stranger CA");
            made.ca = ca.certificate();
            made.server = ca.issue("server", "/CN=localhost", "subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1");
            made.other = ca.issue("other", "/CN=other.test", "subjectAltName = DNS:other.test");
            made.expired = ca.issue("expired", "/CN=localhost", "subjectAltName = DNS:localhost, IP:127.0.0.1",
                                    "20200101000000Z", "20200102000000Z");
            made.stranger = second.issue("stranger", "/CN=localhost", "subjectAltName = DNS:localhost, IP:127.0.0.1");
        } catch (std::exception const& error) {
            // An exception leaving the initializer would make the next call try everything again.
            // Stored as text, the first failure stays the answer for the whole program.
            made.error = error.what();
        }
        return made;
    }();
    return files;
}

uint16_t freeTcpPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `address` is still 0, which asks the kernel to choose one; getsockname then
    // reads the choice back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

OpensslServer::OpensslServer(Issued const& identity, std::vector<std::string> const& extra,
                             std::string const& directory)
    : _port(freeTcpPort())
{
    std::vector<std::string> arguments = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(_port),
                                          "-cert", identity.certificate, "-key", identity.key, "-quiet"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    _process = std::make_unique<Process>(arguments, directory);
    // A server that did not start leaves ready() false instead of throwing, as does one that never
    // accepts: 500 attempts with 10 ms pauses give it about five seconds.
    if (!_process->running()) return;
    // The probe is one more connection that the server drops after its
    // failed handshake; it serves the next one as usual.
    for (int attempt = 0; attempt < 500 && !_ready; ++attempt) {
        _ready = accepts(_port);
        if (!_ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

OpensslServer::~OpensslServer() = default;

Child::Child(std::vector<std::string> const& arguments)
{
    int in[2], out[2];
    // Close-on-exec keeps the four original descriptors out of the child, which gets only the
    // copies made by dup2. Were it to inherit in[1], it would hold its own input open and never
    // see the end of it.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto args = argv(arguments);
    pid_t pid = -1;
    // A failed spawn leaves _pid at -1 and does not throw; finish() then meets the end of the
    // output at once and returns an empty string.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) _pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While the parent kept this write end open, finish() could not see the end of the output
    // after the child exits.
    close(out[1]);
    _input = in[1];
    _output = out[0];
}

Child::~Child()
{
    closeInput();
    if (_output >= 0) close(_output);
    // The guard matters: kill with -1 would signal every process the test may signal. The waitpid
    // afterwards reaps the child, so no zombie stays behind.
    if (_pid > 0) {
        kill(_pid, SIGTERM);
        int status = 0;
        waitpid(_pid, &status, 0);
    }
}

void Child::write(std::string const& text)
{
    if (_input < 0) return;
    ssize_t ignored = ::write(_input, text.data(), text.size());
    (void)ignored;
}

void Child::closeInput()
{
    if (_input < 0) return;
    close(_input);
    // Makes a second call harmless. The destructor calls this again, and the old number may belong
    // to another descriptor by then.
    _input = -1;
}

// Reads until the child closes its output or the time is up, and returns what came so far. It does
// not close the input, so a child that runs until its input ends needs closeInput() first.
std::string Child::finish(double seconds)
{
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (_output >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{_output, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which works out the
        // time left afresh: with 2 seconds allowed and output after 0.5, the next poll waits at
        // most 1500 ms.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t got = read(_output, buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    return output;
}

} // namespace Testing
