/*
 * Routes the tokens of a declaration list to one Declaration per property. The open declaration
 * sees each token first; a token it refuses ends the list or may begin the next declaration. A
 * property already held as important gets its new declaration in a side slot, which enters the map
 * only once marked.
 */
#include "css/declarations.h"

#include "css/escapes.h"
#include "css/tokens.h"

namespace Quillmere::CSS {

Declarations::Declarations(std::string const& text)
{
    append(text);
}

void Declarations::promote()
{
    if (!_pending || !_pending->important()) return;
    Declaration& slot = _map[_pendingName];
    slot = std::move(*_pending);
    _pending.reset();
    // Parsing goes on in the map's object, since the reset destroyed the one _current pointed to.
    _current = &slot;
}

Block* Declarations::process(int token, char const* text, size_t length)
{
    if (_current != nullptr) {
        Block* next = _current->process(token, text, length);
        // Runs before the refusal is looked at, since a refused token leads to the reset that
        // drops _pending.
        if (_pending && _current == _pending.get()) promote();
        if (next != nullptr) return this;
    }
    _current = nullptr;
    _pending.reset();
    if (token == '}') return nullptr;
    if (token != Token::IDENT) return this;

    std::string name;
    Internal::lower(name, text, length);
    auto found = _map.find(name);
    if (found != _map.end() && found->second.important()) {
        // Only a later important declaration may replace an important one.
        _pending = std::make_unique<Declaration>();
        _pendingName = std::move(name);
        _current = _pending.get();
    } else if (found != _map.end()) {
        found->second = Declaration();
        _current = &found->second;
    } else {
        _current = &_map.try_emplace(std::move(name)).first->second;
    }
    _current->setPosition(_written++);
    return this;
}

std::string Declarations::toString() const
{
    std::string out;
    for (auto const& [name, declaration] : _map) {
        out += name;
        out += ':';
        out += declaration.toString();
        out += ';';
    }
    return out;
}

} // namespace Quillmere::CSS
