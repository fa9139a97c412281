#include "karvolin/uses.h"

#include "karvolin/token.h"
#include "karvolin/v1tokenizer.h"
#include "karvolin/v2tokenizer.h"

#include <cstring>
#include <string>
#include <vector>

namespace Karvolin {

namespace {

namespace Tokens = Internal::Tokens;

// Takes the scanner's tokens in place of the parser, and tells the visitor
// what they write and name. A loop's tag ("{foreach", its expression, "}")
// is gathered whole before the loop is told.
class Reading : public Internal::TokenReader {
public:
    explicit Reading(Uses::Visitor& visitor) : _visitor(visitor) {}

    void token(int code, std::string_view text) override
    {
        if (_inTag) return tag(code, text);
        switch (code) {
        case Tokens::Raw: _visitor.text(text); break;
        case Tokens::Variable: _visitor.variable(text); break;
        case Tokens::ForEach:
            _inTag = true;
            _tag.clear();
            break;
        case Tokens::ForEachElse:
            // The items' part ends here; the rest is written once.
            if (!_loops.empty() && !_loops.back()) {
                _loops.back() = true;
                _visitor.loopEnd();
            }
            break;
        case Tokens::EndForEach:
            if (_loops.empty()) break;
            if (!_loops.back()) _visitor.loopEnd();
            _loops.pop_back();
            break;
        case Tokens::EndOfInput:
            while (!_loops.empty()) {
                if (!_loops.back()) _visitor.loopEnd();
                _loops.pop_back();
            }
            break;
        default: break;
        }
    }

private:
    // A token of a loop's tag: gathered up to its "}".
    void tag(int code, std::string_view text)
    {
        if (code != Tokens::EndBraces && code != Tokens::EndOfInput) {
            // Only the variables' names are looked at.
            _tag.push_back(Piece{code, code == Tokens::Variable ? std::string(text) : std::string()});
            return;
        }
        _inTag = false;
        if (code == Tokens::EndOfInput) {
            // A tag the text ends inside begins no loop.
            token(code, {});
            return;
        }
        _visitor.loop(loop());
        _loops.push_back(false);
    }

    // The loop its gathered tag names: "$item in source", or "source as
    // $item" or "source as $key => $item".
    Uses::Visitor::Loop loop() const
    {
        Uses::Visitor::Loop loop;
        size_t at = 0;
        if (_tag.size() >= 2 && _tag[0].code == Tokens::Variable && _tag[1].code == Tokens::In) {
            loop.item = _tag[0].text;
            at = 2;
        }
        if (at < _tag.size() && _tag[at].code == Tokens::Variable) loop.source = _tag[at++].text;
        // Its steps into the variable, up to a modifier or the end.
        for (; at < _tag.size() && _tag[at].code != Tokens::As && _tag[at].code != Tokens::Pipe; ++at) {
            if (_tag[at].code == Tokens::Dot || _tag[at].code == Tokens::LBrack) ++loop.steps;
        }
        while (at < _tag.size() && _tag[at].code != Tokens::As) ++at;
        if (loop.item.empty() && at + 1 < _tag.size() && _tag[at + 1].code == Tokens::Variable) {
            loop.item = _tag[at + 1].text;
            if (at + 3 < _tag.size() && _tag[at + 2].code == Tokens::AssignForEach &&
                _tag[at + 3].code == Tokens::Variable) {
                loop.key = loop.item;
                loop.item = _tag[at + 3].text;
            }
        }
        return loop;
    }

    struct Piece {
        int code;
        std::string text;
    };

    Uses::Visitor& _visitor;
    bool _inTag = false;
    std::vector<Piece> _tag;
    // The loops open, innermost last: whether each is in its
    // "{foreachelse}" part (ended for the visitor already).
    std::vector<bool> _loops;
};

// How many of the `size` bytes at `text` stand before the first "{":
// every rule of both scanners, but those of literal text and of what
// stands inside a tag or a literal block, matches from a "{", so the
// scanners read them as one piece of literal text.
size_t literal(char const* text, size_t size)
{
    if (size == 0) return 0;
    auto const* open = static_cast<char const*>(std::memchr(text, Uses::opening, size));
    return open == nullptr ? size : static_cast<size_t>(open - text);
}

// Reads a text with the tokenizer `kept`, made when first needed and kept
// for the next text (which it reads from its first state, with the buffers
// the texts before left it).
template <class Tokenizer>
bool scan(std::unique_ptr<Tokenizer>& kept, char const* text, size_t size, Uses::Visitor& visitor)
{
    Reading reading(visitor);
    if (!kept) kept = std::make_unique<Tokenizer>();
    bool const read = kept->read(reading, text, size);
    // The loops left open end all the same.
    if (!read) reading.token(Tokens::EndOfInput, {});
    return read;
}

} // namespace

Uses::Uses() = default;

Uses::~Uses() = default;

bool Uses::plain(std::string_view text)
{
    return literal(text.data(), text.size()) == text.size();
}

bool Uses::read(char const* text, size_t size, std::int64_t version, Visitor& visitor)
{
    if (size > Internal::ScannerState::maximumSize) return false;
    // The literal text before the first tag needs no scanner.
    size_t const before = literal(text, size);
    if (before > 0) visitor.text(std::string_view(text, before));
    if (before == size) return true;
    if (version == 1) return scan(_v1, text + before, size - before, visitor);
    return scan(_v2, text + before, size - before, visitor);
}

} // namespace Karvolin
