#include "app/census.h"

#include "html/markupreader.h"
#include "json/walker.h"
#include "karvolin/handler.h"
#include "karvolin/modifiers.h"
#include "karvolin/uses.h"
#include "responsive/version.h"
#include "toolbox/ascii.h"
#include "toolbox/blockbytes.h"
#include "toolbox/limits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Quillmere::Html::MarkupReader;
using Quillmere::JSON::Walker;
using Parser = MarkupReader::Parser;
using Counts = MarkupReader::Counts;
using Value = MarkupReader::Value;

// Every figure stops here: far beyond any limit, and far from overflowing
// when priced.
constexpr uint64_t most = uint64_t(1) << 40;

uint64_t sum(uint64_t a, uint64_t b) { return std::min(most, a + b); }

uint64_t product(uint64_t a, uint64_t b)
{
    if (a != 0 && b > most / a) return most;
    return std::min(most, a * b);
}

// Markup that is one reading or the other: the most of each count.
Counts larger(Counts const& a, Counts const& b)
{
    return Counts{std::max(a.tags, b.tags), std::max(a.attributes, b.attributes), std::max(a.texts, b.texts),
                  std::max(a.made, b.made)};
}

// What the request's budgets let its build make, at the daemon's defaults
// (none of these has an option).
uint64_t budget(Quillmere::Toolbox::Limit limit) { return Quillmere::Toolbox::limitRow(limit).standard; }

// The nodes all the parses of a request may build, the text its template
// runs may write (and one run), and the steps they may take (a loop's every
// run takes one at the least).
uint64_t const nodeBudget = budget(Quillmere::Toolbox::Limit::nodes);
uint64_t const textBudget = budget(Quillmere::Toolbox::Limit::bytes);
uint64_t const stepBudget = budget(Quillmere::Toolbox::Limit::steps);
constexpr uint64_t runText = Karvolin::Internal::Handler::maximumBytes;
// The most one modifier makes: beyond, it leaves its input as it was.
constexpr uint64_t modifierMost = Karvolin::Internal::resultLimit;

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
    // What its values are to markup they are written into (its strings,
    // numbers and member names, decoded; the counts of the markup of all its
    // strings together), and the bytes its numbers may write beyond their
    // own ("1e300" writes 301 digits and more).
    Value value;
    uint64_t excess = 0;

    // The items of a container `level` levels into the value: a loop over
    // it runs as often. Deeper than the levels kept apart, the most there
    // may be: all the values inside.
    uint64_t itemsAt(size_t level) const { return level < levels ? items[level] : values; }

    // The most one write of it writes.
    uint64_t writes() const { return sum(bytes, excess); }

    // Takes `other` in with this (two members of one name, of which the
    // parse keeps one, or those beyond a table, of which a name means one):
    // the largest of each figure.
    void take(Member const& other)
    {
        bytes = std::max(bytes, other.bytes);
        values = std::max(values, other.values);
        for (size_t l = 0; l < levels; ++l) items[l] = std::max(items[l], other.items[l]);
        value += other.value;
        excess = std::max(excess, other.excess);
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

// The most bytes the number written as `bytes` writes once it is template
// data: an integer as written; any other number as a double to five
// places ("%.5f", trailing zeros cut): its digits before the point, which
// its exponent adds to, a point, five places and a sign.
uint64_t numberWrites(std::string_view bytes)
{
    size_t digits = 0;
    size_t at = 0;
    if (at < bytes.size() && (bytes[at] == '-' || bytes[at] == '+')) ++at;
    // A word (true, null, a token the parse refuses) writes no more.
    if (at >= bytes.size() || !Quillmere::Toolbox::Ascii::isDigit(bytes[at])) return bytes.size();
    while (at < bytes.size() && Quillmere::Toolbox::Ascii::isDigit(bytes[at])) {
        ++digits;
        ++at;
    }
    if (at == bytes.size()) return bytes.size();
    size_t const exponent = bytes.find_first_of("eE", at);
    long scale = 0;
    if (exponent != std::string_view::npos) {
        std::string const text(bytes.substr(exponent + 1, 8));
        scale = std::strtol(text.c_str(), nullptr, 10);
        // Beyond 308 a double is infinite, and writes little.
        if (scale > 308 || bytes.size() - exponent > 9) scale = 308;
    }
    long const whole = std::max<long>(1, static_cast<long>(digits) + scale);
    return static_cast<uint64_t>(std::min<long>(whole, 310)) + 7;
}

// The version as the build reads a document's member "version"
// (JSON::Value::numeric(), cast to unsigned): a number truncated (an
// integer as it is), a string as strtol reads it within 32 bits, a truth as
// 1 or 0, anything else as 0. `bytes` is the value as written, whole (an
// exponent or digits may stand after any number of bytes); `string` when it
// is a string (then its contents, decoded).
uint64_t versionOf(std::string_view bytes, bool string)
{
    std::string const text(bytes);
    int64_t value = 0;
    if (string) {
        long const read = std::strtol(text.c_str(), nullptr, 10);
        value = std::clamp<long>(read, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    } else if (bytes == "true") {
        value = 1;
    } else if (bytes.empty() || !(Quillmere::Toolbox::Ascii::isDigit(bytes[0]) || bytes[0] == '-')) {
        value = 0;
    } else if (bytes.find_first_of(".eE") == std::string_view::npos) {
        value = std::strtoll(text.c_str(), nullptr, 10);
    } else {
        double const read = std::trunc(std::strtod(text.c_str(), nullptr));
        if (std::isnan(read)) value = 0;
        else if (read >= 9223372036854775808.0) value = std::numeric_limits<int64_t>::max();
        else if (read < -9223372036854775808.0) value = std::numeric_limits<int64_t>::min();
        else value = static_cast<int64_t>(read);
    }
    return static_cast<uint64_t>(value);
}

// The walk of a body: each value in the part of the outermost object's
// member it stands in; the document's version, its inline files and the
// strings that may build something; the data's members by name, size,
// items and what their values are to markup.
struct Walk {
    // The data members kept apart; those beyond are taken together.
    static constexpr size_t kept = 1024;
    // The one that stands for those beyond, among the data's strings of
    // markup.
    static constexpr uint32_t beyondId = UINT32_MAX;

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
    // The outermost member being walked is "mime" (else "body"); whether a
    // "mime" came; the version of the last "mime" and the last "body" as
    // the build reads it, where they name one.
    bool inMime = false;
    bool anyMime = false;
    std::optional<uint64_t> mimeVersion;
    std::optional<uint64_t> bodyVersion;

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
    // The strings of the data that hold markup (as written), with the
    // member they stand in (its place among `members`, or beyondId); those
    // of the member being measured from `markupFrom` on.
    std::vector<std::pair<uint32_t, Walker::String>> markup;
    size_t markupFrom = 0;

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
        // A container written as it is, or with no items, may write nothing.
        if (inMember) current.value.classes |= MarkupReader::empty;
        if (versionNext) versionRead(std::string_view(), false);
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
        if (versionNext) versionRead(bytes, false);
        if (depth == 2) spans(bytes.data(), bytes.data() + bytes.size());
        if (inMember) {
            // Digits, letters, signs and points: nothing that changes markup
            // but a minus; a number with a point or an exponent may write
            // more digits than it has.
            current.value.classes |= MarkupReader::other | MarkupReader::dash;
            if (bytes.size() > 1) {
                if (bytes[0] == 'n') {
                    // A null (the one scalar of JSON that begins so) writes
                    // nothing.
                    current.value.classes |= MarkupReader::empty;
                } else if (bytes.find_first_of(".eE") != std::string_view::npos) {
                    uint64_t const writes = numberWrites(bytes);
                    if (writes > bytes.size()) current.excess = sum(current.excess, writes - bytes.size());
                }
            }
        }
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
        if (versionNext) versionRead(string.read(buffer), true);
        ++part->strings;
        part->stringBytes += written.size();
        if (part == &census.document) {
            if (inlineFile) {
                census.inlineBytes = sum(census.inlineBytes, written.size());
            } else if (mayBuild(written, end)) {
                strings.push_back(written);
            }
        } else if (inMember) {
            classify(string, true);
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
            bool const mime = named(name, "mime", buffer);
            bool const document = mime || named(name, "body", buffer);
            part = named(name, "data", buffer) ? &census.data : document ? &census.document : &census.other;
            if (document) {
                inMime = mime;
                anyMime = anyMime || mime;
                // A later member of the name is the one the parse keeps.
                (mime ? mimeVersion : bodyVersion).reset();
            }
        } else if (depth == 2 && part == &census.data) {
            measured();
            inMember = true;
            current = Member();
            current.name = name;
            markupFrom = markup.size();
        } else if (part == &census.document) {
            // Most names differ from both in their first byte.
            char const first = name.written().empty() ? '\0' : name.written()[0];
            bool const escaped = first == '\\';
            inlineFile = (first == 'd' || escaped) && named(name, "data", buffer);
            versionNext = depth == 2 && (first == 'v' || escaped) && named(name, "version", buffer);
        } else if (inMember) {
            // A loop's key writes it.
            classify(name, false);
        }
        ++part->members;
        part->memberBytes += name.written().size();
        return true;
    }

    // What a string of a data member, or a name inside one, is to markup.
    void classify(Walker::String const& string, bool value)
    {
        std::string_view const read = string.read(buffer);
        MarkupReader::classify(read, current.value.classes, current.value.lines);
        if (value && read.find('<') != std::string_view::npos) markup.emplace_back(0, string);
    }

    // The document's version, in the bytes of its value (a string's
    // contents when `string`; nothing for a container).
    void versionRead(std::string_view bytes, bool string)
    {
        versionNext = false;
        (inMime ? mimeVersion : bodyVersion) = versionOf(bytes, string);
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
        uint32_t const id = members.size() < kept ? static_cast<uint32_t>(members.size()) : beyondId;
        for (size_t i = markupFrom; i < markup.size(); ++i) markup[i].first = id;
        if (id != beyondId) {
            members.push_back(current);
        } else {
            beyond.take(current);
            anyBeyond = true;
        }
        inMember = false;
        valueBegins = valueEnds = nullptr;
        counting.fill(0);
    }

    // The version the build reads.
    uint64_t version() const
    {
        std::optional<uint64_t> const& found = anyMime ? mimeVersion : bodyVersion;
        return found.value_or(Quillmere::Responsive::Version::current);
    }
};

// The data's members by their names as the template engine looks them up
// (decoded, case and all), once the walk is done, with what the markup of
// their strings builds for the document's parser.
class Data {
public:
    // Takes the members the walk kept over.
    Data(Walk& walk, Parser parser) : _members(std::move(walk.members)), _beyond(walk.beyond), _anyBeyond(walk.anyBeyond)
    {
        // What their strings of markup build.
        std::string scratch;
        for (auto const& [id, string] : walk.markup) {
            Value const value = MarkupReader::value(string.read(scratch), parser);
            Member& member = id == Walk::beyondId ? _beyond : _members[id];
            member.value.counts += value.counts;
            member.value.needs |= value.needs;
            member.value.safe = member.value.safe && value.safe;
        }
        // Decoded names are never longer than written: the views into the
        // bytes reserved stay valid.
        size_t escaped = 0;
        for (Member const& member : _members) escaped += member.name.escaped() ? member.name.written().size() : 0;
        _names.reserve(escaped);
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

// What a value the templates make is: the most one write of it writes, what
// its bytes are to markup, and where its items come from for a loop over it
// (a data member and the level of its value they lie at, or, for none, the
// most items there may be).
struct Shape {
    uint64_t bytes = 0;
    Value value;
    Member const* root = nullptr;
    size_t level = 0;
    uint64_t items = 0;

    // A value of which nothing is known but that it is text of at most
    // `bytes`.
    static Shape unknown(uint64_t bytes)
    {
        Shape shape;
        shape.bytes = bytes;
        shape.value = Value::unknown();
        shape.items = bytes;
        return shape;
    }

    uint64_t itemsAt() const { return root != nullptr ? root->itemsAt(level) : items; }

    // One or the other: the most of each.
    void take(Shape const& other)
    {
        bytes = std::max(bytes, other.bytes);
        value += other.value;
        if (root != other.root) {
            items = std::max(itemsAt(), other.itemsAt());
            root = nullptr;
        }
    }
};

// What a literal of the code writes, and is to markup.
Shape literalShape(Karvolin::Uses::Visitor::Literal const& literal)
{
    Shape shape;
    std::string_view const text = literal.kind == Karvolin::Uses::Visitor::Literal::Kind::truth
                                      ? std::string_view("1")
                                      : literal.text;
    shape.bytes = literal.kind == Karvolin::Uses::Visitor::Literal::Kind::number ? numberWrites(text) : text.size();
    MarkupReader::classify(text, shape.value.classes, shape.value.lines);
    if (shape.value.markup()) shape.value = Value::unknown();
    return shape;
}

// A number or a truth: a few bytes of digits.
Shape scalarShape()
{
    Shape shape;
    shape.bytes = 320;
    shape.value.classes = MarkupReader::other | MarkupReader::dash;
    return shape;
}

// What the modifier `name` with `parameters` makes of `in`: every one at
// most what it writes (its parameters counted in, a result beyond the
// modifiers' bound left as the input was), with the bytes it may write
// and, where it may write markup of its parameters or cut markup apart,
// markup of which nothing is known.
Shape modify(Shape const& in, std::string_view name, std::span<Karvolin::Uses::Visitor::Literal const> parameters)
{
    using Literal = Karvolin::Uses::Visitor::Literal;
    auto is = [&name](std::string_view what) { return Quillmere::Toolbox::Ascii::equalNoCase(name, what); };
    // The parameters: their bytes and what they are to markup.
    uint64_t parameterBytes = 0;
    uint64_t longest = 0;
    Value given;
    for (Literal const& parameter : parameters) {
        Shape const shape = literalShape(parameter);
        parameterBytes = sum(parameterBytes, shape.bytes);
        longest = std::max(longest, shape.bytes);
        given += shape.value;
    }
    auto integer = [&parameters](size_t at, long fallback) {
        if (at >= parameters.size()) return fallback;
        std::string const text(parameters[at].text.substr(0, 32));
        return std::strtol(text.c_str(), nullptr, 10);
    };
    auto text = [&parameters](size_t at, std::string_view fallback) {
        return at < parameters.size() ? parameters[at].text : fallback;
    };
    Shape out;
    out.value = in.value;
    // Most may write nothing (a text cut to none, every match replaced by
    // none, an empty input): the bytes around them then meet.
    out.value.classes |= MarkupReader::empty;
    // At most what it makes, and never below what it was given: beyond its
    // bound a modifier declines, and leaves its input.
    auto bounded = [&in](uint64_t bytes) { return std::max(in.bytes, std::min(bytes, modifierMost)); };
    // Text of the input and the parameters put together: markup of one may
    // meet markup of the other.
    auto joined = [&](uint64_t bytes) {
        out.bytes = bounded(bytes);
        out.value += given;
        if (out.value.markup()) out.value = Value::unknown();
    };
    // Markup cut apart.
    auto cut = [&](uint64_t bytes) {
        out.bytes = bytes;
        if (out.value.markup()) out.value = Value::unknown();
    };
    if (is("upper") || is("lower") || is("capitalize") || is("ucfirst")) {
        out.bytes = in.bytes;
    } else if (is("trim") || is("substr") || is("strstr")) {
        cut(in.bytes);
    } else if (is("truncate")) {
        cut(sum(in.bytes, text(1, "...").size()));
    } else if (is("default")) {
        out.bytes = std::max(in.bytes, parameterBytes);
        out.value += given;
    } else if (is("cat")) {
        joined(sum(in.bytes, parameterBytes));
    } else if (is("indent")) {
        long const count = integer(0, 4);
        uint64_t const filler = text(1, " ").size();
        uint64_t const width = count > 0 ? product(static_cast<uint64_t>(count), filler) : 0;
        joined(sum(in.bytes, product(sum(in.value.lines, 1), width)));
    } else if (is("replace")) {
        uint64_t const search = text(0, "").size();
        uint64_t const replacement = text(1, "").size();
        uint64_t const found = search == 0 ? 0 : in.bytes / search;
        joined(sum(in.bytes, product(found, replacement > search ? replacement - search : 0)));
    } else if (is("nl2br")) {
        // Each line feed a "<br />": markup of its own, which a line feed
        // of markup read alone splits nowhere.
        out.bytes = bounded(sum(in.bytes, product(in.value.lines, 5)));
        if (in.value.lines > 0) {
            out.value.classes |= MarkupReader::less | MarkupReader::greater | MarkupReader::slash |
                                 MarkupReader::blank | MarkupReader::other;
            Counts breaks;
            breaks.tags = in.value.lines;
            breaks.texts = in.value.lines;
            out.value.counts += breaks;
        }
    } else if (is("spacify")) {
        uint64_t const separator = text(0, " ").size();
        joined(sum(in.bytes, product(in.bytes, separator)));
    } else if (is("regex_replace")) {
        std::string_view const format = text(1, "");
        // A format that refers to what it matched may copy the text many
        // times over.
        uint64_t const each = format.find_first_of("$\\") == std::string_view::npos ? format.size() : modifierMost;
        joined(sum(in.bytes, product(sum(in.bytes, 1), each)));
        if (in.value.markup()) out.value = Value::unknown();
    } else if (is("escape")) {
        // An escape writes every byte as a few; what it writes is no markup
        // but for the kinds that keep "<".
        out.bytes = bounded(product(in.bytes, 6));
        // Its escapers: html, url and base64 write no "<"; json and any
        // other (the null escaper) may.
        std::string_view const kind = text(0, "html");
        bool const keeps = !(kind == "html" || kind == "url" || kind == "base64");
        if (!keeps) {
            out.value = Value();
            out.value.classes = MarkupReader::other | MarkupReader::dash | MarkupReader::equals | MarkupReader::slash |
                                MarkupReader::empty;
        } else if (out.value.markup()) {
            out.value = Value::unknown();
        }
    } else if (is("urlencode") || is("base64_encode") || is("base64encode") || is("md5") || is("sha1") ||
               is("sha256") || is("sha512")) {
        out.bytes = std::max<uint64_t>(product(in.bytes, 3), 128);
        out.value = Value();
        out.value.classes =
            MarkupReader::other | MarkupReader::equals | MarkupReader::slash | MarkupReader::dash | MarkupReader::empty;
    } else if (is("urldecode") || is("base64_decode") || is("base64decode") || is("jsondecode")) {
        // Any byte may come of it.
        out = Shape::unknown(in.bytes);
        out.items = in.bytes / 2 + 1;
    } else if (is("jsonencode")) {
        out.bytes = bounded(sum(product(in.bytes, 6), 2));
        if (out.value.markup()) out.value = Value::unknown();
        out.value.classes |= MarkupReader::doubleQuote | MarkupReader::slash;
    } else if (is("range")) {
        out = in;
    } else if (is("count_words") || is("count_characters") || is("count_paragraphs") || is("count") ||
               is("strlen") || is("strpos") || is("empty")) {
        out = scalarShape();
    } else if (is("number_format") || is("date_format")) {
        // A number in full with its decimals and separators, or a date in
        // its buffer; or the input, where it fails.
        out.bytes = std::max<uint64_t>(in.bytes, is("number_format") ? 1600 : 256);
        out.value = given;
        out.value.classes |= MarkupReader::other | MarkupReader::dash | MarkupReader::blank;
        if (out.value.markup()) out.value = Value::unknown();
    } else {
        // A modifier the engine does not know fails the run, which writes
        // the template's own text; as far as the value goes, it stays.
        out.bytes = in.bytes;
    }
    // Only a loop over a range of it runs over its items (or over what a
    // decoder makes, as set above).
    if (!is("range") && !is("urldecode") && !is("base64_decode") && !is("base64decode") && !is("jsondecode")) {
        out.root = nullptr;
        out.items = 1;
    }
    return out;
}

// The variables the templates assign, and what each may hold. Intentionally
// copyable; one census.
class Aliases {
public:
    Shape const* find(std::string_view name) const
    {
        for (auto const& [alias, shape] : _shapes)
            if (alias == name) return &shape;
        return nullptr;
    }

    // `name` may hold `shape`. True when that widens what it may hold.
    bool add(std::string_view name, Shape const& shape)
    {
        for (auto& [alias, held] : _shapes) {
            if (alias != name) continue;
            Shape const before = held;
            held.take(shape);
            return held.bytes != before.bytes || held.value.classes != before.value.classes ||
                   held.value.safe != before.value.safe || held.itemsAt() != before.itemsAt() ||
                   held.value.counts.nodes() != before.value.counts.nodes();
        }
        _shapes.emplace_back(std::string(name), shape);
        return true;
    }

    // Every variable assigned may hold anything: what they hold still grew
    // after as many rounds as assignments may chain in a template.
    void unbound()
    {
        for (auto& [alias, shape] : _shapes) shape = Shape::unknown(runText);
    }

    bool empty() const { return _shapes.empty(); }

private:
    std::vector<std::pair<std::string, Shape>> _shapes;
};

// What a template text writes, told by its scanner: its output as one text
// with a placeholder byte for each value written and the places of its
// loops, then read by the reader of markup as the parser reads the output,
// each loop's body as often as the loop runs; the bytes of the values it
// writes (and of its loops' bodies beyond their first run); and what the
// variables it assigns may hold.
class Writing : public Karvolin::Uses::Visitor {
public:
    Writing(Data const& data, Aliases& aliases, Parser parser) : _data(data), _aliases(aliases), _parser(parser) {}

    // What one template wrote: its markup, and the bytes of its values.
    struct Result {
        Counts markup;
        uint64_t written = 0;
        // Its markup could not be told: it counts at the request's budget.
        bool unbounded = false;
    };

    // Reads `text` in syntax `syntax`. A template the scanner refuses (or
    // that cannot compile) writes itself as it stands. `stop`: the nodes
    // of markup beyond which nothing more need be counted.
    Result read(Karvolin::Uses& uses, std::string_view text, int64_t syntax, uint64_t stop)
    {
        reset();
        _stop = stop;
        Result result;
        bool const read = uses.read(text.data(), text.size(), syntax, *this);
        while (_depth > 1) loopEnd();
        if (!read) {
            // Its own text, as it stands.
            result.markup = MarkupReader::whole(text, _parser, stop);
            return result;
        }
        result.written = std::min(_written, runText);
        if (!evaluate(result.markup)) {
            // Beyond what the reader follows piece by piece (misnested
            // formatting elements, say): a template without loops whose
            // values cannot change how its text is read builds what its
            // text with placeholders builds, which the scan counts.
            result.markup = Counts();
            if (!_marks.empty() || !inert()) {
                result.unbounded = true;
                return result;
            }
            result.markup = MarkupReader::whole(_flat, _parser, stop);
        }
        result.markup += _extra;
        if (!uses.certain()) {
            // A template that may fail to compile writes itself as it
            // stands: the most of either.
            result.markup = larger(result.markup, MarkupReader::whole(text, _parser, stop));
        }
        return result;
    }

    // --- Uses::Visitor

    void text(std::string_view text) override
    {
        _flat.append(text);
        if (top().times > 1) _written = sum(_written, product(text.size(), top().times - 1));
    }

    void variable(std::string_view name) override
    {
        // Read, not written: its bytes go through the run as often.
        Once once;
        Shape const shape = named(name, 0, &once);
        _written = sum(_written, product(shape.bytes, once.root != nullptr ? once.times : top().times));
    }

    void write(Expression const& expression) override
    {
        Once once;
        Shape shape = expression.scalar ? scalarShape() : chain(expression.chain, &once);
        _written = sum(_written, product(shape.bytes, once.root != nullptr ? once.times : top().times));
        if (once.root != nullptr) {
            // A loop's item writes its member's markup once in all.
            _extra += shape.value.counts.times(once.times);
            shape.value.counts = Counts();
        }
        hole(shape.value);
    }

    void assign(std::string_view target, Expression const& expression) override
    {
        Shape const shape = expression.scalar ? scalarShape() : chain(expression.chain, nullptr);
        _assigned = _aliases.add(target, shape) || _assigned;
    }

    void loop(Loop const& loop) override
    {
        Shape source;
        size_t from = none;
        if (!loop.chain.variable.empty() || !loop.chain.literal.text.empty() || !loop.chain.modifiers.empty()) {
            source = chain(loop.chain, nullptr, &from);
        }
        uint64_t const items = source.itemsAt();
        if (_depth >= Karvolin::Uses::deepest + 1) return;
        Frame& frame = push(items);
        frame.root = source.root;
        frame.level = source.level;
        frame.from = from;
        frame.item.assign(loop.item);
        frame.key.assign(loop.key);
        _marks.push_back(Mark{_flat.size(), 0, frame.factor(), static_cast<uint32_t>(_depth - 1)});
        frame.mark = _marks.size() - 1;
    }

    void loopEnd() override
    {
        if (_depth < 2) return;
        _marks[top().mark].end = _flat.size();
        --_depth;
    }

    // Whether an assignment widened what a variable may hold since the
    // last clearAssigned().
    bool assigned() const { return _assigned; }
    void clearAssigned() { _assigned = false; }

private:
    static constexpr size_t none = SIZE_MAX;
    // The loops around a variable looked at for the one whose item it is:
    // templates nest a few; text nested deeper is written as often as may
    // be.
    static constexpr size_t window = 32;

    // One level of the text: the template's own, or a loop's body.
    struct Frame {
        // How often it is written.
        uint64_t times = 1;
        // Its loop's items, where they come from (see Shape), and the loop
        // whose item it runs over (none: a member, or no variable).
        uint64_t items = 0;
        Member const* root = nullptr;
        size_t level = 0;
        size_t from = none;
        std::string item;
        std::string key;
        // Its place among the marks.
        size_t mark = none;

        // Its loop's share of how often it is written: its items, at least
        // 1 (a loop without any writes its body's source once).
        uint64_t factor() const { return std::max<uint64_t>(items, 1); }
    };

    // Where a value is a loop's item or key, with the items of a data
    // member: that member, how often its items are written in all where
    // the text is now, and how many items the loop runs over.
    struct Once {
        Member const* root = nullptr;
        uint64_t times = 0;
        uint64_t runs = 0;
    };

    // A loop's place in the output: its body from `begin` to `end`, how
    // often it runs, and its depth.
    struct Mark {
        size_t begin;
        size_t end;
        uint64_t factor;
        uint32_t depth;
    };

    void reset()
    {
        _flat.clear();
        _holes.clear();
        _values.clear();
        _marks.clear();
        _extra = Counts();
        _written = 0;
        _depth = 0;
        push(0);
    }

    Frame& top() { return _frames[_depth - 1]; }

    // A level more, whose loop runs over `items`.
    Frame& push(uint64_t items)
    {
        if (_depth == _frames.size()) _frames.emplace_back();
        Frame& frame = _frames[_depth];
        frame.items = items;
        frame.times = _depth == 0           ? 1
                      : _depth > window     ? most
                                            : std::min(stepBudget, product(_frames[_depth - 1].times, frame.factor()));
        frame.root = nullptr;
        frame.level = 0;
        frame.from = none;
        frame.item.clear();
        frame.key.clear();
        frame.mark = none;
        ++_depth;
        return frame;
    }

    // A value written here: a placeholder in the output.
    void hole(Value const& value)
    {
        _values.push_back(value);
        _holes.push_back(Placed{_flat.size(), _values.size() - 1});
        _flat.push_back('x');
    }

    // The innermost loop open whose item (or key, `key`) is `name`, or none.
    size_t holding(std::string_view name, bool key = false) const
    {
        size_t const last = _depth > window ? _depth - window : 1;
        for (size_t f = _depth; f-- > last;) {
            if ((key ? _frames[f].key : _frames[f].item) == name) return f;
        }
        return none;
    }

    // How often the items of the loop `holder` are written in all where the
    // text is now: the loops its items come through (that loop, the one
    // whose item it runs over, and so on) write each item of their member
    // once in all; every other loop around writes them again.
    uint64_t onceIn(size_t holder) const
    {
        if (_depth > window) return most;
        size_t first = holder;
        while (_frames[first].from != none) first = _frames[first].from;
        uint64_t times = _frames[first - 1].times;
        // The chain's loops lie ever further out: one cursor passes them.
        size_t chain = holder;
        for (size_t f = _depth - 1; f > first; --f) {
            if (f == chain) {
                chain = _frames[f].from;
            } else {
                times = product(times, _frames[f].factor());
            }
        }
        return times;
    }

    // What the variable `name` holds with `steps` taken into it, where the
    // text is now: a loop's item or key, a variable assigned, a data member
    // (what an assigned one may hold besides). `once`: where it is a
    // loop's item or key of a member's items, set (see Once); `from`: the
    // loop whose item it is.
    Shape named(std::string_view name, size_t steps, Once* once = nullptr, size_t* from = nullptr)
    {
        size_t const holder = holding(name);
        size_t const keyHolder = holder == none ? holding(name, true) : none;
        if (holder != none || keyHolder != none) {
            Frame const& frame = _frames[holder != none ? holder : keyHolder];
            Shape shape;
            if (frame.root != nullptr) {
                shape.root = frame.root;
                shape.level = frame.level + 1 + steps;
                shape.value = frame.root->value;
                // Its items, all of them, once in all (a key: the names
                // among them, or a number for each).
                shape.bytes = holder != none ? frame.root->writes() : sum(frame.root->bytes, product(frame.items, 20));
            } else {
                shape = Shape::unknown(runText);
                shape.items = frame.items;
            }
            if (holder != none && from != nullptr) *from = holder;
            if (once != nullptr && frame.root != nullptr) {
                *once = Once{frame.root, onceIn(holder != none ? holder : keyHolder), frame.items};
            }
            return shape;
        }
        Shape shape;
        Member const* const member = _data.find(name);
        if (member != nullptr) {
            shape.bytes = member->writes();
            shape.value = member->value;
            shape.root = member;
            shape.level = steps;
        }
        if (Shape const* alias = _aliases.find(name)) {
            if (member == nullptr) {
                shape = *alias;
            } else {
                shape.take(*alias);
            }
        }
        return shape;
    }

    // What a chain gives (see named()), through its modifiers.
    Shape chain(Chain const& chain, Once* once, size_t* from = nullptr)
    {
        Shape shape;
        if (!chain.variable.empty()) {
            shape = named(chain.variable, chain.steps, once, from);
            if (once != nullptr && once->root != nullptr && !chain.modifiers.empty()) {
                // A loop's items, each through the modifiers: what they
                // make of all of them together, and what each adds of its
                // own (a modifier writes no more than so much of its input
                // and so much more).
                Shape empty;
                empty.value = shape.value;
                for (Modifier const& modifier : chain.modifiers) empty = modify(empty, modifier.name, modifier.parameters);
                Shape all = shape;
                for (Modifier const& modifier : chain.modifiers) all = modify(all, modifier.name, modifier.parameters);
                uint64_t const runs = std::max<uint64_t>(once->runs, 1);
                all.bytes = sum(all.bytes, product(runs, empty.bytes));
                return all;
            }
        } else {
            shape = literalShape(chain.literal);
        }
        for (Modifier const& modifier : chain.modifiers) shape = modify(shape, modifier.name, modifier.parameters);
        return shape;
    }

    // --- the output's markup

    // A set of states the output may be read in at a place: those its
    // loops may leave it in.
    using States = std::vector<MarkupReader::State>;
    static constexpr size_t mostStates = 4;

    // Reads the output, loops as often as they run, into `counts`; false
    // where its markup cannot be told.
    bool evaluate(Counts& counts)
    {
        // One state, kept from template to template with its room.
        _states.resize(1);
        _states[0].reset();
        _work = 0;
        size_t mark = 0;
        return evaluate(0, _flat.size(), 0, mark, _states, counts, true);
    }

    // Reads the output from `begin` to `end` (the template's own text at
    // level 0, a loop's body a level deeper) from `states`, into `counts`;
    // `mark` is the first of the marks of the loops within, which lie in
    // the order of the text, each before those of the loops in its body;
    // `last` where it ends the output.
    bool evaluate(size_t begin, size_t end, uint32_t level, size_t& mark, States& states, Counts& counts, bool last)
    {
        size_t at = begin;
        while (true) {
            bool const loop = mark < _marks.size() && _marks[mark].depth == level + 1;
            size_t const until = loop ? _marks[mark].begin : end;
            if (until > at || (last && !loop)) {
                if (!piece(at, until, states, counts, last && !loop)) return false;
            }
            if (!loop) return true;
            Mark const& body = _marks[mark];
            size_t next = mark + 1;
            // Once from where the loop begins; where it ends in one of those
            // states, every run reads the same.
            States const before = states;
            States once = states;
            Counts first;
            size_t inner = next;
            if (!evaluate(body.begin, body.end, level + 1, inner, once, first, false)) return false;
            if (within(once, before)) {
                counts += first.times(body.factor);
            } else {
                // Else once more from where the first run ended: the runs
                // after it read the same where that one ends as it began.
                States again = once;
                Counts second;
                inner = next;
                if (!evaluate(body.begin, body.end, level + 1, inner, again, second, false)) return false;
                if (!within(again, once)) return false;
                counts += first;
                counts += second.times(body.factor - 1);
                for (MarkupReader::State const& state : once) add(states, state);
                if (states.size() > mostStates) return false;
            }
            // Past the body's loops.
            mark = inner;
            at = body.end;
            if (counts.nodes() > _stop) return true;
        }
    }

    // Reads the piece of the output from `begin` to `end` from each of
    // `states`: the most of what each builds.
    bool piece(size_t begin, size_t end, States& states, Counts& counts, bool last)
    {
        _work = sum(_work, (end - begin + 1) * states.size());
        // Loops read again and again: no more than a few times the output.
        if (_work > 8 * _flat.size() + 4096) return false;
        _placed.clear();
        auto const first = std::lower_bound(_holes.begin(), _holes.end(), begin,
                                            [](Placed const& hole, size_t at) { return hole.at < at; });
        for (auto hole = first; hole != _holes.end() && hole->at < end; ++hole) {
            _placed.push_back(MarkupReader::Hole{hole->at - begin, &_values[hole->value]});
        }
        std::string_view const text = std::string_view(_flat).substr(begin, end - begin);
        if (states.size() == 1) {
            // Most text is read in one state, where it stands.
            Counts read;
            if (!MarkupReader::read(text, _parser, states[0], read, _placed, last, _stop)) return false;
            counts += read;
            return true;
        }
        Counts most;
        States after;
        for (MarkupReader::State state : states) {
            Counts read;
            if (!MarkupReader::read(text, _parser, state, read, _placed, last, _stop)) return false;
            most = larger(most, read);
            add(after, state);
        }
        counts += most;
        states = std::move(after);
        return states.size() <= mostStates;
    }

    // Whether no value of the output can change how its text is read.
    bool inert()
    {
        _placed.clear();
        for (Placed const& hole : _holes) _placed.push_back(MarkupReader::Hole{hole.at, &_values[hole.value]});
        return MarkupReader::inert(_flat, _parser, _placed);
    }

    static void add(States& states, MarkupReader::State const& state)
    {
        if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(state);
    }

    static bool within(States const& states, States const& of)
    {
        for (MarkupReader::State const& state : states)
            if (std::find(of.begin(), of.end(), state) == of.end()) return false;
        return true;
    }

    struct Placed {
        size_t at;
        size_t value;
    };

    Data const& _data;
    Aliases& _aliases;
    Parser _parser;
    uint64_t _stop = most;
    // The levels, the first _depth of them open.
    std::vector<Frame> _frames;
    size_t _depth = 0;
    // The output: its text with a placeholder for each value, the values,
    // and the loops' places in it.
    std::string _flat;
    std::vector<Placed> _holes;
    std::vector<Value> _values;
    std::vector<Mark> _marks;
    std::vector<MarkupReader::Hole> _placed;
    States _states;
    // The markup of loops' items written once in all.
    Counts _extra;
    uint64_t _written = 0;
    uint64_t _work = 0;
    bool _assigned = false;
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
    census.version = walk.version();
    if (walk.strings.empty()) return census;

    using Quillmere::Responsive::Version;
    Version const version(census.version);
    Parser const parser = version < Version::firstGumbo ? Parser::libxml2 : Parser::editor;
    int64_t const syntax = version.syntax();
    Data const data(walk, parser);
    Karvolin::Uses uses;
    Aliases aliases;
    std::string decoded;

    // Every template, in the order of the text; again while what the
    // variables they assign may hold grows (a variable assigned from
    // another, or read before it is assigned), for as many rounds as
    // assignments may chain in a template, after which the ones still
    // growing feed themselves and may hold anything.
    Counts markup;
    bool unbounded = false;
    uint64_t written = 0;
    Writing writing(data, aliases, parser);
    auto pass = [&] {
        markup = Counts();
        unbounded = false;
        written = 0;
        writing.clearAssigned();
        for (std::string_view const string : walk.strings) {
            // Past the nodes the request's parses may build: the request is
            // refused before it builds more, whatever the rest holds.
            if (unbounded || markup.nodes() > nodeBudget) break;
            uint64_t const left = nodeBudget - markup.nodes();
            std::string_view const text = Walker::String(string, true).read(decoded);
            // Without a "}" no tag closes: the text writes itself as it
            // stands, as one with no template code does.
            if (Karvolin::Uses::plain(text) || text.find('}') == std::string_view::npos) {
                if (text.find('<') != std::string_view::npos) markup += MarkupReader::whole(text, parser, left);
                continue;
            }
            Writing::Result const result = writing.read(uses, text, syntax, left);
            markup += result.markup;
            written = sum(written, result.written);
            unbounded = unbounded || result.unbounded;
        }
        return writing.assigned();
    };
    if (pass()) {
        bool grew = true;
        for (int round = 0; round < 4 && grew; ++round) grew = pass();
        if (grew) {
            aliases.unbound();
            pass();
        }
    }
    if (unbounded || markup.nodes() > nodeBudget) {
        // As much as the request's parses may build, all elements, the
        // nodes that cost the most.
        census.markup = Census::Markup{nodeBudget, 0, 0};
    } else {
        census.markup.elements = sum(markup.tags, markup.made);
        census.markup.attributes = markup.attributes;
        census.markup.texts = markup.texts;
    }
    census.written = std::min(written, textBudget);
    return census;
}
