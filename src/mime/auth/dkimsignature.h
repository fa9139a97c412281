#pragma once

#include "mime/auth/dkimheaderfields.h"
#include "mime/headerfield.h"
#include "mime/key.h"
#include "mime/value.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// The value of a DKIM-Signature header field (RFC 6376 section 3.5): its
// tags, read from field text or set one by one by a signer, the list of
// signed header names (h=), the copied header fields (z=) and the Agent or
// User Identifier (AUID). It answers questions about a signature (tag
// values, completeness, its own field in a header) and writes itself back
// as field text, folded where the line would grow too long.
//
// Reading a field value. Tags are read in turn (DkimTagName, then "=" and
// the value by DkimTagValue, DkimHeaderFields for h= and
// DkimCopiedHeaderFields for z=), separated by ";" with white space
// around; tag lists take no comments. Tags this system does not know are
// kept and ignored, in both modes (RFC 6376 section 3.2). A tag named twice
// rejects the field with "duplicate names", in both modes. Other faults:
// - strict: a fault inside the text gives "dkim header is invalid" and a
//   value followed by anything but ";" gives "missing ;"; at the end the
//   tags v, a, b, bh, d and s and a non-empty h= list must be there, else
//   "header is incomplete" (not in ARC mode, whose fields require other
//   tags);
// - lenient: every value takes the generic rule; a tag that does not read
//   is skipped up to the next ";" (over comments and quoted strings) and
//   left out, and anything but ";" after a value ends the reading;
// - both: a fault at the very end of the text after a tag was read is
//   ignored (so "; q" at the end does not spoil a field), and the fault's
//   own error reaches the caller only when it sits at the very end of a
//   text in which no tag was read yet.
// Errors are std::runtime_error, or std::out_of_range for a number too
// large for its tag.
//
// The AUID is set when a field is read: the i= value when there is one
// (not in ARC mode), else "@" and the d= value.
//
// Writing (encode): the tags in the order they were first read or set, each
// as its name, "=" and its value, separated by "; ". The h= list folds at
// its own blanks (DkimHeaderFields). The q= methods and the values of z=
// entries are written as DKIM quoted-printable text: every byte that a
// reader would not take back as itself (white space, "=", ";", "|",
// control and 8-bit bytes) as "=" and two hexadecimal digits. A q= value
// read leniently holds its text as written (the generic rule), escapes and
// all, and is written as it stands until a signer sets q= anew. Other values
// are written as they are held, b= and bh= with their white space, except
// that a line break that is no fold (a signer's value may hold one) is
// written as one, so that no value ends the field.
//
// Owns its tags and lists. Intentionally copyable. Mutable through its
// setters, so one thread at a time; a signature that nobody changes may be
// read and written by several threads (it keeps no cache).

namespace Quillmere::Dns {
class DkimRecord;
class DkimRecords;
} // namespace Quillmere::Dns

namespace Quillmere::OpenSSL {
class PublicKey;
} // namespace Quillmere::OpenSSL

namespace Quillmere::Mime {

class Header;
class Object;

class DkimSignature : public HeaderField {
public:
    // An empty signature for a signer to fill through the setters; its
    // AUID stays empty.
    DkimSignature() = default;

    // Reads a field value (the text after "DKIM-Signature:") of `length`
    // bytes at `text`; see above for `strict` and for the errors. `arc`
    // reads the value of an ARC field: the AUID is not taken from i= and
    // completeness is left to the ARC classes.
    DkimSignature(char const* text, size_t length, bool strict, bool arc);

    DkimSignature(DkimSignature const&) = default;
    DkimSignature& operator=(DkimSignature const&) = default;
    DkimSignature(DkimSignature&&) = default;
    DkimSignature& operator=(DkimSignature&&) = default;
    ~DkimSignature() override = default;

    // ---- Tag values (empty_string() for a tag that is not there) ----

    std::string const& version() const { return tag("v"); }
    std::string const& algorithm() const { return tag("a"); }
    std::string const& signature() const { return tag("b"); }
    std::string const& hash() const { return tag("bh"); }
    std::string const& canonicalization() const { return tag("c"); }
    std::string const& length() const { return tag("l"); }
    std::string const& querymethods() const { return tag("q"); }
    std::string const& domain() const { return tag("d"); }
    std::string const& selector() const { return tag("s"); }
    std::string const& timestamp() const { return tag("t"); }
    std::string const& expiration() const { return tag("x"); }

    // The value of any tag other than h and z, known or not.
    std::string const& tag(char const* name) const;

    // The AUID (not a tag; see above).
    std::string const& auid() const { return _auid; }

    // True when the signature has an r= tag (a request for failure reports).
    bool report() const { return _tags.count("r") != 0; }

    // The signed header names (h=).
    DkimHeaderFields const& headers() const { return _headers; }

    // The copied header fields (z=), each as name, ":" and decoded value.
    std::vector<std::string> const& copied() const { return _copied; }

    // The tag names in the order they were first read or set, h and z
    // included.
    std::vector<std::string> const& order() const { return _order; }

    // Every tag but h and z, by name.
    std::map<std::string, std::string> const& tags() const { return _tags; }

    // True when both signatures hold the same tags with the same values
    // (the h= and z= lists and the AUID take no part).
    bool sameTags(DkimSignature const& other) const { return _tags == other._tags; }

    // ---- Setters: each stores the value (replacing an earlier one) and
    // puts the tag at the end of the order unless it is there already. The
    // values are the signer's own and are not checked. ----

    // (A null text stores an empty value.)
    void version(char const* value);
    void canonicalization(char const* value);
    void querymethods(char const* value);
    void domain(char const* value);
    void timestamp(std::string value) { set("t", std::move(value)); }
    void selector(std::string value) { set("s", std::move(value)); }
    void expiration(std::string value) { set("x", std::move(value)); }
    void algorithm(std::string value) { set("a", std::move(value)); }
    void hash(std::string value) { set("bh", std::move(value)); }

    // True stores r=y; false removes r= from the order and the tags.
    void report(bool value);

    // Replaces the h= list with the names read from `length` bytes at `text`
    // by the h= rule; with `oversign` every name (ASCII case ignored) gets
    // one more mention right after its last one, so that a field of that
    // name added later breaks the signature (RFC 6376 section 8.15) while
    // the real instances keep their bottom-up order: from:to gives
    // from:from:to:to, to:subject:to gives to:subject:subject:to:to. Throws
    // the errors of the h= rule and then leaves the list unchanged.
    void headers(char const* text, size_t length, bool oversign);

    // ---- Questions ----

    // True with the tags v, a, b, bh, d and s and a non-empty h= list.
    virtual bool complete() const;

    // The field name, "DKIM-Signature".
    virtual Key key() const;

    // The value of the first field of `header` named key() whose value
    // reads (strict) as a signature with the same tags as this one, or
    // empty_value(). Never throws for a field that does not read. The value
    // is a view into `header`, valid while the header is unchanged.
    virtual Value const& original(Header const& header) const;

    // ---- Verification (see DkimStatus) ----

    // Whether the signature of `entity` verifies with the key record, or
    // with one of the records; never throws.
    bool valid(Object const& entity, Dns::DkimRecord const& record) const;
    bool valid(Object const& entity, Dns::DkimRecords const& records) const;

    // Whether it verifies with `key`, the AUID within d= (only d= itself
    // when `strict`); never throws.
    bool valid(Object const& entity, OpenSSL::PublicKey const& key, bool strict) const;

    // ---- Writing ----

    using Encodable::encode;

    // Writes the field value (see above); nothing for a signature without
    // tags. Returns the sum of the counts of the appends.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same through a WordWrap of its own on `out`, with the line limits
    // of `caps`, flushed at the end.
    size_t encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const override;

    // The same text through the caller's WordWrap.
    size_t encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const override;

protected:
    // Stores a tag's value as the setters do; for the ARC fields, whose
    // signers fill tags of their own (i=, cv=, b=).
    void set(char const* name, std::string value);

    // Puts `name` at the end of the order unless it is there.
    void order(char const* name);

private:
    std::vector<std::string> _order;
    std::map<std::string, std::string> _tags;
    DkimHeaderFields _headers;
    std::vector<std::string> _copied;
    std::string _auid;
    // q= was read leniently: its value is its text as written.
    bool _writtenQuery = false;
};

} // namespace Quillmere::Mime
