// Responsive documents as the service receives them. The first byte holds
// the output flags (its low seven bits), the rest is the document's JSON
// text, then optionally a NUL byte (never part of a JSON text) and the
// recipient's data as JSON. A document that does not read, or whose
// templates do not compile for the recipient, fails with std::runtime_error.
// One that reads is built into a message over resources that answer a few
// fixed addresses at once and fail every other one, so the build calls
// back exactly once, before its constructor returns. A message built
// without problems, or with force, is signed and written as the service
// writes it; what it writes is 7-bit text in lines of at most 998 octets,
// each ended by CR LF, also when a key could not sign. The HTML conversion
// of a prepared document answers exactly once as well. Templates keep to
// the template engine's run budget, so no input runs for ever.

#include "fuzz.h"
#include "libxml2.h"

#include "json/parsed.h"
#include "json/value.h"
#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "responsive/result.h"

#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Html = Quillmere::Html;
namespace JSON = Quillmere::JSON;
namespace Responsive = Quillmere::Responsive;

namespace {

// Larger inputs only make each run slower without reaching other code.
constexpr size_t maximumInput = 16 * 1024;

// Every output flag there is (readable ... webVersion).
constexpr unsigned allFlags = 127;

class FixedResource : public Responsive::Resource {
public:
    FixedResource(char const* name, std::string_view data, char const* type) : _name(name), _data(data), _type(type) {}
    char const* name() const override { return _name; }
    char const* data() const override { return _data.data(); }
    char const* type() const override { return _type; }
    size_t size() const override { return _data.size(); }

private:
    char const* _name;
    std::string_view _data;
    char const* _type;
};

// A 2 by 2 picture: a complete PNG, so that it measures and embeds.
constexpr char png[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00"
                       "\xfd\xd4\x9a\x73\x00\x00\x00\x11IDAT\x78\x9c\x63\xf8\xcf\xc0\x00\x44\x0c\x60\xf2\x3f\x00\x1b"
                       "\xf2\x03\xfd\xf3\xe7\x4b\xb1\x00\x00\x00\x00IEND\xae\x42\x60\x82";

// The addresses the resources answer; the block list imports itself, so
// the nesting bound of imports is reached too.
struct Served {
    char const* url;
    std::string_view data;
    char const* type;
};
Served const served[] = {
    {"http://fuzz.example/a.png", std::string_view(png, sizeof png - 1), "image/png"},
    {"http://fuzz.example/a.txt", "Plain text, line one.\r\nLine two: {$name}\r\n", "text/plain"},
    {"http://fuzz.example/news.rss",
     R"(<?xml version="1.0"?><rss version="2.0"><channel><title>News</title>)"
     R"(<item><title>First &amp; {$name}</title><link>http://fuzz.example/1</link>)"
     R"(<description>&lt;p&gt;One&lt;/p&gt;</description></item>)"
     R"(<item><title>Second</title><link>http://fuzz.example/2</link>)"
     R"(<enclosure url="http://fuzz.example/a.png" type="image/png" length="74"/></item>)"
     R"(</channel></rss>)",
     "application/rss+xml"},
    {"http://fuzz.example/blocks.json",
     R"([{"type":"text","content":"<p>Imported {$name}</p>"},{"type":"image","src":"http://fuzz.example/a.png"},)"
     R"({"type":"import","url":"http://fuzz.example/blocks.json"}])",
     "application/json"},
};

// Answers every load at once: a fixed item for the addresses above, a
// failure for every other one. Nothing leaves the process.
class FixedResources : public Responsive::Resources {
public:
    void get(char const* url, Callback const& callback) override
    {
        for (Served const& item : served) {
            if (std::strcmp(url, item.url) == 0) {
                callback(std::make_shared<FixedResource>(item.url, item.data, item.type));
                return;
            }
        }
        callback(nullptr);
    }
};

// The message text a mail server would receive: 7-bit, lines of at most
// 998 octets, each ended by CR LF.
void checkText(std::string const& text)
{
    size_t line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        FUZZ_CHECK(c < 0x80);
        if (c == '\n') {
            FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
            line = 0;
        } else if (c == '\r') {
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
        } else {
            ++line;
            FUZZ_CHECK(line <= 998);
        }
    }
    FUZZ_CHECK(line == 0);
}

void build(Responsive::Document const& document, unsigned flags)
{
    FixedResources resources;
    int calls = 0;
    std::optional<Responsive::Errors> problems;
    Responsive::MIME message(&resources, document, flags, [&](Responsive::MIME* built, Responsive::Errors const& found) {
        FUZZ_CHECK(built != nullptr);
        ++calls;
        problems = found;
    });
    FUZZ_CHECK(calls == 1);
    // What the service sends: a message built without problems, or forced
    // past them, signed and written. The keys' reasons are collected here
    // (the service refuses them without force): the text is written all the
    // same, and must still be one a mail server takes.
    if (problems->empty() || (flags & Responsive::OutputFlags::lenient) != 0) {
        std::vector<std::string> keyProblems;
        checkText(message.written(keyProblems));
    }

    Responsive::Result const result(document.implementation(), &resources, flags, document.implementation()->data());
    int answers = 0;
    result.html([&answers](Html::Dom::Document&& html, std::list<std::string> const&) {
        ++answers;
        (void)html.html(false);
    });
    FUZZ_CHECK(answers == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::keepLibxml2();
    if (size > maximumInput) return 0;
    Fuzz::Input input(data, size);
    unsigned const flags = input.byte() & allFlags;
    std::string_view const rest = input.rest();
    size_t const separator = rest.find('\0');
    std::string_view const text = rest.substr(0, separator);

    std::optional<Responsive::Document> document;
    try {
        document.emplace(JSON::Parsed(text.data(), text.size()).value());
        if (separator != std::string_view::npos) {
            std::string_view const recipient = rest.substr(separator + 1);
            document = *document->personalize(JSON::Parsed(recipient.data(), recipient.size()).value());
        }
    } catch (std::runtime_error const&) {
        // Not a document, data that is not JSON, or a template that does not
        // compile for the recipient.
        return 0;
    }
    // Nothing the build meets may be thrown: it is a problem of the build.
    build(*document, flags);
    return 0;
}
