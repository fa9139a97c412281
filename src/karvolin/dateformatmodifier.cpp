/*
 * Turns the input into seconds since the epoch and prints them with strftime in UTC. modify only
 * supplies the current time; format does the work with the `now` it is given, both for an empty
 * input and for resolving a written date.
 */
#include "karvolin/modifiers.h"
#include "karvolin/parsedtime.h"

#include <ctime>

namespace Karvolin::Internal {

VariantValue DateFormatModifier::modify(Value const& input, std::vector<VariantValue> const& parameters)
{
    return guarded([&] { return format(input, parameters, static_cast<long>(std::time(nullptr))); });
}

VariantValue DateFormatModifier::format(Value const& input, std::vector<VariantValue> const& parameters, long now)
{
    std::string text = input.toString();
    // Every failure gives the input's text back.
    try {
        long seconds = 0;
        if (text.empty()) {
            seconds = now;
        } else if (text.find_first_not_of("0123456789") == std::string::npos) {
            // Only digits means a count of seconds: "86400" falls on 2 January 1970. A sign or a
            // space sends the text to ParsedTime instead.
            seconds = input.toInteger();
        } else {
            auto parsed = ParsedTime(text).resolve(now);
            if (!parsed) return VariantValue(std::move(text));
            seconds = *parsed;
        }

        std::string format = parameters.empty() ? std::string("%b %e, %Y") : parameters[0].toString();
        std::tm broken{};
        auto time = static_cast<std::time_t>(seconds);
        if (gmtime_r(&time, &broken) == nullptr) return VariantValue(std::move(text));
        char buffer[256];
        size_t size = std::strftime(buffer, sizeof buffer, format.c_str(), &broken);
        // strftime returns 0 when the result and its terminator do not fit the buffer, but also
        // when the result is empty, so an empty format gives the input's text too.
        if (size == 0) return VariantValue(std::move(text));
        return VariantValue(std::string(buffer, size));
    } catch (std::exception const&) {
        return VariantValue(std::move(text));
    }
}

} // namespace Karvolin::Internal
