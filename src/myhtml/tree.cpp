#include "myhtml/tree.h"

#include "myhtml/handle.h"
#include "myhtml/record.h"
#include "toolbox/ascii.h"

#include <gumbo.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quillmere::MyHTML {

namespace {

using Internal::Arena;
using Internal::AttributeEntry;
using Internal::Kind;
using Internal::Record;
using Internal::TreeState;

// Gumbo's memory comes from the tree's arena. An allocation failure cannot be
// reported through the parser (it does not check), so it ends the process
// like any other exhaustion of memory (the callback is noexcept). The
// memory is zeroed: Gumbo reads some of what it allocates before it writes
// it, and the tree it builds would then depend on what earlier trees of the
// thread left in the arena's reused chunks.
void* allocate(void* arena, size_t size) noexcept
{
    void* const block = static_cast<Arena*>(arena)->allocate(size);
    std::memset(block, 0, size);
    return block;
}

void release(void* arena, void* block) noexcept
{
    static_cast<Arena*>(arena)->release(block);
}

GumboVector const* childrenOf(GumboNode const* node)
{
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT: return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: return &node->v.element.children;
    default: return nullptr;
    }
}

// The stretch of the source that `piece` covers, or length 0 when it lies
// elsewhere or does not start with "<" where it must.
std::pair<size_t, size_t> position(TreeState const& state, GumboStringPiece const& piece, bool markup)
{
    if (piece.data == nullptr || piece.length == 0) return {0, 0};
    if (piece.data < state.source || piece.data > state.source + state.size) return {0, 0};
    size_t const begin = static_cast<size_t>(piece.data - state.source);
    if (piece.length > state.size - begin) return {0, 0};
    if (markup && piece.data[0] != '<') return {0, 0};
    return {begin, piece.length};
}

// Elements whose text children an HTML serialiser writes as they are.
bool rawTextElement(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT: return true;
    default: return false;
    }
}

char const* lowered(Arena& arena, char const* text, size_t length)
{
    char* const copy = arena.copy(text, length);
    for (size_t i = 0; i < length; ++i) copy[i] = Quillmere::Toolbox::Ascii::lower(copy[i]);
    return copy;
}

// The lower-case tag name: Gumbo's own for the tags it knows, otherwise the
// name as the start tag spells it.
char const* tagName(Arena& arena, GumboElement const& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece piece = element.original_tag;
    if (piece.data == nullptr || piece.length == 0) return "";
    gumbo_tag_from_original_text(&piece);
    return lowered(arena, piece.data, piece.length);
}

// An attribute's name as written: attributes of foreign content in the
// xlink, xml and xmlns namespaces get their prefix back.
char const* attributeName(Arena& arena, GumboAttribute const& attribute)
{
    char const* prefix = nullptr;
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: prefix = "xlink:"; break;
    case GUMBO_ATTR_NAMESPACE_XML: prefix = "xml:"; break;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        if (std::string_view(attribute.name) != "xmlns") prefix = "xmlns:";
        break;
    default: break;
    }
    if (prefix == nullptr) return attribute.name;
    std::string const name = std::string(prefix) + attribute.name;
    return arena.copy(name.data(), name.size());
}

void fill(TreeState& state, Record& record, GumboNode const* node)
{
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        record.kind = Kind::Document;
        record.name = "#document";
        break;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        GumboElement const& element = node->v.element;
        record.kind = Kind::Element;
        record.name = tagName(state.arena, element);
        record.rawText = element.tag_namespace == GUMBO_NAMESPACE_HTML && rawTextElement(element.tag);
        record.html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
        // Elements the parser made itself (implied ones, and the copies that
        // formatting reconstruction and the adoption agency make of an
        // element whose start tag stands elsewhere) have no bytes of their
        // own: they are virtual, and edits of them are ignored.
        if ((node->parse_flags & GUMBO_INSERTION_BY_PARSER) == 0) {
            auto const [begin, length] = position(state, element.original_tag, true);
            record.begin = begin;
            record.length = length;
        }
        record.attributeCount = element.attributes.length;
        if (record.attributeCount > 0) {
            auto* entries = static_cast<AttributeEntry*>(
                state.arena.allocate(sizeof(AttributeEntry) * record.attributeCount));
            for (size_t i = 0; i < record.attributeCount; ++i) {
                auto const* attribute = static_cast<GumboAttribute const*>(element.attributes.data[i]);
                entries[i] = AttributeEntry{attributeName(state.arena, *attribute), attribute->value};
            }
            record.attributes = entries;
        }
        break;
    }
    case GUMBO_NODE_COMMENT: {
        record.kind = Kind::Comment;
        record.name = "_comment";
        record.text = node->v.text.text;
        auto const [begin, length] = position(state, node->v.text.original_text, true);
        record.begin = begin;
        record.length = length;
        break;
    }
    default: {
        // Text, white space and CDATA of foreign content.
        record.kind = Kind::Text;
        record.name = "-text";
        record.text = node->v.text.text;
        auto const [begin, length] = position(state, node->v.text.original_text, false);
        record.begin = begin;
        record.length = length;
        break;
    }
    }
}

// Turns Gumbo's tree below `top` into records in document order.
void build(TreeState& state, GumboNode const* top)
{
    // Count first, so that the records are one block that never moves.
    size_t count = 0;
    std::vector<GumboNode const*> pending{top};
    while (!pending.empty()) {
        GumboNode const* node = pending.back();
        pending.pop_back();
        ++count;
        if (GumboVector const* children = childrenOf(node)) {
            for (unsigned i = 0; i < children->length; ++i) pending.push_back(static_cast<GumboNode const*>(children->data[i]));
        }
    }
    state.records = std::make_unique<Record[]>(count);
    state.count = count;

    // Pre-order: children pushed last to first come off the stack in order.
    std::vector<std::pair<GumboNode const*, Record*>> stack{{top, nullptr}};
    size_t index = 0;
    while (!stack.empty()) {
        auto const [node, parent] = stack.back();
        stack.pop_back();
        Record& record = state.records[index++];
        fill(state, record, node);
        record.parent = parent;
        if (parent != nullptr) {
            record.prev = parent->last;
            if (parent->last != nullptr) parent->last->next = &record;
            else parent->first = &record;
            parent->last = &record;
        }
        if (GumboVector const* children = childrenOf(node)) {
            for (unsigned i = children->length; i > 0; --i)
                stack.emplace_back(static_cast<GumboNode const*>(children->data[i - 1]), &record);
        }
    }
    // A subtree ends where its last child's subtree ends.
    for (size_t i = count; i > 0; --i) {
        Record& record = state.records[i - 1];
        record.end = record.last != nullptr ? record.last->end : &record + 1;
    }
    state.root = &state.records[0];
}

[[noreturn]] void fail(unsigned status)
{
    throw std::runtime_error(std::string("failed to parse fragment: ") + myhtml_status_to_string(status));
}

// The verdict on the text the tree is to be parsed from, before the parser
// sees it: the scan keeps out what would end the process (markup the parser
// aborts on, or whose memory it cannot get: its allocator can only abort),
// and the budget counts what the tree makes.
Html::Nesting::Verdict admitted(Handle const& handle, char const* text, size_t length,
                                Html::Nesting::Verdict const* verdict)
{
    if (length > handle.limit()) fail(2);
    if (text == nullptr) length = 0;
    // The editor's parser alone reads it: its trees are judged, not those
    // another parser would build of the same text (libxml2 reads a table's
    // unclosed fonts a thousand levels deep where this parser builds five).
    return Html::Nesting::admit(std::string_view(text != nullptr ? text : "", length), verdict,
                                Html::Nesting::Reading::Utf8, Html::Nesting::editor, Html::Nesting::editor);
}

} // namespace

Tree::Tree(Handle& handle, char const* text, size_t length, bool fragment, Html::Nesting::Verdict const* verdict)
    : _state(std::make_unique<TreeState>()), _fragment(fragment), _verdict(admitted(handle, text, length, verdict))
{
    if (text == nullptr) length = 0;
    _state->source = text != nullptr ? text : "";
    _state->size = length;

    GumboOptions options = kGumboDefaultOptions;
    options.allocator = allocate;
    options.deallocator = release;
    options.userdata = &_state->arena;
    options.max_errors = 0;
    options.fragment_context = fragment ? GUMBO_TAG_DIV : GUMBO_TAG_LAST;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;

    // Never destroyed through Gumbo: the arena holds it and goes with the tree.
    GumboOutput const* output = gumbo_parse_with_options(&options, _state->source, length);
    if (output == nullptr || output->document == nullptr) fail(1);
    GumboNode const* top = output->document;
    if (fragment) {
        if (output->root == nullptr) fail(1);
        top = output->root;
    }
    build(*_state, top);
}

Tree::~Tree() = default;

Node Tree::first()
{
    return Node(this, _state->root->first);
}

Node Tree::root()
{
    return Node(this, _state->root);
}

} // namespace Quillmere::MyHTML
