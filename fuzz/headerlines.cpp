// Header blocks of received messages: the text is cut into fields as the
// header parser cuts it (a bad line is skipped by the distance its
// ParseError gives, the block ends at EmptyLine). Every cut moves on and
// stays inside the text; a field cut again from its own bytes alone gives
// the same name, prefix and value (pieces give what the whole gives); and
// every field is written under both capability sets: either refused with
// nothing written, or as one field of the same name that ends in CR LF, has
// no bare LF, no line over the limit and (without 8-bit capabilities) no
// 8-bit byte, and that writes back unchanged when it is read and written
// again.

#include "fuzz.h"

#include "mime/capabilities.h"
#include "mime/emptyline.h"
#include "mime/line.h"
#include "mime/parseerror.h"

#include "filter/string.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace Quillmere::Mime;

namespace {

std::string_view view(String const& text)
{
    return {text.data(), text.size()};
}

// The line's text under `caps`; false when the line refused to be written.
bool write(Line const& line, Capabilities const& caps, std::string& text)
{
    text.clear();
    try {
        Quillmere::Filter::String sink(&text);
        line.encode(caps, static_cast<Quillmere::Filter::Result*>(&sink), true);
    } catch (std::runtime_error const&) {
        // A line that cannot be written under `caps` writes nothing.
        FUZZ_CHECK(text.empty());
        return false;
    }
    return true;
}

// What a written field must look like under `caps`.
void checkWritten(std::string_view written, Capabilities const& caps)
{
    FUZZ_CHECK(written.size() >= 2 && written.substr(written.size() - 2) == "\r\n");
    size_t start = 0;
    for (size_t at = 0; at < written.size(); ++at) {
        auto const byte = static_cast<unsigned char>(written[at]);
        if (!caps.eightbit) FUZZ_CHECK(byte < 0x80);
        if (byte != '\n') continue;
        FUZZ_CHECK(at > 0 && written[at - 1] == '\r');
        FUZZ_CHECK(at - 1 - start <= caps.limits.bytes);
        start = at + 1;
    }
}

void writeField(Line const& line)
{
    for (Capabilities const* caps : {&Capabilities::standard(), &Capabilities::utf8()}) {
        std::string written;
        if (!write(line, *caps, written)) continue;
        checkWritten(written, *caps);

        // The text is one field of the same name, and reading and writing it
        // again changes nothing.
        auto copy = std::make_unique<char[]>(written.size());
        written.copy(copy.get(), written.size());
        Line const again(copy.get(), written.size());
        FUZZ_CHECK(again.size() == written.size());
        FUZZ_CHECK(view(again.key()) == view(line.key()));
        std::string rewritten;
        FUZZ_CHECK(write(again, *caps, rewritten));
        FUZZ_CHECK(rewritten == written);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Re-encoding a long field costs time per byte: long blocks add nothing.
    if (size > 8192) return 0;
    char const* const text = reinterpret_cast<char const*>(data);
    size_t at = 0;
    for (size_t fields = 0;; ++fields) {
        size_t const left = size - at;
        try {
            Line const line(text + at, left);
            FUZZ_CHECK(line.size() > 0 && line.size() <= left);
            FUZZ_CHECK(line.data() == text + at);
            FUZZ_CHECK(line.key().prefix() + line.value().rest() == line.size());
            FUZZ_CHECK(line.value().data() >= line.data() + line.key().prefix());
            FUZZ_CHECK(line.value().data() + line.value().size() <= line.data() + line.size());
            FUZZ_CHECK(&line.value().key() == &line.key());

            // The field alone gives what it gave inside the block.
            Line const alone(text + at, line.size());
            FUZZ_CHECK(alone.size() == line.size());
            FUZZ_CHECK(view(alone.key()) == view(line.key()));
            FUZZ_CHECK(alone.key().prefix() == line.key().prefix());
            FUZZ_CHECK(view(alone.value()) == view(line.value()));

            // A copy views the same text through its own name.
            Line const copy(line);
            FUZZ_CHECK(&copy.value().key() == &copy.key());
            FUZZ_CHECK(view(copy.value()) == view(line.value()));

            if (fields < 16) {
                (void)line.valid();
                writeField(line);
            }
            at += line.size();
        } catch (ParseError const& error) {
            FUZZ_CHECK(error.position() > 0 && error.position() <= left);
            at += error.position();
        } catch (EmptyLine const& error) {
            FUZZ_CHECK(error.length() <= 2 && error.length() <= left);
            FUZZ_CHECK(error.text() == text + at);
            return 0;
        }
    }
}
