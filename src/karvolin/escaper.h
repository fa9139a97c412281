#pragma once

#include <string>
#include <string_view>

// An escaper turns text into the form a target context needs (HTML, a URL
// query, a JSON string, base64) and back. Templates use one for their output
// encoding; the escaping modifiers look them up by name.
//
// Escapers are stateless objects with static storage duration that register
// themselves by name when they are made. The built-in ones ("null", "html",
// "json", "url", and "base64" when the OpenSSL library is loaded) are
// registered during program start-up, before get() can answer. The registry
// is read-only after start-up, so any thread may call get() and use the
// escapers. The registry owns nothing.

namespace Karvolin::Internal {

class Escaper {
public:
    // Registers this object under `name`, replacing an earlier entry of that
    // name; a null name registers nothing.
    // REQUIRES: the object lives until the end of the process.
    explicit Escaper(char const* name);
    Escaper(Escaper const&) = delete;
    Escaper& operator=(Escaper const&) = delete;
    virtual ~Escaper() = default;

    // Encodes the text in place and returns it.
    virtual std::string& encode(std::string& text) const = 0;

    // Decodes the text in place and returns it.
    virtual std::string& decode(std::string& text) const = 0;

    // Appends the encoded form of `text` to `output`: the same as encoding a
    // copy and appending that, which is what this default does. Escapers
    // that can encode on the way override it. REQUIRES: text does not
    // overlap output.
    virtual void appendEncoded(std::string& output, std::string_view text) const;

    // The escaper registered under exactly `name` (case-sensitive), or the
    // null escaper, which changes nothing ("raw" is not registered). Never fails.
    static Escaper const* get(std::string const& name);
};

} // namespace Karvolin::Internal
