#pragma once

#include "dynamic/library.h"

#include <dlfcn.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Functions bound by name from a Library.
//
// OptionalFunction<Sig> may be empty: test it with operator bool before
// calling, since calling an empty one throws std::bad_function_call.
// Function<Sig> is required: its constructor throws std::runtime_error
// "Method <name> not found <dlerror text>" when the symbol is missing.
//
// Both keep a share of the library's Handle, so the library stays loaded while
// they exist. Read-only after construction: any thread may call them.
// Not copied by the program; copying is allowed and shares the Handle.
//
// Sig is the function type the program calls through, for example
// `int (ssl_st*)`, with the library's own structures as incomplete types.

namespace Quillmere::Dynamic {

template <typename Sig>
class OptionalFunction;

template <typename Result, typename... Args>
class OptionalFunction<Result(Args...)> {
public:
    // Looks `name` up in the library; empty when the library did not open or
    // lacks the symbol. Never throws and never reads dlerror().
    OptionalFunction(Library const& library, char const* name) : _library(library.handle())
    {
        if (_library && _library->pointer() != nullptr) {
            _function = reinterpret_cast<Result (*)(Args...)>(dlsym(_library->pointer(), name));
        }
    }

    virtual ~OptionalFunction() = default;

    // True when the symbol was found.
    explicit operator bool() const { return _function != nullptr; }

    // Calls the function. Throws std::bad_function_call when empty.
    Result operator()(Args... args) const
    {
        if (_function == nullptr) throw std::bad_function_call();
        return _function(args...);
    }

private:
    std::shared_ptr<Handle> _library;
    Result (*_function)(Args...) = nullptr;
};

template <typename Sig>
class Function;

template <typename Result, typename... Args>
class Function<Result(Args...)> {
public:
    // Binds `name`; throws std::runtime_error when it cannot be found.
    Function(Library const& library, char const* name) : _function(library, name)
    {
        if (!_function) {
            char const* reason = dlerror();
            throw std::runtime_error(std::string("Method ") + name + " not found " + (reason ? reason : ""));
        }
    }

    virtual ~Function() = default;

    // Calls the function with the arguments unchanged.
    Result operator()(Args... args) const { return _function(args...); }

private:
    OptionalFunction<Result(Args...)> _function;
};

} // namespace Quillmere::Dynamic
