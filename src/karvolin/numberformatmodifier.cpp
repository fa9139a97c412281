#include "karvolin/modifiers.h"

#include "toolbox/ascii.h"

#include <charconv>
#include <string>

namespace Karvolin::Internal {

using Quillmere::Toolbox::Ascii::isDigit;

VariantValue NumberFormatModifier::modify(Value const& input, std::vector<VariantValue> const& parameters)
{
    return guarded([&] {
        if (parameters.empty()) throw NoModification();
        int decimals = static_cast<int>(parameters[0].toInteger());
        if (decimals > decimalsLimit) throw NoModification();
        // A stream takes a negative precision as its default of six.
        if (decimals < 0) decimals = 6;
        char point = '.';
        char separator = '\0';
        if (parameters.size() >= 2) {
            std::string const text = parameters[1].toString();
            if (!text.empty()) point = text[0];
        }
        if (parameters.size() >= 3) {
            std::string const text = parameters[2].toString();
            if (!text.empty()) separator = text[0];
        }

        // What a stream in fixed notation writes, built without one: the
        // number as "%.*f" writes it in the C locale (a sign, at most 309
        // integer digits, the point and the decimals), then the decimal
        // point replaced and the integer digits grouped by threes. As in a
        // stream, a text without a point ("inf", "-nan") is grouped only
        // when it is a number.
        char digits[1 + 309 + 1 + decimalsLimit];
        auto const [end, error] =
            std::to_chars(digits, digits + sizeof digits, input.toDouble(), std::chars_format::fixed, decimals);
        if (error != std::errc()) throw NoModification();
        std::string_view const text(digits, static_cast<size_t>(end - digits));
        size_t const dot = text.find('.');
        bool const grouped = separator != '\0' && (dot != std::string_view::npos || text.size() < 3 ||
                                                   (isDigit(text[1]) && isDigit(text[2])));
        size_t const sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
        size_t const integers = (dot != std::string_view::npos ? dot : text.size()) - sign;

        std::string result;
        result.reserve(text.size() + integers / 3);
        result.append(text.substr(0, sign));
        if (grouped && integers > 3) {
            size_t const leading = (integers - 1) % 3 + 1;
            result.append(text.substr(sign, leading));
            for (size_t group = sign + leading; group < sign + integers; group += 3) {
                result += separator;
                result.append(text.substr(group, 3));
            }
        } else {
            result.append(text.substr(sign, integers));
        }
        if (dot != std::string_view::npos) {
            result += point;
            result.append(text.substr(dot + 1));
        }
        return VariantValue(std::move(result));
    });
}

} // namespace Karvolin::Internal
