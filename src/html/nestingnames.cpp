#include "html/nestingnames.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace Quillmere::Html::Internal {

namespace {

struct Named {
    std::string_view name;
    Tag tag;
};

// Sorted by name for the binary search.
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

// Seven bytes or fewer as a number, the length in the eighth byte.
uint64_t pack(std::string_view name)
{
    uint64_t key = 0;
    std::memcpy(&key, name.data(), name.size());
    return key | (static_cast<uint64_t>(name.size()) << 56);
}

} // namespace

std::string_view spelling(uint32_t tag)
{
    for (Named const& entry : known)
        if (entry.tag == tag) return entry.name;
    return {};
}

uint32_t NestingNames::operator()(std::string const& name)
{
    // Names of up to seven bytes (nearly all) are compared as numbers.
    if (name.size() <= 7) {
        uint64_t const key = pack(name);
        static std::vector<std::pair<uint64_t, uint32_t>> const table = [] {
            std::vector<std::pair<uint64_t, uint32_t>> table;
            for (Named const& entry : known)
                if (entry.name.size() <= 7) table.emplace_back(pack(entry.name), entry.tag);
            std::sort(table.begin(), table.end());
            return table;
        }();
        auto const found = std::lower_bound(table.begin(), table.end(), std::make_pair(key, uint32_t{0}));
        if (found != table.end() && found->first == key) return found->second;
        auto const other = _short.find(key);
        if (other != _short.end()) return other->second;
        uint32_t const number = add(name);
        _short.emplace(key, number);
        return number;
    }
    static std::unordered_map<std::string_view, uint32_t> const table = [] {
        std::unordered_map<std::string_view, uint32_t> table;
        for (Named const& entry : known) table.emplace(entry.name, entry.tag);
        return table;
    }();
    auto const found = table.find(std::string_view(name));
    if (found != table.end()) return found->second;
    auto const other = _others.find(std::string_view(name));
    if (other != _others.end()) return other->second;
    return add(name);
}

uint32_t NestingNames::add(std::string const& name)
{
    uint32_t const number = static_cast<uint32_t>(Known + _gumbo.size());
    if (name.size() > 7) _others.emplace(name, number);
    bool const gumbo = std::find(std::begin(gumboOnly), std::end(gumboOnly), name) != std::end(gumboOnly);
    _gumbo.push_back(gumbo ? 1 : 0);
    return number;
}

} // namespace Quillmere::Html::Internal
