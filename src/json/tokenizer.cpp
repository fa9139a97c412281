#include "json/tokenizer.h"

#include "json/function.h"
#include "json/reader.h"
#include "toolbox/ascii.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Quillmere::JSON {

namespace {

[[noreturn]] void extraneous(int offset)
{
    throw std::runtime_error("extraneous characters at offset " + std::to_string(offset));
}

[[noreturn]] void unfinished(int offset)
{
    throw std::runtime_error("unexpected end of JSON text at offset " + std::to_string(offset));
}

[[noreturn]] void tooDeep(int offset)
{
    throw std::runtime_error("JSON text nested too deeply at offset " + std::to_string(offset));
}

// What a byte outside strings and comments means to the measure of a text.
// The library reads strings in double or single quotes and comments in
// C and C++ style, and the count must delimit them exactly as it does: a
// quote or comment it misplaced could hide values from the count.
enum Kind : unsigned char { token, space, separator, opener, quote, slash };

constexpr std::array<Kind, 256> kinds = [] {
    std::array<Kind, 256> table{};
    table.fill(token);
    // The library skips what isspace() finds in the C locale.
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = space;
    for (unsigned char c : {']', '}', ',', ':'}) table[c] = separator;
    table['['] = opener;
    table['{'] = opener;
    table['"'] = quote;
    table['\''] = quote;
    table['/'] = slash;
    return table;
}();

// Past the unescaped `mark` that closes the string whose bytes begin at
// `at`, or `end` when it stays open. A quote is escaped when an odd run of
// backslashes stands before it; the runs looked back over lie between
// quotes, so every byte is looked at a bounded number of times.
char const* stringEnd(char const* at, char const* end, char mark)
{
    while (at < end) {
        auto const* found = static_cast<char const*>(std::memchr(at, mark, static_cast<size_t>(end - at)));
        if (found == nullptr) return end;
        char const* run = found;
        while (run > at && run[-1] == '\\') --run;
        if ((found - run) % 2 == 0) return found + 1;
        at = found + 1;
    }
    return end;
}

// Past the "*/" that closes the comment whose bytes begin at `at` (after
// its "/*"), or `end`. As in the library, the byte after a star is taken
// with it even when it is another star: "/* **/" is still open, "/* ***/"
// is closed.
char const* commentEnd(char const* at, char const* end)
{
    while (at < end) {
        auto const* star = static_cast<char const*>(std::memchr(at, '*', static_cast<size_t>(end - at)));
        if (star == nullptr || end - star < 2) return end;
        if (star[1] == '/') return star + 2;
        at = star + 2;
    }
    return end;
}

// Past the line break that ends the comment whose bytes begin at `at`
// (after its "//"), or `end`.
char const* lineEnd(char const* at, char const* end)
{
    auto const* found = static_cast<char const*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    return found == nullptr ? end : found + 1;
}

// Past the blanks and comments at `at`: where the library looks for the ':'
// that makes a string a member name.
char const* pastBlanks(char const* at, char const* end)
{
    while (at < end) {
        if (kinds[static_cast<unsigned char>(*at)] == space) {
            ++at;
        } else if (*at == '/' && end - at >= 2 && at[1] == '*') {
            at = commentEnd(at + 2, end);
        } else if (*at == '/' && end - at >= 2 && at[1] == '/') {
            at = lineEnd(at + 2, end);
        } else {
            break;
        }
    }
    return at;
}

// Whether the text holds JSON white space only, so that no value was begun.
bool blank(char const* text, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
    }
    return true;
}

} // namespace

Tokenizer::Tokenizer() : Tokenizer(Cost()) {}

Tokenizer::Tokenizer(Cost bound) : _reader(std::make_unique<Reader>(maximumDepth)), _bound(bound) {}

Tokenizer::~Tokenizer() = default;

uint64_t Tokenizer::lookups() const { return _reader->lookups(); }

Value Tokenizer::parse(char const* text, size_t size) { return read(text, size, false); }

Value Tokenizer::strict(char const* text, size_t size) { return read(text, size, true); }

Value Tokenizer::read(char const* text, size_t size, bool strict)
{
    // An empty text is empty: nothing is read past the caller's bytes.
    if (text == nullptr || size == 0) return Value();
    // The library counts in int; a longer text is refused, never cut short.
    if (size > static_cast<size_t>(INT_MAX)) throw std::runtime_error("JSON text of " + std::to_string(size) + " bytes is too long");
    // Measured before anything is built: a refused text costs one pass.
    if (_bound.values != unbounded || _bound.comparisons != unbounded) {
        Cost const measured = cost(text, size, _bound);
        if (measured.values > _bound.values) {
            throw std::runtime_error("JSON text holds more than " + std::to_string(_bound.values) + " values");
        }
        if (measured.comparisons > _bound.comparisons) {
            throw std::runtime_error("JSON text holds objects of too many members: more than " +
                                     std::to_string(_bound.comparisons) + " member comparisons");
        }
    }

    int length = static_cast<int>(size);
    Value value;
    fjson_object* object = _reader->read(text, length);
    fjson_tokener_error state = _reader->error();
    // The parse result comes with a reference for us.
    if (object != nullptr) {
        Value parsed(object);
        function::put(object);
        if (state == fjson_tokener_success) value = std::move(parsed);
    }
    int consumed = _reader->offset();
    // The reader stops at the value that would go too deep, and leaves the
    // rest of the text unread.
    if (state == fjson_tokener_error_depth) tooDeep(consumed);

    if (state == fjson_tokener_continue) {
        if (consumed != length) extraneous(consumed);
        // A value that only the end of the text left open (a bare number)
        // is completed by one blank; anything still open stays null, or,
        // in the strict form, is refused unless the text held no value at
        // all.
        object = _reader->read(" ", 1);
        // JSON null is complete without an object.
        bool const complete = _reader->error() == fjson_tokener_success;
        if (object != nullptr) {
            Value parsed(object);
            function::put(object);
            if (complete) value = std::move(parsed);
        }
        if (strict && !complete && !blank(text, size)) unfinished(length);
        return value;
    }
    if (consumed != length) extraneous(consumed);
    if (state != fjson_tokener_success) throw std::runtime_error(function::tokener_error_desc(state));
    return value;
}

namespace {

// Walks the values of a text as the library delimits them (see
// Tokenizer::cost), telling `visitor` of each: open(c, at) for a '[' or '{' at `at`,
// close(at) for a ']' or '}' at `at`, token(begin, end) for a run of
// bytes that are neither blanks nor one of []{},:"' (a number, a word, or a
// token the library refuses), and string(begin, end, name) for the bytes of
// a string between its quotes (to the end of the text when it stays open),
// `name` when a ':' follows it (a member name: the ':' is passed over). Each
// returns false to end the walk.
template <typename Visitor>
void scan(char const* text, size_t size, Visitor& visitor)
{
    if (text == nullptr) return;
    char const* at = text;
    char const* const end = text + size;
    while (at < end) {
        char const c = *at;
        switch (kinds[static_cast<unsigned char>(c)]) {
        case space: ++at; continue;
        case separator:
            ++at;
            if ((c == ']' || c == '}') && !visitor.close(at - 1)) return;
            continue;
        case opener:
            ++at;
            if (!visitor.open(c, at - 1)) return;
            continue;
        case quote: {
            char const* const begin = at + 1;
            at = stringEnd(begin, end, c);
            // Its bytes end before its closing quote (or, left open, at the
            // end of the text).
            char const* const last = at > begin && at[-1] == c ? at - 1 : at;
            char const* const next = pastBlanks(at, end);
            bool const name = next < end && *next == ':';
            if (name) at = next + 1;
            if (!visitor.string(begin, last, name)) return;
            continue;
        }
        case slash:
            if (end - at >= 2 && at[1] == '*') {
                at = commentEnd(at + 2, end);
                continue;
            }
            if (end - at >= 2 && at[1] == '/') {
                at = lineEnd(at + 2, end);
                continue;
            }
            break;
        case token: break;
        }
        // A run of token bytes (a slash that opens no comment among them:
        // the library refuses it), which counts once.
        char const* const begin = at;
        while (++at < end) {
            Kind const kind = kinds[static_cast<unsigned char>(*at)];
            if (kind == token) continue;
            if (kind == slash && !(end - at >= 2 && (at[1] == '*' || at[1] == '/'))) continue;
            break;
        }
        if (!visitor.token(begin, at)) return;
    }
}

// The measure of cost(): values, and the names each member name is
// compared with, by depth.
struct Costing {
    Tokenizer::Cost measured{0, 0};
    Tokenizer::Cost stop;
    size_t depth = 0;
    std::array<size_t, Tokenizer::maximumDepth> names{};

    bool value() { return ++measured.values <= stop.values; }
    bool open(char, char const*)
    {
        if (++depth <= names.size()) names[depth - 1] = 0;
        return value();
    }
    bool close(char const*)
    {
        if (depth > 0) --depth;
        return true;
    }
    bool token(char const*, char const*) { return value(); }
    bool string(char const* begin, char const* end, bool name)
    {
        if (!name) return value();
        // A member name: its member's value counts where it stands.
        if (depth == 0 || depth > names.size()) return true;
        size_t const weight = 1 + static_cast<size_t>(end - begin) / 256;
        size_t& before = names[depth - 1];
        // Saturating: the sum only needs to pass the stop.
        if (before > 0 && weight > (SIZE_MAX - measured.comparisons) / before) {
            measured.comparisons = SIZE_MAX;
        } else {
            measured.comparisons += before * weight;
        }
        ++before;
        return measured.comparisons <= stop.comparisons;
    }
};

// The bytes between `begin` and `end` of a string as a parse reads them:
// its escapes decoded, and cut at a NUL (the library keeps names as C
// strings). At most `capacity` bytes go to `out`; returns their number, or
// capacity + 1 when there are more. A character beyond ASCII comes as one
// byte 0xFF: no name looked for holds one.
size_t decoded(char const* begin, char const* end, char* out, size_t capacity)
{
    size_t length = 0;
    for (char const* at = begin; at < end;) {
        auto c = static_cast<unsigned char>(*at++);
        if (c == '\\' && at < end) {
            char const letter = *at++;
            if (letter == 'u') {
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    // The parse refuses it: what was read stands.
                    if (at == end || Toolbox::Ascii::hexValue(*at) < 0) return length;
                    code = code * 16 + static_cast<unsigned>(Toolbox::Ascii::hexValue(*at++));
                }
                c = code < 0x80 ? static_cast<unsigned char>(code) : 0xFF;
            } else {
                c = static_cast<unsigned char>(escapedByte(letter));
            }
        }
        if (c == 0) break;
        if (length == capacity) return capacity + 1;
        out[length++] = static_cast<char>(c);
    }
    return length;
}

// Whether the string between `begin` and `end`, as a parse reads it, is
// `name`.
bool named(char const* begin, char const* end, std::string_view name)
{
    auto const length = static_cast<size_t>(end - begin);
    // No escape makes a name longer than it is written.
    if (length < name.size()) return false;
    if (std::memchr(begin, '\\', length) == nullptr) {
        // As written, but for a NUL that cuts it.
        return std::memcmp(begin, name.data(), name.size()) == 0 &&
               (length == name.size() || begin[name.size()] == '\0');
    }
    char bytes[8];
    size_t const read = decoded(begin, end, bytes, sizeof bytes);
    return std::string_view(bytes, std::min(read, sizeof bytes)) == name;
}

// Whether a byte may stand in a template variable's name after its first
// letter (the template engine reads names without regard to case).
bool variableByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The count of census(): each value in the part of the outermost object's
// member it stands in; the markup, inline files and variables of the
// document's strings; the data's members by name and size. Kept apart in
// tables of a fixed size, so that the count allocates nothing.
struct Counting {
    // The data members, and the variables named, kept apart.
    static constexpr size_t kept = 64;
    // The bytes of a name compared; longer names are compared by these.
    static constexpr size_t nameBytes = 48;
    struct Name {
        uint64_t count;
        // For a data member: the items of its value (an array's elements,
        // an object's members).
        uint64_t items;
        size_t length;
        char bytes[nameBytes];

        bool is(char const* name, size_t size) const
        {
            return size == length && std::memcmp(bytes, name, size) == 0;
        }
    };

    Tokenizer::Census census;
    size_t stop;
    // census.values(), kept as it goes.
    size_t counted = 0;
    size_t depth = 0;
    Tokenizer::Census::Part* part = &census.other;
    // The next value is that of a member "data" inside the document.
    bool inlineFile = false;

    // The data's members (count: their values' bytes as written), those
    // beyond the table (the largest of them, and the most items of one, and
    // the items of the one being measured), the one being measured (-1:
    // none, or one beyond the table), whether one is, and where its value
    // begins and ends so far.
    Name members[kept];
    size_t memberCount = 0;
    uint64_t largestBeyond = 0;
    uint64_t itemsBeyond = 0;
    uint64_t currentItemsBeyond = 0;
    bool beyond = false;
    long measuring = -1;
    bool inMember = false;
    char const* valueBegins = nullptr;
    char const* valueEnds = nullptr;
    char const* textEnd = nullptr;
    // The variables named (count: how often), and the names beyond the
    // table (how often).
    Name variables[kept];
    size_t variableCount = 0;
    uint64_t unplaced = 0;
    // The loops of the document's strings: the data member each names and
    // the markup of its body; those beyond the table, their markup.
    struct Loop {
        Name name;
        Tokenizer::Census::Markup markup;
    };
    Loop loopTable[kept / 4];
    size_t loopCount = 0;
    Tokenizer::Census::Markup unplacedLoops;
    // The next value is the document's "version".
    bool versionNext = false;

    // A value that stands `where` deep (inside as many containers).
    bool value(size_t where)
    {
        inlineFile = false;
        versionNext = false;
        // An item of a data member's value.
        if (inMember && where == 3 && part == &census.data) {
            if (measuring >= 0) {
                ++members[measuring].items;
            } else {
                ++currentItemsBeyond;
            }
        }
        return ++counted <= stop;
    }

    // The version a document names, in the bytes of its value.
    void version(char const* begin, char const* end)
    {
        uint64_t number = 0;
        for (char const* at = begin; at < end && Toolbox::Ascii::isDigit(*at) && number < 1000000; ++at) {
            number = number * 10 + static_cast<uint64_t>(*at - '0');
        }
        census.version = number;
    }
    bool open(char c, char const* at)
    {
        if (depth == 2) spans(at, at + 1);
        ++depth;
        ++(c == '[' ? part->arrays : part->objects);
        return value(depth - 1);
    }
    bool close(char const* at)
    {
        if (part == &census.data) {
            if (depth == 2) measured();
            if (depth == 3) spans(at, at + 1);
        }
        if (depth > 0) --depth;
        // Past the outermost value: what follows is no member's.
        if (depth == 0) part = &census.other;
        return true;
    }
    bool token(char const* begin, char const* end)
    {
        if (versionNext) version(begin, end);
        if (depth == 2) spans(begin, end);
        ++part->scalars;
        part->scalarBytes += static_cast<size_t>(end - begin);
        return value(depth);
    }
    bool string(char const* begin, char const* end, bool name)
    {
        size_t const length = static_cast<size_t>(end - begin);
        if (!name) {
            // With its quotes, where it has them.
            if (depth == 2) spans(begin - 1, std::min(end + 1, textEnd));
            if (versionNext) version(begin, end);
            ++part->strings;
            part->stringBytes += length;
            if (part == &census.document) {
                if (inlineFile) {
                    census.inlineBytes += length;
                } else {
                    written(begin, end);
                }
            }
            return value(depth);
        }
        inlineFile = false;
        versionNext = false;
        // A member of the outermost object: its value belongs where its
        // name says, as the parse will read the name.
        if (depth == 1) {
            part = named(begin, end, "data")                                  ? &census.data
                   : named(begin, end, "mime") || named(begin, end, "body") ? &census.document
                                                                              : &census.other;
        } else if (depth == 2 && part == &census.data) {
            measured();
            member(begin, end);
        } else if (part == &census.document) {
            inlineFile = named(begin, end, "data");
            versionNext = depth == 2 && named(begin, end, "version");
        }
        ++part->members;
        part->memberBytes += length;
        return true;
    }

    // A member's value, or the bracket that closes it, between `begin` and
    // `end`: where the value of the data member being measured begins, or
    // how far it reaches (only what stands directly in the member is looked
    // at: the bytes inside a container lie between its brackets).
    void spans(char const* begin, char const* end)
    {
        if (!inMember || part != &census.data) return;
        if (valueBegins == nullptr) valueBegins = begin;
        valueEnds = end;
    }

    // A member of the data begins with its name between `begin` and `end`.
    void member(char const* begin, char const* end)
    {
        inMember = true;
        if (memberCount == kept) {
            beyond = true;
            measuring = -1;
            return;
        }
        Name& added = members[memberCount];
        added.count = 0;
        added.items = 0;
        added.length = std::min(decoded(begin, end, added.bytes, nameBytes), nameBytes);
        measuring = static_cast<long>(memberCount++);
    }

    // The data member being measured has ended.
    void measured()
    {
        if (!inMember) return;
        uint64_t const bytes = valueBegins != nullptr ? static_cast<uint64_t>(valueEnds - valueBegins) : 0;
        if (measuring >= 0) {
            members[measuring].count = bytes;
        } else {
            largestBeyond = std::max(largestBeyond, bytes);
            itemsBeyond = std::max(itemsBeyond, currentItemsBeyond);
        }
        currentItemsBeyond = 0;
        inMember = false;
        valueBegins = valueEnds = nullptr;
        measuring = -1;
    }

    // A string of the document: its variables and its markup.
    void written(char const* begin, char const* end)
    {
        // Most strings of a document are short words and addresses: one
        // look at their bytes passes them by, without a search for each
        // mark.
        if (end - begin <= 64) {
            char const* at = begin;
            while (at < end && *at != '$' && *at != '<') ++at;
            if (at == end) return;
        }
        bool anyVariable = false;
        for (char const* at = begin; at < end;) {
            auto const* dollar = static_cast<char const*>(std::memchr(at, '$', static_cast<size_t>(end - at)));
            if (dollar == nullptr) break;
            at = dollar + 1;
            if (at == end || !((*at >= 'a' && *at <= 'z') || (*at >= 'A' && *at <= 'Z'))) continue;
            char const* const name = at;
            while (at < end && variableByte(*at)) ++at;
            variable(name, std::min(static_cast<size_t>(at - name), nameBytes));
            anyVariable = true;
        }
        countMarkup(begin, end, census.markup);
        if (anyVariable) loops(begin, end);
    }

    // The loops of a string ("{foreach $name ...}" to "{/foreach}"): the
    // markup of each one's body, which it writes once for each item of the
    // data member it names.
    void loops(char const* begin, char const* end)
    {
        static constexpr std::string_view opening = "{foreach", closing = "{/foreach}";
        std::string_view const text(begin, static_cast<size_t>(end - begin));
        for (size_t at = text.find(opening); at != std::string_view::npos; at = text.find(opening, at + 1)) {
            size_t const dollar = text.find('$', at + opening.size());
            if (dollar == std::string_view::npos) return;
            size_t name = dollar + 1;
            size_t past = name;
            while (past < text.size() && variableByte(text[past])) ++past;
            size_t const body = text.find('}', past);
            if (body == std::string_view::npos) return;
            size_t const done = text.find(closing, body);
            Tokenizer::Census::Markup written;
            countMarkup(begin + body + 1, done == std::string_view::npos ? end : begin + done, written);
            if (loopCount == std::size(loopTable)) {
                add(unplacedLoops, written, 1);
                continue;
            }
            Loop& loop = loopTable[loopCount++];
            loop.name.length = std::min(past - name, nameBytes);
            std::memcpy(loop.name.bytes, begin + name, loop.name.length);
            loop.markup = written;
        }
    }

    static void add(Tokenizer::Census::Markup& to, Tokenizer::Census::Markup const& markup, uint64_t times)
    {
        to.elements += markup.elements * times;
        to.attributes += markup.attributes * times;
        to.texts += markup.texts * times;
    }

    // The markup between `begin` and `end`, counted into `markup`.
    static void countMarkup(char const* begin, char const* end, Tokenizer::Census::Markup& markup)
    {
        auto const* open = static_cast<char const*>(std::memchr(begin, '<', static_cast<size_t>(end - begin)));
        if (open == nullptr) return;
        // Where the current run of text begins.
        char const* text = begin;
        while (open != nullptr) {
            if (open > text) ++markup.texts;
            char const* const inside = open + 1;
            auto const* close = static_cast<char const*>(std::memchr(inside, '>', static_cast<size_t>(end - inside)));
            char const* const tagEnd = close != nullptr ? close : end;
            if (inside < end && ((*inside >= 'a' && *inside <= 'z') || (*inside >= 'A' && *inside <= 'Z'))) {
                ++markup.elements;
                for (char const* at = inside; at < tagEnd; ++markup.attributes) {
                    at = static_cast<char const*>(std::memchr(at, '=', static_cast<size_t>(tagEnd - at)));
                    if (at == nullptr) break;
                    ++at;
                }
            }
            text = close != nullptr ? close + 1 : end;
            if (text >= end) break;
            open = static_cast<char const*>(std::memchr(text, '<', static_cast<size_t>(end - text)));
        }
        if (text < end) ++markup.texts;
    }

    // A variable of `size` bytes at `name`.
    void variable(char const* name, size_t size)
    {
        for (size_t i = 0; i < variableCount; ++i) {
            if (variables[i].is(name, size)) {
                ++variables[i].count;
                return;
            }
        }
        if (variableCount == kept) {
            ++unplaced;
            return;
        }
        Name& added = variables[variableCount++];
        added.count = 1;
        added.items = 0;
        added.length = size;
        std::memcpy(added.bytes, name, size);
    }

    // What the variables write of the data, once the whole text is counted.
    uint64_t writtenData() const
    {
        uint64_t total = 0;
        uint64_t largest = largestBeyond;
        for (size_t i = 0; i < memberCount; ++i) largest = std::max(largest, members[i].count);
        for (size_t v = 0; v < variableCount; ++v) {
            bool matched = false;
            for (size_t m = 0; m < memberCount; ++m) {
                if (!members[m].is(variables[v].bytes, variables[v].length)) continue;
                total += members[m].count * variables[v].count;
                matched = true;
            }
            // It may name a member beyond the table.
            if (!matched && beyond) total += largestBeyond * variables[v].count;
        }
        // Names beyond the table may name any member.
        return total + unplaced * largest;
    }

    // What the loops write, once the whole text is counted: the markup of
    // each body as often as its member has items.
    void loopMarkup()
    {
        uint64_t most = itemsBeyond;
        for (size_t m = 0; m < memberCount; ++m) most = std::max(most, members[m].items);
        for (size_t l = 0; l < loopCount; ++l) {
            bool matched = false;
            for (size_t m = 0; m < memberCount; ++m) {
                if (!members[m].is(loopTable[l].name.bytes, loopTable[l].name.length)) continue;
                add(census.markup, loopTable[l].markup, members[m].items);
                matched = true;
            }
            if (!matched && beyond) add(census.markup, loopTable[l].markup, itemsBeyond);
        }
        add(census.markup, unplacedLoops, most);
    }
};

} // namespace

Tokenizer::Cost Tokenizer::cost(char const* text, size_t size) { return cost(text, size, Cost()); }

Tokenizer::Cost Tokenizer::cost(char const* text, size_t size, Cost stop)
{
    Costing costing;
    costing.stop = stop;
    scan(text, size, costing);
    return costing.measured;
}

uint64_t Tokenizer::Census::Part::values() const { return scalars + strings + arrays + objects; }

uint64_t Tokenizer::Census::values() const { return data.values() + document.values() + other.values(); }

Tokenizer::Census Tokenizer::census(char const* text, size_t size, size_t stop)
{
    Counting counting;
    counting.stop = stop;
    counting.textEnd = text + size;
    scan(text, size, counting);
    // A data member the text left open reaches as far as its values.
    counting.measured();
    counting.census.written = counting.writtenData();
    counting.loopMarkup();
    return counting.census;
}

} // namespace Quillmere::JSON
