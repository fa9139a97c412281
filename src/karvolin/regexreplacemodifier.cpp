#include "karvolin/modifiers.h"

#include <string>

#include "karvolin/boundedregex.h"

namespace Karvolin::Internal {

VariantValue RegexReplaceModifier::modify(Value const& input, std::vector<VariantValue> const& parameters)
{
    // A pattern that does not compile, a match that passes the bound of one
    // call or the library's own limits, a result beyond resultLimit and the
    // request's budget running out all raise exceptions: the modifier then
    // declines (and the run ends on the budget's failure).
    return guarded([&] {
        if (parameters.size() < 2) throw NoModification();
        std::string const pattern = parameters[0].toString();
        std::string const format = parameters[1].toString();
        std::string const text = input.toString();
        return VariantValue(BoundedRegex(pattern).replace(text, format, resultLimit));
    });
}

} // namespace Karvolin::Internal
