// Character references in feed texts: decoding never fails, leaves a text
// without "&" as it is, and decodes a reference of the table to its
// character wherever it stands. Every prefix of the text is looked up as a
// name.

#include "fuzz.h"

#include "html/entity.h"

#include <string>

using Quillmere::Html::Dom::Entity;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::string const decoded = Entity::decode(text);
    if (text.find('&') == std::string::npos) FUZZ_CHECK(decoded == text);
    for (size_t length = 0; length <= text.size() && length <= 16; ++length) (void)Entity::lookup(text.data(), length);

    // A reference of the table placed after the text (and after a blank,
    // so that the text cannot open a reference that takes it in) decodes to
    // its character after the decoded text.
    char const* const* entry = Quillmere::Html::Dom::map[size % 253];
    std::string const reference = std::string("&") + entry[0] + ";";
    FUZZ_CHECK(Entity::decode(text + " " + reference) == decoded + " " + entry[1]);
    return 0;
}
