#include "dnslib/compressor.h"

#include <arpa/nameser.h>

namespace DNS {

Compressor::Compressor(unsigned char* message)
{
    for (auto& pointer : _pointers) pointer = nullptr;
    _pointers[0] = message;
}

int Compressor::add(char const* name, unsigned char* destination, size_t space)
{
    if (name == nullptr) return -1;
    return ns_name_compress(name, destination, space, _pointers, _pointers + 20);
}

void Compressor::rollback(unsigned char const* end)
{
    // The first entry is the message start; the list ends at a null entry.
    for (int i = 1; i < 20 && _pointers[i] != nullptr; ++i) {
        if (_pointers[i] >= end) {
            _pointers[i] = nullptr;
            break;
        }
    }
}

} // namespace DNS
