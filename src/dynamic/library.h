#pragma once

#include "dynamic/handle.h"

#include <memory>

// A shared library opened at run time from a list of candidate file names.
//
// The first name of the list that opens wins; later names are not tried.
// Nothing is reported when none opens: callers ask valid(). Bindings made
// from the library (OptionalFunction, Function) share its Handle, so the
// library stays loaded while any of them exists.
//
// Thread safety: read-only after construction. The program makes each
// Library once, as a function-local static or at start-up.
// Intentionally copyable: copies share the same Handle.

namespace Quillmere::Dynamic {

class Library {
public:
    // The running program: functions are found in its global scope.
    Library();

    // The first loadable file of a null-terminated list of bare sonames.
    // REQUIRES: `names` stays valid for the life of the process.
    explicit Library(char const** names);

    virtual ~Library() = default;

    // True when a file (or the program) was opened.
    bool valid() const { return _handle && _handle->pointer() != nullptr; }

    // The shared handle (empty only for an empty list of names).
    std::shared_ptr<Handle> const& handle() const { return _handle; }

private:
    std::shared_ptr<Handle> _handle;
};

} // namespace Quillmere::Dynamic
