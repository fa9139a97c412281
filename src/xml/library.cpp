#include "xml/library.h"

#include "dynamic/function.h"

#include <dlfcn.h>
#include <libxml/globals.h>
#include <mutex>

namespace Quillmere::XML {

char const* versions[] = {
    "libxml2.so",        "libxml2.so.2",       "libxml2.so.2.9",     "libxml2.so.2.9.14", "libxml2.so.2.9.13",
    "libxml2.so.2.9.10", "libxml2.so.2.9.4",   "libxml2.so.2.9.3",   "libxml2.so.2.9.2",  "libxml2.so.2.9.1",
    nullptr,
};

Dynamic::Library const& library()
{
    static Dynamic::Library const instance(versions);
    return instance;
}

namespace {

// libxml2 is opened during start-up, before any thread of the program exists.
[[maybe_unused]] bool const opened = library().valid();

} // namespace

bool initialize()
{
    if (!library().valid()) return false;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // Bound under the lock; a failed binding throws (the guard lets go) and
    // is tried again by the next call.
    static Dynamic::Function<void()> const init(library(), "xmlInitParser");
    init();
    return true;
}

bool available()
{
    return initialize();
}

void free(void* pointer)
{
    if (pointer == nullptr) return;
    // Threaded builds of libxml2 reach their release function through an
    // accessor; others export it as a variable.
    static Dynamic::OptionalFunction<xmlFreeFunc*()> const accessor(library(), "__xmlFree");
    if (accessor) {
        (*accessor())(pointer);
        return;
    }
    static xmlFreeFunc* const variable = library().valid()
        ? reinterpret_cast<xmlFreeFunc*>(dlsym(library().handle()->pointer(), "xmlFree"))
        : nullptr;
    if (variable != nullptr && *variable != nullptr) (*variable)(pointer);
}

} // namespace Quillmere::XML
