/*
 * Builds one string of request header lines, each closed with CR LF, and notes on every append
 * whether the line names host or user-agent; the flags are only ever set, so a later line cannot
 * clear them.
 */
#include "browse/fixedheaders.h"

#include <strings.h>

namespace Quillmere::Browse {

bool FixedHeaders::isHostLine(char const* line, size_t length)
{
    // The length test comes first because the line need not end in a null; "host:" takes five
    // bytes, so shorter lines are never compared.
    return length > 4 && strncasecmp(line, "host:", 5) == 0;
}

bool FixedHeaders::isUseragentLine(char const* line, size_t length)
{
    return length > 10 && strncasecmp(line, "user-agent:", 11) == 0;
}

bool FixedHeaders::isHostName(char const* name, size_t size)
{
    return size == 4 && strncasecmp(name, "host", 4) == 0;
}

bool FixedHeaders::isUseragentName(char const* name, size_t size)
{
    return size == 10 && strncasecmp(name, "user-agent", 10) == 0;
}

size_t FixedHeaders::append(char const* line, size_t length)
{
    _text.append(line, length).append("\r\n");
    _host = _host || isHostLine(line, length);
    _useragent = _useragent || isUseragentLine(line, length);
    return length + 2;
}

size_t FixedHeaders::append(char const* name, size_t namesize, char const* value, size_t valuesize)
{
    _text.append(name, namesize).append(": ").append(value, valuesize).append("\r\n");
    _host = _host || isHostName(name, namesize);
    _useragent = _useragent || isUseragentName(name, namesize);
    return namesize + valuesize + 4;
}

} // namespace Quillmere::Browse
