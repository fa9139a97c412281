/*
 * Turns a getaddrinfo or getnameinfo result code into an exception text and a failure kind,
 * releasing the result list on the way.
 */
#include "dns/gaiexception.h"

#include <cerrno>
#include <cstring>

namespace Quillmere::Dns {

namespace {

std::string text(int code, addrinfo* list)
{
    // errno is read before freeaddrinfo runs, since that call could overwrite it.
    std::string result = code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code);
    if (list != nullptr) freeaddrinfo(list);
    return result;
}

} // namespace

GaiException::GaiException(int code, addrinfo* list) : Exception(text(code, list), Error::unknown), _code(code) {}

Error GaiException::type() const
{
    switch (_code) {
    case EAI_SYSTEM: return Error::system;
    case EAI_NODATA: return Error::nodata;
    case EAI_AGAIN: return Error::unresponsive;
    case EAI_NONAME: return Error::nxdomain;
    default: return Error::unknown;
    }
}

} // namespace Quillmere::Dns
