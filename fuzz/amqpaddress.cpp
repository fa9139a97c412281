// Broker addresses from the configuration: any text parses into its parts
// (a port from 1 to 65535) or fails with std::runtime_error.

#include "fuzz.h"

#include "amqp/address.h"

#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    char const* text = reinterpret_cast<char const*>(data);
    try {
        AMQP::Address const address(text, size);
        FUZZ_CHECK(address.port() != 0);
        size_t total = address.hostname().size() + address.vhost().size() + address.login().saslPlain().size();
        for (char const* name : {"connectTimeout", "connectionOrder", "CONNECTTIMEOUT", ""}) {
            if (char const* value = address.option(name)) total += std::strlen(value);
            total += static_cast<size_t>(address.option(name, 7));
        }
        (void)total;
    } catch (std::runtime_error const&) {
    }
    return 0;
}
