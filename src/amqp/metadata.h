#pragma once

#include "amqp/booleanset.h"
#include "amqp/numericfield.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The fourteen basic message properties of AMQP 0-9-1, as carried in a
// content header: two flag octets, then each present property in wire order.
// The flags alone decide which properties are present.
//
// String setters raise AMQP::Exception for a value longer than 255 bytes, so
// a property that cannot be encoded never reaches a frame. Received headers
// that hold values no decoder can read arrive with what could be read, and
// headers().incomplete() says that something was left out (see table.h).
// Plain value, intentionally copyable (the headers table is copied deeply)
// and movable (the strings and the table are taken over, nothing is copied;
// what is left behind may only be assigned or destroyed).

namespace AMQP {

class InBuffer;
class OutBuffer;

class MetaData {
public:
    MetaData() = default;
    // Decodes a property list. Raises AMQP::ProtocolException when a
    // property runs past the cursor's end.
    explicit MetaData(InBuffer& buffer);
    MetaData(const MetaData&) = default;
    MetaData(MetaData&&) noexcept = default;
    MetaData& operator=(const MetaData&) = default;
    MetaData& operator=(MetaData&&) noexcept = default;
    virtual ~MetaData() = default;

    // Copies every member of `other`, present or not.
    void set(const MetaData& other) { *this = other; }
    // Takes every member of `other` over, present or not.
    void set(MetaData&& other) { *this = std::move(other); }

    // Encoded size of the property list: 2 plus each present property.
    uint32_t size() const;
    // Writes the property list.
    void fill(OutBuffer& buffer) const;

#define AMQP_STRING_PROPERTY(Name, member, octet, bit)                                     \
    bool has##Name() const { return _flags##octet.get(bit); }                              \
    const std::string& member() const { return _##member.value(); }                        \
    void set##Name(std::string_view value)                                                 \
    {                                                                                      \
        _##member = ShortString(value);                                                    \
        _flags##octet.set(bit, true);                                                      \
    }

    AMQP_STRING_PROPERTY(ContentType, contentType, 1, 7)
    AMQP_STRING_PROPERTY(ContentEncoding, contentEncoding, 1, 6)
    AMQP_STRING_PROPERTY(CorrelationID, correlationID, 1, 2)
    AMQP_STRING_PROPERTY(ReplyTo, replyTo, 1, 1)
    AMQP_STRING_PROPERTY(Expiration, expiration, 1, 0)
    AMQP_STRING_PROPERTY(MessageID, messageID, 2, 7)
    AMQP_STRING_PROPERTY(TypeName, typeName, 2, 5)
    AMQP_STRING_PROPERTY(UserID, userID, 2, 4)
    AMQP_STRING_PROPERTY(AppID, appID, 2, 3)
    AMQP_STRING_PROPERTY(ClusterID, clusterID, 2, 2)
#undef AMQP_STRING_PROPERTY

    bool hasHeaders() const { return _flags1.get(5); }
    const Table& headers() const { return _headers; }
    void setHeaders(const Table& headers)
    {
        _headers = headers;
        _flags1.set(5, true);
    }
    void setHeaders(Table&& headers)
    {
        _headers = std::move(headers);
        _flags1.set(5, true);
    }

    bool hasDeliveryMode() const { return _flags1.get(4); }
    uint8_t deliveryMode() const { return _deliveryMode.value(); }
    void setDeliveryMode(uint8_t value)
    {
        _deliveryMode = value;
        _flags1.set(4, true);
    }

    bool hasPriority() const { return _flags1.get(3); }
    uint8_t priority() const { return _priority.value(); }
    void setPriority(uint8_t value)
    {
        _priority = value;
        _flags1.set(3, true);
    }

    bool hasTimestamp() const { return _flags2.get(6); }
    uint64_t timestamp() const { return _timestamp.value(); }
    void setTimestamp(uint64_t value)
    {
        _timestamp = value;
        _flags2.set(6, true);
    }

private:
    BooleanSet _flags1;
    BooleanSet _flags2;
    ShortString _contentType;
    ShortString _contentEncoding;
    Table _headers;
    UInt8Field _deliveryMode;
    UInt8Field _priority;
    ShortString _correlationID;
    ShortString _replyTo;
    ShortString _expiration;
    ShortString _messageID;
    TimestampField _timestamp;
    ShortString _typeName;
    ShortString _userID;
    ShortString _appID;
    ShortString _clusterID;
};

} // namespace AMQP
