// Resolver configuration files: read leniently (failing lines skipped) a
// file always gives a configuration within its limits; read strictly it
// gives the same configuration or the library's own error.

#include "fuzz.h"
#include "memoryfile.h"

#include "dnslib/resolvconf.h"

#include <stdexcept>

namespace {

bool same(DNS::ResolvConf const& a, DNS::ResolvConf const& b)
{
    if (a.nameservers() != b.nameservers() || a.searchpaths() != b.searchpaths()) return false;
    for (size_t k = 0; k < a.nameservers(); ++k) {
        if (a.nameserver(k) != b.nameserver(k)) return false;
    }
    for (size_t k = 0; k < a.searchpaths(); ++k) {
        if (a.searchpath(k) != b.searchpath(k)) return false;
    }
    return a.rotate() == b.rotate() && a.ndots() == b.ndots() && a.timeout() == b.timeout() &&
           a.attempts() == b.attempts();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Fuzz::MemoryFile file;
    file.write(std::string_view(reinterpret_cast<char const*>(data), size));
    DNS::ResolvConf const lenient(file.path().c_str(), false);
    // Whatever the file says, a lookup neither retries without end nor
    // waits for ever.
    FUZZ_CHECK(lenient.timeout() <= 30);
    FUZZ_CHECK(lenient.attempts() <= 5);
    FUZZ_CHECK(lenient.ndots() <= 15);
    for (size_t k = 0; k < lenient.nameservers(); ++k) {
        int const version = lenient.nameserver(k).version();
        FUZZ_CHECK(version == 4 || version == 6);
    }
    for (size_t k = 0; k < lenient.searchpaths(); ++k) FUZZ_CHECK(!lenient.searchpath(k).empty());
    try {
        DNS::ResolvConf const strict(file.path().c_str(), true);
        FUZZ_CHECK(same(strict, lenient));
    } catch (std::runtime_error const&) {
    }
    return 0;
}
