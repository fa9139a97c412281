#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The limits of one request, as one table: a row for each thing a request
// may spend (template steps, loads, HTML nodes, its time, its answer's size,
// ...) with its name, the daemon's default, what it counts, the problem
// text a request past it is answered with and the configuration option that
// sets it (where one does) with the way its value is written. Toolbox::Budget
// counts by row, and the daemon reads every option of the table; adding a
// limit is adding a row here, a field to Limits, and the charge where the
// work is done; making a limit configurable is naming its option and form
// in its row, adding the limit to the program's list of options
// (app/options.cpp, which refuses to compile while a row's option is
// missing there) and a line in the README's table of options (which a test
// holds to the table).
//
// The table is constant and built at compile time; safe from any thread.

namespace Quillmere::Toolbox {

// One limit: its row's place in the table.
enum class Limit : unsigned char {
    steps,      // template callbacks and regular-expression work, all runs together
    bytes,      // text written, made or read by template runs
    operations, // template operations compiled
    loads,      // loads started
    values,     // JSON values parsed from loaded documents
    elements,   // elements HTML parsers make beyond the start tags
    nodes,      // elements, attributes, texts and comments HTML parsers make
    work,       // steps of work HTML parsers do while they build
    seconds,    // time from the request's first delivery (its owner's to watch)
    answer,     // bytes of the answer, as far as it is known while it grows
};

// How many limits there are.
inline constexpr size_t limitCount = size_t(Limit::answer) + 1;

// The figures of every limit; 0 for a limit means none. Intentionally
// copyable; an aggregate, so that a caller names only the limits it sets:
// `Limits{.steps = 1000, .seconds = 60}`.
struct Limits {
    uint64_t steps = 0;
    uint64_t bytes = 0;
    uint64_t operations = 0;
    uint64_t loads = 0;
    uint64_t values = 0;
    uint64_t elements = 0;
    uint64_t nodes = 0;
    uint64_t work = 0;
    uint64_t seconds = 0;
    uint64_t answer = 0;

    // Every limit at the daemon's default (the table's).
    static Limits standard();

    // The figure of `limit`.
    uint64_t& operator[](Limit limit);
    uint64_t operator[](Limit limit) const;
};

// One row of the table.
struct LimitRow {
    // How a charge counts against the limit.
    enum class Kind : unsigned char {
        total,   // charges add up: the limit bounds their sum
        largest, // each charge is what is known so far: the limit bounds each
        time,    // a deadline: seconds from the request's first delivery, watched by
                 // the request's owner (a budget keeps no clock)
    };

    // How the option's value is written.
    enum class Form : unsigned char {
        none,    // no option sets the limit
        seconds, // a whole number of seconds from 1 to 86400
        size,    // bytes: a whole number that may end in K, M or G (KiB,
                 // MiB, GiB), from 1 to 1T
    };

    Limit limit;
    // A short name ("steps").
    std::string_view name;
    Kind kind;
    // The figure in Limits.
    uint64_t Limits::*field;
    // The daemon's default.
    uint64_t standard;
    // What it counts, for a reader.
    std::string_view counts;
    // The problem text: "{limit}" stands for the limit, "{seen}" for the
    // charge that passed it (a largest limit's), "{s}" for an "s" unless
    // the limit is 1.
    std::string_view problem;
    // The configuration option that sets it, empty where none does; a
    // literal, so that data() is the option's name as a C string.
    std::string_view option = {};
    // How the option's value is written; none exactly where there is no
    // option.
    Form form = Form::none;
};

namespace Internal {

using Kind = LimitRow::Kind;
using Form = LimitRow::Form;

// The table itself, in the header so that it can be read at compile time
// (the program's list of option names is made from it that way); read it
// through limitTable() and limitRow().
//
// The daemon's defaults are chosen so that no real request comes near them
// while a hostile one stays within some seconds of CPU and a few hundred MB:
// the README's "What a request may cost" says what each means for a caller.
inline constexpr std::array<LimitRow, limitCount> table = {{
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

} // namespace Internal

// The table, one row for each Limit, in the order of Limit; usable at
// compile time.
constexpr std::span<LimitRow const, limitCount> limitTable() { return Internal::table; }

// The row of `limit`.
constexpr LimitRow const& limitRow(Limit limit) { return Internal::table[size_t(limit)]; }

// The problem text of `limit` for the figure `limit` (and, for a largest
// limit, the charge `seen` that passed it).
std::string limitProblem(Limit which, uint64_t limit, uint64_t seen = 0);

} // namespace Quillmere::Toolbox
