/*
 * Builds the empty value over the empty string, which therefore is destroyed after it.
 */
#include "mime/empty.h"

namespace Quillmere::Mime {

std::string const& empty_string()
{
    static std::string const text;
    return text;
}

Value const& empty_value()
{
    static Value const value(empty_string().data(), 0);
    return value;
}

} // namespace Quillmere::Mime
