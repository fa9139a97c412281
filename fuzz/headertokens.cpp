// The grammar tokens of header fields (comments, quoted strings, white
// space, atoms, numbers, runs of anything up to a delimiter, dotted atoms
// and delimited lists), tried at every position of the text as a header
// parser tries them. A token takes no more than its range and fails only
// with its own std::runtime_error (or, for a number too large,
// std::out_of_range); the checking forms of comments, quoted strings and
// white space answer as their constructors do.

#include "fuzz.h"

#include "mime/atom.h"
#include "mime/comment.h"
#include "mime/delimdetector.h"
#include "mime/digit.h"
#include "mime/formatting.h"
#include "mime/mess.h"
#include "mime/quotedstring.h"
#include "mime/whitespace.h"

#include <stdexcept>
#include <string>

using namespace Quillmere::Mime;

namespace {

template <typename Parse>
void tolerate(Parse&& parse)
{
    try {
        parse();
    } catch (std::runtime_error const&) {
    }
}

// What a token's constructor ends with: the bytes taken, or its error.
template <typename Make>
std::string outcome(Make&& make)
{
    try {
        return std::to_string(make());
    } catch (std::runtime_error const& error) {
        return error.what();
    }
}

// The same from a checking form, which must never throw.
std::string checked(char const* failure, size_t consumed)
{
    return failure != nullptr ? std::string(failure) : std::to_string(consumed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* bytes, size_t total)
{
    // Every position costs a pass over the rest: long texts say no more.
    if (total > 4096) return 0;
    char const* const text = reinterpret_cast<char const*>(bytes);
    for (size_t at = 0; at <= total; ++at) {
        char const* data = text + at;
        size_t const size = total - at;
        tolerate([&] { FUZZ_CHECK(Comment(data, size).consumed() <= size); });
        tolerate([&] {
            QuotedString quoted(data, size);
            FUZZ_CHECK(quoted.consumed() <= size);
            FUZZ_CHECK(quoted.value().size() <= size);
        });
        tolerate([&] { FUZZ_CHECK(Whitespace(data, size, at % 2 == 0).consumed() <= size); });
        // The checking forms answer as the constructors do.
        size_t consumed = 0;
        char const* failure = Comment::read(data, size, consumed);
        FUZZ_CHECK(checked(failure, consumed) == outcome([&] { return Comment(data, size).consumed(); }));
        failure = QuotedString::read(data, size, consumed);
        FUZZ_CHECK(checked(failure, consumed) == outcome([&] { return QuotedString(data, size).consumed(); }));
        failure = Whitespace::read(data, size, at % 2 == 0, consumed);
        FUZZ_CHECK(checked(failure, consumed) ==
                   outcome([&] { return Whitespace(data, size, at % 2 == 0).consumed(); }));
        tolerate([&] {
            Atom atom(data, size, at % 2 == 1);
            FUZZ_CHECK(atom.consumed() <= size);
            FUZZ_CHECK(atom.leading() + atom.trailing() <= atom.consumed());
        });
        try {
            Digit digit(data, size);
            FUZZ_CHECK(digit.consumed() <= size);
            FUZZ_CHECK(digit.value() >= 0);
        } catch (std::out_of_range const&) {
        }
        FUZZ_CHECK(Mess(data, size, ",;").consumed() <= size);
        (void)Formatting(data, size).dottedatom();
    }
    DelimDetector list(',', [](char const* data, size_t size) -> size_t { return Mess(data, size, ",").consumed(); });
    FUZZ_CHECK(list.parse(text, total) <= total);
    return 0;
}
