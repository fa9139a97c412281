#include "css/simpleselector.h"

#include "css/escapes.h"
#include "css/nodes.h"
#include "css/tokens.h"

namespace Quillmere::CSS {

template <typename Node>
Block* SimpleSelector<Node>::process(int token, char const* text, size_t length)
{
    if (_current != nullptr && _current->process(token, text, length) != nullptr) return this;
    _current = nullptr;
    switch (token) {
    case Token::IDENT:
        Internal::decodeLower(_name, text, length);
        named();
        return this;
    case '*':
        _name += '*';
        named();
        return this;
    case Token::HASH: {
        std::string id;
        Internal::decodeLower(id, text + 1, length - 1);
        _ids.push_back(std::move(id));
        return this;
    }
    case '.':
        _current = &_classes.emplace_back();
        return this;
    case '[':
        _current = &_attributes.emplace_back();
        return this;
    case ':':
        _current = &_pseudos.emplace_back();
        return this;
    case Token::S:
        // White space after a combinator belongs to nobody.
        return empty() ? this : nullptr;
    default:
        return nullptr;
    }
}

template <typename Node>
void SimpleSelector<Node>::named()
{
    _named = !_name.empty() && _name != "*";
}

template <typename Node>
bool SimpleSelector<Node>::empty() const
{
    return _name.empty() && _classes.empty() && _ids.empty() && _attributes.empty() && _pseudos.empty();
}

template <typename Node>
uint32_t SimpleSelector<Node>::specificity() const
{
    uint32_t result = static_cast<uint32_t>(_ids.size()) * 65536u
        + static_cast<uint32_t>(_classes.size() + _attributes.size()) * 256u;
    for (auto const& pseudo : _pseudos) {
        if (pseudo.implementation() != nullptr) result += pseudo.implementation()->specificity();
    }
    if (_named) result += 1;
    return result;
}

template <typename Node>
bool SimpleSelector<Node>::impossible() const
{
    for (auto const& pseudo : _pseudos) {
        auto const* implementation = pseudo.implementation();
        if (implementation == nullptr || dynamic_cast<PseudoIdentifier<Node> const*>(implementation) != nullptr
            || dynamic_cast<PseudoFunction<Node> const*>(implementation) != nullptr) {
            return true;
        }
    }
    return false;
}

template <typename Node>
bool SimpleSelector<Node>::matchesSelf(xmlNode* node) const
{
    if (node == nullptr) return false;
    if (_named) {
        // Only elements have element names: the document node, text and
        // comments never pass a named compound.
        if (!Internal::isElement(node) || node->name == nullptr) return false;
        if (!Internal::equalNoCase(reinterpret_cast<char const*>(node->name), std::string_view(_name))) return false;
    }
    std::string scratch;
    std::string_view value;
    if (!_classes.empty()) {
        if (!Internal::attribute(node, "class", scratch, value)) return false;
        for (auto const& wanted : _classes) {
            if (!Internal::anyPiece(value, [&](std::string_view piece) { return Internal::equalNoCase(piece, wanted); })) {
                return false;
            }
        }
    }
    if (!_ids.empty()) {
        // An element without "id" has the empty id, which no selector names.
        if (!Internal::attribute(node, "id", scratch, value)) value = {};
        for (auto const& wanted : _ids) {
            if (!Internal::equalNoCase(value, wanted)) return false;
        }
    }
    for (auto const& attribute : _attributes) {
        if (!attribute.matches(node)) return false;
    }
    if (!_pseudos.empty()) {
        Node handle(node);
        for (auto const& pseudo : _pseudos) {
            if (pseudo.implementation() == nullptr || !pseudo.implementation()->match(handle)) return false;
        }
    }
    return true;
}

// The chain is tested right to left. Only the descendant combinator has a
// choice (which ancestor the compound to its left selects); a failure further
// left is retried with the next ancestor of the innermost such choice only.
// When that search runs out of ancestors, every choice further right would
// search a subset of the same ancestors, so the whole test fails. This keeps
// the work linear in the depth of the tree for every selector, and uses no
// recursion, however many compounds a hostile selector chains.
template <typename Node>
bool SimpleSelector<Node>::matchesChain(xmlNode* node) const
{
    SimpleSelector const* compound = this;
    SimpleSelector const* retry = nullptr; // right of the innermost descendant choice
    xmlNode* tried = nullptr;              // the ancestor last tried for it
    for (;;) {
        bool matched = compound->matchesSelf(node);
        SimpleSelector const* left = matched ? compound->left() : nullptr;
        if (matched && left == nullptr) return true;
        if (matched) {
            xmlNode* parent = node->parent;
            char combinator = compound->combinator();
            if (parent == nullptr && combinator != '+') return false;
            if (combinator == '>') {
                node = parent;
                compound = left;
                continue;
            }
            if (combinator == '+') {
                if (parent != nullptr && node->prev != nullptr) {
                    node = node->prev;
                    compound = left;
                    continue;
                }
            } else {
                retry = compound;
                tried = parent;
                node = parent;
                compound = left;
                continue;
            }
        }
        if (retry == nullptr || tried->parent == nullptr) return false;
        tried = tried->parent;
        node = tried;
        compound = retry->left();
    }
}

template <typename Node>
bool SimpleSelector<Node>::match(Node const& node) const
{
    return matchesSelf(node.node());
}

template <typename Node>
std::string SimpleSelector<Node>::compoundText() const
{
    std::string out;
    // The name is identifiers and "*" run together.
    size_t start = 0;
    while (start <= _name.size()) {
        size_t star = _name.find('*', start);
        size_t end = star == std::string::npos ? _name.size() : star;
        Internal::writeIdentifier(out, std::string_view(_name).substr(start, end - start));
        if (star == std::string::npos) break;
        out += '*';
        start = star + 1;
    }
    for (auto const& name : _classes) {
        out += '.';
        out += name.toString();
    }
    for (auto const& id : _ids) {
        out += '#';
        Internal::writeName(out, id);
    }
    for (auto const& attribute : _attributes) {
        out += '[';
        out += attribute.toString();
        out += ']';
    }
    for (auto const& pseudo : _pseudos) {
        out += ':';
        out += pseudo.toString();
    }
    return out;
}

template <typename Node>
std::string SimpleSelector<Node>::toString() const
{
    return compoundText();
}

template class SimpleSelector<Html::Dom::Node>;

} // namespace Quillmere::CSS
