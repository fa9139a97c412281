/*
 * Wraps libresolv's parser around message bytes and answers the questions that need a walk over
 * the records. Both constructors go through parse, which fills the handle that later calls read;
 * the copy duplicates the bytes first, so its handle points into its own buffer. Records that
 * throw while being read are skipped.
 */
#include "dnslib/message.h"

#include "dnslib/extractor.h"
#include "dnslib/record.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace DNS {

void Message::parse(unsigned char const* data, size_t size)
{
    // Checking the size first keeps the cast to int exact.
    if (data == nullptr || size > 65535 || ns_initparse(data, static_cast<int>(size), &_handle) != 0) {
        throw std::runtime_error("failed to parse dns message");
    }
}

Message::Message(unsigned char const* data, size_t size) { parse(data, size); }

Message::Message(Message const& that)
{
    size_t size = that.size();
    _buffer = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (_buffer == nullptr) throw std::runtime_error("failed memory allocation");
    std::memcpy(_buffer, that.data(), size);
    try {
        parse(_buffer, size);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the buffer is freed here.
        std::free(_buffer);
        throw;
    }
}

Message::~Message() { std::free(_buffer); }

int Message::rcode() const
{
    int code = ns_msg_getflag(_handle, ns_f_rcode);
    int count = additional();
    for (int i = 0; i < count; ++i) {
        try {
            Additional record(*this, i);
            OPT opt(*this, record);
            // The header holds the low four bits: upper bits 1 with header code 0 give 16.
            return (opt.rcode() << 4) | code;
        } catch (std::runtime_error const&) {
            // not an OPT record, or one that does not parse
        }
    }
    return code;
}

size_t Message::records(ns_sect section, unsigned short type, unsigned short dnsclass) const
{
    size_t result = 0;
    int count = records(section);
    for (int i = 0; i < count; ++i) {
        try {
            Record record(*this, section, i);
            if (record.type() == type && record.dnsclass() == dnsclass) ++result;
        } catch (std::runtime_error const&) {
        }
    }
    return result;
}

} // namespace DNS
