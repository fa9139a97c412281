#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// A light look at a template text, by the scanner of its syntax version and
// without the parser: the literal text it writes, the variables it names
// and the loops ({foreach}) it runs, in the order of the text, loops nested
// as they are written. For a caller that wants to know what a template will
// write of its data before anything is compiled (the daemon prices a
// request by it). Nothing is checked beyond the tokens: a text the parser
// would refuse is looked at all the same, as far as its tokens go.
//
// A Uses keeps the scanners of both versions, made when first needed, and
// serves any number of texts, one at a time, on one thread; the scanners
// keep their buffers from text to text, and the literal text before a
// text's first "{" is told without them. Not copyable.

namespace Karvolin {

namespace Internal::v1 {
class Tokenizer;
}
namespace Internal::v2 {
class Tokenizer;
}

class Uses {
public:
    // What read() finds, told in the order of the text.
    class Visitor {
    public:
        // A loop as its tag names it: the variable it runs over ("items" in
        // "{foreach $items as $item}" and in "{foreach $item in $items}";
        // empty for a source that is no variable) and the steps its source
        // takes into that variable (one for each "." or "[" before a
        // modifier: "$items.list" is one), the variable that holds each
        // item ("item") and the one that holds its key ("k" in "{foreach
        // $items as $k => $item}"; empty for none). The views are valid
        // during the call only.
        struct Loop {
            std::string_view source;
            size_t steps = 0;
            std::string_view item;
            std::string_view key;
        };

        virtual ~Visitor() = default;
        // Literal text that the template writes as it stands (one run of it
        // may be told in more than one piece).
        virtual void text(std::string_view text) = 0;
        // A variable named ("name" for "$name") anywhere but in a loop's
        // tag: written, tested, handed to a modifier or assigned.
        virtual void variable(std::string_view name) = 0;
        // A loop begins: what is told from here to its loopEnd() is its
        // body, written once for each item.
        virtual void loop(Loop const& loop) = 0;
        // The innermost loop begun ends: at its "{/foreach}", or at its
        // "{foreachelse}", whose part (written instead of the items when
        // there are none) is told after the end, as outside the loop. A
        // loop the text leaves open ends where the text does.
        virtual void loopEnd() = 0;
    };

    Uses();
    ~Uses();
    Uses(Uses const&) = delete;
    Uses& operator=(Uses const&) = delete;

    // The byte that all the scanners of both syntax versions read as more
    // than literal text begins with: a tag's "{".
    static constexpr char opening = '{';

    // Whether `text` holds no template code in either syntax version: no
    // `opening`, so that it writes itself as it stands (read() would tell
    // it as one text). Reads the text once.
    static bool plain(std::string_view text);

    // Reads the `size` bytes at `text` in syntax `version` (1 is version 1,
    // every other value version 2), telling `visitor` what it finds. Returns
    // false where the scanner meets a sequence it has no token for (a tag
    // such as "{x}" or "{$a ; }"), which fails the template: what came
    // before was told, and the text, uncompiled, writes itself as it stands.
    // Throws std::bad_alloc.
    bool read(char const* text, size_t size, std::int64_t version, Visitor& visitor);

private:
    std::unique_ptr<Internal::v1::Tokenizer> _v1;
    std::unique_ptr<Internal::v2::Tokenizer> _v2;
};

} // namespace Karvolin
