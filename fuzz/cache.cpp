// What the response cache reads: cache-control values and stored responses.
// The first byte chooses what the rest is.
//
// A cache-control value never fails; its lifetimes lie within -1 and
// maxSeconds, and the directives written back as a list read the same
// again, alone and behind the value itself. A stored response reads back
// (from the URL the second byte chooses) or fails with the header parser's
// std::runtime_error; what reads keeps its text, reads the same from its own
// text, names a file with a plain name, and gives the cache rules values
// they can count with: lifetimes in range and dates within years 0 to 9999
// (or the current time). A stored response without a date, given one as the
// client does before offering it, reads back with that date and otherwise
// unchanged.

#include "fuzz.h"

#include "browse/cachecontrol.h"
#include "browse/file.h"
#include "browse/header.h"
#include "browse/httpdate.h"
#include "browse/url.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

using Quillmere::Browse::CacheControl;
using Quillmere::Browse::File;
using Quillmere::Browse::Header;
using Quillmere::Browse::HttpDate;
using Quillmere::Browse::Url;

namespace {

// 0000-01-01 00:00:00 UTC, the first second an HTTP date can write.
constexpr int64_t earliest = -62167219200;

// Times a cache may run at: the epoch, a recent second, and the last one.
constexpr int64_t nows[] = {0, 1700000000, HttpDate::latest};

bool same(CacheControl const& a, CacheControl const& b)
{
    return a.isPrivate() == b.isPrivate() && a.noStore() == b.noStore() && a.noCache() == b.noCache() &&
           a.maxAge() == b.maxAge() && a.sMaxAge() == b.sMaxAge();
}

// The directives as a list in the usual spelling.
std::string written(CacheControl const& control)
{
    std::string text;
    auto add = [&text](std::string const& directive) { text.append(text.empty() ? "" : ", ").append(directive); };
    if (control.isPrivate()) add("private");
    if (control.noStore()) add("no-store");
    if (control.noCache()) add("no-cache");
    if (control.maxAge() >= 0) add("max-age=" + std::to_string(control.maxAge()));
    if (control.sMaxAge() >= 0) add("s-maxage=" + std::to_string(control.sMaxAge()));
    return text;
}

CacheControl directives(std::string_view value)
{
    CacheControl control(value);
    for (int64_t seconds : {control.maxAge(), control.sMaxAge()}) {
        FUZZ_CHECK(seconds >= -1 && seconds <= CacheControl::maxSeconds);
    }
    FUZZ_CHECK(control.age() == (control.sMaxAge() >= 0 ? control.sMaxAge() : control.maxAge()));
    std::string const text = written(control);
    FUZZ_CHECK(same(CacheControl(text), control));
    // Later directives take the place of earlier ones; flags only add up.
    FUZZ_CHECK(same(CacheControl(std::string(value) + "," + text), control));
    return control;
}

// A date field as the cache rules read it.
void date(std::string_view value)
{
    if (value.data() == nullptr) return;
    for (int64_t now : nows) {
        int64_t const seconds = HttpDate::read(value, now);
        FUZZ_CHECK(seconds == now || (seconds >= earliest && seconds <= HttpDate::latest));
    }
}

void plain(std::string const& name)
{
    FUZZ_CHECK(name != "." && name != "..");
    for (char c : name) {
        auto const byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7f && c != '/' && c != '\\');
    }
}

void sameFile(File::Members const& a, File::Members const& b)
{
    FUZZ_CHECK(a.data() == b.data() && a.headerSize() == b.headerSize());
    FUZZ_CHECK(a.name() == b.name() && a.type() == b.type());
    FUZZ_CHECK(a.header().secure() == b.header().secure() && a.header().code() == b.header().code());
}

void stored(Url const& url, std::string_view text, bool secure)
{
    std::unique_ptr<File::Members> members;
    try {
        members = std::make_unique<File::Members>(url, text.data(), text.size(), secure);
    } catch (std::runtime_error const&) {
        return;
    }
    FUZZ_CHECK(members->data() == text);
    FUZZ_CHECK(members->headerSize() <= text.size());
    FUZZ_CHECK(members->size() == text.size() - members->headerSize());
    FUZZ_CHECK(members->header().secure() == secure);
    plain(members->name());
    File::Members const again(url, members->data().data(), members->data().size(), secure);
    sameFile(again, *members);

    Header const& header = members->header();
    directives(header.get("cache-control"));
    date(header.get("date"));
    date(header.get("expires"));
    if (header.get("date").data() != nullptr) return;

    // The date a response is given when it is offered without one: a line
    // in front of the empty line that ends the header.
    for (int64_t now : nows) {
        size_t const end = members->headerSize() - 2;
        std::string dated(text.substr(0, end));
        dated.append("Date: ").append(HttpDate::format(now)).append("\r\n").append(text.substr(end));
        File::Members const offered(url, dated.data(), dated.size(), secure);
        FUZZ_CHECK(HttpDate::parse(offered.header().get("date")) == now);
        FUZZ_CHECK(offered.headerSize() == members->headerSize() + dated.size() - text.size());
        FUZZ_CHECK(std::string_view(offered.body(), offered.size()) ==
                   std::string_view(members->body(), members->size()));
        FUZZ_CHECK(offered.name() == members->name() && offered.type() == members->type());
        auto const& before = header.lines();
        auto const& after = offered.header().lines();
        FUZZ_CHECK(after.size() == before.size() + 1);
        for (size_t i = 0; i < before.size(); ++i) {
            FUZZ_CHECK(after[i].name() == before[i].name() && after[i].value() == before[i].value());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > 8192) return 0;
    Fuzz::Input input(data, size);
    uint8_t const choice = input.byte();
    if (choice % 2 == 0) {
        directives(input.rest());
        return 0;
    }
    static Url const urls[] = {Url("http://h/dir/file.bin?q=1"), Url("https://h/dir/.."), Url("http://h/."),
                               Url("http://h/dir/a\\..\\b.txt"), Url("http://h")};
    Url const& url = urls[input.below(sizeof urls / sizeof urls[0])];
    stored(url, input.rest(), (choice & 2) != 0);
    return 0;
}
