/*
 * Reads one answer record from a parsed message: Source finds it and checks its type, Record
 * copies the header fields, and the two readers decode its data, checking lengths against the
 * data's end.
 */
#include "dns/record.h"

#include "dns/mismatch.h"

#include <stdexcept>

namespace Quillmere::Dns {

Record::Source::Source(ns_msg const* handle, int index, unsigned short type)
{
    ns_msg copy = *handle; // ns_parserr moves a cursor in the handle
    // A negative index is refused here because ns_parserr takes -1 as the record at its cursor.
    if (index < 0 || ns_parserr(&copy, ns_s_an, index, &rr) != 0) throw std::runtime_error("failed to parse record");
    if (ns_rr_type(rr) != type) throw Mismatch(type, ns_rr_type(rr));
    message = ns_msg_base(*handle);
    end = ns_msg_end(*handle);
    data = ns_rr_rdata(rr);
    size = ns_rr_rdlen(rr);
}

Record::Record(Source const& source)
    : _name(source.rr.name), _type(ns_rr_type(source.rr)), _class(ns_rr_class(source.rr)), _ttl(ns_rr_ttl(source.rr))
{
}

Record::Record(ns_msg const* message, int index, unsigned short type) : Record(Source(message, index, type)) {}

std::string Record::readName(Source const& source, size_t offset)
{
    uint16_t type = ns_rr_type(source.rr);
    // Passing the same type twice marks malformed data, not a record of another type.
    if (offset >= source.size) throw Mismatch(type, type);
    char buffer[NS_MAXDNAME];
    // Bounded by the whole message, since a compressed name may point back to earlier bytes.
    int consumed = ns_name_uncompress(source.message, source.end, source.data + offset, buffer, sizeof buffer);
    // The name must end within the record's own data.
    if (consumed < 0 || offset + static_cast<size_t>(consumed) > source.size) throw Mismatch(type, type);
    return buffer;
}

std::string Record::readText(Source const& source)
{
    std::string result;
    size_t position = 0;
    while (position < source.size) {
        size_t length = source.data[position];
        // With 5 bytes of data, a first length of 4 just fits (0 + 1 + 4), while 5 throws.
        if (position + 1 + length > source.size) {
            uint16_t type = ns_rr_type(source.rr);
            throw Mismatch(type, type);
        }
        // Every character-string counts, empty ones included.
        result.append(reinterpret_cast<char const*>(source.data) + position + 1, length);
        position += 1 + length;
    }
    return result;
}

} // namespace Quillmere::Dns
