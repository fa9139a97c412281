#include "openssl/generalname.h"

#include "openssl/openssl.h"

namespace Quillmere::OpenSSL {

namespace {

int typeOf(GENERAL_NAME_st* name)
{
    if (name == nullptr) return -1;
    int type = -1;
    GENERAL_NAME_get0_value(name, &type);
    return type;
}

// The value of a text type; other types hold structures (or, for an
// address, raw bytes), never text.
asn1_string_st const* stringOf(GENERAL_NAME_st* name, int type)
{
    if (type != GEN_EMAIL && type != GEN_DNS && type != GEN_URI) return nullptr;
    return static_cast<asn1_string_st const*>(GENERAL_NAME_get0_value(name, nullptr));
}

} // namespace

GeneralName::GeneralName(GENERAL_NAME_st* name) : _name(name), _type(typeOf(name)), _value(stringOf(name, _type)) {}

GeneralName::GeneralName(GeneralName&& other) noexcept
    : _name(other._name), _type(other._type), _value(other._value.string())
{
    other._name = nullptr;
    other._type = -1;
}

GeneralName::~GeneralName()
{
    if (_name != nullptr) GENERAL_NAME_free(_name);
}

} // namespace Quillmere::OpenSSL
