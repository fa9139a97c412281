/*
 * Builds two indexes from hosts lines, one by name and one by address, and answers queries from
 * them. load feeds each line to parse, which stores a name in the shared deque and puts pointers
 * to it into both maps; notify builds a response from those maps and hands it to the handler
 * before returning. A name parsed after a copy was made enters only the maps of the object that
 * parsed it.
 */
#include "dnslib/hosts.h"

#include "dnslib/fakeresponse.h"
#include "dnslib/handler.h"
#include "dnslib/record.h"
#include "dnslib/request.h"
#include "dnslib/reverse.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

namespace DNS {

Hosts::Hosts() : _names(std::make_shared<std::deque<std::string>>()) {}

Hosts::Hosts(char const* filename) : Hosts()
{
    if (!load(filename)) throw std::runtime_error(std::string(filename) + ": failed to open file");
}

bool Hosts::load(char const* filename)
{
    std::ifstream file(filename);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        // The result is ignored, so a line with a bad address does not stop the rest of the file
        // from loading.
        parse(line.data(), line.size());
    }
    return true;
}

bool Hosts::parse(char const* line, size_t size)
{
    // Everything from a '#' on is a comment (hosts(5)).
    size = std::find(line, line + size, '#') - line;
    std::vector<std::string> tokens;
    size_t i = 0;
    auto separator = [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == ' '; };
    while (i < size) {
        while (i < size && separator(line[i])) ++i;
        size_t start = i;
        while (i < size && !separator(line[i])) ++i;
        if (i > start) tokens.emplace_back(line + start, i - start);
    }
    if (tokens.empty()) return true;
    std::optional<Ip> const address = Ip::parse(tokens.front().c_str());
    if (!address) return false;
    for (size_t t = 1; t < tokens.size(); ++t) {
        // A deque leaves its elements in place when it grows at the end, so pointers already held
        // by the maps stay valid; a vector would move the strings and break them.
        char const* name = _names->emplace_back(std::move(tokens[t])).c_str();
        _byname.emplace(name, *address);
        _byip.emplace(*address, name);
    }
    return true;
}

Ip const* Hosts::lookup(char const* name, unsigned int version) const
{
    if (name == nullptr) return nullptr;
    auto [begin, end] = _byname.equal_range(name);
    for (auto it = begin; it != end; ++it) {
        // The result points into the map, so it must not be used after the table is assigned to or
        // destroyed.
        if (version == 0 || it->second.version() == static_cast<int>(version)) return &it->second;
    }
    return nullptr;
}

char const* Hosts::lookup(Ip const& ip) const
{
    auto it = _byip.find(ip);
    return it == _byip.end() ? nullptr : it->second;
}

bool Hosts::notify(Request const& request, Handler* handler, Operation const* operation) const
{
    Question question(request, 0);
    FakeResponse response(request, question);
    if (question.type() == ns_t_ptr) {
        char const* name = nullptr;
        try {
            name = lookup(Reverse(question.name()).ip());
        } catch (std::runtime_error const&) {
            // not a reverse name: no answer
        }
        // With no name found, the response goes out with code 0 and no answers.
        if (name != nullptr) response.append(question.name(), name);
    } else {
        auto [begin, end] = _byname.equal_range(question.name());
        for (auto it = begin; it != end; ++it) {
            int version = it->second.version();
            // A name listed with IPv4 addresses alone gives an AAAA query an empty answer, not a
            // failure.
            if ((version == 4 && question.type() == ns_t_a) || (version == 6 && question.type() == ns_t_aaaa)) {
                // The first address that does not fit ends the list; the answers added before it
                // are still delivered.
                if (!response.append(question.name(), it->second)) break;
            }
        }
    }
    // Both response objects are locals, so the handler must not keep the reference it gets beyond
    // onReceived.
    Response parsed(response.data(), response.size());
    handler->onReceived(operation, parsed);
    return true;
}

} // namespace DNS
