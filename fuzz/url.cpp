// Addresses of links and resources: a text parses into its pieces or fails
// with std::runtime_error; the written address parses again into the same
// pieces and writes the same text, also after query variables of any bytes
// were added and removed; the resource a load asks for parses again to
// itself.

#include "fuzz.h"

#include "html/url.h"

#include <iterator>
#include <stdexcept>
#include <string>

using Quillmere::Html::Url;

namespace {

bool same(Url const& a, Url const& b)
{
    if (a.protocol != b.protocol || a.user != b.user || a.password != b.password || a.host != b.host ||
        a.port != b.port || a.path != b.path || a.fragment != b.fragment || a.vars.size() != b.vars.size()) {
        return false;
    }
    for (auto x = a.vars.begin(), y = b.vars.begin(); x != a.vars.end(); ++x, ++y) {
        if (x->name != y->name || x->value != y->value) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    char const* text = reinterpret_cast<char const*>(data);
    try {
        Url url(text, size);
        std::string const written = url.str();
        Url const again(written);
        FUZZ_CHECK(again.str() == written);
        FUZZ_CHECK(same(again, url));
        std::string const resource = url.resource();
        FUZZ_CHECK(Url(resource).resource() == resource);

        // Variables of any bytes (taken in URL-decoded) read back after
        // writing.
        std::string_view const rest(text, size);
        url.vars.remove("a");
        FUZZ_CHECK(url.vars.count("a") == 0);
        FUZZ_CHECK(url.vars.add(std::string("name %&=+"), rest.substr(rest.size() / 2)));
        (void)url.vars.add(rest.substr(0, rest.size() / 3));
        FUZZ_CHECK(same(Url(url.str()), url));
    } catch (std::runtime_error const&) {
    }
    return 0;
}
