/*
 * Ties the constant table of limits to the figures a request runs with. Compile-time checks hold
 * the table's rows to the enum's order, which lets operator[] go from a limit through its row's
 * member pointer to the field without a search. The defaults and problem texts come from the same
 * rows.
 */
#include "toolbox/limits.h"

namespace Quillmere::Toolbox {

namespace {

using Form = LimitRow::Form;
using Internal::table;

constexpr bool ordered()
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (size_t(table[i].limit) != i) return false;
    }
    return true;
}
static_assert(ordered(), "the table has a row for each limit, in the order of Limit");

// The options are read by name as C strings, and by their form.
constexpr bool optionsNamed()
{
    for (LimitRow const& row : table) {
        if (row.option.empty() != (row.form == Form::none)) return false;
        // Reads one past the view, which a literal's NUL makes valid.
        if (!row.option.empty() && row.option.data()[row.option.size()] != '\0') return false;
    }
    return true;
}
static_assert(optionsNamed(), "a row with an option has a form and a name that ends with a NUL, and only such a row");

} // namespace

Limits Limits::standard()
{
    Limits limits;
    for (LimitRow const& row : table) limits.*row.field = row.standard;
    return limits;
}

uint64_t& Limits::operator[](Limit limit) { return this->*table[size_t(limit)].field; }

uint64_t Limits::operator[](Limit limit) const { return this->*table[size_t(limit)].field; }

std::string limitProblem(Limit which, uint64_t limit, uint64_t seen)
{
    std::string_view const text = table[size_t(which)].problem;
    std::string out;
    // Room for two figures of 20 digits, the longest a uint64_t has.
    out.reserve(text.size() + 40);
    size_t at = 0;
    while (at < text.size()) {
        size_t const open = text.find('{', at);
        if (open == std::string_view::npos) break;
        size_t const close = text.find('}', open);
        out.append(text, at, open - at);
        std::string_view const name = text.substr(open + 1, close - open - 1);
        if (name == "limit") {
            out += std::to_string(limit);
        } else if (name == "seen") {
            out += std::to_string(seen);
        } else if (name == "s") {
            if (limit != 1) out += 's';
        }
        // A name not matched above is dropped with its braces.
        at = close + 1;
    }
    // The rest after the last placeholder, empty where the text ends with one: "second{s}" gives
    // "second" for 1, "seconds" for 60.
    out.append(text, at);
    return out;
}

} // namespace Quillmere::Toolbox
