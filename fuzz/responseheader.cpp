// Response heads of web servers, and the size lines of chunked bodies. The
// first byte chooses which one the rest is. A head parses or fails with
// std::runtime_error; one that parses ends at the first empty line (where
// the connection cuts the head from the body), reads the same from exactly
// its own bytes, from more bytes, from its own copy and through the copy
// constructor, and its fields lie inside its bytes. Where HeadEnd puts the
// end, found whole or in pieces, the bytes up to it parse exactly as the
// whole text does (the connection and the parser agree); where it finds
// none, the text does not parse. A chunk size that parses reads back the
// same from its hexadecimal text.

#include "fuzz.h"

#include "browse/header.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

using Quillmere::Browse::ChunkSize;
using Quillmere::Browse::HeadEnd;
using Quillmere::Browse::Header;

namespace {

void same(Header const& a, Header const& b)
{
    FUZZ_CHECK(a.size() == b.size());
    FUZZ_CHECK(a.code() == b.code() && a.major() == b.major() && a.minor() == b.minor());
    FUZZ_CHECK(a.contentLength() == b.contentLength());
    FUZZ_CHECK(a.keepAlive() == b.keepAlive() && a.chunked() == b.chunked());
    FUZZ_CHECK(a.codings() == b.codings());
    FUZZ_CHECK(a.lines().size() == b.lines().size());
    for (size_t i = 0; i < a.lines().size(); ++i) {
        FUZZ_CHECK(a.lines()[i].name() == b.lines()[i].name());
        FUZZ_CHECK(a.lines()[i].value() == b.lines()[i].value());
    }
    FUZZ_CHECK(std::memcmp(a.data(), b.data(), a.size() + 2) == 0);
}

void check(Header const& header)
{
    char const* const begin = header.data();
    char const* const end = begin + header.size() + 2;
    FUZZ_CHECK(std::string_view(begin + header.size(), 2) == "\r\n");
    for (auto const& line : header.lines()) {
        FUZZ_CHECK(line.name().data() >= begin && line.name().data() + line.name().size() <= end);
        FUZZ_CHECK(line.value().data() >= begin && line.value().data() + line.value().size() <= end);
        FUZZ_CHECK(line.equals(line.name()));
        // Every lookup by a field's name finds a field of that name, and
        // walking on from it finds only fields of that name.
        std::string const name(line.name());
        if (name.find('\0') != std::string::npos) continue;
        std::string_view value = header.get(name.c_str());
        FUZZ_CHECK(value.data() != nullptr);
        FUZZ_CHECK(header.find(name.c_str()) != nullptr && header.find(name.c_str())->equals(line.name()));
        for (size_t steps = 0; value.data() != nullptr && steps <= header.lines().size(); ++steps) {
            value = header.next(value);
        }
        FUZZ_CHECK(value.data() == nullptr);
    }
}

// Where HeadEnd puts the end of `text` fed in the pieces the text's own
// generator cuts, resuming in a new scan now and then as the connection
// does; npos for none.
size_t endInPieces(std::string_view text)
{
    Fuzz::Random random(text);
    HeadEnd scanner;
    size_t at = 0;
    for (std::string_view piece : Fuzz::cut(text, random, 9, true)) {
        if (random.below(4) == 0 && at > 0) {
            // A new scan a little before what was read.
            size_t const from = at > HeadEnd::overlap ? at - HeadEnd::overlap : 0;
            scanner = HeadEnd(from > 0);
            size_t const found = scanner.scan(text.data() + from, at - from);
            FUZZ_CHECK(found == HeadEnd::npos);
        }
        size_t const found = scanner.scan(piece.data(), piece.size());
        if (found != HeadEnd::npos) return at + found;
        at += piece.size();
    }
    return HeadEnd::npos;
}

// The outcome of parsing `size` bytes at `data`: the failure's text, or
// what the header read.
std::string outcome(char const* data, size_t size)
{
    try {
        Header const header(data, size, false, false);
        std::string text = "parsed " + std::to_string(header.size()) + " " + std::to_string(header.code());
        for (auto const& line : header.lines()) text.append("\n").append(line.name()).append(":").append(line.value());
        return text;
    } catch (std::runtime_error const& failure) {
        return failure.what();
    }
}

void head(std::string_view text)
{
    // In a block of exactly its size, as the connection hands it over.
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    size_t const cut = HeadEnd().scan(bytes.get(), text.size());
    FUZZ_CHECK(endInPieces(text) == cut);
    if (cut != HeadEnd::npos) {
        // What the connection cuts reads as the whole text does.
        auto const own = std::make_unique<char[]>(cut);
        std::memcpy(own.get(), text.data(), cut);
        FUZZ_CHECK(outcome(own.get(), cut) == outcome(bytes.get(), text.size()));
    }
    std::unique_ptr<Header> header;
    try {
        header = std::make_unique<Header>(bytes.get(), text.size(), false, false);
    } catch (std::runtime_error const&) {
        // Its own copy fails the same way.
        try {
            Header const copied(bytes.get(), text.size(), false, true);
            FUZZ_CHECK(!"a copied head parsed where the head did not");
        } catch (std::runtime_error const&) {
        }
        return;
    }
    check(*header);
    // The head ends at the first empty line, where the connection cuts it:
    // the first "\n\r\n" (the line before may end in a bare LF), and
    // no "\n\n" comes before it.
    size_t const end = text.find("\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos && end + 1 == header->size());
    FUZZ_CHECK(text.substr(0, end + 1).find("\n\n") == std::string_view::npos);
    FUZZ_CHECK(cut == header->size() + 2);

    Header const exact(bytes.get(), header->size() + 2, true, false);
    same(exact, *header);
    FUZZ_CHECK(exact.secure());
    Header const copied(bytes.get(), text.size(), false, true);
    same(copied, *header);
    check(copied);
    Header const constructed(*header);
    same(constructed, *header);
    check(constructed);
    FUZZ_CHECK(constructed.data() != header->data());
}

void chunk(std::string_view line)
{
    uint64_t value = 0;
    try {
        value = ChunkSize(line.data(), line.size()).value();
    } catch (std::runtime_error const&) {
        return;
    }
    char hex[32];
    int const length = std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(value));
    FUZZ_CHECK(ChunkSize(hex, static_cast<size_t>(length)).value() == value);
    std::string const extended = std::string(hex) + " ;name=value";
    FUZZ_CHECK(ChunkSize(extended.data(), extended.size()).value() == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::Input input(data, size);
    if (input.byte() % 4 == 0) chunk(input.rest());
    else head(input.rest());
    return 0;
}
