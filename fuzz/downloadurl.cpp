// Addresses of downloads and the references that redirects and documents
// resolve against them. The first byte chooses where the text is cut into
// a base URL and a reference. A text parses or fails with
// std::runtime_error (host-name errors included); what parses keeps its
// parts inside its text, never carries a byte into a request line that
// does not belong there, reads back equal from its own text (a resolved
// one, whose host met only the lenient rules, as the empty reference) and
// keeps its host through parameter and path edits; a parameter added with
// any bytes reads back with the same value. Two URLs are either equal or
// one orders before the other. No error text shows the user information.

#include "fuzz.h"

#include "browse/url.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

using Quillmere::Browse::Url;

namespace {

// The URL a text gives; none when it does not parse.
std::optional<Url> parsed(std::string_view text)
{
    try {
        return Url(text.data(), text.size());
    } catch (std::runtime_error const&) {
        return std::nullopt;
    }
}

// Bytes a request line must not carry as they are.
bool unsafe(char c)
{
    auto const byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7F;
}

bool inside(std::string_view part, std::string const& text)
{
    return part.data() == nullptr || part.empty() ||
           (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

// `strict`: the URL was parsed, so its host met the strict rules; a
// resolved one met only the lenient rules and reads back as a reference.
void check(Url const& url, bool strict = true)
{
    std::string const& text = url.text();
    FUZZ_CHECK(text.find('#') == std::string::npos);
    for (std::string_view part : {url.scheme(), url.user(), url.password(), url.hostpart(), url.path(),
                                  url.query(), url.target()}) {
        FUZZ_CHECK(inside(part, text));
    }
    for (char c : url.target()) FUZZ_CHECK(!unsafe(c));
    for (char c : text.substr(0, text.size() - url.target().size())) {
        auto const byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte > 0x20 && byte != 0x7F);
    }
    FUZZ_CHECK(!url.hasPath() || url.path().front() == '/');
    FUZZ_CHECK(!url.hasQuery() || url.hasPath());
    if (url.port() != 0) FUZZ_CHECK(url.effectiveport() == url.port());

    // Its own text reads back as the same URL.
    std::optional<Url> reread;
    if (strict) {
        reread = parsed(text);
    } else {
        try {
            // The empty reference: the base's own text read again.
            reread.emplace(url, std::string_view());
        } catch (std::runtime_error const&) {
        }
    }
    FUZZ_CHECK(reread.has_value());
    Url const& again = *reread;
    FUZZ_CHECK(again.text() == text);
    FUZZ_CHECK(again == url);
    FUZZ_CHECK(!(again < url) && !(url < again));
    Url const copy(url);
    FUZZ_CHECK(copy == url && copy.text() == text);
}

// Parameter and path edits with bytes from the input.
void edit(Url url, std::string_view bytes)
{
    std::string const host = url.host().ascii() == nullptr ? "" : url.host().ascii();
    std::string const value(bytes);
    char const* const name = "fuzz\x01name";
    bool const had = url.contains(name);
    url.add(name, value.c_str());
    FUZZ_CHECK(url.contains(name));
    if (!had) FUZZ_CHECK(url.get(name) == value.substr(0, value.find('\0')));
    check(url);
    url.remove(name);
    FUZZ_CHECK(!url.contains(name));
    url.path(value.data(), value.size());
    FUZZ_CHECK(!url.contains(name));
    check(url);
    FUZZ_CHECK(host == (url.host().ascii() == nullptr ? "" : url.host().ascii()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > 4096) return 0;
    Fuzz::Input input(data, size);
    size_t const choice = input.byte();
    std::string_view const whole = input.rest();
    std::string_view const base = whole.substr(0, choice % (whole.size() + 1));
    std::string_view const reference = whole.substr(base.size());

    // Only parsing may fail: checks and edits of a parsed URL never throw.
    if (auto const url = parsed(whole)) {
        check(*url);
        edit(*url, reference);
    }
    // User information never shows in an error text, whatever follows it.
    std::string const secret = "p4ssw0rd";
    if (whole.find(secret) == std::string_view::npos) {
        std::string const withUser = "http://us3r:" + secret + "@" + std::string(whole);
        try {
            Url const url(withUser);
            Url const resolved(url, reference);
        } catch (std::runtime_error const& error) {
            FUZZ_CHECK(std::string_view(error.what()).find(secret) == std::string_view::npos);
        }
    }
    if (auto const url = parsed(base)) {
        check(*url);
        std::optional<Url> resolved;
        try {
            resolved.emplace(*url, reference);
        } catch (std::runtime_error const&) {
            return 0;
        }
        check(*resolved, false);
        // The order of host queues: exactly one of less, greater, equal.
        int const answers = (*url < *resolved) + (*resolved < *url) + (*url == *resolved);
        FUZZ_CHECK(answers == 1);
    }
    return 0;
}
