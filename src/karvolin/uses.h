#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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
namespace Internal {
class UsesReading;
}

class Uses {
public:
    // What read() finds, told in the order of the text.
    class Visitor {
    public:
        // A literal of the code: a string (its text, escapes read), a
        // number (as written) or a truth ("true" or "false").
        struct Literal {
            enum class Kind : uint8_t { string, number, truth } kind = Kind::string;
            std::string_view text;
        };

        // A modifier as the code names it ("replace" in
        // "{$v|replace:"a":"b"}"), and its parameters, which are literals.
        struct Modifier {
            std::string_view name;
            std::span<Literal const> parameters;
        };

        // A value as the code makes it: a variable (its name and the steps
        // it takes into it: one for each "." or "[") or a literal, and the
        // modifiers it goes through, in order.
        struct Chain {
            std::string_view variable;
            size_t steps = 0;
            // The literal, where there is no variable.
            Literal literal;
            std::span<Modifier const> modifiers;
        };

        // What an expression gives: a chain, or (where operators join
        // values: "$a + 1", "$a == $b", "not $a") a number or a truth.
        struct Expression {
            bool scalar = false;
            Chain chain;
        };

        // A loop as its tag names it: the variable it runs over ("items" in
        // "{foreach $items as $item}" and in "{foreach $item in $items}";
        // empty for a source that is no variable) and the steps its source
        // takes into that variable (one for each "." or "[" before a
        // modifier: "$items.list" is one), the variable that holds each
        // item ("item") and the one that holds its key ("k" in "{foreach
        // $items as $k => $item}"; empty for none), and its source as a
        // chain (its modifiers; a literal source). The views are valid
        // during the call only.
        struct Loop {
            std::string_view source;
            size_t steps = 0;
            std::string_view item;
            std::string_view key;
            Chain chain;
        };

        virtual ~Visitor() = default;
        // Literal text that the template writes as it stands (one run of it
        // may be told in more than one piece).
        virtual void text(std::string_view text) = 0;
        // A variable named ("name" for "$name") anywhere but in a loop's
        // tag, in a value written and in an assignment's value: tested,
        // an index, or joined by operators.
        virtual void variable(std::string_view name) = 0;
        // A value written where the tag stands ("{$name|upper}"); then the
        // variables named elsewhere in the tag are told. By default its
        // variable is told as one named.
        virtual void write(Expression const& expression)
        {
            if (!expression.scalar && !expression.chain.variable.empty()) variable(expression.chain.variable);
        }
        // A variable assigned a value ("{assign $v|upper to $w}",
        // "{$w = $v}"); then the variables named elsewhere in the tag are
        // told. By default the value's variable and the one assigned are
        // told as named.
        virtual void assign(std::string_view target, Expression const& expression)
        {
            write(expression);
            variable(target);
        }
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

    // No template holds more loops open at once and compiles: the parser's
    // stack holds far fewer. A text that does is read no further (read()
    // answers false).
    static constexpr size_t deepest = 1000;

    // No template holds more operations and compiles (the parser's bound,
    // counted here from below: a variable, a literal, a loop, a modifier
    // each as the parser counts it at the least). A text that does is read
    // no further (read() answers false).
    static constexpr size_t mostOperations = 100000;

    // Whether `text` holds no template code in either syntax version: no
    // `opening`, so that it writes itself as it stands (read() would tell
    // it as one text). Reads the text once.
    static bool plain(std::string_view text);

    // Reads the `size` bytes at `text` in syntax `version` (1 is version 1,
    // every other value version 2), telling `visitor` what it finds. Returns
    // false where the scanner meets a sequence it has no token for (a tag
    // such as "{x}" or "{$a ; }"), or the text nests loops deeper than
    // `deepest` or holds more than `mostOperations`, which fails the
    // template: what came before was told, and the text, uncompiled, writes
    // itself as it stands. It keeps no more than one tag's tokens and the
    // loops open at a time. Throws std::bad_alloc.
    bool read(char const* text, size_t size, std::int64_t version, Visitor& visitor);

    // Whether the last text read writes what was told for certain: a text
    // of literal text and variable tags alone, which compiles, or one that
    // writes itself as it stands (no tag of it closes). Where it is not
    // certain, a text that reads may still fail to compile, and then writes
    // itself as it stands.
    bool certain() const { return _certain; }

private:
    std::unique_ptr<Internal::v1::Tokenizer> _v1;
    std::unique_ptr<Internal::v2::Tokenizer> _v2;
    // The reading of the tokens, whose buffers serve text after text.
    std::unique_ptr<Internal::UsesReading> _reading;
    bool _certain = true;
};

} // namespace Karvolin
