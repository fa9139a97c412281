/*
 * Builds a Message-ID by bracketing a unique key and overwriting one of its characters with "@".
 */
#include "mime/randomid.h"

#include "mime/randomsource.h"

#include "toolbox/uniquekey.h"
#include "toolbox/uuid.h"

#include <cstdint>

namespace Quillmere::Mime {

RandomID::RandomID()
{
    // Appended piece by piece: "<" + string trips a false -Wrestrict warning
    // of GCC 12 in optimised builds.
    std::string const key = Toolbox::Uuid::valid() ? std::string(Toolbox::UniqueKey()) : randomKey();
    _text.reserve(key.size() + 2);
    _text.append(1, '<').append(key).append(1, '>');
    // The bracket takes index 0, so this is the key's index 18; a hexadecimal key loses a digit
    // there and keeps 31.
    if (_text.size() > 19) _text[19] = '@';
}

std::string RandomID::randomKey()
{
    static char const digits[] = "0123456789abcdef";
    std::mt19937& generator = RandomSource::generator();
    std::string key;
    key.reserve(32);
    for (int i = 0; i < 4; ++i) {
        auto const draw = static_cast<uint32_t>(generator());
        // Lowest byte first: a draw of 0x1234abcd adds "cdab3412", and four draws fill the 32
        // digits.
        for (int b = 0; b < 4; ++b) {
            auto const byte = static_cast<unsigned>((draw >> (8 * b)) & 0xFF);
            key += digits[byte >> 4];
            key += digits[byte & 15];
        }
    }
    return key;
}

} // namespace Quillmere::Mime
