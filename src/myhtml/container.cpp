#include "myhtml/container.h"

#include "myhtml/record.h"

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace Quillmere::MyHTML {

using Internal::Kind;
using Internal::Record;

namespace {

void escape(std::string& out, char const* text, bool attribute)
{
    size_t from = 0;
    size_t at = 0;
    auto flush = [&](char const* replacement, size_t skip) {
        out.append(text + from, at - from).append(replacement);
        at += skip;
        from = at;
    };
    while (text[at] != '\0') {
        char const c = text[at];
        if (c == '&') flush("&amp;", 1);
        else if (c == '\xC2' && text[at + 1] == '\xA0') flush("&nbsp;", 2);
        else if (attribute && c == '"') flush("&quot;", 1);
        else if (!attribute && c == '<') flush("&lt;", 1);
        else if (!attribute && c == '>') flush("&gt;", 1);
        else ++at;
    }
    out.append(text + from, at - from);
}

// The comment text in a form that cannot end the comment before its own
// "-->": the ">" of every "-->" and "--!>", and a leading ">" or "->", become
// "&gt;". The libxml2 tree writes comments the same way.
void comment(std::string& out, std::string_view text)
{
    out.append("<!--");
    size_t from = 0;
    if (text.starts_with(">")) from = 1;
    else if (text.starts_with("->")) from = 2;
    if (from > 0) out.append(text.substr(0, from - 1)).append("&gt;");
    for (size_t at = text.find("--", from); at != std::string_view::npos; at = text.find("--", at + 1)) {
        size_t before = 0;
        if (text.substr(at + 2, 1) == ">") before = 2;
        else if (text.substr(at + 2, 2) == "!>") before = 3;
        else continue;
        out.append(text.substr(from, at + before - from)).append("&gt;");
        from = at + before + 1;
        at = from - 1;
    }
    out.append(text.substr(from)).append("-->");
}

bool raw(Record const* record)
{
    return record->parent != nullptr && record->parent->rawText;
}

// One node alone: an element's start tag, a text, a comment.
void single(std::string& out, Record const* record)
{
    switch (record->kind) {
    case Kind::Element: {
        out.append("<").append(record->name);
        auto attribute = [&out](Internal::AttributeEntry const* entry) {
            out.append(" ").append(entry->name).append("=\"");
            escape(out, entry->value, true);
            out.append("\"");
        };
        if (record->edited != nullptr) {
            for (auto const* entry : *record->edited) attribute(entry);
        } else {
            for (size_t i = 0; i < record->attributeCount; ++i) attribute(&record->attributes[i]);
        }
        out.append(">");
        break;
    }
    case Kind::Text:
        if (raw(record)) out.append(record->text);
        else escape(out, record->text, false);
        break;
    case Kind::Comment: comment(out, record->text); break;
    case Kind::Document: break;
    }
}

bool voidElement(std::string_view name)
{
    static constexpr std::string_view names[] = {"area",   "base", "basefont", "bgsound", "br",   "col",
                                                 "embed",  "frame", "hr",      "img",     "input", "keygen",
                                                 "link",   "meta", "param",    "source",  "track", "wbr"};
    for (auto const& candidate : names)
        if (candidate == name) return true;
    return false;
}

} // namespace

Container::Container(std::string text, bool fragment, size_t limit, Html::Nesting::Verdict const* verdict)
    : _source(std::move(text)), _handle(limit), _fragment(fragment),
      _tree(_handle, _source.data(), _source.size(), fragment, verdict)
{
}

std::optional<Html::Nesting::Verdict> Container::sourceVerdict(std::string_view written) const
{
    if (_whole) return std::nullopt;
    // The start tags and comments preserve() writes anew, where it writes
    // them: the source's bytes elsewhere.
    Internal::TreeState const& state = _tree.state();
    Record const* const root = state.root;
    std::vector<Html::Nesting::Rewrite> rewrites;
    std::string piece;
    size_t pos = 0;
    size_t at = 0; // where the source's byte `pos` stands in `written`
    for (Record const* record = root + 1; record < root->end;) {
        if (record->status == Status::Untouched) {
            ++record;
            continue;
        }
        if (record->status == Status::Removed) return std::nullopt;
        // Written as it stood, with everything below it.
        if (record->length == 0 || record->begin < pos) {
            record = record->end;
            continue;
        }
        if (record->kind != Kind::Comment && !(record->kind == Kind::Element && record->html)) return std::nullopt;
        piece.clear();
        single(piece, record);
        at += record->begin - pos;
        if (at > written.size()) throw std::logic_error("MyHTML: a verdict asked for a text other than the source");
        rewrites.push_back({record->begin, record->begin + record->length, written.substr(at, piece.size())});
        at += piece.size();
        pos = record->begin + record->length;
        ++record;
    }
    return Html::Nesting::carry(_tree.verdict(), _source, written, rewrites, Html::Nesting::editor);
}

void Container::traverse(std::function<bool(Node&)> const& callback)
{
    Node::walk(_tree.first(), callback);
}

std::string Container::source() const
{
    std::string out;
    if (_whole) serialise(out);
    else preserve(out);
    return out;
}

std::ostream& operator<<(std::ostream& stream, Container const& container)
{
    std::string const text = container.source();
    Container::print_callback(text.data(), text.size(), &stream);
    return stream;
}

int Container::print_callback(char const* data, size_t length, void* context)
{
    static_cast<std::ostream*>(context)->write(data, static_cast<std::streamsize>(length));
    return 0;
}

void Container::preserve(std::string& out) const
{
    Internal::TreeState const& state = _tree.state();
    char const* const source = state.source;
    size_t const size = state.size;
    out.reserve(size + size / 16);
    Record const* const root = state.root;
    size_t pos = 0;

    // Where the output goes on after the removed `record`: the begin of the
    // first following sibling that stays and has bytes, looked for among the
    // record's siblings, then its parent's (after writing the parent's end
    // tag), and so on; the end of the source when the top is reached.
    auto resume = [&](Record const* record) -> size_t {
        size_t const floor = record->begin;
        for (Record const* at = record; at != root && at != nullptr; at = at->parent) {
            for (Record const* sibling = at->next; sibling != nullptr; sibling = sibling->next) {
                if (sibling->status != Status::Removed && sibling->length > 0 && sibling->begin >= floor)
                    return sibling->begin;
            }
            if (at->parent == root || at->parent == nullptr) break;
            out.append("</").append(at->parent->name).append(">");
        }
        return size;
    };

    // Document order is the order of the records, so the walk over every
    // top-level node and its descendants is one loop; skipping a subtree is
    // a jump to its end.
    for (Record const* at = root + 1; at < root->end;) {
        switch (at->status) {
        case Status::Changed:
            if (at->length == 0 || at->begin < pos) {
                at = at->end;
                continue;
            }
            out.append(source + pos, at->begin - pos);
            single(out, at);
            pos = at->begin + at->length;
            ++at;
            break;
        case Status::Removed:
            if (at->length > 0 && at->begin >= pos) {
                out.append(source + pos, at->begin - pos);
                pos = resume(at);
            }
            at = at->end;
            break;
        case Status::Untouched: ++at; break;
        }
    }
    if (pos < size) out.append(source + pos, size - pos);
}

void Container::serialise(std::string& out) const
{
    Internal::TreeState const& state = _tree.state();
    Record const* const root = state.root;
    // Records whose end tag is still due, innermost last.
    std::vector<Record const*> open;
    auto close = [&](Record const* upTo) {
        while (!open.empty() && (upTo == nullptr || upTo >= open.back()->end)) {
            if (!voidElement(open.back()->name)) out.append("</").append(open.back()->name).append(">");
            open.pop_back();
        }
    };
    for (Record const* at = root; at < root->end;) {
        close(at);
        if (at->status == Status::Removed) {
            at = at->end;
            continue;
        }
        single(out, at);
        if (at->kind == Kind::Element) open.push_back(at);
        ++at;
    }
    close(nullptr);
}

} // namespace Quillmere::MyHTML
