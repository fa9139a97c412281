#include "html/sourcepatch.h"

#include "html/nesting.h"
#include "toolbox/ascii.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace Quillmere::Html::Dom {

namespace {

// One attribute of a start tag in the text, by byte offsets. Without a value
// the value is empty and begins where the name ends.
struct SourceAttribute {
    std::string name; // in lower case, as libxml2 names it
    size_t begin = 0; // the blanks before the name
    size_t nameEnd = 0;
    size_t valueBegin = 0; // the value as written, quotes included
    size_t valueEnd = 0;
    char quote = 0; // '"', '\'', or 0 for an unquoted value or none
    bool valued = false;
};

// One start tag of the text: its name, the first attribute of each name (as
// libxml2 keeps them), and where an attribute added after the last one goes.
struct SourceTag {
    std::string name;
    std::vector<SourceAttribute> attributes;
    size_t insert = 0;
    size_t begin = 0; // the "<"
    size_t end = 0;   // past the ">"
};

// One change of the text: the bytes [begin, end) are replaced by `text`.
struct Piece {
    size_t begin;
    size_t end;
    std::string text;
};

// An attribute change of one element: removed, added, or set to `value`
// (or to no value at all: bare).
struct Edit {
    std::string name;
    std::string value;
    bool remove = false;
    bool bare = false;
    bool added = false;
};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The characters libxml2's HTML parser takes into tag and attribute names.
bool nameStart(char c)
{
    return letter(c) || c == '_' || c == ':' || c == '.';
}

bool nameChar(char c)
{
    return nameStart(c) || (c >= '0' && c <= '9') || c == '-';
}

using Toolbox::Ascii::lower;

// True when `text` is `word` (in lower case) without regard to ASCII case.
bool caseless(std::string_view text, std::string_view word)
{
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) { return lower(a) == b; });
}

std::string_view nameOf(xmlNode const* node)
{
    return node->name != nullptr ? reinterpret_cast<char const*>(node->name) : "";
}

std::string_view nameOf(xmlAttr const* attribute)
{
    return attribute->name != nullptr ? reinterpret_cast<char const*>(attribute->name) : "";
}

// The value of an attribute; `bare` tells an attribute without a value from
// one with an empty value.
std::string valueOf(xmlAttr const* attribute, bool& bare)
{
    bare = attribute->children == nullptr;
    std::string value;
    for (xmlNode const* child = attribute->children; child != nullptr; child = child->next) {
        if (child->content != nullptr) value += reinterpret_cast<char const*>(child->content);
    }
    return value;
}

// The start tags of `text` as libxml2's HTML parser reads them: comments,
// end tags, declarations and the contents of script and style elements hold
// none. Answers false for a tag the text ends inside of.
bool readTags(std::string_view text, std::vector<SourceTag>& tags)
{
    size_t const size = text.size();
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < size && blank(text[at])) ++at;
    };
    auto skipPast = [&](std::string_view end) {
        size_t const found = text.find(end, at);
        at = found == std::string_view::npos ? size : found + end.size();
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        std::string_view const rest = text.substr(at);
        char const second = rest.size() >= 2 ? rest[1] : '\0';
        if (rest.substr(0, 4) == "<!--") {
            // A comment ends at the first "-->" or "--!>".
            at = text.find("--", at + 4);
            while (at != std::string_view::npos && text.substr(at + 2, 1) != ">" && text.substr(at + 2, 2) != "!>") {
                at = text.find("--", at + 1);
            }
            if (at == std::string_view::npos) break;
            at += text[at + 2] == '>' ? 3 : 4;
            continue;
        }
        bool const doctype = second == '!' && rest.size() >= 9 && caseless(rest.substr(2, 7), "doctype");
        if (doctype || ((second == '/' || second == '?') && rest.size() >= 3 && nameStart(rest[2]))) {
            // A document type, an end tag or an instruction: no tag before
            // its ">".
            skipPast(">");
            continue;
        }
        if (!letter(second)) {
            // Text, and so is whatever follows a "</" or "<?" that begins no
            // name.
            at += second == '/' || second == '?' ? 2 : 1;
            continue;
        }
        SourceTag tag;
        tag.begin = at;
        for (++at; at < size && nameChar(text[at]); ++at) tag.name += lower(text[at]);
        tag.insert = at;
        size_t previous = at; // the end of the last name, attribute or junk
        skipBlanks();
        while (at < size && text[at] != '>' && !(text[at] == '/' && at + 1 < size && text[at + 1] == '>')) {
            if (!nameStart(text[at])) {
                // Not an attribute: libxml2 passes over it up to a blank or
                // the end of the tag.
                while (at < size && !blank(text[at]) && text[at] != '>' &&
                       !(text[at] == '/' && at + 1 < size && text[at + 1] == '>')) {
                    ++at;
                }
                previous = at;
                skipBlanks();
                continue;
            }
            SourceAttribute attribute;
            attribute.begin = previous;
            for (; at < size && nameChar(text[at]); ++at) attribute.name += lower(text[at]);
            attribute.nameEnd = attribute.valueBegin = attribute.valueEnd = at;
            skipBlanks();
            if (at < size && text[at] == '=') {
                ++at;
                skipBlanks();
                attribute.valued = true;
                attribute.valueBegin = at;
                if (at < size && (text[at] == '"' || text[at] == '\'')) {
                    attribute.quote = text[at];
                    size_t const close = text.find(attribute.quote, at + 1);
                    if (close == std::string_view::npos) return false;
                    at = close + 1;
                } else {
                    while (at < size && !blank(text[at]) && text[at] != '>') ++at;
                }
                attribute.valueEnd = at;
            }
            tag.insert = previous = attribute.valueEnd;
            bool const repeated = std::any_of(tag.attributes.begin(), tag.attributes.end(),
                                              [&](SourceAttribute const& seen) { return seen.name == attribute.name; });
            if (!repeated) tag.attributes.push_back(std::move(attribute));
            skipBlanks();
        }
        if (at >= size) return false;
        bool const closed = text[at] == '/';
        at += closed ? 2 : 1;
        tag.end = at;
        bool const raw = tag.name == "script" || tag.name == "style";
        tags.push_back(std::move(tag));
        if (raw && !closed) {
            // The contents end at the first "</" before a letter.
            at = text.find("</", at);
            while (at != std::string_view::npos && (at + 2 >= size || !letter(text[at + 2]))) {
                at = text.find("</", at + 1);
            }
            if (at == std::string_view::npos) break;
        }
    }
    return true;
}

// The elements below `node` in document order: the order libxml2 made them
// in, which is the order of their start tags.
void elements(xmlNode const* node, std::vector<xmlNode const*>& found)
{
    // Down into elements, on to the next sibling, up through the parents:
    // no stack however deep the tree.
    for (xmlNode const* at = node->children; at != nullptr;) {
        if (at->type == XML_ELEMENT_NODE) {
            found.push_back(at);
            if (at->children != nullptr) {
                at = at->children;
                continue;
            }
        }
        while (at->next == nullptr) {
            at = at->parent;
            if (at == node || at == nullptr) return;
        }
        at = at->next;
    }
}

// The attribute changes from `before` to `after` (elements of the same name).
std::vector<Edit> edits(xmlNode const* before, xmlNode const* after)
{
    std::vector<Edit> found;
    auto lookUp = [](xmlNode const* node, xmlAttr const* attribute) -> xmlAttr const* {
        std::string_view const name = nameOf(attribute);
        for (xmlAttr const* other = node->properties; other != nullptr; other = other->next) {
            if (nameOf(other) == name) return other;
        }
        return nullptr;
    };
    for (xmlAttr const* old = before->properties; old != nullptr; old = old->next) {
        Edit edit;
        edit.name = nameOf(old);
        xmlAttr const* now = lookUp(after, old);
        if (now == nullptr) {
            edit.remove = true;
            found.push_back(std::move(edit));
            continue;
        }
        bool wasBare = false;
        std::string const was = valueOf(old, wasBare);
        edit.value = valueOf(now, edit.bare);
        if (edit.value != was || edit.bare != wasBare) found.push_back(std::move(edit));
    }
    for (xmlAttr const* now = after->properties; now != nullptr; now = now->next) {
        if (lookUp(before, now) != nullptr) continue;
        Edit edit;
        edit.name = nameOf(now);
        edit.value = valueOf(now, edit.bare);
        edit.added = true;
        found.push_back(std::move(edit));
    }
    return found;
}

// True when the attributes of `a` and `b` are the same, in the same order.
bool sameAttributes(xmlNode const* a, xmlNode const* b)
{
    xmlAttr const* x = a->properties;
    xmlAttr const* y = b->properties;
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
        bool bareX = false, bareY = false;
        if (nameOf(x) != nameOf(y) || valueOf(x, bareX) != valueOf(y, bareY) || bareX != bareY) {
            return false;
        }
    }
    return x == nullptr && y == nullptr;
}

// Walks the children of `a` and `b` side by side: true when they hold the
// same nodes with the same names and texts. With `changed` the attributes
// may differ, and the document-order numbers of the elements whose
// attributes do are added to it; without, they must be the same too.
bool align(xmlNode const* a, xmlNode const* b, size_t& element, std::vector<size_t>* changed)
{
    // The next pair of siblings to compare on each level below `a` and `b`,
    // the innermost last: a list instead of the call stack.
    std::vector<std::pair<xmlNode const*, xmlNode const*>> levels{{a->children, b->children}};
    while (!levels.empty()) {
        auto const [x, y] = levels.back();
        if (x == nullptr || y == nullptr) {
            if (x != y) return false;
            levels.pop_back();
            continue;
        }
        levels.back() = {x->next, y->next};
        if (x->type != y->type) return false;
        if (x->type == XML_ELEMENT_NODE) {
            if (nameOf(x) != nameOf(y)) return false;
            if (!sameAttributes(x, y)) {
                if (changed == nullptr) return false;
                changed->push_back(element);
            }
            ++element;
            levels.emplace_back(x->children, y->children);
            continue;
        }
        // Document type nodes are no xmlNode past their links: only their
        // kind is compared.
        if (x->type != XML_TEXT_NODE && x->type != XML_COMMENT_NODE && x->type != XML_CDATA_SECTION_NODE &&
            x->type != XML_PI_NODE && x->type != XML_ENTITY_REF_NODE) {
            continue;
        }
        if (nameOf(x) != nameOf(y)) return false;
        char const* const textX = reinterpret_cast<char const*>(x->content);
        char const* const textY = reinterpret_cast<char const*>(y->content);
        if ((textX == nullptr) != (textY == nullptr) || (textX != nullptr && std::strcmp(textX, textY) != 0)) {
            return false;
        }
    }
    return true;
}

// True when `name` (as the text writes it, in lower case) is the tag of an
// element libxml2 named `element`: it keeps what follows a prefix alone.
bool sameName(std::string_view name, std::string_view element)
{
    if (name == element) return true;
    return name.size() > element.size() && name[name.size() - element.size() - 1] == ':' &&
           name.substr(name.size() - element.size()) == element;
}

// True for the start tags that libxml2 may fold into an element it has.
bool folded(std::string_view name)
{
    return name == "html" || name == "head" || name == "body";
}

// True when `tag` may be the start tag of `element`: the same name and the
// same attributes in the same order, with the same values where the text
// writes one without references.
bool fits(std::string_view text, SourceTag const& tag, xmlNode const* element)
{
    if (!sameName(tag.name, nameOf(element))) return false;
    size_t index = 0;
    for (xmlAttr const* attribute = element->properties; attribute != nullptr; attribute = attribute->next, ++index) {
        if (index >= tag.attributes.size()) return false;
        SourceAttribute const& source = tag.attributes[index];
        if (source.name != nameOf(attribute)) return false;
        bool bare = false;
        std::string const value = valueOf(attribute, bare);
        if (bare != !source.valued) return false;
        std::string_view written = text.substr(source.valueBegin, source.valueEnd - source.valueBegin);
        if (source.quote != 0) written = written.substr(1, written.size() - 2);
        if (written.find('&') == std::string_view::npos && written != value) return false;
    }
    return index == tag.attributes.size();
}

// `value` as an attribute value: in the quote the text used (or left
// unquoted where it was and may stay so), with "&" and the quote written as
// references.
std::string quoted(std::string_view value, char quote, bool unquoted)
{
    if (unquoted && !value.empty() && value.find_first_of(" \t\n\r\f\"'=<>`&") == std::string_view::npos) {
        return std::string(value);
    }
    if (quote == 0) quote = '"';
    std::string result(1, quote);
    for (char c : value) {
        if (c == '&') {
            result += "&amp;";
        } else if (c == quote) {
            result += quote == '"' ? "&quot;" : "&#39;";
        } else {
            result += c;
        }
    }
    result += quote;
    return result;
}

// The pieces that carry `changes` into the text of `tag`.
void patch(std::string_view text, SourceTag const& tag, std::vector<Edit> const& changes, std::vector<Piece>& pieces)
{
    for (Edit const& edit : changes) {
        if (edit.added) {
            std::string written(1, ' ');
            written += edit.name;
            if (!edit.bare) written.append(1, '=').append(quoted(edit.value, '"', false));
            pieces.push_back({tag.insert, tag.insert, std::move(written)});
            continue;
        }
        auto const source = std::find_if(tag.attributes.begin(), tag.attributes.end(),
                                         [&](SourceAttribute const& attribute) { return attribute.name == edit.name; });
        if (source == tag.attributes.end()) continue; // fits() saw every one
        if (edit.remove) {
            // The blanks before it go too, unless the next attribute would
            // then run into the one before.
            bool const joined = source->valueEnd < text.size() && nameStart(text[source->valueEnd]);
            pieces.push_back({source->begin, source->valueEnd, joined ? " " : ""});
        } else if (edit.bare) {
            pieces.push_back({source->nameEnd, source->valueEnd, std::string()});
        } else if (source->valued) {
            bool const unquoted = source->quote == 0;
            pieces.push_back({source->valueBegin, source->valueEnd, quoted(edit.value, source->quote, unquoted)});
        } else {
            std::string written(1, '=');
            written += quoted(edit.value, '"', false);
            pieces.push_back({source->nameEnd, source->nameEnd, std::move(written)});
        }
    }
}

} // namespace

std::optional<std::string> SourcePatch::apply(std::string_view source, Document const& edited)
{
    // The text the edited tree was parsed from: its verdict is on it.
    Nesting::Verdict const* const verdict = edited.verdict();
    Document const original = verdict != nullptr ? Document(source.data(), source.size(), "utf-8", false, *verdict)
                                                 : Document(source.data(), source.size(), "utf-8", false);
    return apply(source, original, edited);
}

std::optional<std::string> SourcePatch::apply(std::string_view source, Document const& original,
                                              Document const& edited)
{
    if (original.doc() == nullptr || edited.doc() == nullptr) return std::nullopt;
    size_t count = 0;
    std::vector<size_t> changed;
    if (!align(original.node(), edited.node(), count, &changed)) return std::nullopt;
    if (changed.empty()) return std::string(source);

    std::vector<xmlNode const*> before, after;
    elements(original.node(), before);
    elements(edited.node(), after);
    std::vector<SourceTag> tags;
    if (!readTags(source, tags)) return std::nullopt;

    // Each element's start tag, in order. libxml2 makes an element of every
    // start tag but a second html, head or body (it folds those into the
    // first), and opens a paragraph of its own for text that stands outside
    // every element; any other tag that does not fit means the text is not
    // read as libxml2 read it, and nothing after it is carried over.
    std::vector<Piece> pieces;
    std::vector<SourceTag const*> patchedTags;
    size_t cursor = 0;
    size_t next = 0; // the next changed element
    for (size_t index = 0; index < before.size() && next < changed.size(); ++index) {
        xmlNode const* const element = before[index];
        size_t found = tags.size();
        for (; cursor < tags.size(); ++cursor) {
            if (fits(source, tags[cursor], element)) {
                found = cursor++;
                break;
            }
            if (!folded(tags[cursor].name)) break;
        }
        if (found == tags.size() && !(nameOf(element) == "p" && element->properties == nullptr)) break;
        if (changed[next] != index) continue;
        if (found == tags.size()) return std::nullopt;
        patch(source, tags[found], edits(element, after[index]), pieces);
        patchedTags.push_back(&tags[found]);
        ++next;
    }
    if (next != changed.size()) return std::nullopt;

    std::stable_sort(pieces.begin(), pieces.end(), [](Piece const& a, Piece const& b) { return a.begin < b.begin; });
    std::string patched;
    patched.reserve(source.size() + 64);
    size_t at = 0;
    for (Piece const& piece : pieces) {
        if (piece.begin < at) return std::nullopt;
        patched.append(source.substr(at, piece.begin - at)).append(piece.text);
        at = piece.end;
    }
    patched.append(source.substr(at));

    // The patched text must read back as the edited tree. It differs from
    // the source in the start tags that changed alone: the scan's rule
    // (Nesting::carry) says whether the source's verdict holds for it, and
    // when it does not the patched text is scanned as the source was.
    Nesting::Verdict const* const verdict = original.verdict() != nullptr ? original.verdict() : edited.verdict();
    std::optional<Nesting::Verdict> carried;
    if (verdict != nullptr) {
        std::vector<Nesting::Rewrite> rewrites;
        std::string_view const written(patched);
        // Where a byte of the source stands in the patched text: moved by
        // the pieces before it.
        size_t piece = 0;
        ptrdiff_t shift = 0;
        auto moved = [&](size_t at) {
            for (; piece < pieces.size() && pieces[piece].end <= at && pieces[piece].begin < at; ++piece)
                shift += static_cast<ptrdiff_t>(pieces[piece].text.size()) -
                         static_cast<ptrdiff_t>(pieces[piece].end - pieces[piece].begin);
            return static_cast<size_t>(static_cast<ptrdiff_t>(at) + shift);
        };
        for (SourceTag const* tag : patchedTags) {
            size_t const begin = moved(tag->begin);
            size_t const end = moved(tag->end);
            rewrites.push_back({tag->begin, tag->end, written.substr(begin, end - begin)});
        }
        carried = Nesting::carry(*verdict, source, patched, rewrites, Nesting::libxml2Fragment);
    }
    Document const check = carried ? Document(patched.data(), patched.size(), "utf-8", false, *carried)
                                   : Document(patched.data(), patched.size(), "utf-8", false,
                                              verdict != nullptr ? verdict->parsers() : Nesting::Parsers{0});
    count = 0;
    if (check.doc() == nullptr || !align(check.node(), edited.node(), count, nullptr)) return std::nullopt;
    return patched;
}

} // namespace Quillmere::Html::Dom
