#include "html/nesting.h"

#include "filter/utf8.h"
#include "html/nestinggumbo.h"
#include "html/nestinglibxml2.h"
#include "html/nestingnames.h"
#include "html/nestingtally.h"
#include "html/nestingtokenizer.h"
#include "html/nestingxmlreader.h"
#include "toolbox/budget.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Quillmere::Html {

namespace {

// A hash of `text` that tells it from another text handed over by mistake:
// four lanes of 8-byte words mixed by multiplication, some 4 bytes a cycle.
// Not made to stand against texts chosen to collide: a verdict only ever
// meets the text its caller hands with it.
uint64_t hashed(std::string_view text)
{
    constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull;
    constexpr uint64_t k2 = 0xC2B2AE3D27D4EB4Full;
    auto word = [](char const* at) {
        uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    auto mix = [](uint64_t lane, uint64_t value) { return std::rotl(lane ^ (value * k2), 31) * k1; };
    uint64_t lanes[4] = {k1, k2, k1 ^ text.size(), k2 ^ text.size()};
    char const* at = text.data();
    size_t left = text.size();
    for (; left >= 32; at += 32, left -= 32) {
        for (size_t k = 0; k < 4; ++k) lanes[k] = mix(lanes[k], word(at + 8 * k));
    }
    for (size_t k = 0; left >= 8; at += 8, left -= 8, ++k) lanes[k] = mix(lanes[k], word(at));
    uint64_t tail = 0;
    std::memcpy(&tail, at, left);
    uint64_t hash = mix(lanes[0], tail) ^ std::rotl(lanes[1], 17) ^ std::rotl(lanes[2], 29) ^ std::rotl(lanes[3], 43);
    // The final mix of MurmurHash3: every bit of the lanes reaches every bit.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    return hash ^ (hash >> 33);
}

// A start tag or comment of an edit that carry() reads: one token that
// libxml2 and the HTML5 tokenizer both end at its last byte.
struct Written {
    bool comment = false;
    std::string_view name;
    bool selfClosing = false;
    size_t attributes = 0;
    // The longest name (the element's or an attribute's), the bytes of the
    // attributes' names and values, the character references in the values,
    // and the work of comparing the attributes with those before them in
    // the editor's parser and in libxml2.
    size_t longest = 0;
    size_t text = 0;
    size_t references = 0;
    Internal::AttributeWork gumbo{Internal::Steps::gumboAttributePair, Internal::Steps::gumboAttribute};
    Internal::AttributeWork libxml2{Internal::Steps::libxml2AttributePair, Internal::Steps::libxml2Attribute};
    // The bytes of the tag or comment.
    size_t bytes = 0;

    // What the tag's attributes and references cost the editor's parser
    // and libxml2 beyond its bytes (at most, for libxml2's references: each
    // as one it looks for through all of its table).
    uint64_t gumboWork() const { return gumbo.steps() + references * Internal::Steps::gumboReference; }
    uint64_t libxml2Work() const
    {
        return libxml2.steps() + (libxml2.count() - libxml2.kept()) * Internal::Steps::libxml2Error +
               references * std::max(Internal::Steps::libxml2Error,
                                     Internal::Steps::libxml2Reference + Internal::Steps::libxml2Entities * Internal::Steps::libxml2EntityLooked);
    }
};

// An unquoted attribute value's bytes that both tokenizers read alike. A
// "/" is one: both read it into the value, which only a blank or ">" ends,
// so that "<div a=1/>" leaves its element open.
bool plainValueByte(char c)
{
    return c != '\0' && !Internal::html5Blank(c) && c != '"' && c != '\'' && c != '=' && c != '<' && c != '>' &&
           c != '`';
}

// Reads `text` as one clean start tag or comment into `written`; false when
// it is not one.
bool readWritten(std::string_view text, Written& written)
{
    using namespace Internal;
    if (text.find('\0') != std::string_view::npos) return false;
    written.bytes = text.size();
    if (text.starts_with("<!--")) {
        // "<!-->" and "<!--->" end where they begin; anything else at its
        // first "-->" or "--!>", which must be its end.
        if (text.substr(4).starts_with(">") || text.substr(4).starts_with("->")) return false;
        written.comment = true;
        return pastCommentEnd(text, 4) == text.size();
    }
    if (text.size() < 3 || text[0] != '<' || !letter(text[1])) return false;
    size_t at = 1;
    while (at < text.size() && xmlNameByte(text[at], true)) ++at;
    written.name = text.substr(1, at - 1);
    written.longest = written.name.size();
    for (;;) {
        bool const separated = at < text.size() && xmlBlank(text[at]);
        while (at < text.size() && xmlBlank(text[at])) ++at;
        if (at >= text.size()) return false;
        char const c = text[at];
        if (c == '>') return at + 1 == text.size();
        if (c == '/') {
            written.selfClosing = true;
            return at + 2 == text.size() && text[at + 1] == '>';
        }
        // Each attribute stands apart from what comes before it.
        if (!separated || !(letter(c) || c == '_' || c == ':')) return false;
        size_t const name = at;
        while (at < text.size() && xmlNameByte(text[at], true)) ++at;
        ++written.attributes;
        written.longest = std::max(written.longest, at - name);
        written.text += at - name;
        written.gumbo.add(text.substr(name, at - name));
        written.libxml2.add(text.substr(name, at - name));
        size_t value = at;
        while (value < text.size() && xmlBlank(text[value])) ++value;
        if (value >= text.size() || text[value] != '=') continue;
        ++value;
        while (value < text.size() && xmlBlank(text[value])) ++value;
        if (value >= text.size()) return false;
        char const quote = text[value];
        size_t begin = value;
        if (quote == '"' || quote == '\'') {
            size_t const close = text.find(quote, value + 1);
            if (close == std::string_view::npos) return false;
            begin = value + 1;
            at = close + 1;
        } else {
            at = value;
            while (at < text.size() && plainValueByte(text[at])) ++at;
            if (at == value) return false;
        }
        size_t const end = quote == '"' || quote == '\'' ? at - 1 : at;
        written.text += end - begin;
        written.references += static_cast<size_t>(std::count(text.begin() + static_cast<ptrdiff_t>(begin),
                                                             text.begin() + static_cast<ptrdiff_t>(end), '&'));
    }
}

// Whether the editor's tree builder builds the same tree whatever the
// attributes of an HTML element `name` (lower case): not for the
// formatting elements whose copies it tells apart by their attributes ("a"
// never has another after a marker), "font" (whose attributes end svg and
// math), "input" (whose type places it in a table), "isindex" (whose
// attributes make nodes), "annotation-xml", "html" (whose attributes the
// root takes, compared with those it has), nor a name it does not know.
bool attributesBuildNothing(std::string_view name)
{
    using namespace Internal;
    NestingNames names;
    uint32_t const tag = names(name);
    if (names.gumbo(tag) == Unknown) return false;
    static constexpr std::array<Tag, 18> telling = {B,     Big,    Code,   Em, Font,  I,       Nobr,
                                                    S,     Small,  Strike, Strong, Tt, U, Input, Isindex,
                                                    AnnotationXml, Html, Unknown};
    return !among(tag, telling);
}

size_t added(size_t before, size_t after)
{
    return after > before ? after - before : 0;
}

size_t plus(size_t a, size_t b)
{
    return a > std::numeric_limits<size_t>::max() - b ? std::numeric_limits<size_t>::max() : a + b;
}

// Throws std::logic_error unless `edited` is `original` with the rewrites
// in their places and nothing else changed.
void checkRewrites(std::string_view original, std::string_view edited, std::span<Nesting::Rewrite const> rewrites)
{
    size_t from = 0;
    size_t to = 0;
    auto same = [&](std::string_view piece) {
        if (edited.substr(to, piece.size()) != piece) throw std::logic_error("HTML scan: an edit carried wrongly");
        to += piece.size();
    };
    for (Nesting::Rewrite const& rewrite : rewrites) {
        if (rewrite.begin < from || rewrite.end < rewrite.begin || rewrite.end > original.size())
            throw std::logic_error("HTML scan: an edit carried wrongly");
        same(original.substr(from, rewrite.begin - from));
        same(rewrite.text);
        from = rewrite.end;
    }
    same(original.substr(from));
    if (to != edited.size()) throw std::logic_error("HTML scan: an edit carried wrongly");
}

bool utf8WithoutNul(std::string_view text)
{
    return text.find('\0') == std::string_view::npos && Filter::Utf8::wellFormed(text.data(), text.size());
}

} // namespace

Nesting::Verdict::Verdict(Bounds const& bounds, std::string problem, std::string_view text, Reading reading,
                          Parsers parsers)
    : _bounds(bounds),
      _problem(std::move(problem)),
      _length(text.size()),
      _hash(hashed(text)),
      _reading(reading),
      _parsers(parsers)
{
}

bool Nesting::Verdict::judges(std::string_view text, Reading reading, Parsers parsers) const
{
    return (_parsers & parsers) == parsers && _reading == reading && _length == text.size() && _hash == hashed(text);
}

namespace {

// What a scan found: the bounds, and the bound on the levels that a tree
// passed.
struct Found {
    Nesting::Bounds bounds;
    std::optional<size_t> deeper;
};

Found scan(std::string_view text, Nesting::Depths levels, size_t elements, Nesting::Reading reading, size_t nodes,
           Nesting::Parsers parsers, size_t work)
{
    Found found;
    Nesting::Bounds& result = found.bounds;
    auto take = [&found, &result](Internal::NestingTally const& tally, size_t limit) {
        result.levels = std::max(result.levels, tally.bounds().levels);
        result.elements = std::max(result.elements, tally.bounds().elements);
        result.nodes = std::max(result.nodes, tally.bounds().nodes);
        result.work = std::max(result.work, tally.bounds().work);
        result.anchorCopies = std::max(result.anchorCopies, tally.bounds().anchorCopies);
        result.tags = std::max(result.tags, tally.bounds().tags);
        result.attributes = std::max(result.attributes, tally.bounds().attributes);
        result.texts = std::max(result.texts, tally.bounds().texts);
        if (!found.deeper && tally.bounds().levels > limit) found.deeper = limit;
    };
    Internal::LowBytes const low = Internal::lowBytes(text);
    if ((parsers & Nesting::editor) != 0) {
        Internal::NestingTally tally(levels.editor, elements, nodes, work);
        // Every control character of the text an error to the tokenizer.
        tally.work(low.controls * Internal::Steps::gumboControlByte);
        Internal::NestingGumbo gumbo(text, tally);
        gumbo.run();
        take(tally, levels.editor);
        result.breaksParser = gumbo.breaks();
    }
    for (bool document : {false, true}) {
        if ((parsers & (document ? Nesting::libxml2Document : Nesting::libxml2Fragment)) == 0) continue;
        if (result.breaksParser || found.deeper || result.elements > elements || result.nodes > nodes ||
            result.work > work)
            break;
        Internal::NestingTally tally(levels.libxml2, elements, nodes, work);
        Internal::NestingLibxml2(text, document, reading, tally, low.xmlInvalid).run();
        take(tally, levels.libxml2);
    }
    return found;
}

} // namespace

Nesting::Bounds Nesting::measure(std::string_view text, Depths levels, size_t elements, Reading reading,
                                 size_t nodes, Parsers parsers, size_t work)
{
    return scan(text, levels, elements, reading, nodes, parsers, work).bounds;
}

Nesting::Verdict Nesting::judge(std::string_view text, Depths levels, size_t elements, Reading reading,
                                size_t nodes, Parsers parsers, size_t work)
{
    Found const found = scan(text, levels, elements, reading, nodes, parsers, work);
    Bounds const& bounds = found.bounds;
    std::string problemText;
    if (bounds.breaksParser) problemText = parserProblem();
    else if (found.deeper) problemText = problem(*found.deeper);
    else if (bounds.elements > elements) problemText = elementsProblem(elements);
    else if (bounds.nodes > nodes) problemText = nodesProblem(nodes);
    else if (bounds.work > work) problemText = workProblem(work);
    return Verdict(bounds, std::move(problemText), text, reading, parsers);
}

Nesting::Verdict Nesting::admit(std::string_view text, Verdict const* given, Reading reading, Parsers parsers,
                                Parsers judged)
{
    // A verdict on another text, reading or parser says nothing of this
    // parse: a fault of the caller, never a refusal of the text.
    if (given != nullptr && !given->judges(text, reading, parsers))
        throw std::logic_error("HTML scan: a verdict handed to a parse it was not made for");
    // A request past its budget or its deadline reads no more HTML, and does
    // not even scan it.
    Toolbox::Budget::checkCurrent();
    Toolbox::Budget const* const budget = Toolbox::Budget::current();
    auto left = [budget](Toolbox::Limit limit) {
        return budget == nullptr ? std::numeric_limits<size_t>::max()
                                 : static_cast<size_t>(
                                       std::min<uint64_t>(budget->left(limit), std::numeric_limits<size_t>::max()));
    };
    size_t const room = left(Toolbox::Limit::nodes);
    size_t const workRoom = left(Toolbox::Limit::work);
    // A long text costs a parse as many nodes would, whatever it holds: one
    // too long for what is left is refused before it is even scanned.
    size_t const floor = text.size() / bytesPerNode;
    if (floor > room) Toolbox::Budget::charge(Toolbox::Limit::nodes, floor);
    // The scan stops where the budget would: what it read by then is
    // already too much to build, or to parse.
    Verdict verdict = given != nullptr
                          ? *given
                          : judge(text, Depths(), maximumElements, reading, room, judged | parsers, workRoom);
    size_t const nodes = std::max(verdict.bounds().nodes, floor);
    if (nodes > room) Toolbox::Budget::charge(Toolbox::Limit::nodes, nodes);
    if (verdict.bounds().work > workRoom) Toolbox::Budget::charge(Toolbox::Limit::work, verdict.bounds().work);
    if (!verdict.passed()) throw Refused(verdict.problem());
    Toolbox::Budget::charge(Toolbox::Limit::elements, verdict.bounds().elements);
    Toolbox::Budget::charge(Toolbox::Limit::nodes, nodes);
    Toolbox::Budget::charge(Toolbox::Limit::work, verdict.bounds().work);
    // A parse cannot stop halfway: the tree it is about to build is a look
    // at the memory of the work it is done for, with the tree counted in.
    Toolbox::Budget::making(uint64_t(nodes) * treeBytesPerNode + text.size());
    return verdict;
}

std::optional<Nesting::Verdict> Nesting::carry(Verdict const& judged, std::string_view original,
                                               std::string_view edited, std::span<Rewrite const> rewrites,
                                               Parsers parsers)
{
    if (!judged.judges(original, judged.reading(), parsers))
        throw std::logic_error("HTML scan: a verdict carried from a text it was not made for");
    checkRewrites(original, edited, rewrites);

    bool const libxml2 = (parsers & (libxml2Fragment | libxml2Document)) != 0;
    // libxml2 reads bytes beyond ASCII in ways that depend on what stands
    // before (converting to Latin-1 from a broken byte), and stops at a NUL.
    if (libxml2 && (judged.reading() != Reading::Utf8 || !utf8WithoutNul(original))) return std::nullopt;
    bool const gumbo = (parsers & editor) != 0;
    size_t nodes = 0;
    size_t work = 0;
    // What an "a" gains at most, for each copy of one the editor's parser
    // makes: attributes, and nodes for the text of its attributes; and the
    // work of copying them.
    size_t perCopy = 0;
    size_t perCopyWork = 0;
    for (Rewrite const& rewrite : rewrites) {
        Written before, after;
        if (!readWritten(original.substr(rewrite.begin, rewrite.end - rewrite.begin), before)) return std::nullopt;
        if (!readWritten(rewrite.text, after) || before.comment != after.comment) return std::nullopt;
        if (libxml2 && !utf8WithoutNul(rewrite.text)) return std::nullopt;
        // Control characters are errors wherever they stand, and every byte
        // is read.
        size_t const controls = added(
            Internal::controlBytes(original.substr(rewrite.begin, rewrite.end - rewrite.begin)),
            Internal::controlBytes(rewrite.text));
        uint64_t const gumboBytes = added(before.bytes, after.bytes) * Internal::Steps::gumboMarkupByte +
                                    controls * Internal::Steps::gumboControlByte;
        uint64_t const libxml2Bytes = added(before.bytes, after.bytes) * Internal::Steps::libxml2Byte +
                                      controls * Internal::Steps::libxml2Error;
        work = plus(work, std::max(gumbo ? gumboBytes : 0, libxml2 ? libxml2Bytes : 0));
        if (before.comment) continue;
        // libxml2 cuts longer names, and reads the rest as more attributes.
        if (libxml2 && after.longest > Internal::NestingLibxml2::maximumName) return std::nullopt;
        std::string name;
        for (char c : before.name) name += Internal::lower(c);
        if (!Internal::equalsLower(after.name, name)) return std::nullopt;
        // libxml2 closes any element on "/>".
        if (libxml2 && before.selfClosing != after.selfClosing) return std::nullopt;
        if (gumbo && !attributesBuildNothing(name)) return std::nullopt;
        nodes = plus(nodes, added(before.attributes, after.attributes));
        // The tag's own work: its attributes read and compared, its
        // references read (its bytes are counted above).
        size_t const gumboWork = added(before.gumboWork(), after.gumboWork());
        size_t const libxml2Work = added(before.libxml2Work(), after.libxml2Work());
        work = plus(work, std::max(gumbo ? gumboWork : 0, libxml2 ? libxml2Work : 0));
        if (gumbo && name == "a") {
            perCopy = std::max(perCopy, added(before.attributes, after.attributes) +
                                            added(before.text / bytesPerNode, after.text / bytesPerNode));
            perCopyWork = std::max(perCopyWork,
                                   added(before.attributes, after.attributes) * Internal::Steps::gumboCopiedAttribute +
                                       added(before.text, after.text) / Internal::Steps::gumboCopiedBytes);
        }
    }
    Bounds bounds = judged.bounds();
    if ((perCopy > 0 || perCopyWork > 0) && bounds.anchorCopies > 0) {
        // Each copy of an "a" copies its attributes with their text: the
        // most any edited "a" gained counts once more for every copy.
        if (std::max(perCopy, perCopyWork) > std::numeric_limits<size_t>::max() / bounds.anchorCopies)
            return std::nullopt;
        nodes = plus(nodes, perCopy * bounds.anchorCopies);
        work = plus(work, perCopyWork * bounds.anchorCopies);
    }
    bounds.nodes = plus(bounds.nodes, nodes);
    bounds.work = plus(bounds.work, work);
    return Verdict(bounds, judged.problem(), edited, judged.reading(), parsers);
}

bool Nesting::exceeds(std::string_view text, size_t limit)
{
    return measure(text, limit).levels > limit;
}

std::string Nesting::problem(size_t limit)
{
    return "nested too deeply: more than " + std::to_string(limit) + " levels";
}

std::string Nesting::elementsProblem(size_t limit)
{
    return "reopens too many elements: more than " + std::to_string(limit);
}

std::string Nesting::nodesProblem(size_t limit)
{
    return "makes too many nodes: more than " + std::to_string(limit);
}

std::string Nesting::workProblem(size_t limit)
{
    return "takes more than " + std::to_string(limit) + " steps to parse";
}

std::string Nesting::parserProblem()
{
    return "holds markup the HTML parser cannot build: svg or math mixed into HTML table, select or document parts";
}

std::string Nesting::check(std::string_view text)
{
    return judge(text).problem();
}

} // namespace Quillmere::Html
