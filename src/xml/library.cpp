#include "xml/library.h"

#include "dynamic/function.h"
#include "dynamic/handle.h"
#include "xml/arena.h"

#include <dlfcn.h>
#include <libxml/encoding.h>
#include <libxml/globals.h>
#include <mutex>

namespace Quillmere::XML {

char const* versions[] = {
    "libxml2.so",        "libxml2.so.2",       "libxml2.so.2.9",     "libxml2.so.2.9.14", "libxml2.so.2.9.13",
    "libxml2.so.2.9.10", "libxml2.so.2.9.4",   "libxml2.so.2.9.3",   "libxml2.so.2.9.2",  "libxml2.so.2.9.1",
    nullptr,
};

namespace {

// Run where an arena stops being used (a scope left, a reset), so that no
// state libxml2 keeps beyond a call lies in it:
//   - libxml2 keeps a copy of the last error of each thread, its texts
//     allocated where the error happened: this thread's is cleared.
//   - Whoever calls xmlCleanupParser makes libxml2 throw away what it keeps
//     for the process, and libxml2 makes it anew on its next use, under an
//     arena perhaps. Its UTF-16LE handler, made with the rest, tells: when
//     it is missing, libxml2 is initialised again here; when it lies in an
//     arena, all of it is thrown away once more and made here, outside any.
// The arena runs it with no arena current.
void keepLibxml2Outside() noexcept
{
    try {
        static Dynamic::OptionalFunction<void()> const resetLastError(library(), "xmlResetLastError");
        static Dynamic::OptionalFunction<xmlCharEncodingHandler*(xmlCharEncoding)> const handler(
            library(), "xmlGetCharEncodingHandler");
        static Dynamic::OptionalFunction<void()> const cleanup(library(), "xmlCleanupParser");
        static Dynamic::OptionalFunction<void()> const initialise(library(), "xmlInitParser");
        if (resetLastError) resetLastError();
        if (!handler || !cleanup || !initialise) return;
        xmlCharEncodingHandler* const utf16 = handler(XML_CHAR_ENCODING_UTF16LE);
        if (utf16 != nullptr && !Arena::contains(utf16)) return;
        if (utf16 != nullptr) cleanup();
        initialise();
    } catch (...) {
        // Nothing to do without libxml2.
    }
}

// Before libxml2 allocates anything, its allocation functions become the
// arenas' (arena.h), and then libxml2 initialises itself: what it keeps for
// the whole process (encoding handlers, parser tables) is made here, where
// no arena can be current. A library without xmlMemSetup (a stand-in) is
// left as it is.
void prepare(Dynamic::Library const& opened)
{
    // xmlMemSetup, its function types spelt out (libxml2's carry attributes
    // that a template argument cannot).
    using Setup = int(void (*)(void*), void* (*)(size_t), void* (*)(void*, size_t), char* (*)(char const*));
    Dynamic::OptionalFunction<Setup> const setup(opened, "xmlMemSetup");
    if (!setup) return;
    // Without the range the functions still work: every block is malloc's.
    Arena::reserve();
    Arena::leaving(keepLibxml2Outside);
    if (setup(Arena::release, Arena::allocate, Arena::resize, Arena::duplicate) != 0) return;
    // libxml2 skips its own clean-up at unloading when its release function
    // is not free(): it stays loaded for the life of the process (this extra
    // reference is never closed), so that what it keeps for the process
    // stays where it can be found, and is not taken for a leak at exit.
    dlopen(opened.handle()->name(), Dynamic::Handle::mode() | RTLD_NOLOAD | RTLD_NODELETE);
    Dynamic::OptionalFunction<void()> const init(opened, "xmlInitParser");
    if (init) init();
}

} // namespace

Dynamic::Library const& library()
{
    static Dynamic::Library const instance = [] {
        Dynamic::Library opened(versions);
        if (opened.valid()) prepare(opened);
        return opened;
    }();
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
