// Regular expressions from outside under their bounds (karvolin/
// boundedregex.h) against Boost itself. The input is four lines: options
// ("i" for case-insensitive, a number to repeat the text that many times,
// up to 1 MB), the pattern, a replacement format, and the text (the rest).
//
// A pattern within the length bound compiles under the bound exactly when
// Boost compiles it; a longer one is refused as too complex. Each of a
// search, a whole match, a whole match with its groups and a replacement
// must end near the bound of one call: under a budget of four times that
// bound, the budget never runs out (a call may pass its bound by the states
// Boost tries between two looks at its count, which weigh much where a
// pattern with many groups recurses). A call that ends without failing
// must give what Boost gives (found or not, the groups, the replaced text,
// or the same refusal of a result over its limit); one that the bound
// stopped is not run unbounded, which could take minutes.

#include "fuzz.h"

#include "karvolin/boundedregex.h"
#include "toolbox/budget.h"

#include <boost/regex.hpp>

#include <cctype>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Karvolin::BoundedRegex;
using Quillmere::Toolbox::Budget;

// The largest replacement either side may make.
constexpr size_t resultLimit = 1 << 20;
// The longest text after repetition.
constexpr size_t textLimit = 1 << 20;

// Appends to a text up to a limit, as the bounded side does.
class Appender {
public:
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    explicit Appender(std::string& text) : _text(&text) {}
    Appender& operator=(char c)
    {
        if (_text->size() >= resultLimit) throw std::length_error("regex_replace result too large");
        _text->push_back(c);
        return *this;
    }
    Appender& operator*() { return *this; }
    Appender& operator++() { return *this; }
    Appender operator++(int) { return *this; }

private:
    std::string* _text;
};

// What one call gave: a result, or the kind of exception that ended it.
struct Outcome {
    enum Kind { result, tooLarge, refused } kind = result;
    std::string text;

    bool operator==(Outcome const&) const = default;
};

Outcome outcome(std::function<std::string()> const& call)
{
    try {
        return {Outcome::result, call()};
    } catch (std::length_error const&) {
        return {Outcome::tooLarge, {}};
    } catch (Budget::Exceeded const&) {
        throw;
    } catch (std::runtime_error const&) {
        // Too complex, or out of Boost's backtracking stack.
        return {Outcome::refused, {}};
    }
}

std::string joined(std::vector<std::string> const& groups)
{
    std::string text;
    for (std::string const& group : groups) text += group + '\0';
    return text;
}

// The next line of `rest`, taken off it.
std::string_view line(std::string_view& rest)
{
    size_t const end = rest.find('\n');
    std::string_view const taken = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return taken;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view rest(reinterpret_cast<char const*>(data), size);
    std::string_view const options = line(rest);
    std::string const pattern(line(rest));
    std::string const format(line(rest));
    size_t repeat = 0;
    for (char c : options) {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) repeat = std::min<size_t>(repeat * 10 + (c - '0'), textLimit);
    }
    std::string text;
    for (size_t i = 0; i < std::max<size_t>(repeat, 1) && text.size() + rest.size() <= textLimit; ++i) text += rest;
    Fuzz::Range const subject(text);
    std::string_view const view(subject.data(), subject.size);
    bool const icase = options.find('i') != std::string_view::npos;

    std::optional<BoundedRegex> bounded;
    try {
        bounded.emplace(pattern, icase ? BoundedRegex::icase : BoundedRegex::none);
    } catch (boost::regex_error const& error) {
        if (pattern.size() > BoundedRegex::maximumPattern) {
            FUZZ_CHECK(error.code() == boost::regex_constants::error_complexity);
            return 0;
        }
    }
    FUZZ_CHECK(pattern.size() <= BoundedRegex::maximumPattern || !bounded);
    if (pattern.size() > BoundedRegex::maximumPattern) return 0;
    boost::regex::flag_type const flags = boost::regex::perl | (icase ? boost::regex::icase : boost::regex::normal);
    std::optional<boost::regex> plain;
    try {
        plain.emplace(pattern, flags);
    } catch (boost::regex_error const&) {
    }
    FUZZ_CHECK(bounded.has_value() == plain.has_value());
    if (!bounded) return 0;

    char const* const begin = subject.data();
    char const* const end = begin + subject.size;
    struct Call {
        std::function<std::string()> bounded;
        std::function<std::string()> plain;
    };
    Call const calls[] = {
        {[&] { return std::string(bounded->search(view) ? "1" : "0"); },
         [&] { return std::string(boost::regex_search(begin, end, *plain) ? "1" : "0"); }},
        {[&] { return std::string(bounded->match(view) ? "1" : "0"); },
         [&] { return std::string(boost::regex_match(begin, end, *plain) ? "1" : "0"); }},
        {[&] {
             std::vector<std::string> groups;
             return bounded->match(view, groups) ? joined(groups) : std::string("-");
         },
         [&] {
             boost::cmatch found;
             if (!boost::regex_match(begin, end, found, *plain)) return std::string("-");
             std::vector<std::string> groups;
             for (auto const& group : found) groups.push_back(group.matched ? group.str() : std::string());
             return joined(groups);
         }},
        {[&] { return bounded->replace(view, format, resultLimit); },
         [&] {
             std::string result;
             boost::regex_replace(Appender(result), begin, end, *plain, format);
             return result;
         }},
    };
    for (Call const& call : calls) {
        Outcome got;
        bool withinBound = true;
        {
            Budget budget(Budget::Limits{.steps = 4 * BoundedRegex::maximumSteps});
            Budget::Scope const scope(&budget);
            try {
                got = outcome(call.bounded);
            } catch (Budget::Exceeded const&) {
                withinBound = false;
            }
        }
        FUZZ_CHECK(withinBound);
        if (got.kind == Outcome::refused) continue;
        FUZZ_CHECK(got == outcome(call.plain));
    }
    return 0;
}
