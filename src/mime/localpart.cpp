#include "mime/localpart.h"

#include "mime/atom.h"
#include "mime/quotedstring.h"

#include <stdexcept>

namespace Quillmere::Mime {

namespace {

// A control character cannot be written back in a quoted string without
// breaking the header line (a CR or LF from a quoted pair would end it).
bool hasControl(std::string const& text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

} // namespace

LocalPart::LocalPart(char const* data, size_t size)
{
    if (size == 0) throw std::runtime_error("empty local part");
    size_t p = 0;
    while (p < size) {
        if (data[p] == '"') {
            QuotedString quoted(data + p, size - p);
            // An empty quoted string ends the local part untaken.
            if (quoted.value().empty()) break;
            if (hasControl(quoted.value())) throw std::runtime_error("invalid local part");
            _value += quoted.value();
            p += quoted.consumed();
            if (quoted.eightbit()) _eightbit = true;
        } else {
            Atom atom(data + p, size - p, true);
            if (atom.consumed() == 0) throw std::runtime_error("invalid local part");
            _value.append(atom.data(), atom.size());
            p += atom.consumed();
            if (!atom.ascii()) _eightbit = true;
        }
        if (p < size && data[p] == '.') {
            _value += '.';
            ++p;
        } else {
            break;
        }
    }
    if (_value.empty()) throw std::runtime_error("empty local part");
    _consumed = p;
}

} // namespace Quillmere::Mime
