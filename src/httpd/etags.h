#pragma once

#include <set>
#include <string>

// The entity tags a request lists in one kind of line ("if-none-match"):
// the tags as sent (quotes and trailing blanks kept), and whether "*" was
// among them.
//
// A plain value that owns its strings: intentionally copyable; any thread
// may use its own copies.

namespace Quillmere::Httpd {

class Header;

class ETags {
public:
    // None listed.
    ETags() = default;

    // The tags of every line named `name` of the header, in order of
    // arrival; empty tokens are ignored.
    ETags(Header const& header, char const* name);

    virtual ~ETags() = default;

    // Whether "*" was listed.
    bool any() const { return _any; }

    // The listed tags.
    std::set<std::string> const& tags() const { return _tags; }

    // Whether "*" or the tag was listed.
    bool matches(std::string const& tag) const { return _any || _tags.count(tag) > 0; }

private:
    // Adds the tokens of one value.
    void parse(char const* value);

    bool _any = false;
    std::set<std::string> _tags;
};

} // namespace Quillmere::Httpd
