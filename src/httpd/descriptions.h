#pragma once

// Descriptions is the table of reason phrases of the HTTP status codes the
// server writes ("OK" for 200, "Unknown" for a code without an entry). It is
// built at compile time and only read, so any thread may use it.

namespace Quillmere::Httpd {

class Descriptions {
public:
    // The phrase of `status`, "Unknown" without an entry. Never null.
    static char const* get(int status);
};

} // namespace Quillmere::Httpd
