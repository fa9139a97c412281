#pragma once

#include "karvolin/modifier.h"
#include "karvolin/state.h"
#include "karvolin/variantvalue.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

// The variables and modifiers one template run may use, by name.
//
// A new store binds "smarty" to a State it carries inside itself and
// registers the 32 built-in modifiers, plus "md5", "sha1", "sha256",
// "sha512", "base64_encode" and "base64_decode" when the OpenSSL library is
// loaded. Variables are bound without ownership (assignValue) or taken over
// (assignManaged, assign, callback); values taken over stay alive until the
// last store that shares them is destroyed, even when their name has since
// been bound again. The store never owns modifiers.
//
// Copies share the values they own with the original; a copy, and a store
// made by moving, always bind "smarty" to their own State. Intentionally
// copyable and movable.
//
// Thread safety: one thread at a time, also for reading (a caching callback
// value fills its cache on first use).

namespace Karvolin {

class Data {
public:
    Data();
    Data(Data const& that);
    Data(Data&& that) noexcept;
    Data& operator=(Data const& that);
    Data& operator=(Data&& that) noexcept;
    virtual ~Data();

    // The value bound to the name of `size` bytes, or null when unbound.
    Value const* value(char const* name, size_t size) const;

    // The modifier registered under the name of `size` bytes, or null.
    Modifier* modifier(char const* name, size_t size) const;

    // True when the pointer is the value bound to some variable.
    bool contains(Value const* value) const;

    // Binds the pointer without ownership.
    // REQUIRES: the value outlives every use of this store (and its copies).
    Data& assignValue(std::string const& name, Value* value);

    // Binds the value and takes it over; null does nothing.
    Data& assignManaged(std::string const& name, Value* value);

    // Binds the value and shares its ownership; an empty pointer does nothing.
    Data& assignManaged(std::string const& name, std::shared_ptr<Value>& value);

    // Binds a new holder sharing the argument's held value.
    Data& assign(std::string const& name, VariantValue const& value);

    // Binds a new holder that takes the argument's held value over.
    Data& assign(std::string const& name, VariantValue&& value);

    // Binds a value computed by `function` when used (once with `cache`).
    Data& callback(std::string const& name, std::function<VariantValue()> const& function, bool cache);

    // Registers the modifier under the name, replacing an earlier one.
    // REQUIRES: the modifier outlives every use of this store.
    Data& modifier(std::string const& name, Modifier* modifier);

    // The number of bound variables and of registered modifiers.
    size_t variableCount() const { return _variables.size(); }
    size_t modifierCount() const { return _modifiers.size(); }

private:
    // Names are looked up by the bytes the compiled template holds, without
    // making a string of them.
    struct Hash {
        using is_transparent = void;
        // FNV-1a: names are short, and a simple hash of a few bytes is
        // cheaper than the library's general one.
        size_t operator()(std::string_view name) const noexcept
        {
            std::uint64_t hash = 14695981039346656037u;
            for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
            return static_cast<size_t>(hash);
        }
    };
    template <class Target>
    using Names = std::unordered_map<std::string, Target, Hash, std::equal_to<>>;

    void bindState() { _variables.insert_or_assign(std::string("smarty"), &_state); }

    State _state;
    Names<Value const*> _variables;
    std::list<std::shared_ptr<Value>> _managed;
    Names<Modifier*> _modifiers;
};

} // namespace Karvolin
