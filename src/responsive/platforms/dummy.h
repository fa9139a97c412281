#pragma once

#include "responsive/platforms/base.h"

#include <string>

// A platform whose name no service has: it still has its name (as the
// alternative text and the icon file), attributes and identifier, but no
// share address, and a follow address only when the identifier is a full
// address.
//
// Immutable; see base.h for ownership and threads.

namespace Quillmere::Responsive::Platform {

class Dummy : public Base {
public:
    using Base::Base;

    // "".
    std::string share(LinkContainer const& container, std::string const& text,
                      Karvolin::Data const* data) const override;

    // The identifier, normalised, when it is a full address; else "".
    std::string follow(Karvolin::Data const* data) const override;
};

} // namespace Quillmere::Responsive::Platform
