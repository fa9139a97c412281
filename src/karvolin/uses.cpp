#include "karvolin/uses.h"

#include "karvolin/token.h"
#include "karvolin/tokenprocessor.h"
#include "karvolin/v1tokenizer.h"
#include "karvolin/v2tokenizer.h"
#include "toolbox/ascii.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace Karvolin {

// The reading stops where the parser would fail the template.
static_assert(Uses::mostOperations == Internal::TokenProcessor::maximumOperations);

namespace Internal {

// Takes the scanner's tokens in place of the parser, and tells the visitor
// what they write and name. A tag's tokens ("{foreach", "{", "{assign",
// "{if" and what follows up to its "}") are gathered whole before they are
// told; nothing else is kept but the loops open.
class UsesReading : public TokenReader {
public:
    // Begins a text told to `visitor`.
    void start(Uses::Visitor& visitor)
    {
        _visitor = &visitor;
        _tag = Tag::none;
        _loops.clear();
        _operations = 0;
        _stopped = false;
    }

    // Whether the text holds more than a template may and compile: the
    // reading stopped there.
    bool stopped() const { return _stopped; }
    bool done() const override { return _stopped; }

    void token(int code, std::string_view text) override
    {
        if (_stopped) return;
        if (_tag != Tag::none) return gather(code, text);
        switch (code) {
        case Tokens::Raw:
            spend(1);
            _visitor->text(text);
            break;
        case Tokens::ForEach: open(Tag::loop); break;
        case Tokens::Expression: open(Tag::expression); break;
        case Tokens::Assign: open(Tag::assign); break;
        case Tokens::If:
        case Tokens::ElseIf: open(Tag::test); break;
        case Tokens::Variable:
            // Outside the tags above (in no rule of the parser): named all
            // the same.
            spend(1);
            _visitor->variable(text);
            break;
        case Tokens::ForEachElse:
            // The items' part ends here; the rest is written once.
            if (!_loops.empty() && !_loops.back()) {
                _loops.back() = true;
                _visitor->loopEnd();
            }
            break;
        case Tokens::EndForEach:
            if (_loops.empty()) break;
            if (!_loops.back()) _visitor->loopEnd();
            _loops.pop_back();
            break;
        case Tokens::EndOfInput: endAll(); break;
        default: break;
        }
    }

private:
    using Visitor = Uses::Visitor;

    // The kind of tag being gathered.
    enum class Tag { none, loop, expression, assign, test };

    struct Piece {
        int code;
        std::string text;
    };

    void open(Tag tag)
    {
        _tag = tag;
        _pieces.clear();
    }

    // Counts operations the parser would count (at the least); a text past
    // the bound stops the reading.
    void spend(size_t operations)
    {
        _operations += operations;
        if (_operations > Uses::mostOperations) stop();
    }

    // The template cannot compile: the loops begun end, and nothing more is
    // told.
    void stop()
    {
        endAll();
        _stopped = true;
    }

    void endAll()
    {
        while (!_loops.empty()) {
            if (!_loops.back()) _visitor->loopEnd();
            _loops.pop_back();
        }
    }

    // A token of a tag: gathered up to its "}".
    void gather(int code, std::string_view text)
    {
        if (code != Tokens::EndBraces && code != Tokens::EndOfInput) {
            bool const kept = code == Tokens::Variable || code == Tokens::Identifier || code == Tokens::String ||
                              code == Tokens::Integer || code == Tokens::Double;
            _pieces.push_back(Piece{code, kept ? std::string(text) : std::string()});
            return;
        }
        Tag const tag = _tag;
        _tag = Tag::none;
        if (code == Tokens::EndOfInput) {
            // A tag the text ends inside fails the template.
            stop();
            return;
        }
        if (tag == Tag::expression && _pieces.size() == 1 && _pieces[0].code == Tokens::Variable) {
            // The most common tag of all, "{$name}".
            spend(1);
            Visitor::Expression written;
            written.chain.variable = _pieces[0].text;
            _visitor->write(written);
            return;
        }
        for (Piece const& piece : _pieces) {
            if (piece.code == Tokens::Variable || piece.code == Tokens::String || piece.code == Tokens::Integer ||
                piece.code == Tokens::Double || piece.code == Tokens::True || piece.code == Tokens::False) {
                spend(1);
            } else if (piece.code == Tokens::Pipe) {
                spend(2);
            }
        }
        switch (tag) {
        case Tag::loop: return loop();
        case Tag::expression: return expression();
        case Tag::assign: return assignment();
        case Tag::test:
            spend(1);
            others(0, _pieces.size(), SIZE_MAX);
            return;
        case Tag::none: return;
        }
    }

    // "{" and an expression, or "{$w = value}".
    void expression()
    {
        if (_pieces.size() >= 2 && _pieces[0].code == Tokens::Variable && _pieces[1].code == Tokens::Is) {
            Parsed const value = parse(2, _pieces.size());
            _visitor->assign(_pieces[0].text, value.expression);
            others(2, _pieces.size(), value.root);
            return;
        }
        Parsed const value = parse(0, _pieces.size());
        _visitor->write(value.expression);
        others(0, _pieces.size(), value.root);
    }

    // "{assign value to $w}".
    void assignment()
    {
        spend(1);
        size_t to = _pieces.size();
        for (size_t i = _pieces.size(); i-- > 0;) {
            if (_pieces[i].code == Tokens::To && i + 1 < _pieces.size() && _pieces[i + 1].code == Tokens::Variable) {
                to = i;
                break;
            }
        }
        if (to == _pieces.size()) return others(0, _pieces.size(), SIZE_MAX);
        Parsed const value = parse(0, to);
        _visitor->assign(_pieces[to + 1].text, value.expression);
        others(0, to, value.root);
    }

    // The loop its gathered tag names: "$item in source", or "source as
    // $item" or "source as $key => $item".
    void loop()
    {
        spend(6);
        Visitor::Loop loop;
        size_t begin = 0;
        size_t end = _pieces.size();
        if (_pieces.size() >= 2 && _pieces[0].code == Tokens::Variable && _pieces[1].code == Tokens::In) {
            loop.item = _pieces[0].text;
            begin = 2;
        } else {
            size_t at = 0;
            while (at < _pieces.size() && _pieces[at].code != Tokens::As) ++at;
            end = at;
            if (at + 1 < _pieces.size() && _pieces[at + 1].code == Tokens::Variable) {
                loop.item = _pieces[at + 1].text;
                if (at + 3 < _pieces.size() && _pieces[at + 2].code == Tokens::AssignForEach &&
                    _pieces[at + 3].code == Tokens::Variable) {
                    loop.key = loop.item;
                    loop.item = _pieces[at + 3].text;
                }
            }
        }
        Parsed const source = parse(begin, end);
        if (!source.expression.scalar) loop.chain = source.expression.chain;
        loop.source = loop.chain.variable;
        loop.steps = loop.chain.steps;
        if (_loops.size() >= Uses::deepest) return stop();
        _visitor->loop(loop);
        _loops.push_back(false);
    }

    // An expression parsed: what it gives, and the piece of its chain's
    // variable (SIZE_MAX for none).
    struct Parsed {
        Visitor::Expression expression;
        size_t root = SIZE_MAX;
    };

    // Whether the pieces from `at` begin a literal (a minus sign and a
    // number is one); its pieces then in `length`.
    bool literal(size_t at, size_t end, Visitor::Literal& literal, size_t& length) const
    {
        if (at >= end) return false;
        int const code = _pieces[at].code;
        if (code == Tokens::Minus && at + 1 < end &&
            (_pieces[at + 1].code == Tokens::Integer || _pieces[at + 1].code == Tokens::Double)) {
            literal = Visitor::Literal{Visitor::Literal::Kind::number, _pieces[at + 1].text};
            length = 2;
            return true;
        }
        length = 1;
        switch (code) {
        case Tokens::String: literal = Visitor::Literal{Visitor::Literal::Kind::string, _pieces[at].text}; return true;
        case Tokens::Integer:
        case Tokens::Double: literal = Visitor::Literal{Visitor::Literal::Kind::number, _pieces[at].text}; return true;
        case Tokens::True: literal = Visitor::Literal{Visitor::Literal::Kind::truth, "true"}; return true;
        case Tokens::False: literal = Visitor::Literal{Visitor::Literal::Kind::truth, "false"}; return true;
        default: return false;
        }
    }

    // The expression of the pieces from `begin` to `end`: a chain where it
    // is one ("(...)" around it read through), else a scalar.
    Parsed parse(size_t begin, size_t end)
    {
        Parsed parsed;
        parsed.expression.scalar = true;
        while (end - begin >= 2 && _pieces[begin].code == Tokens::LParen && _pieces[end - 1].code == Tokens::RParen &&
               closing(begin, end) == end - 1) {
            ++begin;
            --end;
        }
        Visitor::Chain chain;
        size_t at = begin;
        size_t length = 0;
        if (at < end && _pieces[at].code == Tokens::Variable) {
            chain.variable = _pieces[at].text;
            parsed.root = at;
            ++at;
        } else if (literal(at, end, chain.literal, length)) {
            at += length;
        } else {
            return parsed;
        }
        // Steps into the variable.
        while (at < end) {
            if (_pieces[at].code == Tokens::Dot && at + 1 < end && _pieces[at + 1].code == Tokens::Identifier) {
                ++chain.steps;
                at += 2;
            } else if (_pieces[at].code == Tokens::LBrack) {
                size_t const close = closing(at, end);
                if (close == end) break;
                ++chain.steps;
                at = close + 1;
            } else {
                break;
            }
        }
        // Its modifiers, each with its parameters: the literals first, so
        // that the spans into them stay.
        _literals.clear();
        _ranges.clear();
        while (at < end && _pieces[at].code == Tokens::Pipe && at + 1 < end &&
               _pieces[at + 1].code == Tokens::Identifier) {
            size_t const first = _literals.size();
            size_t const name = at + 1;
            at += 2;
            while (at < end && _pieces[at].code == Tokens::Colon) {
                Visitor::Literal parameter;
                if (!literal(at + 1, end, parameter, length)) break;
                _literals.push_back(parameter);
                at += 1 + length;
            }
            _ranges.push_back(Range{name, first, _literals.size() - first});
        }
        if (at != end) {
            parsed.root = SIZE_MAX;
            return parsed;
        }
        _modifiers.clear();
        for (Range const& range : _ranges) {
            _modifiers.push_back(Visitor::Modifier{
                _pieces[range.name].text, std::span<Visitor::Literal const>(_literals).subspan(range.first, range.count)});
        }
        chain.modifiers = _modifiers;
        parsed.expression.scalar = false;
        parsed.expression.chain = chain;
        return parsed;
    }

    // The piece that closes the bracket or parenthesis at `at`, or `end`.
    size_t closing(size_t at, size_t end) const
    {
        int depth = 0;
        for (size_t i = at; i < end; ++i) {
            int const code = _pieces[i].code;
            if (code == Tokens::LBrack || code == Tokens::LParen) ++depth;
            if (code == Tokens::RBrack || code == Tokens::RParen) {
                if (--depth == 0) return i;
            }
        }
        return end;
    }

    // Tells the variables of the pieces from `begin` to `end` but the one
    // at `root`.
    void others(size_t begin, size_t end, size_t root)
    {
        for (size_t i = begin; i < end; ++i) {
            if (i != root && _pieces[i].code == Tokens::Variable) _visitor->variable(_pieces[i].text);
        }
    }

    // A modifier's name and its parameters among the literals.
    struct Range {
        size_t name;
        size_t first;
        size_t count;
    };

    Uses::Visitor* _visitor = nullptr;
    Tag _tag = Tag::none;
    std::vector<Piece> _pieces;
    std::vector<Visitor::Literal> _literals;
    std::vector<Range> _ranges;
    std::vector<Visitor::Modifier> _modifiers;
    // The loops open, innermost last: whether each is in its
    // "{foreachelse}" part (ended for the visitor already).
    std::vector<bool> _loops;
    size_t _operations = 0;
    bool _stopped = false;
};

} // namespace Internal

namespace {

namespace Tokens = Internal::Tokens;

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
bool scan(std::unique_ptr<Tokenizer>& kept, Internal::UsesReading& reading, char const* text, size_t size,
          Uses::Visitor& visitor)
{
    reading.start(visitor);
    if (!kept) kept = std::make_unique<Tokenizer>();
    bool const read = kept->read(reading, text, size);
    // The loops left open end all the same.
    if (!read) reading.token(Tokens::EndOfInput, {});
    return read && !reading.stopped();
}

} // namespace

Uses::Uses() = default;

Uses::~Uses() = default;

bool Uses::plain(std::string_view text)
{
    return literal(text.data(), text.size()) == text.size();
}

namespace {

// The length of the tag "{$name}" or "{$name.field...}" at `at` (its "{"),
// as both scanners read one (a variable, then names after dots, and the
// closing brace, with nothing between them), its variable's length in
// `name` and its steps in `steps`; 0 where no such tag stands there.
size_t variableTag(std::string_view text, size_t at, size_t& name, size_t& steps)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    using Quillmere::Toolbox::Ascii::isDigit;
    size_t p = at + 1;
    if (p + 1 >= text.size() || text[p] != '$' || !letter(text[p + 1])) return 0;
    p += 2;
    while (p < text.size() && (letter(text[p]) || isDigit(text[p]) || text[p] == '_' || text[p] == '-')) ++p;
    name = p - at - 2;
    steps = 0;
    while (p + 1 < text.size() && text[p] == '.' && letter(text[p + 1])) {
        p += 2;
        while (p < text.size() && (letter(text[p]) || isDigit(text[p]) || text[p] == '_')) ++p;
        ++steps;
    }
    if (p >= text.size() || text[p] != '}') return 0;
    return p + 1 - at;
}

// Tells `visitor` what `text` writes where every tag of it is a variable
// tag (variableTag()): the scanners would tell the same. False, having
// told nothing, where another tag stands or the tags are too many to
// compile.
bool simple(std::string_view text, Uses::Visitor& visitor)
{
    size_t tags = 0;
    size_t name = 0, steps = 0;
    for (size_t at = text.find(Uses::opening); at != std::string_view::npos; at = text.find(Uses::opening, at + 1)) {
        size_t const length = variableTag(text, at, name, steps);
        if (length == 0 || ++tags > Uses::mostOperations / 2) return false;
        at += length - 1;
    }
    size_t from = 0;
    for (size_t at = text.find(Uses::opening); at != std::string_view::npos; at = text.find(Uses::opening, from)) {
        if (at > from) visitor.text(text.substr(from, at - from));
        size_t const length = variableTag(text, at, name, steps);
        Uses::Visitor::Expression written;
        written.chain.variable = text.substr(at + 2, name);
        written.chain.steps = steps;
        visitor.write(written);
        from = at + length;
    }
    if (from < text.size()) visitor.text(text.substr(from));
    return true;
}

} // namespace

bool Uses::read(char const* text, size_t size, std::int64_t version, Visitor& visitor)
{
    _certain = false;
    if (size > Internal::ScannerState::maximumSize) return false;
    _certain = true;
    // The literal text before the first tag needs no scanner.
    size_t const before = literal(text, size);
    if (before > 0) visitor.text(std::string_view(text, before));
    if (before == size) return true;
    std::string_view const rest(text + before, size - before);
    // Without a "}" no tag closes: the text writes itself as it stands (what
    // the scanners read as literal text, or the text of a template that a
    // tag it ends inside fails).
    if (rest.find('}') == std::string_view::npos) {
        visitor.text(rest);
        return true;
    }
    // Most templates write variables and nothing else: they need no scanner
    // either.
    if (simple(rest, visitor)) return true;
    _certain = false;
    if (!_reading) _reading = std::make_unique<Internal::UsesReading>();
    if (version == 1) return scan(_v1, *_reading, text + before, size - before, visitor);
    return scan(_v2, *_reading, text + before, size - before, visitor);
}

} // namespace Karvolin
