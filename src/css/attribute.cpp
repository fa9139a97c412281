/*
 * Builds one attribute condition from tokens and tests it against libxml2 nodes.
 * Attribute::process offers each token to the operator first; until an operator is set, the rest
 * goes to the name, afterwards to the value. matches only reads these three parts, so one parsed
 * condition can test many nodes.
 */
#include "css/attribute.h"

#include "css/escapes.h"
#include "css/nodes.h"
#include "css/string.h"
#include "css/tokens.h"

namespace Quillmere::CSS {

template <typename Node>
Block* Attribute<Node>::Operator::process(int token, char const*, size_t)
{
    if (token != '=' && token != Token::INCLUDES && token != Token::DASHMATCH) return nullptr;
    _value = token;
    return this;
}

template <typename Node>
std::string Attribute<Node>::Operator::toString() const
{
    switch (_value) {
    case '=': return "=";
    case Token::INCLUDES: return "~=";
    case Token::DASHMATCH: return "|=";
    default: return "";
    }
}

template <typename Node>
Block* Attribute<Node>::Value::process(int token, char const* text, size_t length)
{
    if (token == Token::STRING) {
        _value = String(text, length);
    } else if (token == Token::IDENT) {
        _value.clear();
        Internal::decode(_value, text, length);
    } else {
        return nullptr;
    }
    return this;
}

template <typename Node>
std::string Attribute<Node>::Value::toString() const
{
    std::string out;
    Internal::writeString(out, _value);
    return out;
}

template <typename Node>
Block* Attribute<Node>::process(int token, char const* text, size_t length)
{
    if (_closed) return nullptr;
    if (token == ']') {
        _closed = true;
    } else if (_operator.process(token, text, length) != nullptr) {
        // The operator is set.
    } else if (_operator.value() == 0) {
        // A refusal by the name is ignored: the token is dropped and this block stays current
        // until "]".
        _name.process(token, text, length);
    } else {
        _value.process(token, text, length);
    }
    return this;
}

template <typename Node>
std::string Attribute<Node>::toString() const
{
    return _name.toString() + _operator.toString() + _value.toString();
}

template <typename Node>
bool Attribute<Node>::matches(xmlNode* node) const
{
    std::string scratch;
    std::string_view actual;
    // An empty value fails here whatever the operator, so "[alt]" does not select an element with
    // alt="".
    if (!Internal::attribute(node, _name.c_str(), scratch, actual) || actual.empty()) return false;
    std::string const& wanted = _value.value();
    switch (_operator.value()) {
    case 0:
        return true;
    case '=':
        return actual == wanted;
    case Token::INCLUDES: {
        // A word of a white-space separated list; an empty word or one
        // holding white space is in no list.
        if (wanted.empty()) return false;
        for (char c : wanted) {
            if (Internal::isSpace(c)) return false;
        }
        return Internal::anyPiece(actual, [&](std::string_view word) { return word == wanted; });
    }
    case Token::DASHMATCH:
        // With "en" wanted, "en" and "en-US" match, but "english" fails because the character at
        // index 2 is "g". The size test keeps that index inside the value.
        return actual == wanted
            || (actual.size() > wanted.size() && actual.compare(0, wanted.size(), wanted) == 0
                && actual[wanted.size()] == '-');
    default:
        return false;
    }
}

// The header declares this instantiation extern, so the member bodies must be instantiated here
// for other files to link.
template class Attribute<Html::Dom::Node>;

} // namespace Quillmere::CSS
