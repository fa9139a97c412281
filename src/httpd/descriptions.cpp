/*
 * Turns a status code into its reason phrase by binary search in a constant table. The search
 * relies on the order of the table, which is checked at compile time, so a misplaced entry stops
 * the build instead of making lookups miss.
 */
#include "httpd/descriptions.h"

#include <algorithm>
#include <iterator>

namespace Quillmere::Httpd {

namespace {

// One row of the table; the phrase points to a string literal, so callers may keep the pointer for
// as long as the program runs.
struct Entry {
    int status;
    char const* phrase;
};

// Sorted by code, for the binary search. The spellings are the ones clients
// of this server have always seen; they are not corrected.
constexpr Entry entries[] = {
    {0, "Unknown"},
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authorative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi Status"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Unordered Collection"},
    {426, "Upgrade Required"},
    {444, "No Response"},
    {449, "Retry With"},
    {450, "Blocked by Windows Parental Controls"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {509, "Bandwidth Limit Exceeded"},
    {510, "Not Extended"},
};

// The comparison is strict less-than, so two rows with the same code still pass; lower_bound would
// then find the first of them and the second would never be returned.
static_assert(std::is_sorted(std::begin(entries), std::end(entries),
                             [](Entry const& a, Entry const& b) { return a.status < b.status; }));

} // namespace

char const* Descriptions::get(int status)
{
    // Finds the first row whose code is not below the one asked for, which need not be an exact
    // match: 418 has no row and lands on 422.
    auto found = std::lower_bound(std::begin(entries), std::end(entries), status,
                                  [](Entry const& entry, int status) { return entry.status < status; });
    // The end test must come first, since a code above 510, such as 599, leaves nothing to
    // dereference. The equality test then turns the near miss of 418 into "Unknown".
    return found != std::end(entries) && found->status == status ? found->phrase : "Unknown";
}

} // namespace Quillmere::Httpd
