#pragma once

#include <cstddef>
#include <string>

// The value of one tag of a DKIM-Signature (RFC 6376 section 3.5), read by
// the rule of its tag name. The reader is given the text from the start of
// the value to the end of the whole field and stops by itself at the end of
// the value: at ";" or at the first byte its rule does not take. The caller
// checks what follows.
//
// Strict reading picks the rule by name; lenient reading, and every name
// without a rule of its own (tags this system does not know are kept and
// ignored), take the generic rule: bytes from "!" to "~" other than ";",
// with white space between them kept as written; white space after them is
// taken but not kept. A line break counts as white space only in a fold
// (followed by a blank or a tab); any other line break ends the value.
//
//   tag   rule                                 value kept
//   v     decimal digits (32-bit)              the number in decimal
//   a     key type "-" hash ("rsa-sha256")     the text read
//   b bh  base64 (DkimBase64String)            the text read, white space too
//   c     hyphenated word ["/" word]           the text read
//   d     domain (AuthenticationDomainPart)    the domain
//   i     [local-part] "@" domain, else digits the text read
//   l t x decimal digits (unsigned 64-bit)     the number in decimal
//   q     methods (DkimTagMethod) joined by ":" the decoded methods
//   s     selector                             the text read
//
// Numbers lose their leading zeros ("007" keeps "7"). The time stamps and
// the body length are unsigned 64-bit numbers, so signatures made after
// 2038 read as well as older ones.
//
// Parses when made; it never reads past its range. Not copyable (it writes
// into the caller's string).

namespace Quillmere::Mime {

class DkimTagValue {
public:
    // Reads the value of the tag `name` at the start of `length` bytes at
    // `text` into `value` (replacing its content). Throws std::runtime_error
    // with the texts below (and those of the token classes it uses), and
    // std::out_of_range for a number too large for its type:
    //   "version can not be empty"  v= without digits
    //   "length count is too long"  l= of more than 76 digits
    //   "timestamp is too long"     t= of more than 12 digits
    //   "expiration is too long"    x= of more than 12 digits
    //   "invalid algorithm"         a key type that begins with no letter
    //   "missing -"                 no "-" right after the key type
    //   "invalid selector"          s= with a bad first byte or a final "."
    // An l=, t= or x= without digits keeps "0" and takes nothing.
    DkimTagValue(std::string const& name, std::string& value, char const* text, size_t length, bool strict);

    DkimTagValue(DkimTagValue const&) = delete;
    DkimTagValue& operator=(DkimTagValue const&) = delete;
    virtual ~DkimTagValue() = default;

    // The bytes taken.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
