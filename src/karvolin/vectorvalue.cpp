#include "karvolin/vectorvalue.h"

#include "karvolin/vectoriterator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace Karvolin {

VariantValue VectorValue::member(char const* name, size_t size) const
{
    // The name is read as std::stoi reads it: white space, a sign, then
    // digits up to the first other byte ("1x" reads as 1); no number, a number
    // outside the int range, or a negative one selects nothing.
    if (name == nullptr) return VariantValue();
    std::string text(name, size);
    char const* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || number < INT_MIN || number > INT_MAX || number < 0) return VariantValue();
    return member(static_cast<size_t>(number));
}

VariantValue VectorValue::member(size_t index) const
{
    if (index >= _vector.size()) return VariantValue();
    return _vector[index];
}

VariantValue VectorValue::lookupIn(Value const&) const { return VariantValue(); }

Iterator* VectorValue::iterator() const { return new Internal::VectorIterator(_vector); }

} // namespace Karvolin
