#pragma once

#include "magic/libmagic.h"

// One libmagic cookie: asks libmagic for the type of a file, an open
// descriptor or a buffer.
//
// The cookie is opened in the constructor when libmagic is available and closed
// in the destructor. libmagic's default database is loaded on the first query,
// once per cookie, so a cookie should be kept for as long as its owner lives
// rather than made per query. Without libmagic (or when libmagic cannot open a
// cookie) every query answers null.
//
// Texts returned by the queries belong to libmagic: they stay valid until the
// next query on the same cookie or its destruction. Callers copy them.
//
// Thread safety: a Cookie is used by one thread at a time; each user holds its
// own. Not copyable: it owns the libmagic cookie.

namespace Quillmere::Magic {

class Cookie {
public:
    // Opens a cookie with magic_open(flags) from the process's libmagic. The
    // callers pass 1040 (MIME type and encoding): answers then look like
    // "text/plain; charset=us-ascii". Throws std::bad_function_call only when
    // a loaded libmagic lacks magic_open.
    explicit Cookie(int flags);

    // The same over a given library object.
    // REQUIRES: `library` outlives the cookie.
    Cookie(int flags, LibMagic const& library);

    Cookie(Cookie const&) = delete;
    Cookie& operator=(Cookie const&) = delete;

    // Closes the cookie. Never throws.
    virtual ~Cookie();

    // Loads libmagic's default database; called by the first query. Loading is
    // never retried: a database that fails to load counts as loaded.
    void initialize();

    // libmagic's text for the file at `path`; null without a cookie, for a null
    // path, or when libmagic fails.
    char const* file(char const* path);

    // libmagic's text for the open descriptor `fd`; null without a cookie or
    // when libmagic fails.
    char const* descriptor(int fd);

    // libmagic's text for `size` bytes at `data`; null without a cookie or when
    // libmagic fails. REQUIRES: `data` holds `size` readable bytes.
    char const* buffer(void const* data, unsigned long size);

    // True when the cookie holds a libmagic cookie.
    bool valid() const { return _cookie != nullptr; }

    // True once the database was loaded for this cookie.
    bool loaded() const { return _loaded; }

private:
    // Loads the database unless done; false when there is no cookie.
    bool ready();

    LibMagic const* _library;
    magic_set* _cookie = nullptr;
    bool _loaded = false;
};

} // namespace Quillmere::Magic
