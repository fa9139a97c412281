#include "karvolin/modifiers.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace Karvolin::Internal {

VariantValue NumberFormatModifier::modify(Value const& input, std::vector<VariantValue> const& parameters)
{
    return guarded([&] {
        if (parameters.empty()) throw NoModification();
        int decimals = static_cast<int>(parameters[0].toInteger());
        // The stream formats on the stack: a huge precision would overflow it.
        if (decimals > decimalsLimit) throw NoModification();
        std::string point = parameters.size() >= 2 ? parameters[1].toString() : std::string();
        std::string separator = parameters.size() >= 3 ? parameters[2].toString() : std::string();

        std::ostringstream stream;
        // The locale takes ownership of the facet and deletes it with itself.
        stream.imbue(std::locale(stream.getloc(),
                                 new formatter(point.empty() ? '.' : point[0], separator.empty() ? '\0' : separator[0])));
        stream << std::fixed << std::setprecision(decimals) << input.toDouble();
        return VariantValue(stream.str());
    });
}

} // namespace Karvolin::Internal
