/*
 * Builds a getopt table whose names are malloc copies, made by add() and released by the
 * destructor.
 */
#include "toolbox/getopt.h"

#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <new>

namespace Quillmere::Toolbox {

GetOpt::GetOpt(std::map<std::string, std::string> const& values, std::map<std::string, bool> const& flags)
{
    // Reserving room for every entry, the closing one included, keeps push_back from throwing
    // while a new copy is not yet in the table.
    _options.reserve(values.size() + flags.size() + 1);
    try {
        for (auto const& [name, value] : values) add(name, required_argument);
        for (auto const& [name, flag] : flags) add(name, no_argument);
    } catch (...) {
        // No destructor runs after a constructor throws, so the names copied so far are freed
        // here.
        for (auto& entry : _options) std::free(const_cast<char*>(entry.name));
        throw;
    }
    _options.push_back({nullptr, 0, nullptr, 0});
}

GetOpt::~GetOpt()
{
    // free() ignores the closing entry's null name.
    for (auto& entry : _options) std::free(const_cast<char*>(entry.name));
}

void GetOpt::add(std::string const& name, int argument)
{
    auto* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, name.c_str(), name.size() + 1);
    _options.push_back({copy, argument, nullptr, 0});
}

struct option const* GetOpt::table() const { return _options.data(); }

} // namespace Quillmere::Toolbox
