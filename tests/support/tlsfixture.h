#pragma once

// TLS material and peers for tests, all made at test time with the openssl
// command: test certificate authorities that issue certificates (through
// `openssl ca`, so validity dates can lie in the past), and openssl s_server
// or s_client processes on 127.0.0.1.

#include "support/process.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Testing {

// A private folder for test files, removed with everything in it.
class Folder {
public:
    Folder();
    Folder(Folder const&) = delete;
    Folder& operator=(Folder const&) = delete;
    ~Folder();
    std::string path(std::string const& name) const { return _path + "/" + name; }
    std::string const& path() const { return _path; }

private:
    std::string _path;
};

// A certificate and its private key (PEM files).
struct Issued {
    std::string certificate;
    std::string key;
};

// A certificate authority of its own (EC P-256 keys), in a folder of its
// own. Throws std::runtime_error with the command's errors when openssl
// fails.
class TestCa {
public:
    explicit TestCa(std::string const& name);

    // The CA certificate (PEM), to be trusted by a client.
    std::string const& certificate() const { return _certificate; }

    // Issues a certificate named `file` for `subject` (as "/CN=localhost",
    // may be "/O=Test" without a common name) with the extension lines of
    // `extensions` (openssl configuration syntax, as "subjectAltName =
    // DNS:localhost"), valid from `start` to `end` (openssl ca dates
    // YYYYMMDDHHMMSSZ; empty: from now for two days).
    Issued issue(std::string const& file, std::string const& subject, std::string const& extensions,
                 std::string const& start = "", std::string const& end = "");

    std::string path(std::string const& name) const { return _folder.path(name); }

private:
    Folder _folder;
    std::string _certificate;
    std::string _key;
    int _serial = 1;
};

// The certificates most TLS tests need, made once per test program:
//   ca        the trusted test CA
//   server    localhost, 127.0.0.1 and ::1, issued by ca
//   other     other.test only, issued by ca (a wrong name for localhost)
//   expired   localhost, valid 2020-01-01 to 2020-01-02, issued by ca
//   stranger  localhost, issued by a second CA that no client trusts
struct TlsFiles {
    std::string ca;
    Issued server;
    Issued other;
    Issued expired;
    Issued stranger;
    std::string error; // why the files could not be made; empty when they were

    static TlsFiles const& instance();
};

// A free TCP port on 127.0.0.1 (free a moment ago).
uint16_t freeTcpPort();

// An openssl s_server on 127.0.0.1 with a certificate and key and extra
// arguments (for example {"-WWW"} to serve the files of `directory` over
// HTTP/1.0, or {"-rev"} to answer every line reversed), ended with the
// object. ready() tells whether it accepted connections in time.
class OpensslServer {
public:
    OpensslServer(Issued const& identity, std::vector<std::string> const& extra, std::string const& directory = "");
    OpensslServer(OpensslServer const&) = delete;
    OpensslServer& operator=(OpensslServer const&) = delete;
    ~OpensslServer();

    uint16_t port() const { return _port; }
    bool ready() const { return _ready; }

private:
    uint16_t _port;
    std::unique_ptr<Process> _process;
    bool _ready = false;
};

// A child process with pipes to its standard input and output: for
// openssl s_client against a server that runs on the test's own loop.
class Child {
public:
    explicit Child(std::vector<std::string> const& arguments);
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child();

    // Writes to its standard input; closes it.
    void write(std::string const& text);
    void closeInput();

    // Waits for the child to end (at most `seconds`, then it is killed) and
    // returns all it wrote on standard output.
    std::string finish(double seconds);

private:
    int _pid = -1;
    int _input = -1;
    int _output = -1;
};

} // namespace Testing
