#pragma once

#include "dynamic/function.h"
#include "openssl/library.h"

// Internal to the OpenSSL binding: the bound function types, made from the
// one library object. Each wrapper holds them as function-local statics, so a
// required binding that throws is tried again at the wrapper's next call and
// an optional one is looked up once.

namespace Quillmere::OpenSSL::Internal {

template <typename Sig>
class Required : public Dynamic::Function<Sig> {
public:
    explicit Required(char const* name) : Dynamic::Function<Sig>(library(), name) {}
};

template <typename Sig>
class Optional : public Dynamic::OptionalFunction<Sig> {
public:
    explicit Optional(char const* name) : Dynamic::OptionalFunction<Sig>(library(), name) {}
};

} // namespace Quillmere::OpenSSL::Internal
