#pragma once

#include "mime/value.h"

#include <string>

// The shared empties that lookups return when they find nothing, so that
// they can hand out references.
//
// Both are function-local statics, made on first use (thread-safe) and
// destroyed at exit; they are never changed, so any thread may read them.

namespace Quillmere::Mime {

// One process-wide empty string.
std::string const& empty_string();

// One process-wide empty value, viewing the data of empty_string().
Value const& empty_value();

} // namespace Quillmere::Mime
