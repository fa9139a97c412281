#pragma once

// Helpers of the binding tests: running a program with extra environment
// variables and temporary folders.

#include "support/process.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace XmlTest {

// What a program left: its exit code (-1 when it did not exit normally)
// and what it wrote on standard output (and error).
using Outcome = Testing::Run;

// Runs `arguments` (the program is looked up on PATH) with `environment`
// ("NAME=value" entries) added to this process's own, and waits for it.
Outcome run(std::vector<std::string> const& arguments, std::vector<std::string> const& environment = {});

// A fresh folder under the temporary directory, removed with its content.
class TempDir {
public:
    TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    ~TempDir();

    std::filesystem::path const& path() const { return _path; }
    std::string operator/(std::string const& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

} // namespace XmlTest
