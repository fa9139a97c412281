/*
 * Reads a document member into a list of Address objects and renders them together. Each Address
 * does its own rendering and reports its own failure, and the loops here join the results in
 * document order, leaving out empty ones.
 */
#include "responsive/addresses.h"

#include "json/value.h"

#include <stdexcept>

namespace Quillmere::Responsive {

Addresses::Addresses(Version const& version, JSON::Value const& document, char const* name)
{
    if (!document.contains(name)) return;
    std::string field = name;
    // Only an ASCII lower-case first letter changes, so "cc" becomes "Cc"; the empty check guards
    // field[0].
    if (!field.empty() && field[0] >= 'a' && field[0] <= 'z') field[0] = static_cast<char>(field[0] - 'a' + 'A');

    JSON::Value const member = document.get(name);
    if (member.isString() || member.isObject()) {
        _addresses.emplace_back(version, member, field);
    } else if (member.isArray()) {
        size_t const size = member.size();
        // Address declares its copy constructor and so has no implicit move; reserving avoids
        // copying the elements already built as the vector grows.
        _addresses.reserve(size);
        for (size_t index = 0; index < size; ++index) _addresses.emplace_back(version, member.element(index), field);
    }
}

Addresses::~Addresses() = default;

std::string Addresses::mailbox(Karvolin::Data const* data, bool tolerate, std::vector<std::string>& problems) const
{
    std::string result;
    for (Address const& address : _addresses) {
        std::string const text = address.mailbox(data, tolerate, problems);
        // Skipping before the separator is added keeps stray commas out: texts "a", "" and "c"
        // give "a, c".
        if (text.empty()) continue;
        if (!result.empty()) result += ", ";
        result += text;
    }
    return result;
}

std::string Addresses::mailbox(Karvolin::Data const* data, bool tolerate) const
{
    std::vector<std::string> problems;
    std::string result = mailbox(data, tolerate, problems);
    if (!problems.empty()) throw std::runtime_error(problems.front());
    return result;
}

JSON::Value Addresses::json(Karvolin::Data const* data, bool tolerate) const
{
    JSON::Value result;
    for (Address const& address : _addresses) {
        JSON::Value object = address.json(data, tolerate);
        if (object.size() > 0) result.append(object);
    }
    return result;
}

} // namespace Quillmere::Responsive
