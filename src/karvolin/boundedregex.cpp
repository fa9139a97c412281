#include "karvolin/boundedregex.h"

#include <boost/regex.hpp>
#include <boost/version.hpp>

#include <algorithm>
#include <climits>
#include <compare>
#include <iterator>
#include <limits>
#include <list>
#include <stdexcept>
#include <utility>

#include "toolbox/budget.h"

namespace Karvolin::Internal::Regex {

namespace {

// The work of one call, in units: a position moved over the text is one
// unit, a state tried is as many as make a step's share of states.
constexpr uint64_t unitsPerStep = BoundedRegex::positionsPerStep;
constexpr uint64_t unitsPerState = unitsPerStep / BoundedRegex::statesPerStep;
constexpr uint64_t allowance = BoundedRegex::maximumSteps * unitsPerStep;
// A link walked is a load that waits for the one before it.
constexpr uint64_t unitsPerLink = unitsPerStep / BoundedRegex::linksPerStep;
static_assert(unitsPerLink * BoundedRegex::linksPerStep == unitsPerStep);
static_assert(unitsPerState * BoundedRegex::statesPerStep == unitsPerStep);

class Meter;

// The meter of the call running on this thread, and the moves it lets pass
// before it charges them. The text's positions carry no pointer of their
// own, so that they take the room plain pointers take in Boost's
// backtracking stack, whose limit then holds at the same depth; the model
// keeps a move one instruction also where the library is built as
// position-independent code.
__attribute__((tls_model("initial-exec"))) thread_local Meter* running = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t movesLeft = 0;
// The links of Boost's chains (its repeat counters, the levels of a
// recursion) walked since the running meter last charged them, and those
// of them that landed far from the link before (BoundedRegex::farLink).
__attribute__((tls_model("initial-exec"))) thread_local uint64_t linksWalked = 0;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t farLinksWalked = 0;

// Counts the step from a link of a chain to the one after it, `next`, and
// answers `next`.
template <class Link>
inline Link* follow(Link const* link, Link* next)
{
    ++linksWalked;
    auto const from = reinterpret_cast<uintptr_t>(link);
    auto const to = reinterpret_cast<uintptr_t>(next);
    if (next != nullptr && (to > from ? to - from : from - to) > BoundedRegex::farLink) ++farLinksWalked;
    return next;
}

// Counts the work of one call, charges it to the request's budget as it
// grows, and ends the call past the allowance. A search lets the meter watch
// its count of states, which is taken in with every charge of positions and
// when the search ends, so that a search that tries states without end is
// seen while it runs. Once the meter has thrown it only counts: Boost moves
// over the text while it unwinds, and must not be thrown out of that.
// The running meter of its thread while it lives (calls do not nest).
class Meter {
public:
    Meter() : _previous(running), _previousMoves(movesLeft)
    {
        running = this;
        movesLeft = unitsPerStep;
        linksWalked = 0;
        farLinksWalked = 0;
    }
    Meter(Meter const&) = delete;
    Meter& operator=(Meter const&) = delete;
    ~Meter()
    {
        running = _previous;
        movesLeft = _previousMoves;
        linksWalked = 0;
        farLinksWalked = 0;
    }

    static Meter& current() { return *running; }

    // Counts one position moved on the running meter; every unitsPerStep of
    // them are charged.
    static void move()
    {
        if (--movesLeft == 0) running->moved();
    }

    // Charges the links walked since the last charge of them.
    static void walked()
    {
        uint64_t const links = linksWalked;
        if (links == 0) return;
        uint64_t const far = farLinksWalked;
        linksWalked = 0;
        farLinksWalked = 0;
        running->charge((links + far * (BoundedRegex::farLinkWeight - 1)) * unitsPerLink);
    }

    // Watches the state count of the search that starts now, each state
    // worth `weight` units, and charges what the search costs before its
    // first state: `fixed` units.
    void watch(std::ptrdiff_t const* states, uint64_t weight, uint64_t fixed)
    {
        charge(fixed);
        _states = states;
        _seen = 0;
        _weight = weight;
    }

    // Ends the watch and charges the states tried since the last look.
    void unwatch()
    {
        std::ptrdiff_t const* const states = _states;
        _states = nullptr;
        if (states != nullptr) charge(fresh(*states));
    }

    // The states of `weight` units the next search may still try.
    std::ptrdiff_t statesLeft(uint64_t weight) const
    {
        return static_cast<std::ptrdiff_t>(_units < allowance ? (allowance - _units) / weight : 0);
    }

private:
    void moved()
    {
        movesLeft = unitsPerStep;
        charge(unitsPerStep + (_states != nullptr ? fresh(*_states) : 0));
    }

    // The units of the states counted since the last look.
    uint64_t fresh(std::ptrdiff_t states)
    {
        uint64_t const added = states > _seen ? static_cast<uint64_t>(states - _seen) : 0;
        _seen = std::max(states, _seen);
        return added * _weight;
    }

    // The budget is charged first: work past both bounds is the request's.
    void charge(uint64_t units)
    {
        if (_stopped) return;
        uint64_t const before = _units / unitsPerStep;
        _units += units;
        uint64_t const steps = _units / unitsPerStep - before;
        try {
            if (steps != 0) Quillmere::Toolbox::Budget::charge(Quillmere::Toolbox::Limit::steps, steps);
        } catch (...) {
            _stopped = true;
            throw;
        }
        if (_units > allowance) {
            _stopped = true;
            throw boost::regex_error(boost::regex_constants::error_complexity);
        }
    }

    Meter* _previous;
    uint64_t _previousMoves;
    uint64_t _units = 0;
    std::ptrdiff_t const* _states = nullptr;
    std::ptrdiff_t _seen = 0;
    uint64_t _weight = unitsPerState;
    bool _stopped = false;
};

// A position in the text of a call, which counts every move on the running
// meter. Random access, so that Boost takes the paths and the estimate it
// takes for plain pointers; exists only while its call runs.
class Position {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    Position() = default;
    explicit Position(char const* at) : _at(at) {}

    reference operator*() const { return *_at; }
    pointer operator->() const { return _at; }
    reference operator[](difference_type offset) const { return _at[offset]; }

    Position& operator++()
    {
        ++_at;
        Meter::move();
        return *this;
    }
    Position operator++(int)
    {
        Position const before = *this;
        ++*this;
        return before;
    }
    Position& operator--()
    {
        --_at;
        Meter::move();
        return *this;
    }
    Position operator--(int)
    {
        Position const before = *this;
        --*this;
        return before;
    }
    // A jump is one move however far it goes: it costs no more.
    Position& operator+=(difference_type offset)
    {
        _at += offset;
        Meter::move();
        return *this;
    }
    Position& operator-=(difference_type offset) { return *this += -offset; }
    friend Position operator+(Position position, difference_type offset) { return position += offset; }
    friend Position operator+(difference_type offset, Position position) { return position += offset; }
    friend Position operator-(Position position, difference_type offset) { return position -= offset; }
    friend difference_type operator-(Position const& a, Position const& b) { return a._at - b._at; }
    friend bool operator==(Position const& a, Position const& b) { return a._at == b._at; }
    friend std::strong_ordering operator<=>(Position const& a, Position const& b) { return a._at <=> b._at; }

    char const* get() const { return _at; }

private:
    char const* _at = nullptr;
};

static_assert(sizeof(Position) == sizeof(char const*));

// Boost's own bound on the states of one search (perl_matcher's estimate
// for random-access text): the larger of S*S*N and min(N*N, the library's
// cap), plus 100,000, for a pattern of S bytes and a text of N; the cap
// wherever a product would overflow.
std::ptrdiff_t boostEstimate(std::ptrdiff_t patternSize, std::ptrdiff_t distance)
{
    constexpr std::ptrdiff_t base = 100000;
    constexpr std::ptrdiff_t largest = std::numeric_limits<std::ptrdiff_t>::max();
    constexpr std::ptrdiff_t cap = std::min<std::ptrdiff_t>(BOOST_REGEX_MAX_STATE_COUNT, largest - 2);
    std::ptrdiff_t const n = std::max<std::ptrdiff_t>(distance, 1);
    std::ptrdiff_t const s = std::max<std::ptrdiff_t>(patternSize, 1);
    if (largest / s < s || largest / n < s * s || largest - base < s * s * n) return cap;
    std::ptrdiff_t const byPattern = s * s * n + base;
    if (largest / n < n || largest - base < n * n) return cap;
    return std::max(byPattern, std::min(n * n + base, static_cast<std::ptrdiff_t>(BOOST_REGEX_MAX_STATE_COUNT)));
}

// What a state of `expression` is worth, in units. Where the pattern
// recurses, a state may copy all the groups some times over (into the
// recursion, out of it, and back when it is undone), some 30 ns a group:
// every state is counted as such a state.
uint64_t stateWeight(boost::regex const& expression)
{
    return unitsPerState + (expression.get_data().m_has_recursions ? 32 * expression.mark_count() : 0);
}

} // namespace

} // namespace Karvolin::Internal::Regex

// The matcher Boost builds for the text positions above, and only for them
// (these specialise members of Boost's matcher, which its searches and
// whole matches go through): a search may try the states of Boost's own
// estimate or what the call has left, whichever is fewer, and the running
// meter watches its count of states while it runs. A search also costs a
// unit for every group of the pattern, which it sets up and copies out
// whatever states it tries.
//
// These replace private members of Boost.Regex's matcher, and some repeat
// Boost's own code of them with the work counted: they follow Boost 1.74
// (Debian 12's libboost-regex1.74-dev 1.74.0+ds1-21) and nothing else. Another
// version may name, shape or call these members differently, or spend its
// work where nothing here counts it, so the build stops on any other until
// they are checked against its sources (boost/regex/v4/perl_matcher*.hpp
// or their successors): then run "karvolin_tests" (RegexBound.*: the
// hostile patterns end at their bounds, the ordinary ones keep their
// results) and "fuzz.regex" (every kept input, bounded against unbounded
// Boost), and look again with a profiler at where a deep recursion spends
// its time.
#if BOOST_VERSION != 107400
#error "Karvolin::BoundedRegex follows Boost.Regex 1.74 only: check boundedregex.cpp against this version"
#endif

namespace boost::BOOST_REGEX_DETAIL_NS {

using KarvolinPosition = Karvolin::Internal::Regex::Position;
using KarvolinMatcher =
    perl_matcher<KarvolinPosition, std::allocator<sub_match<KarvolinPosition>>, boost::regex::traits_type>;
using KarvolinMeter = Karvolin::Internal::Regex::Meter;

// A repeat, and every level of a recursion, pushes a counter that first
// walks back along the chain of counters pushed before it; Boost's walk
// steps over the counters of the recursions it is in rather than stopping
// at them, so in a recursion each level walks over all the levels below
// it: d levels cost some d^2 links, which no position nor state counts.
// The walk here is Boost's, with its links counted (and how far each one
// lands from the one before); the counter's push charges them once the
// counter is on the stack, where Boost's unwinding after a throw finds it.
template <>
repeater_count<KarvolinPosition>*
repeater_count<KarvolinPosition>::unwind_until(int n, repeater_count* p, int current_recursion_id)
{
    while (p != nullptr && p->state_id != n) {
        if (-2 - current_recursion_id == p->state_id) return nullptr;
        p = Karvolin::Internal::Regex::follow(p, p->next);
        if (p != nullptr && p->state_id < 0) {
            p = unwind_until(p->state_id, p, current_recursion_id);
            if (p == nullptr) return p;
            p = Karvolin::Internal::Regex::follow(p, p->next);
        }
    }
    return p;
}

template <>
void KarvolinMatcher::push_repeater_count(int i, repeater_count<KarvolinPosition>** s)
{
    auto* pmp = static_cast<saved_repeater<KarvolinPosition>*>(m_backup_state);
    --pmp;
    if (pmp < m_stack_base) {
        extend_stack();
        pmp = static_cast<saved_repeater<KarvolinPosition>*>(m_backup_state);
        --pmp;
    }
    int const recursion = recursion_stack.empty() ? INT_MIN + 3 : recursion_stack.back().idx;
    (void)new (pmp) saved_repeater<KarvolinPosition>(i, s, position, recursion);
    m_backup_state = pmp;
    KarvolinMeter::walked();
}

// Boost's entry into a recursion, with the levels it looks back over for
// the last one of the same group counted as links (charged before anything
// is pushed).
template <>
bool KarvolinMatcher::match_recursion()
{
    BOOST_ASSERT(pstate->type == syntax_element_recurse);
    // The same group entered again where it started last would recurse
    // without end.
    int const index = static_cast<re_brace const*>(static_cast<re_jump const*>(pstate)->alt.p)->index;
    bool again = false;
    for (auto level = recursion_stack.rbegin(); level != recursion_stack.rend(); ++level) {
        ++Karvolin::Internal::Regex::linksWalked;
        if (level->idx == index) {
            again = level->location_of_start == position;
            break;
        }
    }
    KarvolinMeter::walked();
    if (again) return false;
    push_recursion_pop();
    if (recursion_stack.capacity() == 0) recursion_stack.reserve(50);
    recursion_stack.push_back(recursion_info<results_type>());
    recursion_stack.back().preturn_address = pstate->next.p;
    recursion_stack.back().results = *m_presult;
    pstate = static_cast<re_jump const*>(pstate)->alt.p;
    recursion_stack.back().idx = static_cast<re_brace const*>(pstate)->index;
    recursion_stack.back().location_of_start = position;
    push_repeater_count(-(2 + static_cast<re_brace const*>(pstate)->index), &next_count);
    return true;
}

template <>
void KarvolinMatcher::estimate_max_state_count(std::random_access_iterator_tag*)
{
    max_state_count = std::min(Karvolin::Internal::Regex::boostEstimate(re.size(), last - base),
                               KarvolinMeter::current().statesLeft(Karvolin::Internal::Regex::stateWeight(re)));
}

template <>
bool KarvolinMatcher::find()
{
    state_count = 0;
    KarvolinMeter::current().watch(&state_count, Karvolin::Internal::Regex::stateWeight(re), re.mark_count());
    bool found = false;
    try {
        found = find_imp();
    } catch (...) {
        KarvolinMeter::current().unwatch();
        throw;
    }
    KarvolinMeter::current().unwatch();
    return found;
}

template <>
bool KarvolinMatcher::match()
{
    state_count = 0;
    KarvolinMeter::current().watch(&state_count, Karvolin::Internal::Regex::stateWeight(re), re.mark_count());
    bool matched = false;
    try {
        matched = match_imp();
    } catch (...) {
        KarvolinMeter::current().unwatch();
        throw;
    }
    KarvolinMeter::current().unwatch();
    return matched;
}

} // namespace boost::BOOST_REGEX_DETAIL_NS

namespace Karvolin {

namespace {

using Internal::Regex::Meter;
using Internal::Regex::Position;

// An output iterator that appends to a text and gives up when the text would
// pass `limit`: a pattern that matches everywhere with a long format could
// otherwise fill the memory.
class BoundedAppender {
public:
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    BoundedAppender(std::string& text, size_t limit) : _text(&text), _limit(limit) {}

    BoundedAppender& operator=(char c)
    {
        if (_text->size() >= _limit) throw std::length_error("regex_replace result too large");
        _text->push_back(c);
        return *this;
    }
    BoundedAppender& operator*() { return *this; }
    BoundedAppender& operator++() { return *this; }
    BoundedAppender operator++(int) { return *this; }

private:
    std::string* _text;
    size_t _limit;
};

// The patterns this thread compiled last, most recent first: templates use
// the same few patterns over and over (in a loop, for every recipient).
class Kept {
public:
    static constexpr size_t capacity = 16;

    std::shared_ptr<boost::regex const> find(unsigned options, std::string_view pattern)
    {
        for (auto entry = _entries.begin(); entry != _entries.end(); ++entry) {
            if (entry->options != options || entry->pattern != pattern) continue;
            _entries.splice(_entries.begin(), _entries, entry);
            return entry->expression;
        }
        return nullptr;
    }

    void keep(unsigned options, std::string_view pattern, std::shared_ptr<boost::regex const> expression)
    {
        _entries.push_front(Entry{options, std::string(pattern), std::move(expression)});
        if (_entries.size() > capacity) _entries.pop_back();
    }

private:
    struct Entry {
        unsigned options;
        std::string pattern;
        std::shared_ptr<boost::regex const> expression;
    };
    std::list<Entry> _entries;
};

thread_local Kept kept;

std::shared_ptr<boost::regex const> compile(std::string_view pattern, unsigned options)
{
    boost::regex::flag_type const flags =
        boost::regex::perl | ((options & BoundedRegex::icase) != 0 ? boost::regex::icase : boost::regex::normal);
    if ((options & BoundedRegex::fixed) != 0) {
        return std::make_shared<boost::regex const>(pattern.data(), pattern.data() + pattern.size(), flags);
    }
    if (pattern.size() > BoundedRegex::maximumPattern) {
        throw boost::regex_error("Regular expression longer than " + std::to_string(BoundedRegex::maximumPattern) +
                                     " bytes",
                                 boost::regex_constants::error_complexity,
                                 static_cast<std::ptrdiff_t>(BoundedRegex::maximumPattern));
    }
    if (auto found = kept.find(options, pattern)) return found;
    Quillmere::Toolbox::Budget::charge(Quillmere::Toolbox::Limit::steps, BoundedRegex::compileSteps(pattern.size()));
    auto expression = std::make_shared<boost::regex const>(pattern.data(), pattern.data() + pattern.size(), flags);
    kept.keep(options, pattern, expression);
    return expression;
}

} // namespace

uint64_t BoundedRegex::compileSteps(size_t length)
{
    // Boost compiles most patterns in time that grows with their length
    // (some 100 ns a byte, a step's time), a few in time that grows with its
    // square: 1 KB of optional alternatives take some 5 ms, 4 KB some 10 to
    // 50 ms.
    uint64_t const n = length;
    return 1 + n + n * n / 16;
}

BoundedRegex::BoundedRegex(std::string_view pattern, unsigned options) : _expression(compile(pattern, options)) {}

bool BoundedRegex::search(std::string_view text) const
{
    Meter meter;
    Position const begin(text.data());
    return boost::regex_search(begin, begin + static_cast<std::ptrdiff_t>(text.size()), *_expression);
}

bool BoundedRegex::match(std::string_view text) const
{
    Meter meter;
    Position const begin(text.data());
    return boost::regex_match(begin, begin + static_cast<std::ptrdiff_t>(text.size()), *_expression);
}

bool BoundedRegex::match(std::string_view text, std::vector<std::string>& groups) const
{
    Meter meter;
    Position const begin(text.data());
    boost::match_results<Position> found;
    if (!boost::regex_match(begin, begin + static_cast<std::ptrdiff_t>(text.size()), found, *_expression)) return false;
    groups.clear();
    for (auto const& group : found) {
        groups.emplace_back(group.matched ? std::string(group.first.get(), group.second.get()) : std::string());
    }
    return true;
}

std::string BoundedRegex::replace(std::string_view text, std::string_view format, size_t limit) const
{
    Meter meter;
    Position const begin(text.data());
    std::string result;
    boost::regex_replace(BoundedAppender(result, limit), begin, begin + static_cast<std::ptrdiff_t>(text.size()),
                         *_expression, std::string(format));
    return result;
}

} // namespace Karvolin
