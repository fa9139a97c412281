#include "dns/spfterms.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Quillmere::Dns::Spf2::Record {

Terms::Terms(char const* text, unsigned long size) : _text(text, text + size)
{
    _text.push_back('\0');
    // A NUL inside the text would end it early for every reader of C
    // strings and hide the terms behind it.
    if (std::memchr(text, '\0', size) != nullptr) throw std::runtime_error("non-printable character in record");
    bool redirect = false, exp = false;
    char* state = nullptr;
    for (char* token = strtok_r(_text.data(), " \r\n\t", &state); token != nullptr; token = strtok_r(nullptr, " \r\n\t", &state)) {
        Term const& term = _terms.emplace_back(token);
        if (term.kind() == Term::redirect) {
            if (redirect) throw std::runtime_error("more than one redirect");
            redirect = true;
        } else if (term.kind() == Term::exp) {
            if (exp) throw std::runtime_error("more than one exp");
            exp = true;
        } else if (term.mechanism()) {
            ++_mechanisms;
        }
    }
    std::stable_partition(_terms.begin(), _terms.end(), [](Term const& term) { return term.mechanism(); });
}

} // namespace Quillmere::Dns::Spf2::Record
