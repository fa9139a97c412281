#include "responsive/traincase.h"

#include "toolbox/ascii.h"

namespace Quillmere::Responsive {

TrainCase::TrainCase(char const* name)
{
    for (; *name != '\0'; ++name) {
        // ASCII capitals only, whatever the locale.
        char const c = *name;
        if (Toolbox::Ascii::isUpper(c)) {
            _name += '-';
            _name += Toolbox::Ascii::lower(c);
        } else {
            _name += c;
        }
    }
}

} // namespace Quillmere::Responsive
