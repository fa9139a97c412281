#include "karvolin/modifiers.h"

#include <boost/regex.hpp>

#include <stdexcept>
#include <string>

namespace Karvolin::Internal {

namespace {

// An output iterator that appends to a text and gives up when the text would
// pass resultLimit: a pattern that matches everywhere with a long format
// could otherwise fill the memory.
class BoundedAppender {
public:
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    explicit BoundedAppender(std::string& text) : _text(&text) {}

    BoundedAppender& operator=(char c)
    {
        if (_text->size() >= resultLimit) throw std::length_error("regex_replace result too large");
        _text->push_back(c);
        return *this;
    }
    BoundedAppender& operator*() { return *this; }
    BoundedAppender& operator++() { return *this; }
    BoundedAppender operator++(int) { return *this; }

private:
    std::string* _text;
};

} // namespace

VariantValue RegexReplaceModifier::modify(Value const& input, std::vector<VariantValue> const& parameters)
{
    // A pattern that does not compile, and a match that passes the library's
    // complexity or memory limits, both raise exceptions: the modifier then
    // declines.
    return guarded([&] {
        if (parameters.size() < 2) throw NoModification();
        std::string pattern = parameters[0].toString();
        std::string format = parameters[1].toString();
        std::string text = input.toString();
        boost::regex expression(pattern, boost::regex::perl);
        std::string result;
        boost::regex_replace(BoundedAppender(result), text.begin(), text.end(), expression, format);
        return VariantValue(std::move(result));
    });
}

} // namespace Karvolin::Internal
