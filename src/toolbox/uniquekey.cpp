/*
 * Builds the key in the constructor, from libuuid if it opened, else by cutting random draws into
 * bytes.
 */
#include "toolbox/uniquekey.h"

#include "toolbox/random.h"
#include "toolbox/uuid.h"

namespace Quillmere::Toolbox {

UniqueKey::UniqueKey()
{
    if (Uuid::valid()) {
        unsigned char uuid[16];
        char text[37];
        Uuid::generate(uuid);
        Uuid::unparse(uuid, text);
        // The 37th byte is the NUL, left out of the key.
        assign(text, 36);
    } else {
        assign(random());
    }
}

std::string UniqueKey::random()
{
    static char const digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(32);
    while (key.size() < 32) {
        unsigned int draw = static_cast<unsigned int>(Random::rand());
        // Low byte first, high digit first: a draw of 0x1234abcd adds cdab3412.
        for (int i = 0; i < 4 && key.size() < 32; ++i, draw >>= 8) {
            key += digits[(draw >> 4) & 0xf];
            key += digits[draw & 0xf];
        }
    }
    return key;
}

} // namespace Quillmere::Toolbox
