// The content decoders of mail text, and the encoders behind them. The first
// byte picks a coding (and for character sets a pair of them); the rest is
// fed to a chain whole and cut into random pieces, into a String and, passed
// as stable, into a Memory read after the chain is gone. A decoder never
// fails on what it reads and its output does not depend on how its input
// is cut; base64 gives that promise only for text of its alphabet. Text
// converted into UTF-8 is valid UTF-8. Anything encoded decodes back to
// itself (quoted-printable with CR LF line ends).

#include "fuzz.h"

#include "filter/base64decode.h"
#include "filter/base64encode.h"
#include "filter/charset.h"
#include "filter/hexdecode.h"
#include "filter/hexencode.h"
#include "filter/memory.h"
#include "filter/newlineconverter.h"
#include "filter/quotedprintabledecode.h"
#include "filter/quotedprintableencode.h"
#include "filter/rfc2231.h"
#include "filter/string.h"
#include "filter/urldecode.h"
#include "filter/urlencode.h"

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillmere::Filter;

namespace {

// Makes a fresh chain of one stage on the given sink.
using Builder = std::function<std::unique_ptr<Result>(Result* sink)>;

template <typename Stage, typename... Args>
Builder one(Args... args)
{
    return [=](Result* sink) { return std::make_unique<Stage>(sink, args...); };
}

Builder base64Decode(bool multiline)
{
    return [=](Result* sink) { return std::make_unique<Base64Decode>(multiline, sink); };
}

// Writes the pieces into a fresh chain over `sink`, flushes when asked and
// destroys the chain.
void run(Builder const& build, Result* sink, std::vector<std::string_view> const& pieces, bool stable, bool flush)
{
    std::unique_ptr<Result> stage = build(sink);
    for (std::string_view piece : pieces) stage->append(piece.data(), piece.size(), stable);
    if (flush) stage->flush();
}

std::string feed(Builder const& build, std::vector<std::string_view> const& pieces, bool flush = false)
{
    std::string output;
    String sink(&output);
    run(build, &sink, pieces, false, flush);
    return output;
}

// The same into a Memory with every piece stable, read after the chain is
// gone: bytes of a stage's own buffers passed on as stable show here.
std::string feedStable(Builder const& build, std::vector<std::string_view> const& pieces, bool flush = false)
{
    Memory sink;
    run(build, &sink, pieces, true, flush);
    return sink.str();
}

// The output for the whole text, checked to be the same for random cuts
// (with empty calls among them) when `cutFree` holds.
std::string decode(Builder const& build, std::string_view text, bool cutFree, bool flush = false)
{
    Fuzz::Random random(text);
    std::string const whole = feed(build, {text}, flush);
    std::vector<std::string_view> const bytes = Fuzz::cut(text, random, 1);
    std::vector<std::string_view> const pieces = Fuzz::cut(text, random, 9, true);
    if (cutFree) {
        FUZZ_CHECK(feed(build, bytes, flush) == whole);
        FUZZ_CHECK(feed(build, pieces, flush) == whole);
        FUZZ_CHECK(feedStable(build, pieces, flush) == whole);
    } else {
        (void)feed(build, pieces, flush);
        (void)feedStable(build, pieces, flush);
    }
    return whole;
}

bool only(std::string_view text, std::string_view alphabet)
{
    return text.find_first_not_of(alphabet) == std::string_view::npos;
}

// Every line end of `text` (CR LF, lone LF, lone CR) written CR LF.
std::string crlf(std::string_view text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            result += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

// Encodes cut into pieces, then decodes every way.
std::string encodeDecode(Builder const& encoder, Builder const& decoder, std::string_view text, bool flush = false)
{
    Fuzz::Random random(text);
    std::string const encoded = feed(encoder, Fuzz::cut(text, random, 9), flush);
    FUZZ_CHECK(feed(encoder, {text}, flush) == encoded);
    return decode(decoder, encoded, true);
}

char const* const charsets[][2] = {
    {"utf-8", "utf-8"},       {"utf-8", "iso-8859-1"}, {"iso-8859-1", "utf-8"}, {"us-ascii", "utf-8"},
    {"ISO-2022-JP", "UTF-8"}, {"UTF-8", "ISO-2022-JP"}, {"UTF-8", "UTF-16"},    {"UTF-16LE", "UTF-8"},
    {"UTF-8", "SHIFT_JIS"},   {"UTF-8", "GB18030"},     {"UTF-8", "BIG5"},       {"UTF-7", "UTF-8"},
    {"UTF-8", "UTF-7"},       {"UTF-8", "windows-1252"},
};

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::Input input(data, size);
    uint8_t const choice = input.byte();
    uint8_t const detail = input.byte();
    std::string_view const text = input.rest();
    switch (choice % 8) {
    case 0: decode(base64Decode(false), text, only(text, base64Alphabet), detail % 2 == 0); break;
    case 1:
        decode(base64Decode(true), text, only(text, std::string(base64Alphabet) + " \t\r\n"), detail % 2 == 0);
        break;
    case 2: decode(one<QuotedPrintableDecode>(), text, true); break;
    case 3: decode(one<UrlDecode>(), text, true); break;
    case 4: decode(one<HexDecode>(), text, true); break;
    case 5: {
        // Whatever the source holds, text converted into UTF-8 is valid
        // UTF-8: what cannot be read is replaced.
        auto const& pair = charsets[detail % std::size(charsets)];
        std::string const converted = decode(one<Charset>(pair[0], pair[1]), text, true);
        if (std::string_view(pair[0]) == "utf-8" || std::string_view(pair[0]) == "UTF-8") {
            FUZZ_CHECK(Fuzz::validUtf8(converted));
        }
        break;
    }
    case 6: {
        // Keeping CR LF pairs (mode 0) goes with CR LF as the newline: a pair
        // cut by a call boundary is written as the newline.
        static char const* const newlines[] = {"\r\n", "\n", "\r"};
        int const mode = detail % 3;
        char const* newline = mode == 0 ? "\r\n" : newlines[detail / 3 % 3];
        decode(one<NewlineConverter>(newline, std::char_traits<char>::length(newline), mode), text, true);
        break;
    }
    default:
        switch (detail % 5) {
        case 0: FUZZ_CHECK(encodeDecode(one<Base64Encode>(), base64Decode(false), text, true) == text); break;
        case 1: {
            int const width = 5 + detail / 5 % 100;
            FUZZ_CHECK(encodeDecode(one<QuotedPrintableEncode>(width), one<QuotedPrintableDecode>(), text) == crlf(text));
            break;
        }
        case 2: FUZZ_CHECK(encodeDecode(one<UrlEncode>(), one<UrlDecode>(), text) == text); break;
        case 3: FUZZ_CHECK(encodeDecode(one<Rfc2231>(), one<HexDecode>(), text) == text); break;
        default:
            // Plain percent-escaping reads back when "%" itself is escaped.
            FUZZ_CHECK(encodeDecode(one<HexEncode>("%"), one<HexDecode>(), text) == text);
            break;
        }
        break;
    }
    return 0;
}
