/*
 * Turns tag names into numbers, so that the scan can compare integers in place of strings. A name
 * of up to seven bytes travels as one 64-bit key and is looked up by open addressing, first among
 * the fixed names in a table built at compile time, then among those this object has numbered;
 * longer names go through longName() and hash maps. A name found in neither place gets the next
 * number from add(), which also notes whether the editor's parser knows it. The static look-ups
 * and spelling() number nothing.
 */
#include "html/nestingnames.h"

#include <bit>
#include <iterator>
#include <utility>

namespace Quillmere::Html::Internal {

namespace {

struct Named {
    std::string_view name;
    Tag tag;
};

// The look-up tables below are all filled from this one. Names stand in lower case, since the
// comparisons fold only the other side. A Tag left out here would have no spelling, and its name
// would be numbered like one that is not fixed.
constexpr Named known[] = {
    {"a", A}, {"abbr", Abbr}, {"acronym", Acronym}, {"address", Address}, {"annotation-xml", AnnotationXml},
    {"applet", Applet}, {"area", Area}, {"article", Article}, {"aside", Aside}, {"b", B}, {"base", Base},
    {"basefont", Basefont}, {"bdo", Bdo}, {"bgsound", Bgsound}, {"big", Big}, {"blockquote", Blockquote},
    {"body", Body}, {"br", Br}, {"button", Button}, {"caption", Caption}, {"center", Center}, {"cite", Cite},
    {"code", Code}, {"col", Col}, {"colgroup", Colgroup}, {"dd", Dd}, {"desc", Desc}, {"details", Details},
    {"dfn", Dfn}, {"dir", Dir}, {"div", Div}, {"dl", Dl}, {"dt", Dt}, {"em", Em}, {"embed", Embed},
    {"fieldset", Fieldset}, {"figcaption", Figcaption}, {"figure", Figure}, {"font", Font}, {"footer", Footer},
    {"foreignobject", ForeignObject}, {"form", Form}, {"frame", Frame}, {"frameset", Frameset}, {"h1", H1},
    {"h2", H2}, {"h3", H3}, {"h4", H4}, {"h5", H5}, {"h6", H6}, {"head", Head}, {"header", Header},
    {"hgroup", Hgroup}, {"hr", Hr}, {"html", Html}, {"i", I}, {"iframe", Iframe}, {"image", Image}, {"img", Img},
    {"input", Input}, {"isindex", Isindex}, {"kbd", Kbd}, {"keygen", Keygen}, {"label", Label}, {"legend", Legend},
    {"li", Li}, {"link", Link}, {"listing", Listing}, {"main", Main}, {"malignmark", Malignmark}, {"map", Map},
    {"marquee", Marquee}, {"math", Math}, {"menu", Menu}, {"menuitem", Menuitem}, {"meta", Meta},
    {"mglyph", Mglyph}, {"mi", Mi}, {"mn", Mn}, {"mo", Mo}, {"ms", Ms}, {"mtext", Mtext}, {"nav", Nav},
    {"nobr", Nobr}, {"noembed", Noembed}, {"noframes", Noframes}, {"noscript", Noscript}, {"object", Object},
    {"ol", Ol}, {"optgroup", Optgroup}, {"option", Option}, {"p", P}, {"param", Param}, {"plaintext", Plaintext},
    {"pre", Pre}, {"q", Q}, {"rb", Rb}, {"rp", Rp}, {"rt", Rt}, {"rtc", Rtc}, {"ruby", Ruby}, {"s", S},
    {"samp", Samp}, {"script", Script}, {"section", Section}, {"select", Select}, {"small", Small},
    {"source", Source}, {"span", Span}, {"strike", Strike}, {"strong", Strong}, {"style", Style}, {"sub", Sub},
    {"summary", Summary}, {"sup", Sup}, {"svg", Svg}, {"table", Table}, {"tbody", Tbody}, {"td", Td},
    {"template", Template}, {"textarea", Textarea}, {"tfoot", Tfoot}, {"th", Th}, {"thead", Thead},
    {"title", Title}, {"tr", Tr}, {"track", Track}, {"tt", Tt}, {"u", U}, {"ul", Ul}, {"var", Var}, {"wbr", Wbr},
    {"xmp", Xmp},
};

// The tag names the editor's HTML5 parser knows besides those above; it
// takes every other name for one and the same unknown tag.
constexpr std::string_view gumboOnly[] = {"audio", "bdi",   "blink", "canvas", "data",     "datalist", "del",
                                          "ins",   "mark",  "meter", "multicol", "nextid", "output",   "progress",
                                          "spacer", "time", "video"};

// Where a packed name is looked for first in a table of 2^bits slots.
constexpr size_t slotOf(uint64_t key, unsigned bits)
{
    // The top bits of the product depend on the whole key. `bits` must not be 0, as a shift by 64
    // is undefined: the tables here use 9, or at least 4 for their 16 slots or more.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

} // namespace

std::string_view spelling(uint32_t tag)
{
    for (Named const& entry : known)
        if (entry.tag == tag) return entry.name;
    return {};
}

namespace {

// The Tags of up to seven bytes (nearly all names) in a table of their
// own, filled once: the number of the packed name `key`, or None.
constexpr unsigned knownBits = 9;

struct Entry {
    uint64_t key = ~uint64_t{0};
    uint32_t tag = None;
};

// Built at compile time: looked up for every tag a count reads.
constexpr std::array<Entry, size_t{1} << knownBits> knownTable = [] {
    std::array<Entry, size_t{1} << knownBits> table{};
    for (Named const& entry : known) {
        if (entry.name.size() > 7) continue;
        // Linear probing: a name whose slot is taken goes to the next free one, around the end of
        // the table. The mask needs a size that is a power of two, here 512.
        size_t at = slotOf(NestingNames::pack(entry.name), knownBits);
        while (table[at].key != ~uint64_t{0}) at = (at + 1) & (table.size() - 1);
        table[at] = Entry{NestingNames::pack(entry.name), entry.tag};
    }
    return table;
}();

// The Tags of eight bytes or more, looked for one by one.
constexpr size_t longCount = [] {
    size_t count = 0;
    for (Named const& entry : known) count += entry.name.size() > 7 ? 1 : 0;
    return count;
}();

// Filled in a second pass, as the array's size has to be a constant first.
constexpr std::array<Named, longCount> longKnown = [] {
    std::array<Named, longCount> names{};
    size_t at = 0;
    for (Named const& entry : known)
        if (entry.name.size() > 7) names[at++] = entry;
    return names;
}();

// Ends at the key or at the first empty slot; there is one, as far fewer names than 512 are
// entered. "br" has the key 0x0200000000007262: the length 2 on top, 'b' lowest.
uint32_t knownPacked(uint64_t key)
{
    auto const& table = knownTable;
    for (size_t at = slotOf(key, knownBits);; at = (at + 1) & (table.size() - 1)) {
        if (table[at].key == key) return table[at].tag;
        if (table[at].key == ~uint64_t{0}) return None;
    }
}

} // namespace

// Folds case while it packs, so "BR" gives the key that pack() makes of "br". A miss becomes
// Unknown, never None, for an empty name (key 0) too.
uint32_t NestingNames::tagOf(std::string_view spelled)
{
    if (spelled.size() <= 7) {
        uint64_t key = static_cast<uint64_t>(spelled.size()) << 56;
        for (size_t i = 0; i < spelled.size(); ++i)
            key |= static_cast<uint64_t>(static_cast<uint8_t>(lower(spelled[i]))) << (8 * i);
        uint32_t const tag = knownPacked(key);
        return tag != None ? tag : static_cast<uint32_t>(Unknown);
    }
    for (Named const& entry : longKnown) {
        if (entry.name.size() == spelled.size() && equalsLower(spelled, entry.name)) return entry.tag;
    }
    return Unknown;
}

// Looks among the Tags, then among the short names met, and only then numbers the name. Nothing is
// folded here: the key must come from a lower-case name.
uint32_t NestingNames::packed(uint64_t key)
{
    if (uint32_t const tag = knownPacked(key); tag != None) return tag;
    if (!_short.empty()) {
        unsigned const bits = static_cast<unsigned>(std::countr_zero(_short.size()));
        for (size_t at = slotOf(key, bits);; at = (at + 1) & (_short.size() - 1)) {
            if (_short[at].key == key) return _short[at].number;
            if (_short[at].key == ~uint64_t{0}) break;
        }
    }
    // Grown before the insert, so that half the slots stay empty and each probe ends. The first
    // name makes 16 slots; with 8 names in them, the ninth gives 18 > 16 and doubles them to 32.
    if (2 * (_shortCount + 1) > _short.size()) {
        std::vector<Slot> old(std::max<size_t>(16, 2 * _short.size()));
        old.swap(_short);
        unsigned const bits = static_cast<unsigned>(std::countr_zero(_short.size()));
        // A name's slot depends on the size of the table, so each is placed afresh.
        for (Slot const& slot : old) {
            if (slot.key == ~uint64_t{0}) continue;
            size_t at = slotOf(slot.key, bits);
            while (_short[at].key != ~uint64_t{0}) at = (at + 1) & (_short.size() - 1);
            _short[at] = slot;
        }
    }
    char name[7];
    size_t const length = static_cast<size_t>(key >> 56);
    for (size_t i = 0; i < length; ++i) name[i] = static_cast<char>(key >> (8 * i));
    uint32_t const number = add(std::string_view(name, length));
    unsigned const bits = static_cast<unsigned>(std::countr_zero(_short.size()));
    size_t at = slotOf(key, bits);
    while (_short[at].key != ~uint64_t{0}) at = (at + 1) & (_short.size() - 1);
    _short[at] = Slot{key, number};
    ++_shortCount;
    return number;
}

// The static table is built once, at the first call, and only read after that, so scans can share
// it. The match is exact: `name` has to be in lower case.
uint32_t NestingNames::longName(std::string_view name)
{
    static std::unordered_map<std::string_view, uint32_t> const table = [] {
        std::unordered_map<std::string_view, uint32_t> table;
        for (Named const& entry : known) table.emplace(entry.name, entry.tag);
        return table;
    }();
    auto const found = table.find(name);
    if (found != table.end()) return found->second;
    auto const other = _others.find(name);
    if (other != _others.end()) return other->second;
    uint32_t const number = add(name);
    // Stores a copy of the name, as the caller's view may be of a buffer that it fills again.
    _others.emplace(std::string(name), number);
    return number;
}

bool NestingNames::gumboKnows(std::string_view spelled)
{
    for (std::string_view name : gumboOnly) {
        if (name.size() == spelled.size() && equalsLower(spelled, name)) return true;
    }
    return false;
}

// Numbers run on from Known without gaps, as gumbo() takes number - Known for an index into
// _gumbo: each call must push exactly one flag. If "video" is met first it gets Known and flag 1;
// "foo" after it gets Known + 1 and flag 0, which gumbo() turns into Unknown. Callers look the
// name up first, or it would get a second number.
uint32_t NestingNames::add(std::string_view name)
{
    uint32_t const number = static_cast<uint32_t>(Known + _gumbo.size());
    bool const gumbo = std::find(std::begin(gumboOnly), std::end(gumboOnly), name) != std::end(gumboOnly);
    _gumbo.push_back(gumbo ? 1 : 0);
    return number;
}

} // namespace Quillmere::Html::Internal
