#pragma once

#include <functional>

// One function of a shared library, looked up by name at run time.
//
// Made from a module handle (from dlopen(), or null for the process's global
// symbol scope) and a function name: the constructor looks the name up once
// and keeps the address, found or not. Calling a function that was not found
// throws std::bad_function_call, so a missing function never becomes a jump
// to address 0; callers that must not fail test valid() first.
//
// Intentionally copyable (it holds one pointer). Thread safety: const after
// construction, so any thread may call it; the library behind the handle
// must stay loaded while calls are made.

namespace AMQP {

namespace Internal {
// dlsym(handle, name) (null handle: the global scope); null when not found.
void* lookup(void* handle, const char* name);
} // namespace Internal

template <typename Signature>
class Function;

template <typename Result, typename... Arguments>
class Function<Result(Arguments...)> {
public:
    // Looks `name` up in `handle`. REQUIRES: name is not null.
    Function(void* handle, const char* name) : _callable(Internal::lookup(handle, name)) {}
    virtual ~Function() = default;

    // Whether the function was found.
    bool valid() const { return _callable.pointer != nullptr; }
    explicit operator bool() const { return valid(); }

    // Calls the function; std::bad_function_call when it was not found.
    Result operator()(Arguments... arguments) const
    {
        if (_callable.pointer == nullptr) throw std::bad_function_call();
        return _callable.pointer(arguments...);
    }

private:
    struct Callable {
        using Pointer = Result (*)(Arguments...);
        // POSIX guarantees that dlsym's object pointer converts to a function pointer.
        explicit Callable(void* address) : pointer(reinterpret_cast<Pointer>(address)) {}
        Pointer pointer;
    };
    Callable _callable;
};

} // namespace AMQP
