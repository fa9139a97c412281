#pragma once

// The result words of a message authentication check (RFC 8601 section
// 2.7.1): every result is one of these five pointers, compared by identity,
// never by text. Verification gives all but "none".
//
// The texts are constants: any thread may read them.

namespace Quillmere::Mime {

class Status {
public:
    static char const* const pass;      // "pass"
    static char const* const fail;      // "fail"
    static char const* const permerror; // "permerror"
    static char const* const temperror; // "temperror"
    static char const* const none;      // "none"

    Status() = default;
    Status(Status const&) = default;
    Status& operator=(Status const&) = default;
    virtual ~Status() = default;
};

} // namespace Quillmere::Mime
