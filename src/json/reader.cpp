#include "json/reader.h"

#include "json/spaced.h"

#include "toolbox/ascii.h"
#include "toolbox/blockbytes.h"
#include "toolbox/budget.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <utility>

namespace Quillmere::JSON {

namespace {

// An object gets an index of its names once it holds this many members;
// below, a name is compared with those before it.
constexpr size_t indexedFrom = 8;

// The first byte from `at` on, before `end`, that ends a string's plain run:
// its quote, a backslash or a NUL; `end` when there is none. Sixteen bytes
// at a time, since strings (texts of HTML) make most of a document.
char const* stringStop(char const* at, char const* end, char quote)
{
    namespace Blocks = Toolbox::BlockBytes;
    Blocks::Block const quotes = Blocks::splat(static_cast<unsigned char>(quote));
    for (; end - at >= 16; at += 16) {
        Blocks::Block const bytes = Blocks::load(at);
        unsigned const stops =
            Blocks::mask(Blocks::bytesOf(bytes, quotes) | Blocks::bytesOf(bytes, '\\') | Blocks::bytesOf(bytes, 0));
        if (stops != 0) return at + __builtin_ctz(stops);
    }
    while (at < end && *at != quote && *at != '\\' && *at != '\0') ++at;
    return at;
}

// The key of the names' hash, drawn once per process.
std::array<uint64_t, 2> const& hashKey()
{
    static std::array<uint64_t, 2> const key = [] {
        std::array<uint64_t, 2> drawn{};
        if (getrandom(drawn.data(), sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn)) {
            // No randomness to be had: a key that at least differs by run.
            drawn[0] = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            drawn[1] = reinterpret_cast<uintptr_t>(&drawn) ^ 0x9e3779b97f4a7c15ULL;
        }
        return drawn;
    }();
    return key;
}

constexpr uint64_t rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// SipHash-2-4 of the `size` bytes at `data` under `key`: a hash whose
// collisions cannot be found without the key.
uint64_t sipHash(std::array<uint64_t, 2> const& key, char const* data, size_t size)
{
    uint64_t v0 = 0x736f6d6570736575ULL ^ key[0];
    uint64_t v1 = 0x646f72616e646f6dULL ^ key[1];
    uint64_t v2 = 0x6c7967656e657261ULL ^ key[0];
    uint64_t v3 = 0x7465646279746573ULL ^ key[1];
    auto const round = [&] {
        v0 += v1;
        v1 = rotate(v1, 13);
        v1 ^= v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate(v1, 17);
        v1 ^= v2;
        v2 = rotate(v2, 32);
    };
    auto const compress = [&](uint64_t word) {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    };
    size_t const whole = size & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        compress(word);
    }
    uint64_t last = static_cast<uint64_t>(size) << 56;
    for (size_t i = whole; i < size; ++i) {
        last |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
    }
    compress(last);
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t hashOf(std::string const& name) { return sipHash(hashKey(), name.data(), name.size()); }

// What isspace() finds in the "C" locale, where the tokener skips blanks.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether strncasecmp(word, token, n) in the "C" locale finds them equal:
// the tokener matches literals by the prefix read so far, in any case.
bool sameStart(char const* word, char const* token, size_t n)
{
    using Toolbox::Ascii::lower;
    for (size_t i = 0; i < n; ++i) {
        if (lower(word[i]) != lower(token[i])) return false;
        if (word[i] == '\0') return true;
    }
    return true;
}

// The bytes the tokener takes into a number (libfastjson's number
// characters); a NUL is none.
bool numeric(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'; }

// The tokener's value of a hex digit, -1 for a byte that is none. Its test
// for one (strchr over its hex characters) lets a NUL byte pass, whose
// value is then -48 ('0' taken from it).
int hexValue(char c)
{
    int const value = Toolbox::Ascii::hexValue(c);
    return value < 0 && c == '\0' ? -'0' : value;
}


bool highSurrogate(unsigned int u) { return (u & 0xFC00) == 0xD800; }
bool lowSurrogate(unsigned int u) { return (u & 0xFC00) == 0xDC00; }
char const replacement[] = "\xEF\xBF\xBD";

// Appends the UTF-8 bytes of the code point `u` (not a high surrogate), or
// for one that has none (a low surrogate alone, or one beyond Unicode) the
// replacement character.
void appendUtf8(std::string& token, unsigned int u)
{
    if (u < 0x80) {
        token += static_cast<char>(u);
    } else if (u < 0x800) {
        char const bytes[] = {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
        token.append(bytes, sizeof bytes);
    } else if (lowSurrogate(u)) {
        token += replacement;
    } else if (u < 0x10000) {
        char const bytes[] = {static_cast<char>(0xE0 | (u >> 12)),
                              static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (u & 0x3F))};
        token.append(bytes, sizeof bytes);
    } else if (u < 0x110000) {
        char const bytes[] = {static_cast<char>(0xF0 | ((u >> 18) & 0x07)),
                              static_cast<char>(0x80 | ((u >> 12) & 0x3F)),
                              static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (u & 0x3F))};
        token.append(bytes, sizeof bytes);
    } else {
        token += replacement;
    }
}

// Decimal digits alone, with a minus before them or not, and few enough
// that they cannot overflow: the integers most texts hold, whose value
// sscanf's would be.
bool plainInteger(std::string const& text, int64_t& value)
{
    size_t const start = !text.empty() && text[0] == '-' ? 1 : 0;
    size_t const digits = text.size() - start;
    if (digits == 0 || digits > 18) return false;
    int64_t magnitude = 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + (text[i] - '0');
    }
    value = start == 1 ? -magnitude : magnitude;
    return true;
}

// The "C" locale's numbers, as the tokener reads them (it sets them for
// the whole process while it reads).
locale_t numbersInC()
{
    static locale_t const c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// The "C" locale's numbers on this thread while it lives.
class NumbersInC {
public:
    NumbersInC() : _previous(uselocale(numbersInC())) {}
    NumbersInC(NumbersInC const&) = delete;
    NumbersInC& operator=(NumbersInC const&) = delete;
    ~NumbersInC() { uselocale(_previous); }

private:
    locale_t _previous;
};

// A number as JSON writes one (a minus or not, digits, a fraction of one
// or more digits or none, an exponent of one or more digits or none), read
// whole by strtod, which sscanf's %lf reads such a text with: the numbers
// with fractions most texts hold.
bool plainDouble(std::string const& text, double& value)
{
    char const* at = text.c_str();
    auto const digits = [&at] {
        char const* const start = at;
        while (*at >= '0' && *at <= '9') ++at;
        return at > start;
    };
    if (*at == '-') ++at;
    if (!digits()) return false;
    if (*at == '.') {
        ++at;
        if (!digits()) return false;
    }
    if (*at == 'e' || *at == 'E') {
        ++at;
        if (*at == '+' || *at == '-') ++at;
        if (!digits()) return false;
    }
    if (*at != '\0' || numbersInC() == static_cast<locale_t>(nullptr)) return false;
    char* end = nullptr;
    value = strtod_l(text.c_str(), &end, numbersInC());
    return end == at;
}

// Whether the library writes `value` as `text` of its own accord, so that
// the double needs no copy of its text: a plain decimal (no exponent, no
// zero that the library would leave out or add) whose value is exactly its
// digits, as few as the library writes. Most texts with a fraction are not
// exact in binary (0.1) and are kept as written; 1.5, 0.25 and 3.0 are
// written alike from their values.
bool writtenAlike(std::string const& text, double value)
{
    char const* at = text.c_str();
    if (*at == '-') ++at;
    char const* const whole = at;
    while (*at >= '0' && *at <= '9') ++at;
    size_t const wholeDigits = static_cast<size_t>(at - whole);
    if (*at != '.' || wholeDigits == 0 || (wholeDigits > 1 && *whole == '0')) return false;
    char const* const fraction = ++at;
    while (*at >= '0' && *at <= '9') ++at;
    size_t const fractionDigits = static_cast<size_t>(at - fraction);
    if (*at != '\0' || fractionDigits == 0 || wholeDigits + fractionDigits > 17) return false;
    // A zero at the end stands only as the ".0" of a whole number.
    if (at[-1] == '0' && fractionDigits != 1) return false;
    // Its digits as one integer, exact in binary only when the fraction's
    // power of ten divides by its power of five (every power of two does).
    uint64_t digits = 0;
    for (char const* d = whole; d < at; ++d) {
        if (*d != '.') digits = digits * 10 + static_cast<uint64_t>(*d - '0');
    }
    uint64_t five = 1;
    for (size_t i = 0; i < fractionDigits; ++i) five *= 5;
    if (digits % five != 0) return false;
    // Exact: the library's own text of it, to be sure.
    char written[40];
    return text == libraryDouble(value, written);
}

} // namespace

// The tokener's states, each named after its own.
enum class Reader::State : unsigned char {
    eatws,
    start,
    finish,
    null,
    commentStart,
    comment,
    commentEol,
    commentEnd,
    string,
    stringEscape,
    escapeUnicode,
    boolean,
    number,
    array,
    arrayAdd,
    arraySep,
    objectFieldStart,
    objectField,
    objectFieldEnd,
    objectValue,
    objectValueAdd,
    objectSep,
    arrayAfterSep,
    objectFieldStartAfterSep,
    inf,
};

struct Reader::Level {
    struct Member {
        std::string name;
        // Set once the object is indexed.
        uint64_t hash;
        fjson_object* value;
    };

    State state = State::eatws;
    State saved = State::start;
    // The value read at this level (a scalar, an array, or an object once
    // closed), with a reference.
    fjson_object* current = nullptr;
    // An object being read: its members so far, each with a reference,
    // and once it is indexed, its open-addressed table of member numbers
    // plus one (0 for a free slot).
    std::vector<Member> members;
    std::vector<uint32_t> slots;
    // The name of the member whose value is being read, up to its first
    // NUL (the tokener keeps a C string of it).
    std::string name;
};

Reader::Reader(int maximumDepth) : _maximumDepth(maximumDepth), _levels(1) {}

Reader::~Reader()
{
    for (size_t i = 0; i < _levels.size(); ++i) resetLevel(static_cast<int>(i));
}

inline Reader::Level& Reader::level() { return _levels[static_cast<size_t>(_depth)]; }

void Reader::resetLevel(int depth)
{
    Level& at = _levels[static_cast<size_t>(depth)];
    at.state = State::eatws;
    at.saved = State::start;
    function::put(at.current);
    at.current = nullptr;
    for (auto& member : at.members) function::put(member.value);
    at.members.clear();
    at.slots.clear();
    at.name.clear();
}

void Reader::push()
{
    ++_depth;
    if (_levels.size() <= static_cast<size_t>(_depth)) _levels.emplace_back();
    resetLevel(_depth);
}

void Reader::addMember(Level& level, fjson_object* value)
{
    auto& members = level.members;
    auto& slots = level.slots;
    if (slots.empty()) {
        for (auto& member : members) {
            ++_lookups;
            if (member.name == level.name) {
                function::put(member.value);
                member.value = value;
                return;
            }
        }
        members.push_back(Level::Member{std::move(level.name), 0, value});
        level.name.clear();
        if (members.size() < indexedFrom) return;
        for (auto& member : members) member.hash = hashOf(member.name);
    } else {
        uint64_t const hash = hashOf(level.name);
        size_t const mask = slots.size() - 1;
        for (size_t at = hash & mask; slots[at] != 0; at = (at + 1) & mask) {
            ++_lookups;
            auto& member = members[slots[at] - 1];
            if (member.hash == hash && member.name == level.name) {
                function::put(member.value);
                member.value = value;
                return;
            }
        }
        members.push_back(Level::Member{std::move(level.name), hash, value});
        level.name.clear();
        if (members.size() * 2 <= slots.size()) {
            // Entered below without growing.
            size_t at = hash & mask;
            while (slots[at] != 0) at = (at + 1) & mask;
            slots[at] = static_cast<uint32_t>(members.size());
            return;
        }
    }
    // A table at most a quarter full, of all the members.
    size_t size = 16;
    while (size < 4 * members.size()) size *= 2;
    slots.assign(size, 0);
    size_t const mask = size - 1;
    for (size_t i = 0; i < members.size(); ++i) {
        size_t at = members[i].hash & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = static_cast<uint32_t>(i + 1);
    }
}

void Reader::finishObject(Level& level)
{
    fjson_object* const object = function::new_object();
    // The names are known to differ: added without the library's lookup.
    for (auto& member : level.members) function::object_add_new(object, member.name.c_str(), member.value);
    level.members.clear();
    level.slots.clear();
    level.current = object;
}

fjson_object* Reader::number(bool& failed)
{
    char const* const text = _token.c_str();
    if (!_double) {
        int64_t value = 0;
        if (plainInteger(_token, value) || function::parse_int64(text, &value) == 0) return function::new_int64(value);
    } else {
        double value = 0;
        bool read = plainDouble(_token, value);
        if (!read) {
            NumbersInC const c;
            read = function::parse_double(text, &value) == 0;
        }
        // Without a copy of its text where the library writes it alike.
        if (read) return writtenAlike(_token, value) ? function::new_double(value) : function::new_double_s(value, text);
    }
    failed = true;
    return nullptr;
}

// What the reading loop does once a state has read its byte: go on to the
// next byte, read the same byte again in the state now current (the
// tokener's "goto redo"), or end the call (its "goto out").
enum class Reader::Step : unsigned char { next, redo, out };

// Where a read() is in its text: `str` at the reading position (`_offset`
// bytes into the `len` of the text), and in `c` the byte there, or at the
// end of the text the last one read.
struct Reader::Cursor {
    char const* str;
    int const len;
    char c;
};

// The byte at the reading position in `c`; at the end of the text, false,
// with the outcome of the call.
inline bool Reader::peek(Cursor& in)
{
    if (_offset == in.len) {
        Level const& at = level();
        bool const complete = _depth == 0 && at.state == State::eatws && at.saved == State::finish;
        _error = complete ? fjson_tokener_success : fjson_tokener_continue;
        return false;
    }
    in.c = *in.str;
    return true;
}

// Moves past the byte in `c` and answers it: a NUL byte ends the call
// wherever the tokener tests the answer.
inline char Reader::advance(Cursor& in)
{
    ++in.str;
    ++_offset;
    return in.c;
}

// The control flow is the tokener's, state for state, jumps included, so
// that every text ends where it ends there.
fjson_object* Reader::read(char const* str, int const len)
{
    Cursor in{str, len, '\1'};
    // A value just finished, on its way into its container.
    fjson_object* obj = nullptr;
    _offset = 0;
    _error = fjson_tokener_success;

    // Each state reads the byte in `in.c` and says whether the loop reads
    // it again in the state now current, moves on to the next byte (while
    // there is one and the byte left behind is no NUL) or ends the call.
    bool const any = peek(in);
    while (any) {
        Step step = Step::out;
        {
            Level& at = level();
            switch (at.state) {
            case State::eatws: step = blanks(at, in); break;
            case State::commentStart:
            case State::comment:
            case State::commentEol:
            case State::commentEnd: step = comment(at, in); break;
            case State::start: step = start(at, in); break;
            case State::finish: step = finish(at, obj); break;
            case State::inf: step = infinity(at, in); break;
            case State::null: step = nullOrNaN(at, in); break;
            case State::boolean: step = boolean(at, in); break;
            case State::string:
            case State::objectField: step = string(at, in); break;
            case State::stringEscape: step = escape(at, in); break;
            case State::escapeUnicode: step = unicode(at, in); break;
            case State::number: step = numberBytes(at, in); break;
            case State::array:
            case State::arrayAfterSep: step = array(at, in); break;
            case State::arrayAdd: step = arrayAdd(at, obj); break;
            case State::arraySep: step = arraySep(at, in); break;
            case State::objectFieldStart:
            case State::objectFieldStartAfterSep: step = field(at, in); break;
            case State::objectFieldEnd: step = fieldEnd(at, in); break;
            case State::objectValue: step = objectValue(at); break;
            case State::objectValueAdd: step = objectValueAdd(at, obj); break;
            case State::objectSep: step = objectSep(at, in); break;
            }
        }
        if (step == Step::redo) continue;
        if (step == Step::out || advance(in) == 0 || !peek(in)) break;
    }

    if (in.c == '\0') {
        Level const& at = level();
        if (at.state != State::finish && at.saved != State::finish) _error = fjson_tokener_error_parse_eof;
    }
    if (_error != fjson_tokener_success) return nullptr;
    fjson_object* const result = function::get(level().current);
    // As the tokener does, every level is emptied and the depth stays.
    for (int i = _depth; i >= 0; --i) resetLevel(i);
    return result;
}

// Blanks, up to a slash that opens a comment or a byte for the state that
// waits for it.
inline Reader::Step Reader::blanks(Level& at, Cursor& in)
{
    while (blank(in.c)) {
        if (advance(in) == 0 || !peek(in)) return Step::out;
    }
    if (in.c == '/') {
        at.state = State::commentStart;
        return Step::next;
    }
    at.state = at.saved;
    return Step::redo;
}

// A comment, from the byte after its slash to the end of its line or the
// slash after its star.
inline Reader::Step Reader::comment(Level& at, Cursor& in)
{
    switch (at.state) {
    case State::commentStart:
        if (in.c == '*') {
            at.state = State::comment;
        } else if (in.c == '/') {
            at.state = State::commentEol;
        } else {
            _error = fjson_tokener_error_parse_comment;
            return Step::out;
        }
        return Step::next;

    case State::comment:
        while (in.c != '*') {
            if (advance(in) == 0 || !peek(in)) return Step::out;
        }
        at.state = State::commentEnd;
        return Step::next;

    case State::commentEol:
        while (in.c != '\n') {
            if (advance(in) == 0 || !peek(in)) return Step::out;
        }
        at.state = State::eatws;
        return Step::next;

    default: at.state = in.c == '/' ? State::eatws : State::comment; return Step::next;
    }
}

// The first byte of a value, which tells its kind.
inline Reader::Step Reader::start(Level& at, Cursor& in)
{
    switch (in.c) {
    case '{':
        at.state = State::eatws;
        at.saved = State::objectFieldStart;
        return Step::next;
    case '[':
        at.state = State::eatws;
        at.saved = State::array;
        at.current = function::new_array();
        return Step::next;
    case 'I':
    case 'i':
        at.state = State::inf;
        _token.clear();
        _literal = 0;
        return Step::redo;
    case 'N':
    case 'n':
        at.state = State::null;
        _token.clear();
        _literal = 0;
        return Step::redo;
    case '\'':
    case '"':
        at.state = State::string;
        _token.clear();
        _quote = in.c;
        return Step::next;
    case 'T':
    case 't':
    case 'F':
    case 'f':
        at.state = State::boolean;
        _token.clear();
        _literal = 0;
        return Step::redo;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case '-':
        at.state = State::number;
        _token.clear();
        _double = false;
        return Step::redo;
    default: _error = fjson_tokener_error_parse_unexpected; return Step::out;
    }
}

// A value complete: the end of the call at the outermost level, else on
// its way into the container of the level below.
inline Reader::Step Reader::finish(Level& at, fjson_object*& obj)
{
    if (_depth == 0) return Step::out;
    // A long parse looks at the budget of the work it is done for every few
    // hundred values (one whose memory has run out ends here); the value
    // stays in its level until it moves on, so an end leaves nothing behind.
    Toolbox::Budget::tick();
    obj = std::exchange(at.current, nullptr);
    resetLevel(_depth);
    --_depth;
    return Step::redo;
}

// The value of a literal read whole, then blanks up to what follows it.
inline Reader::Step Reader::literal(Level& at, fjson_object* value)
{
    at.current = value;
    at.saved = State::finish;
    at.state = State::eatws;
    return Step::redo;
}

// Infinity, after a minus or not, in any case.
inline Reader::Step Reader::infinity(Level& at, Cursor& in)
{
    _token += in.c;
    size_t const size = static_cast<size_t>(std::min(_literal + 1, 8));
    char const* rest = _token.c_str();
    bool const negative = *rest == '-';
    if (negative) ++rest;
    if (!sameStart("Infinity", rest, size)) {
        _error = fjson_tokener_error_parse_unexpected;
        return Step::out;
    }
    if (_literal == 8) return literal(at, function::new_double(negative ? -INFINITY : INFINITY));
    ++_literal;
    return Step::next;
}

// One of the words `first` and `second`, in any case, read a byte at a
// time: `made(true)` makes the first's value once it is whole,
// `made(false)` the second's; a byte that fits neither is `error`.
template <typename Made>
inline Reader::Step Reader::eitherWord(Level& at, Cursor& in, std::string_view first, std::string_view second,
                                       fjson_tokener_error error, Made const& made)
{
    _token += in.c;
    auto const read = static_cast<size_t>(_literal + 1);
    if (sameStart(first.data(), _token.c_str(), std::min(read, first.size()))) {
        if (_literal == static_cast<int>(first.size())) return literal(at, made(true));
    } else if (sameStart(second.data(), _token.c_str(), std::min(read, second.size()))) {
        if (_literal == static_cast<int>(second.size())) return literal(at, made(false));
    } else {
        _error = error;
        return Step::out;
    }
    ++_literal;
    return Step::next;
}

// null or NaN, in any case.
inline Reader::Step Reader::nullOrNaN(Level& at, Cursor& in)
{
    return eitherWord(at, in, "null", "NaN", fjson_tokener_error_parse_null,
                      [](bool null) { return null ? nullptr : function::new_double(NAN); });
}

// true or false, in any case.
inline Reader::Step Reader::boolean(Level& at, Cursor& in)
{
    return eitherWord(at, in, "true", "false", fjson_tokener_error_parse_boolean,
                      [](bool truth) { return function::new_boolean(truth); });
}

// A string or a member's name, up to its closing quote, a backslash, a NUL
// (on which the tokener's loop ends the call, past it) or the end.
inline Reader::Step Reader::string(Level& at, Cursor& in)
{
    char const* const begin = in.str;
    char const* const end = in.str + (in.len - _offset);
    char const* const stop = stringStop(in.str, end, _quote);
    _offset += static_cast<int>(stop - in.str);
    in.str = stop;
    bool const name = at.state == State::objectField;
    if (stop == end) {
        _token.append(begin, end);
        in.c = end[-1];
        peek(in);
        return Step::out;
    }
    in.c = *stop;
    if (in.c == '\0') {
        advance(in);
        _token.append(begin, in.str);
        return Step::out;
    }
    if (in.c == '\\') {
        _token.append(begin, stop);
        at.saved = at.state;
        at.state = State::stringEscape;
        return Step::next;
    }
    if (name) {
        if (_token.empty()) {
            at.name.assign(begin, stop);
        } else {
            _token.append(begin, stop);
            at.name = _token.c_str();
        }
        at.saved = State::objectFieldEnd;
    } else {
        if (_token.empty()) {
            at.current = function::new_string_len(begin, static_cast<int>(stop - begin));
        } else {
            _token.append(begin, stop);
            at.current = function::new_string_len(_token.data(), static_cast<int>(_token.size()));
        }
        at.saved = State::finish;
    }
    at.state = State::eatws;
    return Step::next;
}

// The letter after a backslash in a string.
inline Reader::Step Reader::escape(Level& at, Cursor& in)
{
    switch (in.c) {
    case '"':
    case '\\':
    case '/':
        _token += in.c;
        at.state = at.saved;
        return Step::next;
    case 'b':
    case 'n':
    case 'r':
    case 't':
    case 'f':
        _token += escapedByte(in.c);
        at.state = at.saved;
        return Step::next;
    case 'u':
        _escaped = 0;
        _literal = 0;
        at.state = State::escapeUnicode;
        return Step::next;
    default: _error = fjson_tokener_error_parse_string; return Step::out;
    }
}

// The four hex digits of a \u escape, and those of a second escape right
// after one of a high surrogate.
inline Reader::Step Reader::unicode(Level& at, Cursor& in)
{
    unsigned int high = 0;
    while (true) {
        int const digit = hexValue(in.c);
        if (digit == -1) {
            _error = fjson_tokener_error_parse_string;
            return Step::out;
        }
        // A text that ends between a high surrogate's escape and the "\u"
        // of the next leaves all four digits counted; the tokener then
        // shifts by a negative count (what the count's low bits say on
        // this processor) and never counts to four again, so that the
        // digits that follow, whatever their value, only run on until a
        // byte that is none ends the string in error.
        _escaped += static_cast<unsigned int>(digit) << (((3 - _literal++) * 4) & 31);
        if (_literal == 4) {
            if (Internal::appendEscape(_token, high, _escaped)) {
                at.state = at.saved;
                return Step::next;
            }
            // A low surrogate may follow in its own escape.
            if (_offset + 1 == in.len || _offset + 2 == in.len || in.str[1] != '\\' || in.str[2] != 'u') {
                _token += replacement;
                at.state = at.saved;
                return Step::next;
            }
            if (advance(in) == 0 || advance(in) == 0) _token += replacement;
            if (advance(in) == 0 || !peek(in)) {
                _token += replacement;
                return Step::out;
            }
            _escaped = 0;
            _literal = 0;
            continue;
        }
        if (advance(in) == 0 || !peek(in)) {
            if (high != 0) _token += replacement;
            return Step::out;
        }
    }
}

// The bytes of a number, read whole into its value.
inline Reader::Step Reader::numberBytes(Level& at, Cursor& in)
{
    char const* const begin = in.str;
    int length = 0;
    bool exponent = false;
    // Where a minus may stand: first, or first in the exponent.
    int minus = 1;
    while (numeric(in.c)) {
        ++length;
        if (in.c == '.') {
            if (_double) {
                _error = fjson_tokener_error_parse_number;
                return Step::out;
            }
            _double = true;
        }
        if (in.c == 'e' || in.c == 'E') {
            if (exponent) {
                _error = fjson_tokener_error_parse_number;
                return Step::out;
            }
            exponent = true;
            _double = true;
            minus = length + 1;
        }
        if (in.c == '-' && length != minus) {
            _error = fjson_tokener_error_parse_number;
            return Step::out;
        }
        if (advance(in) == 0 || !peek(in)) {
            _token.append(begin, static_cast<size_t>(length));
            return Step::out;
        }
    }
    if (length > 0) _token.append(begin, static_cast<size_t>(length));
    if (_token.c_str()[0] == '-' && length == 1 && (in.c == 'i' || in.c == 'I')) {
        at.state = State::inf;
        return Step::redo;
    }
    bool failed = false;
    fjson_object* const value = number(failed);
    if (failed) {
        _error = fjson_tokener_error_parse_number;
        return Step::out;
    }
    return literal(at, value);
}

// The first element of an array or one after a comma, or its closing
// bracket.
inline Reader::Step Reader::array(Level& at, Cursor& in)
{
    if (in.c == ']') {
        at.saved = State::finish;
        at.state = State::eatws;
        return Step::next;
    }
    if (_depth >= _maximumDepth - 1) {
        _error = fjson_tokener_error_depth;
        return Step::out;
    }
    at.state = State::arrayAdd;
    push();
    return Step::redo;
}

// An element read, `obj`, into its array.
inline Reader::Step Reader::arrayAdd(Level& at, fjson_object* obj)
{
    function::array_add(at.current, obj);
    at.saved = State::arraySep;
    at.state = State::eatws;
    return Step::redo;
}

// What follows an element: a comma or the closing bracket.
inline Reader::Step Reader::arraySep(Level& at, Cursor& in)
{
    if (in.c == ']') {
        at.saved = State::finish;
        at.state = State::eatws;
    } else if (in.c == ',') {
        at.saved = State::arrayAfterSep;
        at.state = State::eatws;
    } else {
        _error = fjson_tokener_error_parse_array;
        return Step::out;
    }
    return Step::next;
}

// The quote of an object's first name or one after a comma, or its closing
// brace.
inline Reader::Step Reader::field(Level& at, Cursor& in)
{
    if (in.c == '}') {
        finishObject(at);
        at.saved = State::finish;
        at.state = State::eatws;
    } else if (in.c == '"' || in.c == '\'') {
        _quote = in.c;
        _token.clear();
        at.state = State::objectField;
    } else {
        _error = fjson_tokener_error_parse_object_key_name;
        return Step::out;
    }
    return Step::next;
}

// The colon after a name.
inline Reader::Step Reader::fieldEnd(Level& at, Cursor& in)
{
    if (in.c != ':') {
        _error = fjson_tokener_error_parse_object_key_sep;
        return Step::out;
    }
    at.saved = State::objectValue;
    at.state = State::eatws;
    return Step::next;
}

// A member's value, read a level up.
inline Reader::Step Reader::objectValue(Level& at)
{
    if (_depth >= _maximumDepth - 1) {
        _error = fjson_tokener_error_depth;
        return Step::out;
    }
    at.state = State::objectValueAdd;
    push();
    return Step::redo;
}

// A member's value read, `obj`, into its object in the making.
inline Reader::Step Reader::objectValueAdd(Level& at, fjson_object* obj)
{
    addMember(at, obj);
    at.saved = State::objectSep;
    at.state = State::eatws;
    return Step::redo;
}

// What follows a member: a comma or the closing brace.
inline Reader::Step Reader::objectSep(Level& at, Cursor& in)
{
    if (in.c == '}') {
        finishObject(at);
        at.saved = State::finish;
        at.state = State::eatws;
    } else if (in.c == ',') {
        at.saved = State::objectFieldStartAfterSep;
        at.state = State::eatws;
    } else {
        _error = fjson_tokener_error_parse_object_value_sep;
        return Step::out;
    }
    return Step::next;
}

namespace Internal {

int escapeDigit(char c) { return hexValue(c); }

void appendReplacement(std::string& token) { token += replacement; }

bool appendEscape(std::string& token, unsigned int& high, unsigned int escaped)
{
    if (high != 0) {
        if (lowSurrogate(escaped)) {
            escaped = ((high & 0x3FF) << 10) + (escaped & 0x3FF) + 0x10000;
        } else {
            token += replacement;
        }
        high = 0;
    }
    if (escaped < 0x800 || !highSurrogate(escaped)) {
        appendUtf8(token, escaped);
        return true;
    }
    high = escaped;
    return false;
}

} // namespace Internal

char escapedByte(char letter)
{
    switch (letter) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return letter;
    }
}

} // namespace Quillmere::JSON
