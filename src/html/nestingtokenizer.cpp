/*
 * Cuts the scanned text into tokens, tags and runs of text, and charges the tally for the work of
 * reading them. next() fills one token through read(), which chooses by _state how to go on from
 * _at: data() for ordinary markup, or a search for the end tag, then text() or tag(). These move
 * _at past what they took. A whole tag sets the state back to Data, so enter() has to follow a
 * start tag with raw content before the next token is asked for. Markup that the text ends inside
 * sets _cut, which clean() looks at.
 */
#include "html/nestingtokenizer.h"

#include <algorithm>
#include <cstring>

namespace Quillmere::Html::Internal {

void NestingTokenizer::state(State state, std::string_view name)
{
    _state = state;
    _raw = name;
}

// Other tags change nothing, as tag() has already gone back to Data. The spelling kept is the
// lower-case one that appropriateEnd() compares end tags with.
void NestingTokenizer::enter(uint32_t tag)
{
    switch (tag) {
    case Title:
    case Textarea: return state(State::Rcdata, spelling(tag));
    case Style:
    case Xmp:
    case Iframe:
    case Noembed:
    case Noframes: return state(State::Rawtext, spelling(tag));
    case Script: return state(State::Script, spelling(tag));
    case Plaintext: return state(State::Plaintext, {});
    default: return;
    }
}

void NestingTokenizer::next(Token& token)
{
    // A counting reader charges nothing.
    if (_counting) return read(token);
    size_t const from = _at;
    _referenceBytes = 0;
    read(token);
    // The bytes read: a character token for each byte of text (but those
    // of its references), far less for the rest.
    size_t const text = token.kind == Token::Text ? token.length - _referenceBytes : 0;
    // For the text "a&amp;b", 5 of the 7 bytes are the reference's: 2 * 100 + 5 * 35 = 375 steps
    // here, besides the 70 that references() charged. Comments passed over before the token lie
    // between `from` and _at too, and count as markup.
    _tally.work(static_cast<uint64_t>(text) * Steps::gumboTextByte +
                static_cast<uint64_t>(_at - from - text) * Steps::gumboMarkupByte);
}

void NestingTokenizer::read(Token& token)
{
    // Everything is set again, so that a token used before carries nothing over. Eof stands unless
    // something is read.
    token.kind = Token::Eof;
    token.selfClosing = false;
    token.content = token.solid = false;
    token.blank = true;
    token.passed = 0;
    token.length = 0;
    token.attributeCount = 0;
    token.attributes.clear();
    token.spelled = {};
    token.cutTag = false;
    token.begin = token.end = _at;
    if (_at >= _text.size()) return;
    switch (_state) {
    case State::Plaintext: text(token, _text.size(), false); return;
    case State::Rcdata:
    case State::Rawtext: {
        // Text before the end tag comes out first and leaves the state alone; the next call finds
        // the end tag at _at itself. So "hi</title>" takes two calls.
        size_t const end = rawEnd(_at);
        if (end > _at) return text(token, end, _state == State::Rcdata);
        if (_at < _text.size()) tag(token, _at, _at);
        return;
    }
    case State::Closing: {
        size_t const end = anyEnd(_at);
        if (end > _at) return text(token, end, false);
        if (_at < _text.size()) tag(token, _at, _at);
        return;
    }
    case State::Script: {
        size_t const end = scriptEnd(_at);
        if (end > _at) return text(token, end, false);
        if (_at < _text.size()) tag(token, _at, _at);
        return;
    }
    case State::Data: data(token); return;
    }
}

// Takes the bytes from _at up to `end` as one token. It relies on the flags as read() set them,
// since it only turns content and solid on and blank off.
void NestingTokenizer::text(Token& token, size_t end, bool references)
{
    token.kind = Token::Text;
    token.length = end - _at;
    token.begin = _at;
    token.end = end;
    if (references && !_counting) _referenceBytes = this->references(_at, end);
    for (size_t i = _at; i < end; ++i) {
        char const c = _text[i];
        if (c != '\0') token.content = true;
        if (!html5Blank(c)) token.blank = false;
        if (c != '\0' && !html5Blank(c)) {
            token.solid = true;
            // A byte that is neither blank nor NUL settles all three flags.
            break;
        }
    }
    _at = end;
}

void NestingTokenizer::data(Token& token)
{
    // `start` is where text not yet returned begins, `at` where the search goes on. A "<" that is
    // only text moves `at` alone and so stays in the run.
    size_t start = _at;
    size_t at = _at;
    // Where the editor's parser takes the text of the next tag to begin:
    // after the last token it made, and "</>" makes none.
    size_t origin = _at;
    while (at < _text.size()) {
        size_t const open = _text.find('<', at);
        if (open == std::string_view::npos || open + 1 >= _text.size()) {
            at = _text.size();
            break;
        }
        char const c = _text[open + 1];
        if (!(tagStart(c) || c == '/' || c == '!' || c == '?')) {
            at = open + 1;
            continue;
        }
        // Settled before the tests below and startsMarkup(), which read the byte at open + 2 of an
        // end tag.
        if (c == '/' && open + 2 >= _text.size()) {
            // "</" at the end is text.
            at = _text.size();
            break;
        }
        if (_libxml2 && !startsMarkup(open)) {
            // libxml2 reads this "<" as text, and what follows it on.
            at = open + 1;
            continue;
        }
        if (open > start) {
            // The markup waits for the next call, so it is charged only once. _at first skips what
            // was passed over before the text.
            _at = start;
            return text(token, open, true);
        }
        if (tagStart(c) || (c == '/' && tagStart(_text[open + 2]))) return tag(token, open, origin);
        if (c == '/' && _text[open + 2] == '>') {
            // "</>" is dropped.
            start = at = open + 3;
            continue;
        }
        pass(token);
        if (c == '/') {
            // A bogus comment.
            at = skipPast(open + 2, ">");
        } else if (c == '?') {
            at = skipPast(open + 2, ">");
        } else if (_text.substr(open + 2).starts_with("--")) {
            at = commentEnd(open + 4);
        } else if (_text.size() - open >= 9 && equalsLower(_text.substr(open + 2, 7), "doctype")) {
            at = skipPast(open + 9, ">");
        } else if (_foreign && _text.substr(open + 2).starts_with("[CDATA[")) {
            size_t const close = _text.find("]]>", open + 9);
            if (close == std::string_view::npos) _cut = true;
            // text() starts at _at, so that is put behind the 9 bytes of "<![CDATA[" before the
            // call, and behind "]]>" after it. A section that is empty or holds only NULs gives no
            // token: what text() set is undone and the search goes on.
            _at = open + 9;
            text(token, close == std::string_view::npos ? _text.size() : close, false);
            _at = close == std::string_view::npos ? _text.size() : close + 3;
            if (token.content) return;
            token.kind = Token::Eof;
            token.solid = false;
            token.blank = true;
            at = _at;
        } else {
            at = skipPast(open + 2, ">");
        }
        start = origin = at;
    }
    _at = start;
    if (at > start) return text(token, at, true);
    _at = _text.size();
}

// One call of read() can pass over many comments, so each counts as a token for the look at the
// budget, which may throw.
void NestingTokenizer::pass(Token& token)
{
    ++token.passed;
    _tally.work(Steps::gumboComment);
    _tally.token();
}

// Charges each "&" in the range as a reference and returns the bytes they take, which next() then
// leaves out of the text. No name is looked up and the ";" may be missing: "&lt; & c" holds two,
// of 4 and 1 bytes, for 140 steps.
size_t NestingTokenizer::references(size_t begin, size_t end)
{
    uint64_t count = 0;
    size_t bytes = 0;
    for (void const* at = std::memchr(_text.data() + begin, '&', end - begin); at != nullptr;) {
        ++count;
        // The reference's bytes: "&", "#" and "x", letters and digits, ";".
        size_t next = static_cast<size_t>(static_cast<char const*>(at) - _text.data()) + 1;
        size_t const start = next - 1;
        if (next < end && _text[next] == '#') ++next;
        if (next < end && next > start + 1 && (_text[next] == 'x' || _text[next] == 'X')) ++next;
        while (next < end && (letter(_text[next]) || digit(_text[next]))) ++next;
        if (next < end && _text[next] == ';') ++next;
        bytes += next - start;
        at = next < end ? std::memchr(_text.data() + next, '&', end - next) : nullptr;
    }
    _tally.work(count * Steps::gumboReference);
    return bytes;
}

size_t NestingTokenizer::skipPast(size_t from, std::string_view end)
{
    size_t const found = _text.find(end, from);
    if (found != std::string_view::npos) return found + end.size();
    _cut = true;
    return _text.size();
}

// `from` is just behind "<!--". The two short forms, "<!-->" and "<!--->", are whole comments that
// a search for "-->" from there would miss.
size_t NestingTokenizer::commentEnd(size_t from)
{
    std::string_view const rest = _text.substr(std::min(from, _text.size()));
    if (rest.starts_with(">")) return from + 1;
    if (rest.starts_with("->")) return from + 2;
    size_t const end = pastCommentEnd(_text, from);
    if (end != std::string_view::npos) return end;
    _cut = true;
    return _text.size();
}

// Of the "<!" forms only a comment and a doctype pass, so "<![CDATA[" is text here.
bool NestingTokenizer::startsMarkup(size_t open) const
{
    char const c = _text[open + 1];
    std::string_view const rest = _text.substr(open + 2);
    if (c == '/') return tagStart(_text[open + 2]);
    if (c == '!') {
        return rest.starts_with("--") || (rest.size() >= 7 && equalsLower(rest.substr(0, 7), "doctype"));
    }
    // A processing instruction needs a target's name.
    if (c == '?') return !rest.empty() && (tagStart(rest[0]) || static_cast<unsigned char>(rest[0]) >= 0x80);
    return true;
}

// An end tag of whatever name will do: in "a</1</b>" the result is 4.
size_t NestingTokenizer::anyEnd(size_t from) const
{
    for (size_t at = _text.find("</", from); at != std::string_view::npos; at = _text.find("</", at + 1)) {
        if (at + 2 < _text.size() && letter(_text[at + 2])) return at;
    }
    return _text.size();
}

// Whether the text was read to its end and its last bytes leave nothing that more bytes could
// complete. Inside a script the answer is always false, as scriptEnd() does not keep the mode it
// ended in.
bool NestingTokenizer::clean() const
{
    if (_cut || _at < _text.size()) return false;
    if (_state == State::Script) return false;
    if (_state == State::Plaintext) return true;
    size_t const last = _text.rfind('<');
    if (last == std::string_view::npos) return true;
    std::string_view const tail = _text.substr(last);
    if (tail == "<" || tail == "</") return false;
    if (_state == State::Data) return tail != "<!" && tail != "<!-";
    if (_state == State::Closing) return true;
    // The start of the raw text's end tag, which bytes after could finish.
    if (!tail.starts_with("</")) return true;
    std::string_view const name = tail.substr(2);
    // With "title" in _raw, a tail of "</ti" or "</title" gives false, and "</tx" true.
    return !(name.size() <= _raw.size() && equalsLower(name, std::string_view(_raw).substr(0, name.size())));
}

// A byte that ends the name must follow it: for "title", "</TITLE >" matches, but "</titles>" and
// a "</title" at the very end do not.
bool NestingTokenizer::appropriateEnd(size_t at) const
{
    size_t const after = at + 2 + _raw.size();
    if (after >= _text.size()) return false;
    if (!equalsLower(_text.substr(at + 2, _raw.size()), _raw)) return false;
    char const c = _text[after];
    return html5Blank(c) || c == '/' || c == '>';
}

size_t NestingTokenizer::rawEnd(size_t from) const
{
    for (size_t at = _text.find("</", from); at != std::string_view::npos; at = _text.find("</", at + 1)) {
        if (appropriateEnd(at)) return at;
    }
    return _text.size();
}

// "<!--" leads from Plain to Escaped and "<script" from there to Double, where "</script>" only
// leads back to Escaped. So in "<!--<script></script></script>" the second end tag counts, at 21.
// Each call starts in Plain, which is enough for the one after the text: its `from` is the end tag
// already found.
size_t NestingTokenizer::scriptEnd(size_t from) const
{
    enum { Plain, Escaped, Double } mode = Plain;
    size_t at = from;
    while (at < _text.size()) {
        char const c = _text[at];
        if (c == '<') {
            if (at + 1 < _text.size() && _text[at + 1] == '/') {
                if (mode != Double && appropriateEnd(at)) return at;
                if (mode == Double && word(at + 2) == 6 && endsScript(at + 2)) {
                    mode = Escaped;
                    // Past "</script" only; the byte after it is read in the new mode.
                    at += 8;
                    continue;
                }
                at += 2;
                continue;
            }
            if (mode == Plain && _text.substr(at).starts_with("<!--")) {
                mode = Escaped;
                // The dashes also count towards a "-->" that follows.
                at += 2;
                continue;
            }
            if (mode == Escaped && at + 1 < _text.size() && letter(_text[at + 1])) {
                if (word(at + 1) == 6 && endsScript(at + 1)) {
                    mode = Double;
                    at += 7;
                    continue;
                }
            }
            ++at;
            continue;
        }
        if (c == '-' && mode != Plain && _text.substr(at).starts_with("-->")) {
            mode = Plain;
            at += 3;
            continue;
        }
        ++at;
    }
    return _text.size();
}

size_t NestingTokenizer::word(size_t at) const
{
    size_t end = at;
    while (end < _text.size() && letter(_text[end])) ++end;
    return end - at;
}

bool NestingTokenizer::endsScript(size_t at) const
{
    if (!equalsLower(_text.substr(at, 6), "script")) return false;
    if (at + 6 >= _text.size()) return false;
    char const c = _text[at + 6];
    return html5Blank(c) || c == '/' || c == '>';
}

// Reads the tag whose "<" is at `at`; `origin` serves only written(). Besides a whole tag there
// are two other ways out, a tag the text ends inside and one with too many attributes. Both put
// _at at the end of the text, so nothing is read after them. The comparisons are charged on each
// way out.
void NestingTokenizer::tag(Token& token, size_t at, size_t origin)
{
    bool const end = _text[at + 1] == '/';
    size_t p = at + (end ? 2 : 1);
    size_t const nameAt = p;
    _name.clear();
    // Only a blank, "/" or ">" ends the name, so "<a<b>" is a tag named "a<b".
    while (p < _text.size() && !html5Blank(_text[p]) && _text[p] != '/' && _text[p] != '>') {
        char const c = _text[p++];
        // A counting reader looks at the name as written (see below).
        if (_counting) continue;
        if (c == '\0') _name += "\xEF\xBF\xBD";
        else _name += lower(c);
    }
    std::string_view const spelled = _text.substr(nameAt, p - nameAt);
    bool closed = false;
    AttributeWork compared(Steps::gumboAttributePair, Steps::gumboAttribute);
    bool unkept = false;
    if (end && _libxml2) {
        // libxml2 ends an end tag at its first ">", quoted or not.
        size_t const close = _text.find('>', p);
        // The loop then meets the ">" at once and reads no attributes: </a title=">"> ends inside
        // the quotes, and the two bytes left are text.
        p = close == std::string_view::npos ? _text.size() : close;
    }
    for (;;) {
        if (p >= _text.size()) {
            _tally.work(compared.steps());
            _cut = true;
            if (_libxml2 && !end) {
                // libxml2 makes the element of a start tag the text ends
                // inside.
                token.kind = Token::Start;
                token.name = token.written = None;
                token.tag = NestingNames::tagOf(spelled);
                token.spelled = spelled;
                token.begin = at;
                token.end = _at = _text.size();
                token.cutTag = true;
                return;
            }
            // The text ends inside the tag: it is dropped (once read).
            token.kind = Token::Eof;
            token.cutTag = true;
            token.begin = at;
            token.attributeCount = 0;
            token.attributes.clear();
            _at = _text.size();
            return;
        }
        char const c = _text[p];
        if (html5Blank(c)) {
            ++p;
        } else if (c == '/') {
            // A "/" that is not right before ">" only separates: "<a/b>" has the attribute b.
            ++p;
            if (p < _text.size() && _text[p] == '>') {
                ++p;
                closed = true;
                break;
            }
        } else if (c == '>') {
            ++p;
            break;
        } else {
            Attribute attribute;
            // On false the text ended inside the value and p is at its end, so the next turn
            // handles the cut.
            if (!readAttribute(p, attribute)) continue;
            if (!end && ++token.attributeCount > _attributeLimit && !unkept) {
                // More than may still be counted. A tag that ends (or one
                // libxml2 makes an element of as the text ends) passes the
                // limit: the reader stops here, without keeping them all.
                // One the text ends inside is dropped, its names compared
                // but none of its attributes kept.
                if (_libxml2 || tagEnds(p)) {
                    _tally.work(compared.steps());
                    token.kind = Token::Start;
                    token.name = token.tag = token.written = None;
                    token.begin = at;
                    token.end = _at = _text.size();
                    return;
                }
                // This also limits tagEnds(), which reads ahead to the end of the tag, to one call
                // per tag.
                unkept = true;
                token.attributes.clear();
            }
            // A count keeps none.
            if (_counting) continue;
            // The name is a view into _text, so its bytes outlive `compared`, as add() requires.
            compared.add(attribute.name);
            if (!end && !unkept) {
                token.attributes.push_back(attribute);
            } else if (compared.steps() > _tally.workLeft()) {
                // The names an end tag or a dropped tag compares are kept
                // only as long as the work may still grow: past it the
                // scan ends.
                p = _text.size();
            }
        }
    }
    _tally.work(compared.steps());
    token.kind = end ? Token::End : Token::Start;
    if (_counting) {
        // A count's reader looks at tags by their Tags alone.
        token.name = None;
        token.tag = NestingNames::tagOf(spelled);
        token.written = None;
        token.spelled = spelled;
    } else {
        // `name` tells names apart that `tag` does not: "foo" gets a number of its own, but the
        // tag Unknown.
        token.name = _names(_name);
        token.tag = _names.gumbo(token.name);
        token.written = this->written(origin, p);
    }
    token.selfClosing = closed;
    token.begin = at;
    token.end = p;
    _at = p;
    _state = State::Data;
}

// Looks ahead without moving _at or charging work. A ">" inside a quoted value does not end the
// tag, and a quote left open means that it has no end.
bool NestingTokenizer::tagEnds(size_t p) const
{
    while (p < _text.size()) {
        char const c = _text[p];
        if (c == '>') return true;
        if (html5Blank(c) || c == '/') {
            ++p;
            continue;
        }
        // An attribute: its name, and a value after "=".
        while (p < _text.size() && !html5Blank(_text[p]) && _text[p] != '/' && _text[p] != '>' && _text[p] != '=') ++p;
        size_t q = p;
        while (q < _text.size() && html5Blank(_text[q])) ++q;
        if (q >= _text.size() || _text[q] != '=') continue;
        ++q;
        while (q < _text.size() && html5Blank(_text[q])) ++q;
        if (q >= _text.size()) return false;
        char const quote = _text[q];
        if (quote == '"' || quote == '\'') {
            size_t const close = _text.find(quote, q + 1);
            if (close == std::string_view::npos) return false;
            p = close + 1;
        } else {
            while (q < _text.size() && !html5Blank(_text[q]) && _text[q] != '>') ++q;
            p = q;
        }
    }
    return false;
}

// The first byte goes into the name whatever it is, so "=x" is a name and p moves on at each call.
// Without a "=" after it, p stays right behind the name. False means that the text ended before
// the value or inside its quotes.
bool NestingTokenizer::readAttribute(size_t& p, Attribute& attribute)
{
    size_t const start = p++;
    while (p < _text.size() && !html5Blank(_text[p]) && _text[p] != '/' && _text[p] != '>' && _text[p] != '=') ++p;
    attribute = Attribute{_text.substr(start, p - start), {}};
    size_t q = p;
    while (q < _text.size() && html5Blank(_text[q])) ++q;
    if (q >= _text.size() || _text[q] != '=') return true;
    ++q;
    while (q < _text.size() && html5Blank(_text[q])) ++q;
    if (q >= _text.size()) {
        p = q;
        return false;
    }
    char const quote = _text[q];
    if (quote == '"' || quote == '\'') {
        size_t const close = _text.find(quote, q + 1);
        if (close == std::string_view::npos) {
            p = _text.size();
            return false;
        }
        attribute.value = _text.substr(q + 1, close - q - 1);
        references(q + 1, close);
        p = close + 1;
    } else if (quote == '>') {
        // Left for the caller: "a=>" has an empty value, and its ">" ends the tag.
        p = q;
    } else {
        // A "/" is part of an unquoted value, so "<a href=x/>" has the value "x/" and is not
        // self-closing.
        size_t const begin = q;
        while (q < _text.size() && !html5Blank(_text[q]) && _text[q] != '>') ++q;
        attribute.value = _text.substr(begin, q - begin);
        references(begin, q);
        p = q;
    }
    return true;
}

// `end` is just past the tag's ">". An end tag gives all that stands between "</" and ">", so "</b
// x>" gives "b x"; a start tag gives its name alone. When a dropped "</>" comes right before the
// tag, `begin` is at that: "</><b>" is taken for an end tag and gives "><b".
uint32_t NestingTokenizer::written(size_t begin, size_t end)
{
    std::string_view raw;
    if (_text[begin + 1] == '/') {
        raw = _text.substr(begin + 2, end - begin - 3);
    } else {
        size_t stop = begin + 1;
        while (stop + 1 < end && !html5Blank(_text[stop]) && _text[stop] != '\v' && _text[stop] != '/') ++stop;
        raw = _text.substr(begin + 1, stop - begin - 1);
    }
    _written.clear();
    size_t const nul = raw.find('\0');
    for (char c : raw.substr(0, nul)) _written += lower(c);
    // The length after a NUL no name has: equal keys for equal matches.
    if (nul != std::string_view::npos) {
        // For a "b", a NUL and a "c" the key is "b", a NUL and "3", the length of the whole.
        _written += '\0';
        _written += std::to_string(raw.size());
    }
    return _names(_written);
}

} // namespace Quillmere::Html::Internal
