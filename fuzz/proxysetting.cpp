// The download proxy setting (download-proxy): a text parses or fails with
// std::runtime_error (host-name errors included). A proxy that parses has a
// known kind and a host, and written back as scheme, host (IPv6 in
// brackets) and port it reads back as the same proxy; without a port it
// has its kind's default.

#include "fuzz.h"

#include "browse/proxy.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <strings.h>

using Quillmere::Browse::Proxy;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > 4096) return 0;
    // The option is a C string: it ends at its first NUL.
    std::string const text(reinterpret_cast<char const*>(data), size);
    try {
        Proxy const proxy(text.c_str());
        FUZZ_CHECK(proxy.type() >= Proxy::http && proxy.type() <= Proxy::haproxy);
        FUZZ_CHECK(!proxy.host().empty());
        char const* const schemes[] = {"http://", "socks://", "haproxy://"};
        std::string_view const scheme = schemes[proxy.type()];
        FUZZ_CHECK(::strncasecmp(text.c_str(), scheme.data(), scheme.size()) == 0);
        bool const six = proxy.host().find(':') != std::string::npos;
        std::string const host = six ? "[" + proxy.host() + "]" : proxy.host();

        Proxy const again((std::string(scheme) + host + ":" + std::to_string(proxy.port()) + "/x").c_str());
        FUZZ_CHECK(again.type() == proxy.type() && again.host() == proxy.host() && again.port() == proxy.port());

        uint16_t const defaults[] = {80, 1080, 80};
        Proxy const plain((std::string(scheme) + host).c_str());
        FUZZ_CHECK(plain.host() == proxy.host() && plain.port() == defaults[proxy.type()]);
    } catch (std::runtime_error const&) {
    }
    return 0;
}
