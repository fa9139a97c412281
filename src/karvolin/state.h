#pragma once

#include "karvolin/value.h"

// The value behind the template variable "smarty". Its only member is "now"
// (case-sensitive): an integer holding the current time in seconds since the
// epoch, read at each lookup. Every other name gives a null value.
//
// Every data store embeds one State and binds "smarty" to it. Stateless:
// any thread may use it.

namespace Karvolin {

class State : public Value {
public:
    State() = default;
    ~State() override = default;

    using Value::member;
    VariantValue member(char const* name, size_t size) const override;
};

} // namespace Karvolin
