#include "css/declaration.h"

#include "css/tokens.h"

namespace Quillmere::CSS {

void Declaration::finish()
{
    _done = true;
    if (!_value.empty() && _value.back() == ' ') _value.pop_back();
}

Block* Declaration::process(int token, char const* text, size_t length)
{
    if (_done) return nullptr;
    switch (token) {
    case ':':
        // The colon after the property name.
        if (!_value.empty()) _value += ':';
        break;
    case Token::S:
        if (!_value.empty() && _value.back() != ' ') _value += ' ';
        break;
    case Token::IMPORTANT_SYM:
        _important = true;
        break;
    case ';':
        finish();
        break;
    case '}':
        finish();
        return nullptr;
    default:
        _value.append(text, length);
        break;
    }
    return this;
}

std::string Declaration::toString() const
{
    return _important ? _value + "!important" : _value;
}

} // namespace Quillmere::CSS
