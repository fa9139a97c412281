#pragma once

#include <map>
#include <string>
#include <vector>

struct option;

// The table of long options handed to getopt_long_only during one parse.
//
// Owns one array of entries (name, has_arg, flag, val) ended by an entry whose
// name is null; every name is a copy of its own, freed with the table. Not
// copyable or movable: getopt holds on to the table while it parses.

namespace Quillmere::Toolbox {

class GetOpt {
public:
    // One entry per value option (taking an argument), in name order, then
    // one per flag option (taking none), then the closing entry. Throws
    // std::bad_alloc when memory runs out.
    GetOpt(std::map<std::string, std::string> const& values, std::map<std::string, bool> const& flags);
    GetOpt(GetOpt const&) = delete;
    GetOpt& operator=(GetOpt const&) = delete;
    virtual ~GetOpt();

    // The table in the form getopt_long_only expects.
    struct option const* table() const;

private:
    void add(std::string const& name, int argument);

    std::vector<struct option> _options;
};

} // namespace Quillmere::Toolbox
