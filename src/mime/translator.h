#pragma once

#include "mime/contenttransferencoding.h"

#include "filter/filter.h"

#include <cstddef>
#include <memory>
#include <vector>

// A filter stage that rewrites body text held in one transfer encoding into
// another: a decoder for the encoding the text is held in, then an encoder
// for the one it is to be written in, with the stages that make every line
// end CR LF, cut base64 into lines of 76 and end the text with CR LF.
//
//   from == to          the text is copied with its line ends made CR LF
//                       (binary: copied as it is) and ends with CR LF
//   to base64           lines of 76 characters, each ended by CR LF
//   to quoted-printable lines of at most 76 characters, ended by CR LF
//   to 7bit or 8bit     line ends made CR LF, ended by CR LF
//   to binary           the decoded bytes, nothing added
//
// Without the end (`end` false) nothing is added after the text: no CR LF
// to end it, none after the last base64 line. That is the form of the text
// of a part that a multipart body composes, where the CR LF before the
// next delimiter belongs to the delimiter (RFC 2046 section 5.1.1), so the
// text's own last line break, or its lack of one, must stay as it is.
//
// Nothing is checked: bytes that the target encoding cannot hold (8-bit
// text written as 7bit) pass as they are, and broken base64 or
// quoted-printable decodes to whatever the decoders make of it.
//
// The translator owns its stages, not the output, which must outlive it.
// The text is complete only when the translator is destroyed (the encoders
// write their last bytes then), so it lives for the writing of one body.
// Not copyable or movable, not thread-safe.

namespace Quillmere::Mime {

class Translator final : public Filter::Filter {
public:
    // Builds the stages from `from` to `to` on `out`, with the end the
    // table above gives when `end` is true and none otherwise. Throws
    // std::runtime_error when a base64 stage cannot load OpenSSL.
    // REQUIRES: out is not null and outlives the translator.
    Translator(ContentTransferEncoding const& from, ContentTransferEncoding const& to, Filter::Result* out,
               bool end = true);

    // Destroys the stages from the first towards the output, so that the
    // last bytes of each reach the output in order.
    ~Translator() override;

    using Quillmere::Filter::Filter::append;
    using Quillmere::Filter::Filter::process;

private:
    // Makes the stages.
    void build(ContentTransferEncoding const& from, ContentTransferEncoding const& to, bool end);

    // Puts a new stage in front of the chain built so far.
    template <typename Stage, typename... Arguments>
    void add(Arguments&&... arguments);

    // The stages in the order they were made (the output's first).
    std::vector<std::unique_ptr<Filter::Result>> _stages;
};

} // namespace Quillmere::Mime
