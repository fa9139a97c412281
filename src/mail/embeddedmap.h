#pragma once

#include <map>
#include <string>
#include <vector>

// The embedded items of a message by file name: each name maps to the
// item's "cid:" reference, so that HTML image sources that name a file can
// be pointed at the item that carries it. A later item with the same name
// replaces an earlier one.
//
// Owns copies of its texts. Intentionally copyable. Used by one thread.

namespace Quillmere::Mail {

class EmbeddedMap {
public:
    EmbeddedMap() = default;
    EmbeddedMap(EmbeddedMap const&) = default;
    EmbeddedMap& operator=(EmbeddedMap const&) = default;
    virtual ~EmbeddedMap() = default;

    // Maps `name` (possibly empty) to `cid`, replacing an earlier entry.
    void set(std::string const& name, std::string const& cid) { _map[name] = cid; }

    // The reference for `name`, or null when no item has that name.
    std::string const* find(std::string const& name) const
    {
        auto found = _map.find(name);
        return found != _map.end() ? &found->second : nullptr;
    }

    // True without entries.
    bool empty() const { return _map.empty(); }

    // The names in order, as pointers to the map's own texts, valid while
    // the map is not changed.
    std::vector<char const*> names() const
    {
        std::vector<char const*> result;
        result.reserve(_map.size());
        for (auto const& entry : _map) result.push_back(entry.first.c_str());
        return result;
    }

private:
    std::map<std::string, std::string> _map;
};

} // namespace Quillmere::Mail
