#pragma once

#include <arpa/nameser.h>
#include <cstddef>
#include <cstdint>

// A parsed DNS message: a libresolv ns_msg over the message bytes.
//
// A message made from bytes is a view: the caller keeps the bytes alive for
// as long as the message (and every record read from it) is used. A copy owns
// a private copy of the bytes, so it survives the buffer it was copied from.
// Read-only after construction; copies may be used on other threads.

namespace DNS {

class Message {
public:
    // Parses the bytes in place. Throws std::runtime_error "failed to parse
    // dns message" when they are not a well-formed message.
    Message(unsigned char const* data, size_t size);

    // An owning copy ("failed memory allocation" when no memory is left).
    Message(Message const& that);
    Message& operator=(Message const&) = delete;

    virtual ~Message();

    // The libresolv handle.
    ns_msg const& handle() const { return _handle; }

    unsigned char const* data() const { return ns_msg_base(_handle); }
    size_t size() const { return static_cast<size_t>(ns_msg_end(_handle) - ns_msg_base(_handle)); }

    // The 16-bit identifier.
    uint16_t id() const { return ns_msg_id(_handle); }

    // Whether a header flag is set; the opcode's value.
    bool flag(ns_flag flag) const { return ns_msg_getflag(_handle, flag) != 0; }
    bool truncated() const { return flag(ns_f_tc); }
    bool recursiondesired() const { return flag(ns_f_rd); }
    int opcode() const { return ns_msg_getflag(_handle, ns_f_opcode); }

    // The response code, extended by the OPT record's upper bits when the
    // additional section holds one.
    int rcode() const;

    // The number of records in a section.
    int records(ns_sect section) const { return ns_msg_count(_handle, section); }
    int questions() const { return records(ns_s_qd); }
    int additional() const { return records(ns_s_ar); }

    // The number of records of a section with this type and class; records
    // that do not parse are not counted.
    size_t records(ns_sect section, unsigned short type, unsigned short dnsclass) const;

private:
    void parse(unsigned char const* data, size_t size);

    unsigned char* _buffer = nullptr;
    ns_msg _handle;
};

// An answer received from a name server (or made up from the hosts table).
class Response : public Message {
public:
    Response(unsigned char const* data, size_t size) : Message(data, size) {}
    Response(Response const& that) : Message(that) {}
};

} // namespace DNS
