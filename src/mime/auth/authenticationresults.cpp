/*
 * Reads a field value with one cursor that passes over the authserv-id, the version and the
 * results in turn, writes it back, and puts a finished field into a header. The three encode forms
 * meet in write(): the LineLength form makes its own WordWrap and goes through the WordWrap form,
 * which hands the same object over as both sink and wrap.
 */
#include "mime/auth/authenticationresults.h"

#include "mime/auth/authenticationnoresult.h"
#include "mime/auth/authenticationtext.h"
#include "mime/auth/authenticationvalue.h"
#include "mime/digit.h"
#include "mime/header.h"

#include "filter/linetracker.h"
#include "filter/memory.h"
#include "filter/result.h"
#include "filter/wordwrap.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Mime {

namespace {

using AuthenticationText::cfws;

} // namespace

AuthenticationResults::AuthenticationResults(std::string authservId) : _authservId(std::move(authservId)) {}

AuthenticationResults::AuthenticationResults(char const* data, size_t size, bool strict)
{
    // p counts the bytes taken so far, and each reader gets only what is left. In "example.com;
    // spf=pass" the value stops at the ";", which is no token byte, so p is 11 there.
    size_t p = cfws(data, size);
    p += AuthenticationValue(_authservId, data + p, size - p).consumed();
    p += cfws(data + p, size - p);
    Digit const version(data + p, size - p);
    // The bytes taken decide, not the number read, so the default of 1 stays only when no digits
    // were there.
    if (version.consumed() > 0) {
        _version = version.value();
        p += version.consumed();
        p += cfws(data + p, size - p);
    }

    AuthenticationNoResult const none(data + p, size - p);
    if (none.none()) {
        // Results after "none" would be lost on writing: a strict reading
        // does not pass over them.
        if (strict) {
            p += none.consumed();
            bool rest = false;
            try {
                rest = p + cfws(data + p, size - p) != size;
            } catch (std::runtime_error const&) {
                // A malformed comment after "none" makes cfws throw; it counts as leftover text,
                // so the caller gets the same error as for a stray result.
                rest = true;
            }
            if (rest) throw std::runtime_error("error in authentication result");
        }
        return;
    }

    while (p < size) {
        try {
            AuthenticationResult result(data + p, size - p, strict);
            p += result.consumed();
            _results.push_back(std::move(result));
            continue;
        } catch (std::exception const&) {
            if (strict) throw std::runtime_error("error in authentication result");
        }
        // A result that does not read leaves p at its start, often on its own ";". Without this
        // step scan would stop there again and the loop would never end. In "; =x; spf=pass" p
        // goes from 0 to 1, and scan then stops at 4.
        if (data[p] == ';') ++p;
        p = AuthenticationText::scan(data, size, p, false);
    }
    if (strict && _results.empty()) {
        throw std::runtime_error("no information about results was found, and '; none' was not included");
    }
}

size_t AuthenticationResults::write(Capabilities const& caps, Filter::Result* out, Filter::WordWrap* wrap,
                                    bool stable) const
{
    size_t total = AuthenticationText::write(out, wrap, _authservId, AuthenticationValue::bare, stable);
    if (_version != 1) {
        std::string const version = std::to_string(_version);
        total += out->append(" ", 1, true);
        // The digits live in a local string, so they are passed as not stable and the sink must
        // copy them.
        total += out->append(version.data(), version.size(), false);
    }
    if (_results.empty()) return total + out->append("; none", 6, true);
    for (AuthenticationResult const& result : _results) {
        // The static type of the pointer picks the overload: passing out here would lose the
        // WordWrap form, which keeps quoted pieces whole.
        total += wrap != nullptr ? result.encode(caps, wrap, stable) : result.encode(caps, out, stable);
    }
    return total;
}

size_t AuthenticationResults::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    return write(caps, out, nullptr, stable);
}

size_t AuthenticationResults::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    Filter::WordWrap wrap(out, caps);
    size_t const total = encode(caps, &wrap, stable);
    // The wrap is local and may still hold a last word, so it is flushed before it goes and that
    // count is added.
    return total + wrap.flush();
}

size_t AuthenticationResults::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    return write(caps, out, out, stable);
}

// ---- The header's side ----

Header& Header::prepend(AuthenticationResults const& results)
{
    // The text is built and checked in full before insert, so an error on the way adds no field.
    try {
        Filter::Memory memory;
        {
            Filter::LineTracker tracker(&memory);
            Filter::WordWrap wrap(&tracker, Capabilities::standard());
            wrap.append("Authentication-Results: ", 24, true);
            // The word-wrap form keeps a quoted reason whole where the
            // plain text would be folded at its blanks.
            results.encode(Capabilities::utf8(), &wrap, false);
            wrap.flush();
        }
        memory.append("\r\n", 2, true);
        size_t const size = memory.size();
        char const* kept = preserve(memory);
        Line const line(kept, size);
        // A Line that ends before the last byte means the text would split into several fields.
        if (line.size() != size) throw std::runtime_error("header field text is not one field");
        insert(line, true);
    } catch (...) {
        // The header stays as it was.
    }
    return *this;
}

} // namespace Quillmere::Mime
