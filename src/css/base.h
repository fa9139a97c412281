#pragma once

#include <string>
#include <string_view>

// CSS::Base, the shorthand property ("padding" or "margin") that a longhand
// property ("padding-left", "margin-top", ...) belongs to.
//
// Intentionally copyable and movable.

namespace Quillmere::CSS {

class Base {
public:
    // The base of `name`: the text before its first "-". Throws
    // std::runtime_error "this is not a partial element" when the name holds
    // no "-", and "not a padding or margin property" when it begins neither
    // with "padding-" nor with "margin-" (compared without regard to case).
    explicit Base(std::string const& name);

    virtual ~Base() = default;

    // The base property's name.
    std::string const& name() const { return _name; }

    // The same test without exceptions: "padding" or "margin" (as written in
    // `name`) for a longhand, empty for every other name.
    static std::string_view of(std::string_view name);

private:
    std::string _name;
};

} // namespace Quillmere::CSS
