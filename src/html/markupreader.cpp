#include "html/markupreader.h"

#include "html/nesting.h"
#include "html/nestingnames.h"
#include "html/nestingtally.h"
#include "toolbox/blockbytes.h"
#include "toolbox/limits.h"

#include <algorithm>
#include <array>
#include <limits>

namespace Quillmere::Html {

namespace {

using Internal::NestingTokenizer;
using Internal::Token;
using Counts = MarkupReader::Counts;

uint64_t sum(uint64_t a, uint64_t b) { return std::min(Counts::most, a + b); }

uint64_t product(uint64_t a, uint64_t b)
{
    if (a != 0 && b > Counts::most / a) return Counts::most;
    return std::min(Counts::most, a * b);
}

// The class of each byte (MarkupReader::Class).
std::array<uint16_t, 256> const& classTable()
{
    static std::array<uint16_t, 256> const table = [] {
        std::array<uint16_t, 256> t{};
        t.fill(MarkupReader::other);
        t['<'] = MarkupReader::less;
        t['>'] = MarkupReader::greater;
        t['"'] = MarkupReader::doubleQuote;
        t['\''] = MarkupReader::singleQuote;
        for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) t[c] = MarkupReader::blank;
        t['/'] = MarkupReader::slash;
        t['='] = MarkupReader::equals;
        t['-'] = MarkupReader::dash;
        t['!'] = MarkupReader::bang;
        t[0] = MarkupReader::nul;
        return t;
    }();
    return table;
}

// Where a byte stands to the tokenizer: what a value written there could
// change (the classes that matter there).
enum class Place : uint8_t {
    text,        // data, or RCDATA and raw text (a "<" may end it)
    plaintext,   // nothing ends it
    script,      // script data and its escapes
    comment,     // a comment, a declaration or a bogus comment
    name,        // a tag's name: it says what the element is
    tag,         // a tag's attributes, outside a value
    beforeValue, // after "="
    doubleQuoted,
    singleQuoted,
    unquoted,
    libxml2End, // libxml2's end tag: ">" ends it
};

// The classes that may change the reading at `place`.
uint32_t matters(Place place)
{
    using R = MarkupReader;
    switch (place) {
    case Place::text: return R::less;
    case Place::plaintext: return 0;
    case Place::script: return R::less | R::greater | R::dash | R::bang;
    case Place::comment: return R::less | R::greater | R::dash | R::bang;
    case Place::name: return R::every;
    case Place::tag: return R::blank | R::slash | R::greater | R::equals;
    case Place::beforeValue: return R::blank | R::greater | R::doubleQuote | R::singleQuote;
    case Place::doubleQuoted: return R::doubleQuote;
    case Place::singleQuoted: return R::singleQuote;
    case Place::unquoted: return R::blank | R::greater;
    case Place::libxml2End: return R::greater;
    }
    return R::every;
}

// Whether a value written at `at` (its placeholder's byte) in `place`
// changes the reading when it writes nothing (an empty string, a missing
// variable, what a modifier leaves): the bytes on either side of it meet.
// In a tag's name they make another name or finish an end tag ("</scr" and
// "ipt>"); in a comment or script they may make the "-->" that ends it or
// the "<!--" that escapes it; in a tag, a "/>" that closes a foreign
// element.
bool emptyMatters(std::string_view text, size_t at, Place place)
{
    if (place == Place::name) return true;
    if (place != Place::comment && place != Place::script && place != Place::tag) return false;
    auto const joins = [](char c) { return c == '-' || c == '!' || c == '<' || c == '>' || c == '/'; };
    return (at > 0 && joins(text[at - 1])) || (at + 1 < text.size() && joins(text[at + 1]));
}

// Whether the placeholder at `at` is a text of its own between tags: where
// the value writes nothing no text stands there, and the formatting
// elements its text would have reopened are reopened where each later text
// stands instead, as often as texts stand apart.
bool standsAlone(std::string_view text, size_t at)
{
    return (at == 0 || text[at - 1] == '>') && (at + 1 >= text.size() || text[at + 1] == '<');
}

// Whether libxml2 reads the start tag `tag` (from its "<" to its ">") as
// the tokenizer does. Where it meets a byte that begins no attribute name,
// libxml2 skips to the next white space or ">", quotes or not, while the
// tokenizer reads a quoted value whole: a tag with a quote keeps to the
// plain form (a name, then attributes of name characters with or without
// a value, quoted or of name characters and "/", white space before each,
// and a "/" before the ">" at the most). One without a quote ends at the
// same ">" either way, the tokenizer counting any bytes libxml2 skips as
// attributes.
bool plainTag(std::string_view tag)
{
    if (tag.find_first_of("\"'") == std::string_view::npos) return true;
    auto const nameByte = [](char c) {
        return Internal::letter(c) || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' || c == '-';
    };
    size_t p = 1;
    size_t const end = tag.size() - 1;
    if (tag.size() < 3 || tag[end] != '>' || !Internal::letter(tag[p])) return false;
    while (p < end && nameByte(tag[p])) ++p;
    while (p < end) {
        if (!Internal::html5Blank(tag[p])) return tag[p] == '/' && p + 1 == end;
        while (p < end && Internal::html5Blank(tag[p])) ++p;
        if (p == end || (tag[p] == '/' && p + 1 == end)) return true;
        if (!nameByte(tag[p])) return false;
        while (p < end && nameByte(tag[p])) ++p;
        if (p == end || tag[p] != '=') continue;
        ++p;
        if (p < end && (tag[p] == '"' || tag[p] == '\'')) {
            size_t const close = tag.find(tag[p], p + 1);
            if (close == std::string_view::npos || close >= end) return false;
            p = close + 1;
        } else {
            size_t const from = p;
            while (p < end && (nameByte(tag[p]) || tag[p] == '/')) ++p;
            if (p == from) return false;
        }
    }
    return true;
}

// Where the byte at `at` stands in the tag from `begin` (its "<"), as the
// tokenizer reads a tag.
Place inTag(std::string_view text, size_t begin, size_t at, bool libxml2)
{
    size_t p = begin + 1;
    bool const end = p < text.size() && text[p] == '/';
    if (end) {
        ++p;
        if (libxml2) {
            while (p < at && !Internal::html5Blank(text[p])) ++p;
            return p == at ? Place::name : Place::libxml2End;
        }
    }
    enum { name, before, attribute, after, value, dq, sq, uq, quoted, closing } state = name;
    for (; p < at; ++p) {
        char const c = text[p];
        bool const blank = Internal::html5Blank(c);
        switch (state) {
        case name: state = blank ? before : c == '/' ? closing : name; break;
        case before:
        case after:
            if (blank) break;
            state = c == '/' ? closing : c == '=' && state == after ? value : attribute;
            break;
        case attribute: state = blank ? after : c == '/' ? closing : c == '=' ? value : attribute; break;
        case value:
            if (blank) break;
            state = c == '"' ? dq : c == '\'' ? sq : uq;
            break;
        case dq: state = c == '"' ? quoted : dq; break;
        case sq: state = c == '\'' ? quoted : sq; break;
        case uq: state = blank ? before : uq; break;
        case quoted: state = blank ? before : c == '/' ? closing : attribute; break;
        case closing: state = blank ? before : c == '/' ? closing : attribute; break;
        }
    }
    switch (state) {
    case name: return Place::name;
    case value: return Place::beforeValue;
    case dq: return Place::doubleQuoted;
    case sq: return Place::singleQuoted;
    case uq: return Place::unquoted;
    default: return Place::tag;
    }
}

// Where the byte at `at` stands in the text from `begin`, read in `state`
// (whose end tag is named `raw`): right after a "<", or after the part of
// the raw text's end tag that comes before it, a value's letters could end
// the raw text (as a tag's name).
Place inText(std::string_view text, size_t begin, size_t at, NestingTokenizer::State state, std::string_view raw)
{
    switch (state) {
    case NestingTokenizer::State::Plaintext: return Place::plaintext;
    case NestingTokenizer::State::Data: return Place::text;
    default: break;
    }
    size_t name = at;
    while (name > begin && Internal::letter(text[name - 1])) --name;
    if (at > begin && text[at - 1] == '<') return Place::name;
    // libxml2's reading ends at any end tag.
    bool const any = state == NestingTokenizer::State::Closing;
    if (name >= begin + 2 && text[name - 2] == '<' && text[name - 1] == '/' &&
        (any || (at - name <= raw.size() &&
                 Internal::equalsLower(text.substr(name, at - name), raw.substr(0, at - name))))) {
        return Place::name;
    }
    return state == NestingTokenizer::State::Script ? Place::script : Place::text;
}

// Where the byte at `at` stands, read with `token` in `before` (whose end
// tag is named `raw`): in a tag the text ends inside, in what lies between
// the token and the one before it (comments, declarations, a dropped "</>")
// or after the last, in text, or in a tag.
Place placeOf(std::string_view text, Token const& token, size_t at, NestingTokenizer::State before,
              std::string_view raw, bool libxml2)
{
    if (token.kind == Token::Eof && token.cutTag && at >= token.begin) return inTag(text, token.begin, at, libxml2);
    if (at < token.begin || token.kind == Token::Eof) return Place::comment;
    if (token.kind == Token::Text) return inText(text, token.begin, at, before, raw);
    return inTag(text, token.begin, at, libxml2);
}

} // namespace

MarkupReader::Counts MarkupReader::Counts::times(uint64_t times) const
{
    return Counts{product(tags, times), product(attributes, times), product(texts, times), product(made, times)};
}

MarkupReader::Value& MarkupReader::Value::operator+=(Value const& other)
{
    classes |= other.classes;
    counts += other.counts;
    needs |= other.needs;
    safe = safe && other.safe;
    lines = sum(lines, other.lines);
    return *this;
}

MarkupReader::Value MarkupReader::Value::unknown()
{
    Value value;
    value.classes = every;
    value.safe = false;
    value.lines = Counts::most;
    return value;
}

void MarkupReader::classify(std::string_view text, uint32_t& classes, uint64_t& lines)
{
    if (text.empty()) classes |= empty;
    namespace Blocks = Toolbox::BlockBytes;
    auto const& table = classTable();
    // Most values are words and addresses: sixteen bytes at a time while no
    // byte but letters, digits and a few marks is among them.
    size_t at = 0;
    for (; at + 16 <= text.size(); at += 16) {
        Blocks::Block const block = Blocks::load(text.data() + at);
        if (Blocks::mask(Blocks::bytesBelow(block, 0x21) | Blocks::bytesOf(block, '<') | Blocks::bytesOf(block, '>') |
                         Blocks::bytesOf(block, '"') | Blocks::bytesOf(block, '\'') | Blocks::bytesOf(block, '/') |
                         Blocks::bytesOf(block, '=') | Blocks::bytesOf(block, '-') | Blocks::bytesOf(block, '!')) ==
            0) {
            classes |= other;
            continue;
        }
        for (size_t k = 0; k < 16; ++k) {
            unsigned char const c = static_cast<unsigned char>(text[at + k]);
            classes |= table[c];
            lines += c == '\n' ? 1 : 0;
        }
    }
    for (; at < text.size(); ++at) {
        unsigned char const c = static_cast<unsigned char>(text[at]);
        classes |= table[c];
        lines += c == '\n' ? 1 : 0;
    }
}

MarkupReader::Value MarkupReader::value(std::string_view text, Parser parser)
{
    Value value;
    classify(text, value.classes, value.lines);
    if (!value.markup()) return value;
    State state;
    Counts counts;
    bool const read = MarkupReader::read(text, parser, state, counts, {}, false);
    value.counts = counts;
    value.needs = state._outline.needs();
    value.safe = read && state._tokenizer == NestingTokenizer::State::Data &&
                 (parser == Parser::libxml2 || state._outline.balanced());
    return value;
}

void MarkupReader::State::reset()
{
    _tokenizer = NestingTokenizer::State::Data;
    _raw.clear();
    _outline.reset();
}

bool MarkupReader::State::operator==(State const& other) const
{
    return _tokenizer == other._tokenizer && _raw == other._raw && _outline == other._outline;
}

bool MarkupReader::read(std::string_view text, Parser parser, State& state, Counts& counts,
                        std::span<Hole const> holes, bool last, uint64_t stop)
{
    bool const libxml2 = parser == Parser::libxml2;
    // A counting reader numbers no names and charges nothing: one of each
    // serves every read on the thread.
    thread_local Internal::NestingNames names;
    thread_local Internal::NestingTally tally(Nesting::unbounded, Nesting::unbounded, Nesting::unbounded);
    NestingTokenizer tokens(text, names, tally);
    tokens.counting(true);
    tokens.libxml2(libxml2);
    tokens.state(state._tokenizer, state._raw);
    Internal::Outline& outline = state._outline;
    Token token;
    size_t hole = 0;
    // What the text builds itself (no more than a node for each of its
    // bytes: plain sums), and what the values' markup builds.
    uint64_t tags = 0, attributes = 0, texts = 0, made = 0;
    Counts values;
    uint64_t valueNodes = 0;
    auto done = [&] {
        values += Counts{tags, attributes, texts, made};
        counts += values;
    };
    std::string raw;
    while (true) {
        NestingTokenizer::State const before = tokens.state();
        if (before != NestingTokenizer::State::Data && !holes.empty()) raw = tokens.raw();
        tokens.next(token);
        // A start tag the text ends inside, or one libxml2 reads otherwise:
        // it recovers by rules of its own, which only its scan follows.
        if (libxml2 && token.kind == Token::Start &&
            (token.cutTag || !plainTag(text.substr(token.begin, token.end - token.begin)))) {
            return false;
        }
        // The holes read with this token, or passed over before it.
        size_t const reach = token.kind == Token::Eof ? text.size() : token.end;
        for (; hole < holes.size() && holes[hole].at < reach; ++hole) {
            Value const& value = *holes[hole].value;
            Place const where = placeOf(text, token, holes[hole].at, before, raw, libxml2);
            uint32_t const changes = value.classes & matters(where);
            // In a table, text that is not white space goes elsewhere.
            bool const foster = where == Place::text && !libxml2 && !outline.inBody() &&
                                (value.classes & ~static_cast<uint32_t>(blank | empty)) != 0;
            bool const joins = value.mayBeEmpty() && emptyMatters(text, holes[hole].at, where);
            if (changes == 0 && !foster && !joins) continue;
            // Markup in body text: what it builds alone, and the text it
            // splits in two.
            if (joins || changes != less || where != Place::text || before != NestingTokenizer::State::Data || foster ||
                !value.safe || (!libxml2 && !outline.admits(value.needs))) {
                return false;
            }
            values += value.counts;
            valueNodes = values.nodes();
            ++texts;
            if (libxml2) ++made;
        }
        texts += token.passed;
        if (token.kind == Token::Eof) break;
        if (token.kind == Token::Text) {
            ++texts;
            // libxml2 puts text that stands outside any element in a
            // paragraph of its own.
            if (libxml2) ++made;
        } else if (token.kind == Token::Start) {
            ++tags;
            attributes += token.attributeCount;
        }
        if (libxml2) {
            // libxml2 reads the text of script and style (of an element it
            // keeps open) up to the next end tag.
            if (token.kind == Token::Start && !token.selfClosing &&
                (token.tag == Internal::Script || token.tag == Internal::Style)) {
                tokens.state(NestingTokenizer::State::Closing, {});
            }
        } else {
            uint64_t const before = outline.made();
            outline.take(token, tokens);
            if (outline.lost()) return false;
            made += outline.made() - before;
        }
        if (tags + attributes + texts + made + valueNodes > stop) {
            done();
            return true;
        }
    }
    if (!last && !tokens.clean()) return false;
    done();
    state._tokenizer = tokens.state();
    if (state._tokenizer != NestingTokenizer::State::Data) state._raw = tokens.raw();
    else state._raw.clear();
    return true;
}

bool MarkupReader::inert(std::string_view text, Parser parser, std::span<Hole const> holes)
{
    if (holes.empty()) return true;
    // libxml2 reads text of broken UTF-8 by what comes after the break,
    // values included: only the editor's parser is read so.
    if (parser == Parser::libxml2) return false;
    thread_local Internal::NestingNames names;
    thread_local Internal::NestingTally tally(Nesting::unbounded, Nesting::unbounded, Nesting::unbounded);
    NestingTokenizer tokens(text, names, tally);
    tokens.counting(true);
    Token token;
    size_t hole = 0;
    // A select may be open (its start tags switch the tokenizer only for
    // script and textarea, and most others are dropped), or the reading
    // may no longer be known: after svg or math, whose content is read
    // otherwise, and after a start tag that a select drops or ends by
    // where it stands (in a table or not), or a template in a select.
    bool select = false;
    bool unknown = false;
    std::string raw;
    while (hole < holes.size()) {
        NestingTokenizer::State const before = tokens.state();
        if (before != NestingTokenizer::State::Data) raw = tokens.raw();
        tokens.next(token);
        size_t const reach = token.kind == Token::Eof ? text.size() : token.end;
        for (; hole < holes.size() && holes[hole].at < reach; ++hole) {
            if (unknown || select) return false;
            Place const where = placeOf(text, token, holes[hole].at, before, raw, false);
            // A NUL the tree builder drops where the placeholder would
            // have it reopen formatting elements and join texts: never
            // inert.
            Value const& value = *holes[hole].value;
            if ((value.classes & (matters(where) | nul)) != 0) return false;
            if (value.mayBeEmpty() &&
                (emptyMatters(text, holes[hole].at, where) ||
                 (where == Place::text && before == NestingTokenizer::State::Data && standsAlone(text, holes[hole].at)))) {
                return false;
            }
        }
        if (token.kind == Token::Eof || unknown) break;
        if (token.kind == Token::End) {
            if (select && token.tag == Internal::Select) select = false;
            continue;
        }
        if (token.kind != Token::Start) continue;
        if (token.tag == Internal::Svg || token.tag == Internal::Math) {
            unknown = true;
            continue;
        }
        if (select) {
            switch (token.tag) {
            case Internal::Select:
            case Internal::Input:
            case Internal::Keygen:
            case Internal::Textarea:
                // These end the select wherever it stands.
                select = false;
                break;
            case Internal::Template:
            case Internal::Caption:
            case Internal::Table:
            case Internal::Tbody:
            case Internal::Tfoot:
            case Internal::Thead:
            case Internal::Tr:
            case Internal::Td:
            case Internal::Th: unknown = true; continue;
            case Internal::Script: break;
            default: continue;
            }
        } else if (token.tag == Internal::Select) {
            select = true;
            continue;
        }
        tokens.enter(token.tag);
    }
    return hole == holes.size();
}

MarkupReader::Counts MarkupReader::whole(std::string_view text, Parser parser, uint64_t stop)
{
    Counts counts;
    // A text where no "<" begins a tag, a comment or a declaration is one
    // text (in a paragraph of its own to libxml2).
    bool markup = false;
    for (size_t at = text.find('<'); at != std::string_view::npos && !markup; at = text.find('<', at + 1)) {
        char const next = at + 1 < text.size() ? text[at + 1] : '\0';
        markup = Internal::letter(next) || next == '/' || next == '!' || next == '?' || next == '_' || next == ':';
    }
    if (!markup) {
        counts.texts = text.empty() ? 0 : 1;
        counts.made = parser == Parser::libxml2 ? counts.texts : 0;
        return counts;
    }
    if (parser == Parser::editor) {
        // One state serves every text on the thread, keeping its room.
        thread_local State state;
        state.reset();
        if (read(text, parser, state, counts, {}, true, stop)) return counts;
    }
    // Beyond what the outline follows, and libxml2's reading: the scan of
    // the parser, which follows its tree, and stops where a request's parse
    // would (past the nodes asked, or the work of a request's parses: such
    // markup is never built, and its scan takes no longer).
    uint64_t const work = Toolbox::limitRow(Toolbox::Limit::work).standard;
    Nesting::Bounds const bounds = Nesting::measure(
        text, Nesting::Depths(Nesting::unbounded), std::numeric_limits<size_t>::max(), Nesting::Reading::Utf8,
        static_cast<size_t>(std::min<uint64_t>(stop, std::numeric_limits<size_t>::max())),
        parser == Parser::editor ? Nesting::editor : Nesting::libxml2Fragment, static_cast<size_t>(work));
    return Counts{bounds.tags, bounds.attributes, bounds.texts, bounds.elements};
}

} // namespace Quillmere::Html
