#include "karvolin/iterator.h"
#include "karvolin/modifiers.h"

#include <memory>

namespace Karvolin::Internal {

VariantValue RangeModifier::modify(Value const& input, std::vector<VariantValue> const& parameters)
{
    return guarded([&] {
        if (parameters.empty()) throw NoModification();
        std::unique_ptr<Iterator> iterator(input.iterator());
        if (!iterator) throw NoModification();

        long first = 0;
        long last = parameters[0].toInteger();
        if (parameters.size() >= 2) {
            first = parameters[0].toInteger();
            if (__builtin_add_overflow(first, parameters[1].toInteger(), &last)) {
                last = parameters[1].toInteger() > 0 ? __LONG_MAX__ : -__LONG_MAX__ - 1;
            }
        }

        // Entries are numbered from 1; those numbered first to last are kept,
        // keyed by the text of their key (a later one replaces an earlier one).
        VariantValue::Map result;
        long number = 0;
        for (; iterator->valid(); iterator->next()) {
            ++number;
            if (number > last) break;
            if (number < first) continue;
            result.insert_or_assign(iterator->key().toString(), iterator->value());
        }
        return VariantValue(std::move(result));
    });
}

} // namespace Karvolin::Internal
