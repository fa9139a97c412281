// Header text with RFC 2047 encoded words. The first byte picks what to do
// with the rest:
// - decode it as header text into UTF-8, with the same output however it is
//   cut (and, passed as stable, into a Memory read after the chain is gone);
// - read it as one word, whose bytes lie inside the text, and write that
//   word into other character sets;
// - encode it (made valid UTF-8 first) as header text in one of the three
//   contexts with any line width, and decode that back to the same words;
//   and encode it as it is: every encoded word holds the UTF-8 it names,
//   and every "=?" of the text written begins one of the encoder's own
//   words, so that no reader takes another encoded word from it;
// - make one encoded word of its start in any space, within that space.

#include "fuzz.h"

#include "filter/encodedmimeword.h"
#include "filter/memory.h"
#include "filter/mimeheaderdecode.h"
#include "filter/mimeheaderencode.h"
#include "filter/mimeheaderencoding.h"
#include "filter/mimeword.h"
#include "filter/string.h"
#include "filter/utf8.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillmere::Filter;

namespace {

template <typename Sink, typename Make>
void run(Sink& sink, Make&& make, std::vector<std::string_view> const& pieces, bool stable)
{
    std::unique_ptr<Filter> stage = make(static_cast<Result*>(&sink));
    for (std::string_view piece : pieces) stage->append(piece.data(), piece.size(), stable);
}

template <typename Make>
std::string feed(Make&& make, std::vector<std::string_view> const& pieces)
{
    std::string output;
    String sink(&output);
    run(sink, make, pieces, false);
    return output;
}

template <typename Make>
std::string feedStable(Make&& make, std::vector<std::string_view> const& pieces)
{
    Memory sink;
    run(sink, make, pieces, true);
    return sink.str();
}

std::string decode(std::string_view text)
{
    auto make = [](Result* sink) { return std::make_unique<MimeHeaderDecode>(sink, "utf-8"); };
    Fuzz::Random random(text);
    std::string const whole = feed(make, {text});
    FUZZ_CHECK(feed(make, Fuzz::cut(text, random, 1)) == whole);
    FUZZ_CHECK(feed(make, Fuzz::cut(text, random, 9, true)) == whole);
    FUZZ_CHECK(feedStable(make, Fuzz::cut(text, random, 9)) == whole);
    return whole;
}

// The words of a text (separated by blanks, tabs, line breaks and NUL
// bytes) joined by single blanks; other white space inside a word comes
// back from an encoded word as a blank.
std::string normalised(std::string_view text)
{
    auto separator = [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && separator(text[at])) ++at;
        if (at == text.size()) break;
        size_t end = at;
        while (end < text.size() && !separator(text[end])) ++end;
        if (!words.empty()) words += ' ';
        words += text.substr(at, end - at);
        at = end;
    }
    for (char& c : words) {
        if (c == '\v' || c == '\f') c = ' ';
    }
    return words;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// True when the bytes of every Q-encoded word of the text (the words are
// separated by blanks and folds) are well-formed UTF-8, as the words name.
bool wordsHoldUtf8(std::string_view text)
{
    constexpr std::string_view opening = "=?utf-8?q?";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(" \r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view const word = text.substr(at, end - at);
        at = end + 1;
        if (word.size() < opening.size() + 2 || word.substr(0, opening.size()) != opening ||
            word.substr(word.size() - 2) != "?=") {
            continue;
        }
        std::string bytes;
        std::string_view const q = word.substr(opening.size(), word.size() - opening.size() - 2);
        for (size_t i = 0; i < q.size(); ++i) {
            if (q[i] == '_') {
                bytes += ' ';
            } else if (q[i] == '=' && i + 2 < q.size() && hexDigit(q[i + 1]) >= 0 && hexDigit(q[i + 2]) >= 0) {
                bytes += static_cast<char>(hexDigit(q[i + 1]) * 16 + hexDigit(q[i + 2]));
                i += 2;
            } else {
                bytes += q[i];
            }
        }
        if (!Utf8::wellFormed(bytes.data(), bytes.size())) return false;
    }
    return true;
}

// True when every "=?" of the text begins one of the encoder's own words:
// at the start of a word, "=?utf-8?q?", no "?" inside, "?=" at the end.
// Readers take an encoded word from the middle of a word and on across
// blanks up to the next "?=", so any other "=?" could start one.
bool onlyOwnWords(std::string_view text)
{
    constexpr std::string_view opening = "=?utf-8?q?";
    for (size_t at = text.find("=?"); at != std::string_view::npos; at = text.find("=?", at + 1)) {
        if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '\n') return false;
        size_t end = text.find_first_of(" \r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view const word = text.substr(at, end - at);
        if (word.size() < opening.size() + 2 || word.substr(0, opening.size()) != opening ||
            word.substr(word.size() - 2) != "?=") {
            return false;
        }
        if (word.substr(opening.size(), word.size() - opening.size() - 2).find('?') != std::string_view::npos) {
            return false;
        }
        at = end - 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::Input input(data, size);
    uint8_t const choice = input.byte();
    uint8_t const detail = input.byte();
    std::string_view const text = input.rest();
    switch (choice % 4) {
    case 0: decode(text); break;
    case 1: {
        MimeWord const word(text.data(), text.size(), detail % 2 == 0);
        if (word.encoded()) {
            FUZZ_CHECK(word.data() >= text.data());
            FUZZ_CHECK(word.data() + word.size() <= text.data() + text.size());
        }
        for (char const* target : {"utf-8", "iso-8859-1", "utf-16"}) {
            std::string output;
            String sink(&output);
            word.write(target, &sink);
        }
        break;
    }
    case 2: {
        size_t const used = detail % 80;
        size_t const width = detail >= 240 ? 2147483647 : 20 + detail % 80;
        MimeHeaderEncoding const encoding(choice / 4 % 3);
        auto make = [&](Result* sink) { return std::make_unique<MimeHeaderEncode>(sink, used, width, encoding); };
        Fuzz::Random random(text);
        // Only valid UTF-8 reads back unchanged.
        std::string const valid = Utf8::repaired(text.data(), text.size());
        std::string const encoded = feed(make, Fuzz::cut(valid, random, 9));
        FUZZ_CHECK(decode(encoded) == normalised(valid));
        FUZZ_CHECK(onlyOwnWords(encoded));
        // Whatever the text holds, the words hold UTF-8.
        std::string const raw = feed(make, Fuzz::cut(text, random, 9));
        FUZZ_CHECK(wordsHoldUtf8(raw));
        FUZZ_CHECK(onlyOwnWords(raw));
        break;
    }
    default: {
        size_t const available = detail % 90;
        EncodedMimeWord word;
        MimeHeaderEncoding const encoding(choice / 4 % 3);
        if (word.fill(text.data(), text.size(), available, encoding)) {
            FUZZ_CHECK(word.text().size() <= available);
            FUZZ_CHECK(word.consumed() <= text.size());
            FUZZ_CHECK(word.consumed() > 0);
        } else {
            FUZZ_CHECK(word.consumed() == 0);
        }
        break;
    }
    }
    return 0;
}
