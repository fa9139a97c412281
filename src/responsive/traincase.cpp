#include "responsive/traincase.h"

#include <cctype>

namespace Quillmere::Responsive {

TrainCase::TrainCase(char const* name)
{
    for (; *name != '\0'; ++name) {
        auto const c = static_cast<unsigned char>(*name);
        if (std::isupper(c)) {
            _name += '-';
            _name += static_cast<char>(std::tolower(c));
        } else {
            _name += static_cast<char>(c);
        }
    }
}

} // namespace Quillmere::Responsive
