#pragma once

#include "dynamic/function.h"

#include <cstddef>

// libmagic, opened at run time and never linked.
//
// LibMagic opens the first loadable file of a candidate list and binds the six
// functions the content-type detector needs. Every binding is optional: when
// libmagic is missing the bindings are empty and the detector degrades (see
// Cookie and MimeType) instead of failing.
//
// Thread safety: read-only after construction; library() builds the process's
// one instance on first use under the run-time's guard for local statics.
// Not copyable: the bindings belong to the object.

namespace Quillmere::Magic {

// libmagic's cookie; only ever handled through a pointer.
struct magic_set;

// The candidate file names of libmagic, tried in order, ended by a null entry.
extern char const* versions[];

class LibMagic {
public:
    // Opens the first loadable file of `names` and binds the functions.
    // Never throws. REQUIRES: `names` stays valid for the life of the process.
    explicit LibMagic(char const** names = versions);

    LibMagic(LibMagic const&) = delete;
    LibMagic& operator=(LibMagic const&) = delete;

    virtual ~LibMagic() = default;

    // True when a file of the list was opened.
    bool valid() const { return library.valid(); }

    Dynamic::Library const library;
    Dynamic::OptionalFunction<magic_set*(int)> const magic_open;
    Dynamic::OptionalFunction<void(magic_set*)> const magic_close;
    Dynamic::OptionalFunction<char const*(magic_set*, int)> const magic_descriptor;
    Dynamic::OptionalFunction<char const*(magic_set*, char const*)> const magic_file;
    Dynamic::OptionalFunction<char const*(magic_set*, void const*, std::size_t)> const magic_buffer;
    Dynamic::OptionalFunction<int(magic_set*, char const*)> const magic_load;
};

// The process's one LibMagic, made on first call and kept until exit.
LibMagic& library();

} // namespace Quillmere::Magic
