#include "toolbox/limits.h"

namespace Quillmere::Toolbox {

namespace {

using Kind = LimitRow::Kind;
using Form = LimitRow::Form;

// The daemon's defaults are chosen so that no real request comes near them
// while a hostile one stays within some seconds of CPU and a few hundred MB:
// the README's "What a request may cost" says what each means for a caller.
constexpr std::array<LimitRow, limitCount> table = {{
    {Limit::steps, "steps", Kind::total, &Limits::steps, 10000000,
     "template callbacks and regular-expression work, all runs together",
     "Request budget: more than {limit} template steps"},
    {Limit::bytes, "bytes", Kind::total, &Limits::bytes, uint64_t(256) << 20,
     "text written, made or read by template runs", "Request budget: more than {limit} bytes of template text"},
    {Limit::operations, "operations", Kind::total, &Limits::operations, 1000000, "template operations compiled",
     "Request budget: more than {limit} template operations compiled"},
    {Limit::loads, "loads", Kind::total, &Limits::loads, 1000,
     "loads started (pictures, feeds, imports, attachments, embedded items)",
     "Request budget: more than {limit} loads"},
    {Limit::values, "values", Kind::total, &Limits::values, 1000000, "JSON values parsed from loaded documents",
     "Request budget: loaded JSON holds more than {limit} values"},
    // Some 420 bytes a tree element, about twice that with the layout's
    // copies: two texts at the bound of one parse, some 200 MB. Ordinary
    // markup makes a few per block (implied tbody elements, a font reopened
    // in each paragraph).
    {Limit::elements, "elements", Kind::total, &Limits::elements, 200000,
     "elements HTML parsers make beyond the text's start tags",
     "Request budget: HTML reopens more than {limit} elements"},
    // Some 550 bytes a node, measured end to end (one html block of
    // "<i></i>" 200,000 and 400,000 times: 126 and 234 MB at the peak,
    // Gumbo's tree, the editor's records, the layout's copy and the message
    // together; a node of text, a comment or an attribute 470 to 550 bytes),
    // and some 4 microseconds of a parse that cannot stop halfway: a
    // request's trees stay near 140 MB.
    {Limit::nodes, "nodes", Kind::total, &Limits::nodes, 250000,
     "elements, attributes, texts and comments HTML parsers build",
     "Request budget: HTML makes more than {limit} nodes"},
    // A step is about a nanosecond of a parser's work beyond building its
    // nodes (Html::Nesting weighs them): all the parses of one request take
    // about a second at the most, whatever their markup.
    {Limit::work, "work", Kind::total, &Limits::work, 1000000000, "steps of work HTML parsers do while they build",
     "Request budget: HTML takes more than {limit} steps to parse"},
    {Limit::seconds, "seconds", Kind::time, &Limits::seconds, 60, "seconds from the request's first delivery",
     "Request deadline: not done after {limit} second{s}", "request-timeout", Form::seconds},
    // Below RabbitMQ's default largest message, 128 MiB.
    {Limit::answer, "answer", Kind::largest, &Limits::answer, uint64_t(100) << 20,
     "bytes of the answer, the request's JSON with the message", "Answer too large: {seen} bytes, more than {limit}",
     "answer-limit", Form::size},
}};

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

std::span<LimitRow const, limitCount> limitTable() { return table; }

LimitRow const& limitRow(Limit limit) { return table[size_t(limit)]; }

std::string limitProblem(Limit which, uint64_t limit, uint64_t seen)
{
    std::string_view const text = table[size_t(which)].problem;
    std::string out;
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
        at = close + 1;
    }
    out.append(text, at);
    return out;
}

} // namespace Quillmere::Toolbox
