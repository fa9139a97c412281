// The HTML a message carries, read again as mail readers read it: by an
// HTML5 parser (Gumbo, which the source-preserving editor is built on). An
// html block's markup is read by its version's parser, copied into a cell of
// a page as the block does, and the page written as a message writes it;
// that text is read by Gumbo and the cell's content compared with Gumbo's
// reading of the block's own markup as the content of a page.
//
// From version 24 on the block reads its markup as HTML5 does, so both
// readings hold the same elements, attributes, texts and comments, but for
// what the written HTML must change, or the block's reading leaves out:
//  - control characters (but tab and line ends) are left out of texts and
//    attribute values;
//  - the addresses of href, src, action (and name on a) are written with
//    URI escaping and without the blanks in front: compared decoded;
//  - the HTML 4 boolean attributes (checked, selected, ...) are written as
//    bare names: their values are not compared;
//  - a plaintext element takes the rest of the page: the end tags the page
//    writes after it are its text;
//  - elements and texts that the parser makes of nothing in the markup (the
//    form an isindex becomes, a formatting element reopened empty) are not
//    the block's: its reading passes over them;
//  - bytes that are no UTF-8 become U+FFFD, as many as each reader makes
//    (Gumbo drops some): compared without them.
// The block reads its markup as a fragment, where Gumbo ends no svg or math
// at an element of HTML (a div in svg stays inside; a page's reading ends
// the svg there). Where that makes the block's reading part from the
// page's, for markup with element names that HTML5 cannot write back
// (Gumbo spells some from the bytes around a tag, with "<" or a NUL in
// them), and for isindex (which Gumbo makes a form of its own of, as
// browsers no longer do), the written HTML is held to what holds for the
// older versions.
// Below version 24 libxml2 reads the markup, and what it makes of markup
// that HTML5 reads otherwise is the document's; the written HTML may then
// hold no element name, no event handler and no scripted address that the
// block's tree did not hold.
//
// The markup: the seeds and kept inputs of the fuzz targets that read HTML,
// and the cases of foreign content, raw text, comments and characters
// outside ASCII below.

#include "filter/utf8.h"
#include "html/document.h"
#include "html/element.h"
#include "html/nesting.h"
#include "json/value.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/htmlcreator.h"
#include "responsive/mime.h"
#include "responsive/nodewrapper.h"
#include "responsive/rawhtml.h"
#include "responsive/version.h"
#include "support.h"
#include "xml/functions.h"
#include "xml/library.h"

#include <gumbo.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using Quillmere::Responsive::Version;
namespace Dom = Quillmere::Html::Dom;
namespace HyperText = Quillmere::Responsive::HyperText;

namespace {

// Gumbo's reading of a whole page, or of a fragment as the content of a div
// (as the block reads its markup), freed with the object.
class Reading {
public:
    explicit Reading(std::string text, bool fragment = false) : _text(std::move(text))
    {
        _options = kGumboDefaultOptions;
        if (fragment) _options.fragment_context = GUMBO_TAG_DIV;
        _output = gumbo_parse_with_options(&_options, _text.data(), _text.size());
    }
    Reading(Reading const&) = delete;
    Reading& operator=(Reading const&) = delete;
    ~Reading() { gumbo_destroy_output(&_options, _output); }

    // The root of a fragment's nodes.
    GumboNode const* root() const { return _output->root; }

    // The first element named `tag` in document order; null when there is none.
    GumboNode const* find(GumboTag tag) const
    {
        std::vector<GumboNode const*> pending{_output->document};
        while (!pending.empty()) {
            GumboNode const* node = pending.back();
            pending.pop_back();
            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE &&
                node->type != GUMBO_NODE_DOCUMENT) {
                continue;
            }
            if (node->type != GUMBO_NODE_DOCUMENT && node->v.element.tag == tag &&
                node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) {
                return node;
            }
            GumboVector const& children =
                node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
            for (unsigned i = children.length; i > 0; --i) {
                pending.push_back(static_cast<GumboNode const*>(children.data[i - 1]));
            }
        }
        return nullptr;
    }

private:
    std::string _text;
    GumboOptions _options;
    GumboOutput* _output;
};

// `text` with its ASCII capitals in lower case.
std::string lowerCase(std::string text)
{
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// The lower-case name of an element as Gumbo read it.
std::string nameOf(GumboElement const& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return lowerCase(std::string(piece.data != nullptr ? piece.data : "", piece.length));
}

// Whether HTML5 reads `name` written as a tag name back as that name.
bool writable(std::string const& name)
{
    return !name.empty() && name.find_first_of(std::string("<>/ \t\n\f\r\0", 9)) == std::string::npos;
}

// Whether the block's reading passes over `node`: the parser made it of
// nothing in the markup, and holds nothing of the markup either.
bool madeUp(GumboNode const* node)
{
    switch (node->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        if ((node->parse_flags & GUMBO_INSERTION_BY_PARSER) == 0) return false;
        GumboVector const& children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            if (!madeUp(static_cast<GumboNode const*>(children.data[i]))) return false;
        }
        return true;
    }
    case GUMBO_NODE_DOCUMENT:
        return false;
    default:
        return node->v.text.original_text.length == 0;
    }
}

// `text` without the control characters the writer leaves out, and without
// the bytes that are no UTF-8 and the U+FFFD they become.
std::string withoutControls(std::string_view text)
{
    std::string const repaired = Quillmere::Filter::Utf8::repaired(text.data(), text.size());
    std::string result;
    for (size_t at = 0; at < repaired.size(); ++at) {
        if (repaired.compare(at, 3, "\xEF\xBF\xBD") == 0) {
            at += 2;
            continue;
        }
        auto const byte = static_cast<unsigned char>(repaired[at]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') continue;
        result += repaired[at];
    }
    return result;
}

// An address as it reads: blanks in front dropped, %XX decoded.
std::string address(std::string const& value)
{
    size_t at = 0;
    while (at < value.size() && static_cast<unsigned char>(value[at]) <= 0x20) ++at;
    std::string result;
    for (; at < value.size(); ++at) {
        auto const hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        if (value[at] == '%' && at + 2 < value.size() && hex(value[at + 1]) && hex(value[at + 2])) {
            result += static_cast<char>(std::stoi(value.substr(at + 1, 2), nullptr, 16));
            at += 2;
            continue;
        }
        result += value[at];
    }
    return result;
}

bool isBoolean(std::string const& name)
{
    static std::set<std::string> const names = {"checked",  "compact",  "declare", "defer",    "disabled",
                                                "ismap",    "multiple", "nohref",  "noresize", "noshade",
                                                "nowrap",   "readonly", "selected"};
    return names.count(name) != 0;
}

// An attribute as the comparison sees it (see the top of the file).
std::string attributeText(std::string const& element, GumboAttribute const& attribute)
{
    std::string name = attribute.name;
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: name = "xlink:" + name; break;
    case GUMBO_ATTR_NAMESPACE_XML: name = "xml:" + name; break;
    case GUMBO_ATTR_NAMESPACE_XMLNS: name = "xmlns:" + name; break;
    default: break;
    }
    if (isBoolean(name)) return name;
    std::string value = withoutControls(attribute.value);
    name = withoutControls(name);
    bool const uri = name == "href" || name == "src" || name == "action" || (name == "name" && element == "a");
    if (uri) value = address(value);
    return name + "=\"" + value + "\"";
}

// How describe() reads a tree: as the block reads markup (passing over what
// the parser made up), or as a written page.
enum class Side { Markup, Written };

// The children of `parent`, one line per node, depth first: elements with
// their namespace and attributes, texts (neighbouring ones as one) and
// comments. Answers false when an element has a name HTML5 cannot write.
bool describe(GumboNode const* parent, Side side, std::vector<std::string>& lines, size_t depth = 0)
{
    GumboVector const& children = parent->v.element.children;
    // The end tags a page writes after a plaintext are its text.
    bool const plaintext = side == Side::Written && parent->type == GUMBO_NODE_ELEMENT &&
                           parent->v.element.tag == GUMBO_TAG_PLAINTEXT;
    bool names = true;
    std::string text;
    auto const flush = [&] {
        if (plaintext) text = text.substr(0, text.rfind("</plaintext>"));
        std::string const kept = withoutControls(text);
        if (!kept.empty()) lines.push_back(std::string(depth, ' ') + "\"" + kept + "\"");
        text.clear();
    };
    for (unsigned i = 0; i < children.length; ++i) {
        auto const* child = static_cast<GumboNode const*>(children.data[i]);
        if (side == Side::Markup && madeUp(child)) continue;
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            text += child->v.text.text;
            break;
        case GUMBO_NODE_COMMENT:
            flush();
            lines.push_back(std::string(depth, ' ') + "<!--" + withoutControls(child->v.text.text) + "-->");
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            flush();
            GumboElement const& element = child->v.element;
            std::string const name = nameOf(element);
            names = names && writable(name);
            std::string line = std::string(depth, ' ') + "<";
            if (element.tag_namespace == GUMBO_NAMESPACE_SVG) line += "svg ";
            if (element.tag_namespace == GUMBO_NAMESPACE_MATHML) line += "math ";
            line += withoutControls(name);
            for (unsigned a = 0; a < element.attributes.length; ++a) {
                line += " " + attributeText(name, *static_cast<GumboAttribute const*>(element.attributes.data[a]));
            }
            lines.push_back(line + ">");
            names = describe(child, side, lines, depth + 1) && names;
            break;
        }
        default:
            break;
        }
    }
    flush();
    return names;
}

// Where two descriptions part, for a failure one can read.
std::string parting(std::vector<std::string> const& expected, std::vector<std::string> const& actual)
{
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    std::string text = "\nfirst difference at line " + std::to_string(at) + "\nmarkup:  ";
    text += at < expected.size() ? expected[at].substr(0, 300) : "(end)";
    text += "\nwritten: ";
    text += at < actual.size() ? actual[at].substr(0, 300) : "(end)";
    return text;
}

// The block's markup read by the parser of `version`, copied into the cell
// of a page as the html block copies it, and the page as a message writes
// it; empty when the block's parser refuses the markup.
std::string written(std::string const& markup, uint64_t version, Dom::Document& page)
{
    std::shared_ptr<HyperText::DocumentWrapper> const block =
        Quillmere::Responsive::RawHtml::wrap(Version(version), markup);
    if (!block) return "";
    page = Quillmere::Responsive::HTMLCreator::emptyDocument();
    {
        Dom::Element html(page, "html");
        page.append(html);
        Dom::Element body(html, "body");
        Dom::Element table(body, "table");
        Dom::Element row(table, "tr");
        Dom::Element cell(row, "td");
        block->traverse([&cell](HyperText::NodeWrapper& node) {
            node.copyTo(cell);
            return false;
        });
    }
    return page.html(false);
}

// The libxml2 cell of a page written by written().
xmlNode const* cellOf(Dom::Document const& page)
{
    xmlNode const* node = reinterpret_cast<xmlNode const*>(page.doc());
    for (char const* name : {"html", "body", "table", "tr", "td"}) {
        node = node->children;
        auto const named = [name](xmlNode const* child) {
            return child->type == XML_ELEMENT_NODE &&
                   std::strcmp(reinterpret_cast<char const*>(child->name), name) == 0;
        };
        while (node != nullptr && !named(node)) node = node->next;
        if (node == nullptr) return nullptr;
    }
    return node;
}

// Whether following the address would run a script.
bool scripted(std::string const& value)
{
    std::string start;
    for (char c : value) {
        if (static_cast<unsigned char>(c) <= 0x20) continue;
        start += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (start.size() == 11) break;
    }
    return start.rfind("javascript:", 0) == 0 || start.rfind("vbscript:", 0) == 0;
}

// Element names and active attributes ("name=value" of event handlers and
// scripted addresses) of a tree.
struct Content {
    std::set<std::string> names;
    std::set<std::string> active;

    void attribute(std::string const& given, std::string const& value)
    {
        std::string const name = lowerCase(given);
        std::string const plain = withoutControls(value);
        if (name.rfind("on", 0) == 0 || scripted(address(plain))) active.insert(name + "=" + address(plain));
    }
};

void collect(GumboNode const* parent, Content& content)
{
    GumboVector const& children = parent->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        auto const* child = static_cast<GumboNode const*>(children.data[i]);
        if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE) continue;
        content.names.insert(withoutControls(nameOf(child->v.element)));
        GumboVector const& attributes = child->v.element.attributes;
        for (unsigned a = 0; a < attributes.length; ++a) {
            auto const* attribute = static_cast<GumboAttribute const*>(attributes.data[a]);
            content.attribute(attribute->name, attribute->value);
        }
        collect(child, content);
    }
}

void collect(xmlNode const* parent, Content& content)
{
    for (xmlNode const* child = parent->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        content.names.insert(withoutControls(lowerCase(reinterpret_cast<char const*>(child->name))));
        for (xmlAttr const* attribute = child->properties; attribute != nullptr; attribute = attribute->next) {
            xmlChar* value = Quillmere::XML::getProp(child, attribute->name);
            content.attribute(reinterpret_cast<char const*>(attribute->name),
                              value != nullptr ? reinterpret_cast<char const*>(value) : "");
            if (value != nullptr) Quillmere::XML::free(value);
        }
        collect(child, content);
    }
}

std::string read(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Markup of the kinds the writer must take care of.
std::vector<std::pair<std::string, std::string>> const cases = {
    {"style in svg", "<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>"},
    {"style in math", "<math><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></math>"},
    {"script in svg", "<svg><script>&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;</script></svg>"},
    {"mglyph",
     "<math><mi><mglyph><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></mglyph></mi></math>"},
    {"malignmark", "<math><mo><malignmark><style>&lt;/style&gt;&lt;b&gt;</style></malignmark></mo></math>"},
    {"svg in math", "<math><svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg></math>"},
    {"foreignObject", "<svg><foreignObject><style>p>a{}</style><svg><style>&lt;/style&gt;&lt;i&gt;</style></svg>"
                      "</foreignObject></svg>"},
    {"desc and title", "<svg><desc><style>p>a{}</style></desc><title><script>a<b</script>&lt;b&gt;</title></svg>"},
    {"text integration points", "<math><mi><style>p>a</style></mi><mn><xmp>&lt;</xmp></mn><ms>&lt;i&gt;</ms></math>"},
    {"annotation-xml", "<math><annotation-xml encoding=\"text/html\"><style>p>a{}</style></annotation-xml>"
                       "<annotation-xml><style>&lt;/style&gt;&lt;b&gt;</style><svg><style>a&gt;b</style></svg>"
                       "</annotation-xml></math>"},
    {"breaking out of svg", "<svg><p><style>a&gt;b</style></p><style>a&gt;b</style></svg><style>a>b</style>"},
    {"raw text elements",
     "<xmp>&lt;/xmp&gt;&lt;img src=x onerror=alert(1)&gt;</xmp><iframe>&lt;/iframe&gt;&lt;b&gt;</iframe>"
     "<noembed>a<b>&amp;</noembed><noframes>&lt;/noframes&gt;</noframes><xmp><i>x</i></xmp>"},
    {"noscript", "<noscript>&lt;img src=x onerror=alert(1)&gt;<b>x</b></noscript>"},
    {"escapable raw text", "<textarea>&lt;/textarea&gt;&lt;img src=x onerror=alert(1)&gt;</textarea>"
                           "<title>&lt;/title&gt;&lt;b&gt;</title>"},
    {"plaintext", "<p>a<plaintext>&lt;/plaintext&gt;<b>x</b>"},
    {"select", "<select><style>a&gt;b</style><script>a<b</script><option>&lt;b&gt;</option></select>"},
    {"script data", "<script>x='<!--<script>'; y='</scr'+'ipt>'</script><script><!--<script>a</script>--></script>"},
    {"comments", "<!-- a --!> b --><!-- c <!-- d --><!--->e<!---->f<!-- g --!--!>"},
    {"cdata", "<![CDATA[<img src=x onerror=alert(1)>]]><svg><![CDATA[</svg><img src=x onerror=alert(1)>]]></svg>"},
    {"processing instruction", "<?php echo '<img src=x onerror=alert(1)>' ?>"},
    {"numeric end tag", "a </3 <b>b</b> c"},
    {"characters outside ASCII",
     "<style>p{font-family:\"\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91\"}</style>"
     "<script>x=\"\xC3\xA9\"</script><!-- caf\xC3\xA9 --><p title=\"\xC3\xA9\">\xC3\xA9</p>"
     "<svg><style>\xC3\xA9</style></svg><xmp>\xC3\xA9</xmp>"},
    {"names outside ASCII", "<p d\xC3\xA4ta=\"1\">x</p><\xC3\xA4x>y</\xC3\xA4x>"},
    {"an empty list item", "<ul><li></li>text<li></li><b>bold</b></ul>"},
};

// The cases and the seeds and kept inputs of the HTML fuzz targets.
std::vector<std::pair<std::string, std::string>> markups()
{
    std::vector<std::pair<std::string, std::string>> all = cases;
    std::filesystem::path const fuzz = std::filesystem::path(GLIMMERANT_FIXTURES) / ".." / ".." / "fuzz";
    for (char const* surface : {"html", "htmleditor", "htmlnesting", "htmlwriter"}) {
        for (char const* kind : {"corpus", "crashes"}) {
            std::filesystem::path const folder = fuzz / kind / surface;
            if (!std::filesystem::is_directory(folder)) continue;
            for (auto const& entry : std::filesystem::directory_iterator(folder)) {
                all.emplace_back(entry.path().lexically_relative(fuzz).string(), read(entry.path()));
            }
        }
    }
    return all;
}

// The weaker check: the written cell, read again, holds no element name,
// event handler or scripted address that the block's tree (the libxml2 cell
// of `page`) did not hold.
void expectNothingNew(Dom::Document const& page, Reading const& message)
{
    Content tree;
    xmlNode const* cell = cellOf(page);
    ASSERT_NE(cell, nullptr);
    collect(cell, tree);
    // What an HTML5 parser adds itself, and the elements it makes of
    // others (Gumbo's isindex is a form with a rule, a label and an input).
    for (char const* implied : {"html", "head", "body", "tbody", "tr", "colgroup"}) tree.names.insert(implied);
    if (tree.names.count("image") != 0) tree.names.insert("img");
    if (tree.names.count("isindex") != 0) tree.names.insert({"form", "hr", "label", "input"});
    Content read;
    collect(message.find(GUMBO_TAG_TD), read);
    for (std::string const& element : read.names) {
        EXPECT_TRUE(tree.names.count(element) != 0) << "an element " << element << " the tree did not hold";
    }
    for (std::string const& attribute : read.active) {
        EXPECT_TRUE(tree.active.count(attribute) != 0) << "active content the tree did not hold: " << attribute;
    }
}

} // namespace

// The inputs held to the weaker check (see the top of the file), by name;
// every other input, and every case above, is compared whole. An input
// that moves from one check to the other fails the test until it moves in
// this list too.
std::set<std::string> const heldToTheWeakerCheck = {
    "breaking out of svg",
    "corpus/htmlnesting/foreignend",
    "corpus/htmlnesting/misnested",
    "crashes/htmlnesting/crash-26e3eda865204fb6a1e791c73dbed46b1045c054",
    "crashes/htmlnesting/crash-2b7752675a89df35036708798a4ec47044635baa",
    "crashes/htmlnesting/crash-7a04cf85abe1bf8564ccb277304ca3fa00454a92",
    "crashes/htmlnesting/crash-8e7cdac56c8bc3805f2d0f2b2f9ec6e808dac8de",
    "crashes/htmlnesting/crash-b8cdb0b9b76eadd7efbb791aaf9610cafd3f444b",
    "crashes/htmlnesting/crash-c3eeae4895c81fa071869ce42be3cefd57f04fc9",
    "crashes/htmlnesting/crash-ceae117a0a5ba5819d70f32967547106fa476e0b",
    "crashes/htmlnesting/crash-dc82fdf9a5e890731103f16ffba22ee6cb0ce2d2",
    "crashes/htmlnesting/crash-dc91d8202358fd6ac44c872feaf98f2455d3248d",
    "crashes/htmlnesting/crash-e6cbb4443ea8fb0112cf7e5bce920dfce20d0062",
    "crashes/htmlwriter/comment-ends-title",
    "crashes/htmlwriter/comment-in-xmp-made-safe-first",
    "crashes/htmlwriter/pi-stray-continuation-bytes",
};

TEST(HtmlReadBack, TheCurrentVersionWritesWhatItsMarkupMeans)
{
    std::set<std::string> held;
    for (auto const& [name, markup] : markups()) {
        SCOPED_TRACE(name);
        Dom::Document page(nullptr, nullptr);
        std::string const text = written(markup, 28, page);
        if (text.empty()) continue;
        Reading const message(text);
        GumboNode const* cell = message.find(GUMBO_TAG_TD);
        ASSERT_NE(cell, nullptr);
        Reading const original("<!DOCTYPE html><body>" + markup);
        GumboNode const* body = original.find(GUMBO_TAG_BODY);
        ASSERT_NE(body, nullptr);
        Reading const fragment(markup, true);
        std::vector<std::string> expected, block, actual;
        bool const names = describe(body, Side::Markup, expected);
        describe(fragment.root(), Side::Markup, block);
        describe(cell, Side::Written, actual);
        if (!names || block != expected || lowerCase(markup).find("<isindex") != std::string::npos) {
            EXPECT_EQ(heldToTheWeakerCheck.count(name), 1u) << "held to the weaker check, and not listed so";
            expectNothingNew(page, message);
            held.insert(name);
            continue;
        }
        EXPECT_EQ(heldToTheWeakerCheck.count(name), 0u) << "listed for the weaker check, but compared whole";
        EXPECT_TRUE(expected == actual) << parting(expected, actual);
    }
    for (std::string const& name : heldToTheWeakerCheck) {
        EXPECT_EQ(held.count(name), 1u) << name << ": listed for the weaker check, but not held to it";
    }
}

TEST(HtmlReadBack, OlderVersionsWriteNoTextAsMarkup)
{
    size_t compared = 0;
    for (auto const& [name, markup] : markups()) {
        SCOPED_TRACE(name);
        Dom::Document page(nullptr, nullptr);
        std::string const text = written(markup, 23, page);
        if (text.empty()) continue;
        // What libxml2 alone reads is not refused for markup the HTML5
        // parser cannot build (Gumbo would end the process on it): it is
        // read back only where it can be.
        size_t constexpr none = std::numeric_limits<size_t>::max();
        if (Quillmere::Html::Nesting::measure(text, none, none, Quillmere::Html::Nesting::Reading::Utf8, none,
                                              Quillmere::Html::Nesting::editor)
                .breaksParser)
            continue;
        expectNothingNew(page, Reading(text));
        ++compared;
    }
    EXPECT_GE(compared, cases.size() + 30) << "the fuzz corpora are there";
}

TEST(HtmlReadBack, DataEscapedIntoForeignContentStaysText)
{
    // A template's escaping is written into the markup as references, which
    // foreign content decodes: the message must not make the data markup.
    std::vector<std::string> const blocks = {
        "<svg><style>{$x|escape}</style></svg>",
        "<math><style>{$x|escape}</style></math>",
        "<svg><script>{$x|escape}</script></svg>",
        "<math><mi><mglyph><style>{$x|escape}</style></mglyph></mi></math>",
        "<svg><desc><svg><style>{$x|escape}</style></svg></desc></svg>",
        "<math><annotation-xml><style>{$x|escape}</style></annotation-xml></math>",
    };
    for (std::string const& block : blocks) {
        SCOPED_TRACE(block);
        Quillmere::JSON::Value item = ResponsiveTest::json(R"({"type":"html"})");
        item.set("content", Quillmere::JSON::Value(block));
        std::string const document =
            R"({"version":28,"subject":"s","from":{"address":"a@example.org"},"to":["b@example.org"],)"
            R"("content":{"blocks":[)" + std::string(item.json()) + "]}}";
        Quillmere::Responsive::Document const read(ResponsiveTest::json(document));
        Quillmere::Responsive::Document const personal = *read.personalize(
            ResponsiveTest::json(R"({"x":"</style></script><img src=x onerror=alert(1)>"})"));
        ResponsiveTest::TestResources resources;
        bool answered = false;
        auto const done = [&answered](Quillmere::Responsive::MIME*, Quillmere::Responsive::Errors const&) {
            answered = true;
        };
        Quillmere::Responsive::MIME message(&resources, personal, 0, done);
        ASSERT_TRUE(answered);
        ASSERT_NE(message.html(), nullptr);
        Reading const reading(message.html());
        Content found;
        collect(reading.find(GUMBO_TAG_BODY), found);
        EXPECT_EQ(found.names.count("img"), 0u) << message.html();
        EXPECT_TRUE(found.active.empty()) << *found.active.begin();
    }
}
