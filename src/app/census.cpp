#include "app/census.h"

#include "html/nesting.h"
#include "json/walker.h"
#include "karvolin/uses.h"
#include "responsive/version.h"
#include "toolbox/ascii.h"
#include "toolbox/blockbytes.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Quillmere::JSON::Walker;

// Every figure stops here: far beyond any limit, and far from overflowing
// when priced.
constexpr uint64_t most = uint64_t(1) << 40;

uint64_t sum(uint64_t a, uint64_t b) { return std::min(most, a + b); }

uint64_t product(uint64_t a, uint64_t b)
{
    if (a != 0 && b > most / a) return most;
    return std::min(most, a * b);
}

// The levels of a data member's value whose items are counted apart: a
// loop over the member, over the items of its items, and so on.
constexpr size_t levels = 4;

// A member of the request's "data", as far as the templates care.
struct Member {
    // Its name as written, and as the parse reads it (escapes decoded, cut
    // at a NUL), once the walk is done.
    Walker::String name{{}, false};
    std::string_view read;
    // Its value's bytes as written, the values inside it (its own not
    // counted), and at each level the most items of one container there
    // ([0]: its value's own items, [1]: the most of any of those items...).
    uint64_t bytes = 0;
    uint64_t values = 0;
    std::array<uint64_t, levels> items{};

    // The items of a container `level` levels into the value: a loop over
    // it runs as often. Deeper than the levels kept apart, the most there
    // may be: all the values inside.
    uint64_t itemsAt(size_t level) const { return level < levels ? items[level] : values; }

    // Takes `other` in with this (two members of one name, of which the
    // parse keeps one, or those beyond a table, of which a name means one):
    // the largest of each figure.
    void take(Member const& other)
    {
        bytes = std::max(bytes, other.bytes);
        values = std::max(values, other.values);
        for (size_t l = 0; l < levels; ++l) items[l] = std::max(items[l], other.items[l]);
    }
};

// Whether `string`, as a parse reads it as a name, is `name` (`buffer` is
// scratch space for a name written with escapes).
bool named(Walker::String const& string, std::string_view name, std::string& buffer)
{
    std::string_view const written = string.written();
    // No escape makes a name longer than it is written.
    if (written.size() < name.size()) return false;
    // The bytes before the first escape read as written: most names differ
    // from `name` there, and need not be decoded.
    for (size_t i = 0;; ++i) {
        if (i < written.size() && written[i] == '\\') return string.name(buffer) == name;
        // As written, but for a NUL that cuts it.
        if (i == name.size()) return i == written.size() || written[i] == '\0';
        if (written[i] != name[i]) return false;
    }
}

// Whether a string of the document, written as `written`, may make
// something once built: markup, template code (Karvolin::Uses::plain()),
// or an escape that may hide either. Most are short words and addresses:
// one look at their bytes, a block at a time, passes them by. The string
// lies in a body that ends at `end`: a block may reach past the string as
// far as that.
bool mayBuild(std::string_view written, char const* end)
{
    namespace Blocks = Quillmere::Toolbox::BlockBytes;
    auto marks = [](Blocks::Block const& block) {
        return Blocks::mask(Blocks::bytesOf(block, '<') | Blocks::bytesOf(block, Karvolin::Uses::opening) |
                            Blocks::bytesOf(block, '\\'));
    };
    char const* at = written.data();
    size_t left = written.size();
    for (; left >= 16; at += 16, left -= 16) {
        if (marks(Blocks::load(at)) != 0) return true;
    }
    if (left == 0) return false;
    if (end - at >= 16) return (marks(Blocks::load(at)) & ((1u << left) - 1)) != 0;
    // At the end of the body: a byte at a time.
    for (; left > 0; ++at, --left) {
        if (*at == '<' || *at == Karvolin::Uses::opening || *at == '\\') return true;
    }
    return false;
}

// The walk of a body: each value in the part of the outermost object's
// member it stands in; the document's version, its inline files and the
// strings that may build something; the data's members by name, size and
// items.
struct Walk {
    // The data members kept apart; those beyond are taken together.
    static constexpr size_t kept = 1024;

    Census census;
    size_t stop = Census::unbounded;
    // The end of the body.
    char const* end = nullptr;
    // census.values(), kept as it goes.
    size_t counted = 0;
    size_t depth = 0;
    Census::Part* part = &census.other;
    std::string buffer;
    // The next value is that of a member "data" inside the document (an
    // inline file), or the document's "version".
    bool inlineFile = false;
    bool versionNext = false;
    // The document's strings that may build something, as written.
    std::vector<std::string_view> strings;

    // The data's members; those beyond the table, taken together; the one
    // being measured, whether there is one, where its value begins and
    // ends so far, and the items counted so far of the containers open in
    // it, by level. A member is measured only inside "data" (inMember is
    // set at its second level and cleared as that object closes, before
    // the walk can leave "data").
    std::vector<Member> members;
    Member beyond;
    bool anyBeyond = false;
    Member current;
    bool inMember = false;
    char const* valueBegins = nullptr;
    char const* valueEnds = nullptr;
    std::array<uint64_t, levels> counting{};

    // A value that stands `where` deep (inside as many containers).
    bool value(size_t where)
    {
        inlineFile = false;
        versionNext = false;
        // Inside a data member's value: an item of the container it
        // stands in.
        if (inMember && where >= 3) {
            current.values = sum(current.values, 1);
            if (where - 3 < levels) ++counting[where - 3];
        }
        return ++counted <= stop;
    }

    bool open(char bracket, char const* at)
    {
        if (depth == 2) spans(at, at + 1);
        if (inMember && depth - 2 < levels) counting[depth - 2] = 0;
        ++depth;
        ++(bracket == '[' ? part->arrays : part->objects);
        return value(depth - 1);
    }

    bool close(char const* at)
    {
        if (inMember) {
            if (depth == 3) spans(at, at + 1);
            if (depth >= 3 && depth - 3 < levels) {
                current.items[depth - 3] = std::max(current.items[depth - 3], counting[depth - 3]);
            }
        }
        if (depth == 2) measured();
        if (depth > 0) --depth;
        // Past the outermost value: what follows is no member's.
        if (depth == 0) part = &census.other;
        return true;
    }

    bool scalar(std::string_view bytes)
    {
        if (versionNext) version(bytes);
        if (depth == 2) spans(bytes.data(), bytes.data() + bytes.size());
        ++part->scalars;
        part->scalarBytes += bytes.size();
        return value(depth);
    }

    bool string(Walker::String const& string)
    {
        std::string_view const written = string.written();
        if (depth == 2) {
            std::string_view const quoted = string.quoted();
            spans(quoted.data(), quoted.data() + quoted.size());
        }
        if (versionNext) version(written);
        ++part->strings;
        part->stringBytes += written.size();
        if (part == &census.document) {
            if (inlineFile) {
                census.inlineBytes = sum(census.inlineBytes, written.size());
            } else if (mayBuild(written, end)) {
                strings.push_back(written);
            }
        }
        return value(depth);
    }

    bool member(Walker::String const& name)
    {
        inlineFile = false;
        versionNext = false;
        // A member of the outermost object: its value belongs where its
        // name says, as the parse will read the name.
        if (depth == 1) {
            part = named(name, "data", buffer)                                       ? &census.data
                   : named(name, "mime", buffer) || named(name, "body", buffer) ? &census.document
                                                                                     : &census.other;
        } else if (depth == 2 && part == &census.data) {
            measured();
            inMember = true;
            current = Member();
            current.name = name;
        } else if (part == &census.document) {
            inlineFile = named(name, "data", buffer);
            versionNext = depth == 2 && named(name, "version", buffer);
        }
        ++part->members;
        part->memberBytes += name.written().size();
        return true;
    }

    // The version a document names, in the bytes of its value.
    void version(std::string_view bytes)
    {
        uint64_t number = 0;
        for (size_t i = 0; i < bytes.size() && Quillmere::Toolbox::Ascii::isDigit(bytes[i]) && number < 1000000; ++i) {
            number = number * 10 + static_cast<uint64_t>(bytes[i] - '0');
        }
        census.version = number;
    }

    // A member's value, or the bracket that closes it, between `begin` and
    // `end`: where the value of the data member being measured begins, or
    // how far it reaches (only what stands directly in the member is looked
    // at: the bytes inside a container lie between its brackets).
    void spans(char const* begin, char const* end)
    {
        if (!inMember) return;
        if (valueBegins == nullptr) valueBegins = begin;
        valueEnds = end;
    }

    // The data member being measured has ended (or the walk has).
    void measured()
    {
        if (!inMember) return;
        current.bytes = valueBegins != nullptr ? static_cast<uint64_t>(valueEnds - valueBegins) : 0;
        // Containers the body leaves open count as far as they go.
        for (size_t l = 0; l < levels; ++l) current.items[l] = std::max(current.items[l], counting[l]);
        if (members.size() < kept) {
            members.push_back(current);
        } else {
            beyond.take(current);
            anyBeyond = true;
        }
        inMember = false;
        valueBegins = valueEnds = nullptr;
        counting.fill(0);
    }
};

// The data's members by their names as the template engine looks them up
// (decoded, case and all), once the walk is done.
class Data {
public:
    // Takes the members the walk kept over.
    explicit Data(Walk& walk) : _members(std::move(walk.members)), _beyond(walk.beyond), _anyBeyond(walk.anyBeyond)
    {
        // Decoded names are never longer than written: the views into the
        // bytes reserved stay valid.
        size_t escaped = 0;
        for (Member const& member : _members) escaped += member.name.escaped() ? member.name.written().size() : 0;
        _names.reserve(escaped);
        std::string scratch;
        for (Member& member : _members) {
            if (!member.name.escaped()) {
                member.read = member.name.name(scratch);
                continue;
            }
            std::string_view const read = member.name.name(scratch);
            size_t const at = _names.size();
            _names.append(read);
            member.read = std::string_view(_names).substr(at, read.size());
        }
        std::sort(_members.begin(), _members.end(),
                  [](Member const& a, Member const& b) { return a.read < b.read; });
        // A name given twice is read as the last value; either may be the
        // larger.
        size_t kept = 0;
        for (size_t i = 0; i < _members.size(); ++i) {
            if (kept > 0 && _members[kept - 1].read == _members[i].read) {
                _members[kept - 1].take(_members[i]);
            } else {
                _members[kept++] = _members[i];
            }
        }
        _members.resize(kept);
    }

    // The member `name`, or, when the data had more members than the walk
    // kept apart and none is `name`, those beyond taken together (it may
    // be one of them); null for none.
    Member const* find(std::string_view name) const
    {
        auto const found =
            std::lower_bound(_members.begin(), _members.end(), name,
                             [](Member const& member, std::string_view name) { return member.read < name; });
        if (found != _members.end() && found->read == name) return &*found;
        return _anyBeyond ? &_beyond : nullptr;
    }

private:
    std::vector<Member> _members;
    std::string _names;
    Member _beyond;
    bool _anyBeyond;
};

// Adds what the markup of `text` makes, written `times` times, to `markup`.
void countMarkup(std::string_view text, uint64_t times, Census::Markup& markup)
{
    if (times == 0 || text.find('<') == std::string_view::npos) return;
    Quillmere::Html::Nesting::Parts const parts = Quillmere::Html::Nesting::count(text);
    markup.elements = sum(markup.elements, product(parts.elements, times));
    markup.attributes = sum(markup.attributes, product(parts.attributes, times));
    markup.texts = sum(markup.texts, product(sum(parts.texts, parts.comments), times));
}

// What a template text writes, told by its scanner: its literal text
// level by level (each loop's body apart), with one byte for each value it
// writes, counted as markup as often as each level is written; and the
// data its variables write.
class Writing : public Karvolin::Uses::Visitor {
public:
    Writing(Data const& data, Census& census) : _data(data), _census(census) {}

    // Reads `text` in syntax `syntax`. A template the scanner refuses
    // writes itself as it stands.
    void read(Karvolin::Uses& uses, std::string_view text, int64_t syntax)
    {
        Census::Markup const markup = _census.markup;
        uint64_t const written = _census.written;
        _depth = 0;
        push(1);
        if (uses.read(text.data(), text.size(), syntax, *this)) {
            countMarkup(top().text, 1, _census.markup);
            return;
        }
        _census.markup = markup;
        _census.written = written;
        countMarkup(text, 1, _census.markup);
    }

    void text(std::string_view text) override { top().text.append(text); }

    void variable(std::string_view name) override
    {
        // Whatever it writes stands in the text as one byte.
        top().text += 'x';
        _census.written = sum(_census.written, writes(name));
    }

    void loop(Loop const& loop) override
    {
        size_t from = none;
        Member const* root = nullptr;
        size_t level = 0;
        if (!loop.source.empty()) {
            from = holding(loop.source);
            if (from != none) {
                // The items of another loop's item.
                root = _frames[from].root;
                level = _frames[from].level + 1 + loop.steps;
            } else {
                root = _data.find(loop.source);
                level = loop.steps;
            }
        }
        uint64_t const items = root != nullptr ? root->itemsAt(level) : 0;
        Frame& frame = push(std::max<uint64_t>(items, 1));
        frame.root = root;
        frame.level = level;
        frame.from = from;
        frame.item = loop.item;
    }

    void loopEnd() override
    {
        if (_depth < 2) return;
        countMarkup(top().text, top().times, _census.markup);
        --_depth;
    }

private:
    static constexpr size_t none = SIZE_MAX;
    // The loops around a variable looked at for the one whose item it is:
    // templates nest a few; text nested deeper is written as often as may
    // be.
    static constexpr size_t window = 32;

    // The text written at one level: the template's own, or a loop's body.
    // Kept from text to text, for their buffers.
    struct Frame {
        std::string text;
        // How often it is written, and its loop's share of that (its items,
        // at least 1: a loop without any writes its body's source once).
        uint64_t times = 1;
        uint64_t factor = 1;
        // The data member its items come from (null: none known), the level
        // of that member's value they lie at, and the loop whose item it
        // runs over (none: a member).
        Member const* root = nullptr;
        size_t level = 0;
        size_t from = none;
        std::string item;
    };

    Frame& top() { return _frames[_depth - 1]; }

    // A level more, whose loop has `factor` items.
    Frame& push(uint64_t factor)
    {
        if (_depth == _frames.size()) _frames.emplace_back();
        Frame& frame = _frames[_depth];
        frame.text.clear();
        frame.factor = factor;
        frame.times = _depth == 0 ? 1 : _depth > window ? most : product(_frames[_depth - 1].times, factor);
        frame.root = nullptr;
        frame.level = 0;
        frame.from = none;
        frame.item.clear();
        ++_depth;
        return frame;
    }

    // The innermost loop open whose item is `name`, or none.
    size_t holding(std::string_view name) const
    {
        size_t const last = _depth > window ? _depth - window : 1;
        for (size_t f = _depth; f-- > last;) {
            if (_frames[f].item == name) return f;
        }
        return none;
    }

    // What the variable `name` writes where the text is now.
    uint64_t writes(std::string_view name) const
    {
        Frame const& current = _frames[_depth - 1];
        size_t const holder = holding(name);
        if (holder == none) {
            Member const* const member = _data.find(name);
            return member != nullptr ? product(member->bytes, current.times) : 0;
        }
        if (_depth > window) return most;
        Frame const& frame = _frames[holder];
        if (frame.root == nullptr) return 0;
        // A loop's item: the loops its items come through (that loop, the
        // one whose item it runs over, and so on) write each item of their
        // member once in all; every other loop around writes them again.
        size_t first = holder;
        while (_frames[first].from != none) first = _frames[first].from;
        uint64_t times = _frames[first - 1].times;
        // The chain's loops lie ever further out: one cursor passes them.
        size_t chain = holder;
        for (size_t f = _depth - 1; f > first; --f) {
            if (f == chain) {
                chain = _frames[f].from;
            } else {
                times = product(times, _frames[f].factor);
            }
        }
        return product(frame.root->bytes, times);
    }

    Data const& _data;
    Census& _census;
    // The levels, the first _depth of them open.
    std::vector<Frame> _frames;
    size_t _depth = 0;
};

} // namespace

uint64_t Census::Part::values() const { return scalars + strings + arrays + objects; }

uint64_t Census::values() const { return data.values() + document.values() + other.values(); }

Census Census::count(char const* body, size_t size, size_t stop)
{
    Walk walk;
    walk.stop = stop;
    walk.end = body + size;
    Walker::walk(body, size, walk);
    // A data member the body left open reaches as far as its values.
    walk.measured();
    Census census = walk.census;
    if (walk.strings.empty()) return census;

    Data const data(walk);
    using Quillmere::Responsive::Version;
    int64_t const syntax = Version(census.version != 0 ? census.version : Version::current).syntax();
    Karvolin::Uses uses;
    Writing writing(data, census);
    std::string decoded;
    for (std::string_view const written : walk.strings) {
        std::string_view const text = Walker::String(written, true).read(decoded);
        if (Karvolin::Uses::plain(text)) {
            countMarkup(text, 1, census.markup);
        } else {
            writing.read(uses, text, syntax);
        }
    }
    return census;
}
