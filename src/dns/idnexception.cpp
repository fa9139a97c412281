#include "dns/idnexception.h"

#include "dns/libidn.h"

namespace Quillmere::Dns {

namespace {

std::string text(int code)
{
    try {
        char const* message = LibIDN::idna_strerror(code);
        if (message != nullptr) return message;
    } catch (std::runtime_error const&) {
        // the library (or its function) is missing
    }
    return "IDNA conversion failed (libidn not available)";
}

} // namespace

IdnException::IdnException(int code) : Exception(text(code), Error::unknown) {}

} // namespace Quillmere::Dns
