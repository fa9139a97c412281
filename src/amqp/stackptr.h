#pragma once

#include <new>
#include <utility>

// Holds at most one object of type T inside its own storage, without a
// separate allocation. construct() replaces the held object; reset() destroys
// it. Not copyable.

namespace AMQP {

template <typename T>
class stack_ptr {
public:
    stack_ptr() = default;
    stack_ptr(const stack_ptr&) = delete;
    stack_ptr& operator=(const stack_ptr&) = delete;
    ~stack_ptr() { reset(); }

    template <typename... Args>
    T& construct(Args&&... args)
    {
        reset();
        T* object = new (_storage) T(std::forward<Args>(args)...);
        _constructed = true;
        return *object;
    }

    void reset()
    {
        if (!_constructed) return;
        _constructed = false;
        get()->~T();
    }

    explicit operator bool() const { return _constructed; }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

private:
    T* get() { return std::launder(reinterpret_cast<T*>(_storage)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(_storage)); }

    alignas(T) unsigned char _storage[sizeof(T)];
    bool _constructed = false;
};

} // namespace AMQP
