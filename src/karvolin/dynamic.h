#pragma once

#include <functional>
#include <memory>
#include <string>

#include <dlfcn.h>

// The template engine's own small loader for libraries opened at run time:
// a dlopen() handle, a library found from a list of candidate file names, and
// functions bound from it by name.
//
// The handle is shared (std::shared_ptr) by the library and every function
// bound from it, so the library stays open until the last of them is gone.
// All three are read-only after construction: any thread may call a bound
// function. Candidate lists must outlive the Library (they are static tables).

namespace Karvolin::Internal::Dynamic {

// Owner of one dlopen() handle; dlclose() when it goes. Not copyable.
class Handle {
public:
    // Takes the handle over (null is allowed and means nothing was opened).
    explicit Handle(void* pointer) : _pointer(pointer) {}
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    virtual ~Handle();

    // The dlopen() handle, or null.
    void* pointer() const { return _pointer; }

private:
    void* _pointer;
};

// The first candidate of a null-terminated list of file names that dlopen()
// opens with `flags`; later names are not tried. When none opens, error()
// holds dlerror()'s text. Intentionally copyable: copies share the handle.
class Library {
public:
    // REQUIRES: `candidates` ends with a null entry and outlives the object.
    Library(char const* const* candidates, int flags);
    virtual ~Library() = default;

    // True when a candidate opened.
    bool opened() const { return _handle && _handle->pointer() != nullptr; }

    // The shared handle (never empty; its pointer is null when nothing opened).
    std::shared_ptr<Handle> const& handle() const { return _handle; }

    // Why nothing opened; empty when a candidate opened.
    std::string const& error() const { return _error; }

    // The candidate that opened, or null.
    char const* name() const { return _name; }

private:
    std::shared_ptr<Handle> _handle;
    std::string _error;
    char const* _name = nullptr;
};

template <typename Signature>
class Function;

// One function bound by name from a Library. A function of a library that did
// not open, or whose symbol is missing, stays unbound: test it with
// operator bool; calling it throws std::bad_function_call.
template <typename Result, typename... Arguments>
class Function<Result(Arguments...)> {
public:
    Function(Library const& library, char const* name) : _handle(library.handle())
    {
        // Only an opened library is asked: looking a name up with a null
        // handle would search the whole program instead.
        if (_handle && _handle->pointer() != nullptr) {
            _symbol = reinterpret_cast<Result (*)(Arguments...)>(dlsym(_handle->pointer(), name));
        }
    }

    virtual ~Function() = default;

    // True when the symbol was found.
    explicit operator bool() const { return _symbol != nullptr; }

    // Calls the function. Throws std::bad_function_call when unbound.
    Result operator()(Arguments... arguments) const
    {
        if (_symbol == nullptr) throw std::bad_function_call();
        return _symbol(arguments...);
    }

private:
    std::shared_ptr<Handle> _handle;
    Result (*_symbol)(Arguments...) = nullptr;
};

} // namespace Karvolin::Internal::Dynamic
