/*
 * Names a thread through a function looked up at run time, turning any exception into false.
 */
#include "toolbox/threadproperties.h"

#include "dynamic/function.h"

namespace Quillmere::Toolbox {

bool ThreadProperties::setName(char const* name)
{
    try {
        static Dynamic::Library program;
        // If this initialiser throws, the next call tries the lookup again.
        static Dynamic::Function<int(pthread_t, char const*)> function(program, "pthread_setname_np");
        return function(_thread, name) == 0;
    } catch (...) {
        return false;
    }
}

} // namespace Quillmere::Toolbox
