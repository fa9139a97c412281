#pragma once

// Helpers of the OpenSSL tests: running a program (the openssl command, the
// legacy probe, ldd) with extra environment variables, temporary folders and
// whole files.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace OpenSSLTest {

struct Outcome {
    int status = -1;     // the exit code, or -1 when the program did not exit normally
    std::string output;  // what it wrote on standard output
    std::string errors;  // what it wrote on standard error
};

// Runs `arguments` (the program is looked up on PATH) with `environment`
// ("NAME=value" entries) added to this process's own, and waits for it.
inline Outcome run(std::vector<std::string> const& arguments, std::vector<std::string> const& environment = {})
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable(*entry);
        bool replaced = false;
        for (auto const& extra : environment) {
            auto name = extra.substr(0, extra.find('=') + 1);
            if (variable.compare(0, name.size(), name) == 0) replaced = true;
        }
        if (!replaced) variables.push_back(variable);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());

    std::vector<char*> argv;
    for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);

    Outcome outcome;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.output, &outcome.errors};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "glimmerant-openssl-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        _path = pattern;
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }

    // The path of `name` inside the folder.
    std::string operator/(char const* name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

inline std::string readFile(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

inline void writeFile(std::string const& path, std::string const& contents)
{
    std::ofstream file(path, std::ios::binary);
    file << contents;
    if (!file) throw std::runtime_error("cannot write " + path);
}

// A file of the shared test fixtures.
inline std::string fixture(char const* name)
{
    return readFile(std::string(GLIMMERANT_FIXTURES) + "/openssl/" + name);
}

inline std::string fixturePath(char const* name)
{
    return std::string(GLIMMERANT_FIXTURES) + "/openssl/" + name;
}

// Lower-case hexadecimal text of bytes.
inline std::string hex(void const* data, size_t size)
{
    static char const digits[] = "0123456789abcdef";
    std::string text;
    auto const* bytes = static_cast<unsigned char const*>(data);
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The bytes of lower-case hexadecimal text.
inline std::string unhex(std::string const& text)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace OpenSSLTest
