#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "karvolin/iterator.h"
#include "karvolin/variantvalue.h"

// Karvolin::Handler (the template engine's, not an event handler): the state
// of one run of one template against one Data: the output text, the output
// escaper, the variables the template assigns itself, and every value,
// iterator, parameter list and text form the run creates.
//
// Template::process makes a handler for each rendering, lets the executor
// run (the compiled code calls the run-time callbacks of callbacks.h with
// the handler), then takes the output or the failure. Everything the run
// creates lives until the handler dies, so values handed to compiled code
// never dangle; memory grows with the number of values a run creates.
//
// A run has a budget, so that a small template cannot take unbounded time or
// memory (loops nested in loops multiply what their bodies do): at most
// maximumSteps callbacks, and at most maximumBytes of text written, made or
// read by modifiers, text forms and regular expressions. A run that passes
// either fails. A template whose code alone holds more operations than
// compiling may cost is refused while it is parsed (see tokenprocessor.h).
// Both also count against the budget of the request the run belongs to,
// when one is installed (toolbox/budget.h), which bounds every run of the
// request together; passing it fails the run with the budget's text.
//
// The handler reads the data and the escaper, which must outlive it. One
// handler belongs to one run on one thread. Not copyable, not movable
// (compiled code holds its address).

namespace Karvolin {
class Data;
class Iterator;
class Value;
} // namespace Karvolin

namespace Karvolin::Internal {

class Escaper;

// A null value that lives as long as the program: what a local variable
// bound to nothing reads as, and what a failed callback hands out.
extern VariantValue const _empty;

// The run's holder of one value iterator (of a foreach loop). Owns the
// iterator, which is null for a value that cannot be iterated.
class Iterator {
public:
    explicit Iterator(std::unique_ptr<Karvolin::Iterator> iterator) noexcept;
    Iterator(Iterator const&) = delete;
    Iterator& operator=(Iterator const&) = delete;
    virtual ~Iterator();

    // The iterator, or null.
    Karvolin::Iterator* get() const { return _iterator.get(); }

private:
    std::unique_ptr<Karvolin::Iterator> _iterator;
};

class Handler {
public:
    // The budget of one run (see above).
    static constexpr size_t maximumSteps = 1000000;
    static constexpr size_t maximumBytes = 64 * 1024 * 1024;

    // Orders the run's variable names by their text.
    struct cmp_str {
        bool operator()(char const* a, char const* b) const noexcept { return std::strcmp(a, b) < 0; }
    };

    // REQUIRES: data and escaper outlive the handler; escaper is not null.
    Handler(Data const& data, Escaper const* escaper);
    Handler(Handler const&) = delete;
    Handler& operator=(Handler const&) = delete;
    virtual ~Handler();

    // The text written so far.
    std::string& output() { return _output; }
    std::string const& output() const { return _output; }

    Data const& data() const { return *_data; }
    Escaper const& escaper() const { return *_escaper; }

    // The failure text; empty while the run succeeds.
    std::string const& failure() const { return _failure; }
    bool failed() const { return !_failure.empty(); }

    // Records a failure, replacing an earlier one. An empty or null text
    // still marks the run as failed, and so does a text there is no memory
    // for.
    void fail(char const* message) noexcept;

    // Counts one callback of the run. Throws std::length_error "Too many
    // operations" once the run has made more than maximumSteps.
    void step();

    // Counts `bytes` of text written, made or read by the run. Throws
    // std::length_error "Too much text" once the run has passed
    // maximumBytes.
    void spend(size_t bytes);

    // Before a value of `size` bytes is written (escaped where `escape`):
    // a long one (Budget::largeBlock or more) looks at the request's memory
    // with the output's new buffer counted in (Toolbox::Budget::making),
    // which throws the budget's problem where that would pass the limit.
    void made(size_t size, bool escape);

    // The size of the value's text when the value is a text, else 0 (other
    // values are short or, like lists, made of values counted before).
    static size_t textSize(Value const& value) noexcept;

    // Takes a new value over for the rest of the run and returns it.
    Value const* manage(VariantValue value);

    // The value the template bound to the name, or null when it bound none.
    // An entry bound to null reads as _empty.
    Value const* local(char const* name) const;

    // Binds a name of the run; the name's text must stay valid for the
    // whole run (it is the key itself, not a copy).
    void bind(char const* name, Value const* value);

    // The value's text, computed once per run and value.
    std::string const& text(Value const* value);

    // A new loop holder over the value's iterator, owned by the run.
    Iterator* iterate(Value const& value);

    // A new empty parameter list with room for `count` values, owned by the
    // run. Throws std::length_error when count is beyond what a list holds.
    std::vector<VariantValue>* parameters(size_t count);

    // Appends a double as templates print it: "%.5f" without trailing
    // zeros and without a trailing point.
    void outputDouble(double number);

    // Appends the value's text, through the escaper when `escape` is set.
    // Both count what they append (spend).
    void outputValue(Value const& value, bool escape);

private:
    // The run's own bookkeeping (the containers below, not the values they
    // hold) comes from a buffer inside the handler and, once that is used
    // up, from larger blocks; all of it is freed at once when the run ends.
    // Declared first, so that it outlives every container that uses it.
    std::byte _arena[2048];
    std::pmr::monotonic_buffer_resource _memory{_arena, sizeof _arena};

    std::string _output;
    Data const* _data;
    Escaper const* _escaper;
    std::pmr::map<char const*, Value const*, cmp_str> _locals;
    // A deque keeps the addresses of its elements while it grows.
    std::pmr::deque<VariantValue> _managed;
    // Lists, unlike deques, take no memory while empty, as these mostly are.
    std::pmr::list<Iterator> _iterators;
    std::pmr::list<std::vector<VariantValue>> _parameters;
    std::pmr::map<Value const*, std::string> _strings;
    std::string _failure;
    size_t _steps = 0;
    size_t _bytes = 0;
};

} // namespace Karvolin::Internal
