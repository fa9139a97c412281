/*
 * Checks, decodes and encodes length-prefixed strings for three field kinds, with L setting the
 * prefix width and F the type octet.
 */
#include "amqp/stringfield.h"

#include "amqp/exception.h"
#include "amqp/inbuffer.h"
#include "amqp/outbuffer.h"

namespace AMQP {

template <typename L, char F>
StringField<L, F>::StringField(std::string value) : _value(std::move(value))
{
    // For a one-byte prefix, 255 bytes pass and 256 throw.
    if (_value.size() > maximum()) {
        throw Exception(F == 's'   ? "short string longer than 255 bytes"
                        : F == 'x' ? "byte array longer than 4294967295 bytes"
                                   : "long string longer than 4294967295 bytes");
    }
}

template <typename L, char F>
StringField<L, F>::StringField(InBuffer& buffer)
{
    uint64_t length = sizeof(L) == 1 ? buffer.nextUint8() : buffer.nextUint32();
    // nextData checks the length against what was received before anything is copied.
    const char* data = buffer.nextData(length);
    _value.assign(data, length);
}

template <typename L, char F>
std::unique_ptr<Field> StringField<L, F>::clone() const
{
    return std::make_unique<StringField>(*this);
}

template <typename L, char F>
void StringField<L, F>::fill(OutBuffer& buffer) const
{
    // The cast cannot truncate, because construction bounds the size by what L holds. "abc" takes
    // 4 bytes as a short string and 7 as a long one, matching size().
    buffer.add(static_cast<L>(_value.size()));
    buffer.add(_value);
}

template <typename L, char F>
void StringField<L, F>::output(std::ostream& stream) const
{
    stream << (F == 'x' ? "bytes(" : "string(") << _value << ")";
}

// The member templates are defined only in this file, so another kind needs its instantiation
// here.
template class StringField<uint8_t, 's'>;
template class StringField<uint32_t, 'S'>;
template class StringField<uint32_t, 'x'>;

} // namespace AMQP
