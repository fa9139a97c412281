// Host names in either form (through GNU libidn, opened at run time), with
// and without the STD3 rules: a name converts or fails with the library's
// error; a converted name contains itself, and its ASCII form reads back to
// the same ASCII form, and a Unicode form that reads back to that ASCII
// form again. The checking form accepts and refuses as the constructor does
// and gives the same forms.

#include "fuzz.h"

#include "dns/hostname.h"
#include "dns/idnexception.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <strings.h>

namespace {

bool equal(char const* a, char const* b)
{
    return a == nullptr || b == nullptr ? a == b : std::strcmp(a, b) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const input(reinterpret_cast<char const*>(data), size);
    for (bool strict : {false, true}) {
        std::optional<Quillmere::Dns::Hostname> const checked = Quillmere::Dns::Hostname::parse(input.c_str(), strict);
        bool thrown = false;
        try {
            Quillmere::Dns::Hostname const read(input.c_str(), strict);
            FUZZ_CHECK(checked && equal(checked->ascii(), read.ascii()) && equal(checked->unicode(), read.unicode()));
        } catch (std::runtime_error const&) {
            thrown = true;
        }
        FUZZ_CHECK(checked.has_value() != thrown);
        try {
            Quillmere::Dns::Hostname const name(input.c_str(), strict);
            if (name.ascii() == nullptr) continue;
            FUZZ_CHECK(name.contains(name));
            // The Unicode form of a name given in Unicode stays as given;
            // the one made from the ASCII form is normalised (case, width),
            // and reads back to the same ASCII form again, up to letter case
            // (an ASCII label is taken as written, "xn--" labels included).
            Quillmere::Dns::Hostname const again(name.ascii(), strict);
            FUZZ_CHECK(equal(again.ascii(), name.ascii()));
            Quillmere::Dns::Hostname const normalised(again.unicode(), strict);
            FUZZ_CHECK(strcasecmp(normalised.ascii(), name.ascii()) == 0);
            Quillmere::Dns::Hostname const copy = again;
            FUZZ_CHECK(copy.contains(name) && name.contains(copy));
        } catch (std::runtime_error const&) {
        }
    }
    return 0;
}
