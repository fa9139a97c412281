#pragma once

// Helpers of the OpenSSL tests: running a program (the openssl command, the
// legacy probe, ldd) with extra environment variables, temporary folders and
// whole files.

#include "support/process.h"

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

namespace OpenSSLTest {

// What a program left: its exit code (-1 when it did not exit normally),
// its standard output and standard error.
using Outcome = Testing::Run;

// Runs `arguments` (the program is looked up on PATH) with `environment`
// ("NAME=value" entries) added to this process's own, and waits for it.
inline Outcome run(std::vector<std::string> const& arguments, std::vector<std::string> const& environment = {})
{
    Testing::RunOptions options;
    options.environment = environment;
    return Testing::runProgram(arguments, options);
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
