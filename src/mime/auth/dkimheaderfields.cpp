/*
 * Reads and writes the list of an h= tag. The reading constructor takes one name, then a colon and
 * a name for as long as both follow, and notes in _consumed how far it came. encode() joins the
 * names again and keeps a column count of its own to decide where the blanks go.
 */
#include "mime/auth/dkimheaderfields.h"

#include "mime/auth/dkimcharacters.h"
#include "mime/auth/dkimfieldname.h"

#include "filter/result.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <utility>

namespace Quillmere::Mime {

DkimHeaderFields::DkimHeaderFields(char const* text, size_t length)
{
    std::string name;
    size_t p = DkimCharacters::spaces(text, length);
    p += DkimFieldname(name, text + p, length - p).consumed();
    _names.push_back(name);
    for (;;) {
        // The white space and the colon read before a place where no name
        // follows count as taken, so a trailing ":" is swallowed.
        size_t q = p + DkimCharacters::spaces(text + p, length - p);
        if (q == length || text[q] != ':') {
            p = q;
            break;
        }
        ++q;
        q += DkimCharacters::spaces(text + q, length - q);
        // p passes the colon before the name is tried, so it is already right when the catch ends
        // the loop: "a:b:;" gives the names a and b and 4 bytes taken.
        p = q;
        try {
            p += DkimFieldname(name, text + q, length - q).consumed();
        } catch (std::runtime_error const&) {
            break;
        }
        _names.push_back(name);
    }
    _consumed = p;
}

DkimHeaderFields::DkimHeaderFields(std::vector<std::string> names) : _names(std::move(names)) {}

bool DkimHeaderFields::contains(char const* name) const
{
    size_t const size = std::strlen(name);
    for (std::string const& listed : _names) {
        if (listed.size() == size && strncasecmp(listed.data(), name, size) == 0) return true;
    }
    return false;
}

size_t DkimHeaderFields::encode(Capabilities const&, Filter::Result* out, bool stable) const
{
    size_t total = 0;
    // The column as the field will be written: "h=" stands before the list.
    size_t column = 2;
    bool first = true;
    for (std::string const& name : _names) {
        if (!first) {
            // At column 73 the colon still fits and the blank follows it, so the next line starts
            // empty. Beyond that the blank goes first and the colon opens the new line, which then
            // counts 1.
            if (column > 73) {
                total += out->append(" :", 2, true);
                column = 1;
            } else if (column == 73) {
                total += out->append(": ", 2, true);
                column = 0;
            } else {
                total += out->append(":", 1, true);
                column += 1;
            }
        }
        first = false;
        // At column 70 a name of 4 letters ends at 74 and stays, while one of 5 gets a blank and
        // the count restarts at 5. A very long first name can get a blank too.
        if (column + name.size() > 74) {
            total += out->append(" ", 1, true);
            column = name.size();
        } else {
            column += name.size();
        }
        total += out->append(name.data(), name.size(), stable);
    }
    return total;
}

} // namespace Quillmere::Mime
