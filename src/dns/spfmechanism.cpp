#include "dns/spfmechanism.h"

#include <arpa/inet.h>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Quillmere::Dns::Spf2::Mechanism {

namespace {

// The value after ':' (the caller saw ':' or the end); `missing` when there
// is none.
char const* value(char const* rest, char const* missing)
{
    if (*rest != ':') throw std::runtime_error(missing);
    return rest + 1;
}

// The domain-spec after ':', if any, then a dual length, then nothing.
void target(char const* rest, std::optional<Domain::Spec>& spec, std::optional<Cidr::Dual>& cidr, char const* trailing)
{
    if (*rest == ':') {
        spec.emplace(rest + 1);
        rest += 1 + spec->size();
    }
    if (*rest == '\0') return;
    if (*rest != '/') throw std::runtime_error("invalid dual-cidr-length");
    cidr.emplace(rest);
    if (rest[cidr->consumed()] != '\0') throw std::runtime_error(trailing);
}

// A domain-spec and nothing after it.
Domain::Spec only(char const* text, char const* trailing)
{
    Domain::Spec spec(text);
    if (text[spec.size()] != '\0') throw std::runtime_error(trailing);
    return spec;
}

} // namespace

A::A(char qualifier, char const* rest) : Base(qualifier)
{
    target(rest, _spec, _cidr, "trailing bytes in mechanism a");
}

Mx::Mx(char qualifier, char const* rest) : Base(qualifier)
{
    target(rest, _spec, _cidr, "trailing bytes in mechanism mx");
}

Ptr::Ptr(char qualifier, char const* rest) : Base(qualifier)
{
    if (*rest == ':') _spec.emplace(only(rest + 1, "trailing bytes in mechanism ptr"));
}

template <typename Length, int Family>
Ip<Length, Family>::Ip(char qualifier, char const* rest) : Base(qualifier)
{
    char const* text = value(rest, Family == 4 ? "mechanism ip4 with no value" : "mechanism ip6 with no value");
    char const* slash = std::strchr(text, '/');
    std::string address = slash != nullptr ? std::string(text, static_cast<size_t>(slash - text)) : std::string(text);
    // Only the full numeric form of the mechanism's family: the system's
    // reader would also take short forms such as "192.0.2".
    bool read = false;
    if constexpr (Family == 4) {
        in_addr bytes{};
        read = inet_pton(AF_INET, address.c_str(), &bytes) == 1;
        if (read) _address = DNS::Ip(bytes);
    } else {
        in6_addr bytes{};
        read = inet_pton(AF_INET6, address.c_str(), &bytes) == 1;
        if (read) _address = DNS::Ip(bytes);
    }
    if (!read) {
        // Text that is no address at all gets the reader's own error.
        static_cast<void>(DNS::Ip(address.c_str()));
        throw std::runtime_error("syntax error in ip address");
    }
    if (_address.version() != Family) throw std::runtime_error("syntax error in ip address");
    if (slash == nullptr) return;
    _cidr.emplace(slash);
    if (slash[_cidr->consumed()] != '\0') throw std::runtime_error("trailing characters behind ip4/ip6 mechanism");
}

Exists::Exists(char qualifier, char const* rest)
    : Base(qualifier), _spec(only(value(rest, "value missing for mechanism exists"), "trailing bytes in mechanism exists"))
{
}

Include::Include(char qualifier, char const* rest)
    : Base(qualifier), _spec(only(value(rest, "value missing for mechanism include"), "trailing bytes in mechanism include"))
{
}

All::All(char qualifier, char const* rest) : Base(qualifier)
{
    if (*rest != '\0') throw std::runtime_error("mechanism all cannot have parameters");
}

template class Ip<Cidr::Ip4, 4>;
template class Ip<Cidr::Ip6, 6>;

} // namespace Quillmere::Dns::Spf2::Mechanism
