#include "mime/auth/nakedsignature.h"

#include "mime/auth/dkimcharacters.h"

namespace Quillmere::Mime {

NakedSignature::NakedSignature(char const* value, size_t size)
{
    enum State {
        Start,     // where a tag may begin
        AfterB,    // after the name "b" (and white space)
        Name,      // in another tag name
        Value,     // in the value of another tag
        Signature, // in the b= value: left out
    };
    State state = Start;
    _value.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        char const c = value[i];
        if (state == Signature) {
            if (c == ';') {
                _value += c;
                state = Start;
            }
            continue;
        }
        _value += c;
        bool const space = DkimCharacters::space(c);
        switch (state) {
        case Start:
            if (c == ';' || space) break;
            state = c == '=' ? Value : c == 'b' ? AfterB : Name;
            break;
        case AfterB:
            if (space) break;
            state = c == '=' ? Signature : c == ';' ? Start : Name;
            break;
        case Name:
            if (c == '=') state = Value;
            else if (c == ';') state = Start;
            break;
        default:
            if (c == ';') state = Start;
            break;
        }
    }
}

} // namespace Quillmere::Mime
