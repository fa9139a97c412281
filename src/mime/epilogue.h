#pragma once

#include "mime/encodable.h"
#include "mime/string.h"

#include <cstddef>

// The text of a multipart body after its closing delimiter line. Readers
// ignore it.
//
// A view: points into the parsed or the caller's text (not owned), which
// must outlive it. Intentionally copyable; immutable.

namespace Quillmere::Mime {

class Epilogue : public String, public Encodable {
public:
    // An empty epilogue.
    Epilogue() = default;

    // `size` bytes at `data`.
    Epilogue(char const* data, size_t size) : String(data, size) {}

    Epilogue(Epilogue const&) = default;
    Epilogue& operator=(Epilogue const&) = default;
    ~Epilogue() override = default;

    using Encodable::encode;

    // The text with every line end made CR LF, ended with CR LF where it
    // does not end so; nothing for an empty text.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

    // The same, with `end` false without the CR LF added at the end: the
    // epilogue of a body written as a part's content, which the outer
    // delimiter's CR LF follows.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable, bool end) const;
};

// One process-wide empty epilogue (made on first use, never changed).
Epilogue const& empty_epilogue();

} // namespace Quillmere::Mime
