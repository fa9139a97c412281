#include "css/declaration.h"

#include "css/tokens.h"

namespace Quillmere::CSS {

namespace {

// Whether the value ends in a blank that separates tokens, not one that a
// backslash escapes ("\ " is part of an identifier): dropping or merging
// an escaped blank would leave the backslash to escape whatever is written
// next, the ";" that ends the declaration among them.
bool endsInSeparator(std::string const& value)
{
    if (value.empty() || value.back() != ' ') return false;
    size_t backslashes = 0;
    for (size_t i = value.size() - 1; i > 0 && value[i - 1] == '\\'; --i) ++backslashes;
    return backslashes % 2 == 0;
}

} // namespace

void Declaration::finish()
{
    _done = true;
    if (endsInSeparator(_value)) _value.pop_back();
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
        if (!_value.empty() && !endsInSeparator(_value)) _value += ' ';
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
    case '\\':
        // A backslash that escapes nothing is no part of a value; kept, it
        // would escape whatever is written after it, the ";" that ends the
        // declaration among them.
        break;
    default:
        _value.append(text, length);
        break;
    }
    return this;
}

std::string Declaration::toString() const
{
    // A declaration cut off by the end of the sheet may still end in a
    // separating blank.
    std::string value = _value;
    if (endsInSeparator(value)) value.pop_back();
    return _important ? value + "!important" : value;
}

} // namespace Quillmere::CSS
