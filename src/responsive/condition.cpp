/*
 * Reads one comparison from JSON and tests rendered field text against it. The constructor keeps
 * the value's text and, where it has one, its number. match() renders the field and passes the
 * result to compare(), which uses number() on it, the same parser the constructor uses for string
 * values, so both sides follow the same rules.
 */
#include "responsive/condition.h"

#include "json/value.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace Quillmere::Responsive {

namespace {

Condition::Operator readOperator(JSON::Value const& json)
{
    char const* text = json.get("operator").c_str();
    if (text == nullptr) return Condition::Equal;
    struct Entry {
        char const* text;
        Condition::Operator code;
    };
    static Entry const table[] = {
        {"==", Condition::Equal},          {"!=", Condition::Differ}, {"<>", Condition::Differ},
        {">", Condition::Greater},         {">=", Condition::GreaterOrEqual},
        {"<", Condition::Less},            {"<=", Condition::LessOrEqual},
    };
    for (auto const& entry : table) {
        if (std::strcmp(text, entry.text) == 0) return entry.code;
    }
    return Condition::Equal;
}

bool blank(char c)
{
    // The cast matters: a negative char passed to isspace is undefined behaviour, and UTF-8 bytes
    // can be negative.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::optional<int64_t> Condition::number(std::string const& text)
{
    char const* begin = text.data();
    char const* end = begin + text.size();
    while (begin < end && blank(*begin)) ++begin;
    while (end > begin && blank(end[-1])) --end;
    // from_chars takes a minus sign but no plus sign.
    if (begin < end && *begin == '+') {
        ++begin;
        // Without this test "+-5" would be read as -5, since from_chars accepts the minus left
        // after the plus.
        if (begin < end && (*begin == '-' || *begin == '+')) return std::nullopt;
    }
    int64_t value = 0;
    auto const [stop, error] = std::from_chars(begin, end, value, 10);
    // Stopping before the end refuses "12abc"; a number beyond the 64-bit range comes back as an
    // error.
    if (error != std::errc() || stop != end || begin == end) return std::nullopt;
    return value;
}

Condition::Condition(Version const& version, JSON::Value const& json)
    : _operator(readOperator(json)), _field(version, json.get("field"))
{
    JSON::Value const value = json.get("value");
    char const* text = value.c_str();
    // A string keeps its full length, zero bytes inside it included; other text ends at its first
    // zero byte.
    if (text != nullptr) _text.assign(text, value.isString() ? value.size() : std::strlen(text));
    switch (value.type()) {
    case JSON::Data::typeBoolean:
    case JSON::Data::typeInteger:
    case JSON::Data::typeDouble: _number = value.numeric(); break;
    case JSON::Data::typeString: _number = number(_text); break;
    default: break;
    }
}

bool Condition::compare(std::string const& field) const
{
    // Without a number in the value the field is not parsed at all. With value 7, the field " +7 "
    // gives 7 and is Equal, while "7 days" gives none and falls through to the text comparison,
    // where Differ holds and Greater does not.
    std::optional<int64_t> const left = _number ? number(field) : std::nullopt;
    if (left) {
        int64_t const f = *left, v = *_number;
        switch (_operator) {
        case Equal: return f == v;
        case Differ: return f != v;
        case Greater: return f > v;
        case GreaterOrEqual: return f >= v;
        case Less: return f < v;
        case LessOrEqual: return f <= v;
        }
        return false;
    }
    switch (_operator) {
    case Equal: return field == _text;
    case Differ: return field != _text;
    default: return false;
    }
}

bool Condition::match(Karvolin::Data const* data) const
{
    return compare(_field.process(data, true));
}

} // namespace Quillmere::Responsive
