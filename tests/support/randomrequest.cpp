#include "support/randomrequest.h"
#include "support/repeated.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TestSupport::RandomRequest {

namespace {

using Random = std::mt19937_64;

// A number in [low, high], from the generator's own output (the standard
// distributions differ between libraries).
uint64_t uniform(Random& random, uint64_t low, uint64_t high)
{
    if (high <= low) return low;
    return low + random() % (high - low + 1);
}

// A number in [low, high] whose order of magnitude is uniform: small and
// large sizes alike.
uint64_t spread(Random& random, uint64_t low, uint64_t high)
{
    low = std::max<uint64_t>(low, 1);
    if (high <= low) return low;
    unsigned const lowBits = 63 - static_cast<unsigned>(__builtin_clzll(low));
    unsigned const highBits = 63 - static_cast<unsigned>(__builtin_clzll(high));
    unsigned const bits = static_cast<unsigned>(uniform(random, lowBits, highBits));
    uint64_t const from = std::max<uint64_t>(low, uint64_t(1) << bits);
    uint64_t const to = bits >= 63 ? high : std::min<uint64_t>(high, (uint64_t(2) << bits) - 1);
    return uniform(random, from, std::max(from, to));
}

// A size of at most `most` (and at least `least`), mostly near it: a
// piece sized to the room it has.
uint64_t upTo(Random& random, uint64_t most, uint64_t least = 1)
{
    most = std::max(most, least);
    return spread(random, std::max(least, most / 8), most);
}

bool chance(Random& random, unsigned percent) { return random() % 100 < percent; }

template <typename T>
T const& pick(Random& random, std::vector<T> const& from)
{
    return from[random() % from.size()];
}

// The elements, attributes and texts that `markup` makes, roughly: each
// "<" of a tag and each run between tags. Only for sizing what is made.
uint64_t nodesOf(std::string_view markup)
{
    uint64_t nodes = 0;
    bool text = false;
    for (char c : markup) {
        if (c == '<') {
            ++nodes;
            text = false;
        } else if (c == '>') {
            text = true;
        } else if (text && c != '/') {
            ++nodes;
            text = false;
        }
    }
    return nodes;
}

uint64_t count(std::string_view text, char c) { return static_cast<uint64_t>(std::count(text.begin(), text.end(), c)); }

// A JSON string of `text`; with `hide`, some of its "<" written as the
// escape "\u003c", which the daemon reads as "<".
std::string quoted(std::string_view text, Random* hide = nullptr)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '<':
            if (hide != nullptr && chance(*hide, 30)) {
                out += "\\u003c";
            } else {
                out += c;
            }
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static char const digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[(c >> 4) & 15];
                out += digits[c & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string base64(std::string_view text)
{
    static char const digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        uint32_t const v =
            uint32_t(uint8_t(text[i])) << 16 | uint32_t(uint8_t(text[i + 1])) << 8 | uint8_t(text[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < text.size()) {
        uint32_t v = uint32_t(uint8_t(text[i])) << 16;
        if (i + 1 < text.size()) v |= uint32_t(uint8_t(text[i + 1])) << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < text.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// `count` bytes of the generator's output.
std::string randomBytes(Random& random, uint64_t count)
{
    std::string out;
    out.reserve(count + 8);
    while (out.size() < count) {
        uint64_t word = random();
        for (int i = 0; i < 8 && out.size() < count; ++i, word >>= 8) out += static_cast<char>(word & 0xff);
    }
    return out;
}

void bigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void littleEndian(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The CRC-32 of PNG's chunks (ISO 3309).
uint32_t crc32(std::string_view bytes)
{
    static uint32_t const* const table = [] {
        static uint32_t entries[256];
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes) c = table[(c ^ static_cast<uint8_t>(b)) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void pngChunk(std::string& out, char const* type, std::string_view data)
{
    bigEndian(out, static_cast<uint32_t>(data.size()));
    std::string typed = type;
    typed += data;
    out += typed;
    bigEndian(out, crc32(typed));
}

// A zlib stream of `count` zero bytes: one block of deflate's fixed codes,
// a literal 0 and then matches of 258 bytes at distance 1 (13 bits each).
std::string zeros(uint64_t count)
{
    std::string out = "\x78\x01";
    uint32_t bits = 0;
    int used = 0;
    // Bits go in from the lowest; Huffman codes from their highest bit.
    auto put = [&](uint32_t value, int length) {
        bits |= value << used;
        used += length;
        while (used >= 8) {
            out += static_cast<char>(bits & 0xff);
            bits >>= 8;
            used -= 8;
        }
    };
    auto code = [&](uint32_t value, int length) {
        uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((value >> i) & 1) << (length - 1 - i);
        put(reversed, length);
    };
    put(1, 1); // the last block
    put(1, 2); // fixed codes
    uint64_t left = count;
    if (left > 0) {
        code(0x30, 8); // literal 0
        --left;
    }
    for (; left >= 258; left -= 258) {
        code(0xC5, 8); // length 258
        code(0, 5);    // distance 1
    }
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7); // end of block
    if (used > 0) put(0, 8 - used);
    // Adler-32 of zeros: 1, and the count.
    bigEndian(out, static_cast<uint32_t>((count % 65521) << 16 | 1));
    return out;
}

// A grey PNG of `width` by `height` black pixels, with `padding` bytes of
// comment.
std::string png(uint32_t width, uint32_t height, uint64_t padding, Random& random)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    bigEndian(header, width);
    bigEndian(header, height);
    header += std::string("\x08\x00\x00\x00\x00", 5);
    pngChunk(out, "IHDR", header);
    if (padding > 0) {
        std::string text = "Comment";
        text += '\0';
        std::string filler = randomBytes(random, padding);
        for (char& c : filler) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 26);
        pngChunk(out, "tEXt", text + filler);
    }
    pngChunk(out, "IDAT", zeros(uint64_t(height) * (uint64_t(width) + 1)));
    pngChunk(out, "IEND", "");
    return out;
}

// A GIF whose screen is `width` by `height`, one pixel of it drawn, with
// `padding` bytes of comment.
std::string gif(uint32_t width, uint32_t height, uint64_t padding, Random& random)
{
    std::string out = "GIF89a";
    littleEndian(out, width, 2);
    littleEndian(out, height, 2);
    out += std::string("\x80\x00\x00", 3);                 // two colours
    out += std::string("\x00\x00\x00\xff\xff\xff", 6);     // black, white
    std::string const filler = randomBytes(random, padding);
    for (size_t at = 0; at < filler.size(); at += 255) {
        if (at == 0) out += "\x21\xfe";
        size_t const length = std::min<size_t>(255, filler.size() - at);
        out += static_cast<char>(length);
        out += filler.substr(at, length);
        if (at + length == filler.size()) out += '\0';
    }
    out += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10); // one pixel at 0,0
    out += std::string("\x02\x02\x44\x01\x00", 5);                     // its colour 0
    out += ';';
    return out;
}

// A BMP of 8 bits a pixel, run-length encoded, `width` by `height` in two
// colours (stripes): small however large, and decoded whole to be measured.
std::string bmp(uint32_t width, uint32_t height)
{
    std::string pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; x += 255) {
            pixels += static_cast<char>(std::min<uint32_t>(255, width - x));
            pixels += static_cast<char>((y / 8) % 2);
        }
        pixels += std::string(y + 1 < height ? "\x00\x00" : "\x00\x01", 2);
    }
    uint32_t const offset = 14 + 40 + 8;
    std::string out = "BM";
    littleEndian(out, offset + static_cast<uint32_t>(pixels.size()), 4);
    littleEndian(out, 0, 4);
    littleEndian(out, offset, 4);
    littleEndian(out, 40, 4);
    littleEndian(out, width, 4);
    littleEndian(out, height, 4);
    littleEndian(out, 1, 2);  // planes
    littleEndian(out, 8, 2);  // bits a pixel
    littleEndian(out, 1, 4);  // BI_RLE8
    littleEndian(out, static_cast<uint32_t>(pixels.size()), 4);
    littleEndian(out, 2835, 4);
    littleEndian(out, 2835, 4);
    littleEndian(out, 2, 4);  // colours used
    littleEndian(out, 0, 4);
    out += std::string("\x00\x00\x00\x00\xff\xff\xff\x00", 8);
    return out + pixels;
}

// `text` with XML's special characters as references.
std::string xmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// What a piece of a template makes once written (nodes of markup, bytes of
// text), or a budget of both; times() saturates far beyond any budget.
struct Cost {
    uint64_t nodes = 0;
    uint64_t bytes = 0;

    Cost times(uint64_t n) const
    {
        constexpr uint64_t most = uint64_t(1) << 50;
        auto mul = [](uint64_t a, uint64_t b) { return b != 0 && a > most / b ? most : a * b; };
        return Cost{mul(nodes, n), mul(bytes, n)};
    }
    Cost& operator+=(Cost const& other)
    {
        nodes += other.nodes;
        bytes += other.bytes;
        return *this;
    }
};

// The kinds of data member.
enum class Shape {
    text,    // words
    letters, // many "a", and line breaks: for the modifiers that multiply
    markup,  // a value with markup
    encoded, // markup encoded for jsondecode, urldecode or base64_decode
    number,
    person,  // an object of fields: name, city, note (markup)
    list,    // strings (some with markup)
    rows,    // lists of strings: items of items
    records, // objects {name, html, tags: [strings]}
    map,     // an object of many members with long names: keyed loops
};

struct Member {
    std::string name;
    Shape shape;
    // Its JSON text.
    std::string json;
    // What writing it makes (scalars), its items (collections) and what an
    // item makes when written (list items, record fields, a map's values),
    // the items of its items (rows, a record's tags) and a map's key.
    Cost written;
    uint64_t items = 0;
    Cost item;
    uint64_t inner = 0;
    uint64_t keyBytes = 0;
    // For letters: the "a"s and the line breaks. For encoded: the decoder.
    uint64_t as = 0;
    uint64_t lines = 0;
    std::string decoder;
};

// A variable a template may name where it stands: a data member, a loop's
// item or key, or an assigned alias.
struct Name {
    Name() = default;
    Name(std::string variable, Shape shape, Member const* member, Cost written, uint64_t items = 0, Cost item = {},
         uint64_t inner = 0)
        : variable(std::move(variable)), shape(shape), member(member), written(written), items(items), item(item),
          inner(inner)
    {
    }

    // As written after "$" ("name", "item", "r").
    std::string variable;
    // What it holds: the member's shape, or for a loop's item the shape of
    // an item (text for a list's, list for a row, person-like for a
    // record, text for a map's value).
    Shape shape = Shape::text;
    Member const* member = nullptr;
    // What writing it makes.
    Cost written;
    // For collections: the items, and what an item makes.
    uint64_t items = 0;
    Cost item;
    uint64_t inner = 0;
    // Whether it is a loop's item or key.
    bool loopVariable = false;
};

class Maker {
public:
    Maker(Family family, uint64_t seed, Loads loads = Loads())
        : _family(family), _seed(seed), _random(seed * 0x9E3779B97F4A7C15ull + uint64_t(family)),
          _loads(std::move(loads))
    {
        bool const server = !_loads.files.empty();
        // Nothing listens there: every load fails at once.
        if (_family == Family::loads && !server) _loads.files = "http://127.0.0.1:9";
        if (_loads.pictures.empty()) _loads.pictures = _loads.files;
        _server = server;
        _drawLoads = _family == Family::loads || (_family == Family::mixed && server);
        _extended = _family == Family::escaping || _drawLoads;
    }

    Request make();

private:
    // The document's version and how it is written.
    void chooseVersion();
    // A data member of `shape` whose writing fits `room` at `times`: one
    // made before, at times, unless `made` says a new one.
    Member const& member(Shape shape, Cost room, uint64_t times, bool made = false);
    // A piece of markup of about `nodes` nodes in a context drawn at
    // random (or `context`, when not empty); `last`: nothing follows it in
    // its text (plaintext may be drawn).
    std::string markup(uint64_t nodes, Cost& made, bool last, std::string context = "");
    // Template code of up to `pieces` pieces, written `times` times, that
    // makes at most about `room` in all; adds what it makes to `made`.
    std::string code(std::vector<Name>& scope, int depth, uint64_t times, Cost room, Cost& made, int pieces);
    // One piece of template code.
    std::string piece(std::vector<Name>& scope, int depth, uint64_t times, Cost room, Cost& made);
    std::string write(std::vector<Name>& scope, uint64_t times, Cost room, Cost& made);
    std::string loop(std::vector<Name>& scope, int depth, uint64_t times, Cost room, Cost& made);
    std::string condition(std::vector<Name>& scope, int depth, uint64_t times, Cost room, Cost& made);
    std::string assignment(std::vector<Name>& scope, uint64_t times, Cost room);
    std::string multiplying(uint64_t times, Cost room, Cost& made);
    std::string literal(uint64_t times, Cost& made);
    // A chain of modifiers that leaves about what it reads: "|upper".
    std::string plainModifiers(Shape shape);
    // A scalar the scope holds, or a data member made for it.
    Name scalar(std::vector<Name> const& scope, uint64_t times, Cost room, bool markupWanted);
    // A template text for a string of the document.
    std::string text(Cost room, Cost& made, bool html);
    // A block of the document.
    std::string block(Cost room, Cost& made, int depth);
    // The subject: template code on one line (a header holds no line
    // break), writing little.
    std::string subjectCode(Cost& made);

    // An output mode for the start of a template: "{escape}", "{mode=json}".
    std::string outputMode();
    // A value of `bytes` bytes of characters that escapers make more of.
    std::string escapable(uint64_t bytes);
    // The escaping family's construct: the text it writes into, the place.
    void escaping(Cost own, std::vector<std::string>& blocks, std::string& subject, std::string& alternative);

    // Loads (only with _drawLoads or for the leading picture). A block
    // that loads, drawn at random, sized for `room`.
    std::string loadBlock(Cost room, Cost& made);
    // An import block of `count` blocks, and the JSON it loads (with
    // imports within it, a few levels deep).
    std::string importBlock(uint64_t count, Cost& made);
    std::string importJson(uint64_t count, Cost& made);
    // A feed block of `items` items whose descriptions hold some `nodes`
    // nodes of markup each.
    std::string feedBlock(uint64_t items, uint64_t nodes, Cost& made);
    // An html block loading about `nodes` nodes of markup.
    std::string htmlByAddress(uint64_t nodes, Cost& made);
    // An image block of a new picture.
    std::string pictureBlock(Random& random);
    // A new picture on the pictures' server, drawn with `random`: its
    // address.
    std::string picture(Random& random);
    // An attachment of `bytes` random bytes, and an embedded picture.
    void attachment(uint64_t bytes);
    void embedded();
    // A file on the files' server (or the pictures'): its address.
    std::string serve(std::string name, std::string body, std::string type, bool picture = false);
    // Whether one more load may be drawn (far within a request's 1,000),
    // and the most pictures drawn for one body (a server holding them
    // lets its client have two at once).
    bool loadsLeft() const { return _loadCount < 64; }
    static constexpr unsigned picturesMost = 12;

    void use(std::string const& construct) { _constructs.insert(construct); }
    std::string fresh(char const* stem) { return std::string(stem) + std::to_string(++_names); }
    std::string str(std::string_view text) { return quoted(text, _hideMarkup ? &_random : nullptr); }

    Family _family;
    uint64_t _seed;
    Random _random;
    uint64_t _version = 28;
    std::string _versionJson;
    int _syntax = 2;
    bool _gumbo = true;
    bool _hideMarkup = false;
    // Never moved once made: names and loops refer to them.
    std::deque<Member> _members;
    std::vector<std::string> _aliases;
    std::set<std::string> _constructs;
    unsigned _names = 0;
    // What the family's construct is, with its sizes, and the context of
    // the markup made last.
    std::string _headline;
    std::string _lastContext;
    // Whether the text being made writes markup that is read as markup
    // (an html block or a raw-HTML document).
    bool _html = true;

    Loads _loads;
    // Whether a server was given; whether loads are drawn; whether the
    // output modes and escaping modifiers beyond the first families' are.
    bool _server = false;
    bool _drawLoads = false;
    bool _extended = false;
    std::vector<File> _files;
    std::vector<std::string> _attachments;
    std::vector<std::string> _embedded;
    // Loads drawn so far (within the request's 1,000 loads), pictures among
    // them, and how deep imports are nested where blocks are made now.
    unsigned _loadCount = 0;
    unsigned _pictures = 0;
    unsigned _importDepth = 0;
    // What the body loads, for its description.
    std::string _loadsSummary;
};

void Maker::chooseVersion()
{
    static std::vector<uint64_t> const versions = {20, 21, 22, 23, 24, 25, 26, 27, 28, 28, 28, 0};
    _version = pick(_random, versions);
    uint64_t const read = _version == 0 ? 28 : _version;
    _syntax = read < 23 ? 1 : 2;
    _gumbo = read >= 24;
    use(_syntax == 1 ? "syntax-1" : "syntax-2");
    use(_gumbo ? "parser-gumbo" : "parser-libxml2");
    if (_version == 0) return;
    // Mostly an integer; at times a form the build reads as the same
    // number.
    unsigned const form = static_cast<unsigned>(_random() % 10);
    if (form == 0) {
        _versionJson = std::to_string(_version / 10) + "." + std::to_string(_version % 10) + "e1";
        use("version-exponent");
    } else if (form == 1) {
        _versionJson = std::to_string(_version) + ".0";
        use("version-fraction");
    } else {
        _versionJson = std::to_string(_version);
    }
}

Member const& Maker::member(Shape shape, Cost room, uint64_t times, bool made)
{
    // One made before, where it fits.
    for (Member const& member : _members) {
        if (!made && member.shape == shape && chance(_random, 50)) {
            Cost const writes = member.written.times(times);
            if (writes.nodes <= room.nodes && writes.bytes <= room.bytes) return member;
        }
    }
    Member m;
    m.shape = shape;
    uint64_t const nodes = std::max<uint64_t>(1, room.nodes / std::max<uint64_t>(times, 1));
    uint64_t const bytes = std::max<uint64_t>(8, room.bytes / std::max<uint64_t>(times, 1));
    std::string value;
    switch (shape) {
    case Shape::text: {
        m.name = fresh("t");
        static std::vector<std::string> const words = {"lorem ", "ipsum ",   "dolor ", "sit ",
                                                       "amet, ", "harbour ", "fish\n"};
        uint64_t const size = upTo(_random, std::min<uint64_t>(bytes, 2000000), 3);
        while (value.size() < size) value += pick(_random, words);
        m.json = str(value);
        m.written = Cost{1, value.size()};
        break;
    }
    case Shape::letters: {
        m.name = fresh("a");
        uint64_t const size = upTo(_random, std::min<uint64_t>(std::min<uint64_t>(bytes, nodes), 200000), 8);
        value.reserve(size);
        while (value.size() < size) value += chance(_random, 10) ? "\n" : chance(_random, 30) ? "b" : "a";
        m.as = count(value, 'a');
        m.lines = count(value, '\n');
        m.json = str(value);
        m.written = Cost{1, value.size()};
        break;
    }
    case Shape::markup: {
        m.name = fresh("h");
        Cost made;
        // In a context that makes elements wherever it is written (raw
        // text is the markup families' to try).
        static std::vector<std::string> const building = {"plain",    "attributes", "bare",    "table", "list",
                                                          "select",   "svg-title",  "math-mi", "fostered",
                                                          "reopened", "end-p",      "end-br",  "nested", "words"};
        value = markup(upTo(_random, std::min<uint64_t>(nodes, 120000)), made, false, pick(_random, building));
        m.json = str(value);
        m.written = Cost{nodesOf(value), value.size()};
        break;
    }
    case Shape::encoded: {
        m.name = fresh("e");
        Cost made;
        std::string const html = markup(upTo(_random, std::min<uint64_t>(nodes, 30000)), made, false, "plain");
        static std::vector<std::string> const decoders = {"jsondecode", "urldecode", "base64_decode"};
        m.decoder = pick(_random, decoders);
        if (m.decoder == "jsondecode") {
            for (char c : html) value += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : std::string(1, c);
        } else if (m.decoder == "urldecode") {
            for (char c : html) value += c == '<' ? "%3C" : c == '>' ? "%3E" : c == '/' ? "%2F" : std::string(1, c);
        } else {
            value = base64(html);
        }
        m.json = quoted(value);
        // Written as it stands it makes text; decoded, its markup.
        m.written = Cost{1, value.size()};
        m.item = Cost{nodesOf(html), html.size()};
        break;
    }
    case Shape::number:
        m.name = fresh("n");
        m.json = std::to_string(uniform(_random, 0, 100000));
        m.written = Cost{1, m.json.size()};
        break;
    case Shape::person: {
        m.name = fresh("p");
        Cost made;
        std::string const note = markup(upTo(_random, std::min<uint64_t>(nodes, 80000)), made, false, "plain");
        m.json = R"({"name":"Ann Example","city":"Harbour Town","note":)" + str(note) + R"(,"age":41})";
        m.written = Cost{nodesOf(note), note.size()};
        m.item = Cost{1, 12};
        break;
    }
    case Shape::list: {
        m.name = fresh("l");
        m.items = upTo(_random, std::min<uint64_t>(nodes / 2, 40000));
        bool const marked = chance(_random, 40);
        std::string const item = marked ? "<i>item</i>" : "item";
        m.json = "[";
        for (uint64_t i = 0; i < m.items; ++i) {
            if (i > 0) m.json += ',';
            m.json += str(item + std::to_string(i % 100));
        }
        m.json += ']';
        m.item = Cost{nodesOf(item) + 1, item.size() + 2};
        m.written = Cost{1, 5};
        if (marked) use("data-list-markup");
        break;
    }
    case Shape::rows: {
        m.name = fresh("r");
        uint64_t const all = upTo(_random, std::min<uint64_t>(nodes / 2, 40000));
        m.inner = spread(_random, 1, std::min<uint64_t>(all, 200));
        m.items = std::max<uint64_t>(1, all / m.inner);
        std::string const row = "[" + [&] {
            std::string cells;
            for (uint64_t c = 0; c < m.inner; ++c) cells += (c > 0 ? ",\"cell" : "\"cell") + std::to_string(c) + "\"";
            return cells;
        }() + "]";
        m.json = "[";
        for (uint64_t i = 0; i < m.items; ++i) m.json += (i > 0 ? "," : "") + row;
        m.json += ']';
        m.item = Cost{1, 6};
        m.written = Cost{1, 5};
        break;
    }
    case Shape::records: {
        m.name = fresh("c");
        m.items = upTo(_random, std::min<uint64_t>(nodes / 6, 15000));
        m.inner = uniform(_random, 0, 6);
        std::string tags = "[";
        for (uint64_t t = 0; t < m.inner; ++t) tags += (t > 0 ? ",\"tag" : "\"tag") + std::to_string(t) + "\"";
        tags += "]";
        std::string const html =
            chance(_random, 50) ? "<b>bold</b> and <i>it</i>" : "<a href=\"https://www.example.org/\">link</a>";
        m.json = "[";
        for (uint64_t i = 0; i < m.items; ++i) {
            m.json += (i > 0 ? "," : "") + std::string(R"({"name":"Name )") + std::to_string(i) + R"(","html":)" +
                      str(html) + R"(,"tags":)" + tags + "}";
        }
        m.json += ']';
        m.item = Cost{nodesOf(html), html.size()};
        m.written = Cost{1, 5};
        break;
    }
    case Shape::map: {
        m.name = fresh("m");
        m.items = upTo(_random, std::min<uint64_t>(nodes / 2, 20000));
        m.keyBytes = spread(_random, 4, std::max<uint64_t>(4, std::min<uint64_t>(3000, bytes / m.items)));
        std::string const key(m.keyBytes, 'k');
        m.json = "{";
        for (uint64_t i = 0; i < m.items; ++i) {
            m.json += (i > 0 ? ",\"" : "\"") + std::to_string(i) + key + "\":" + str("<b>v</b>" + std::to_string(i));
        }
        m.json += '}';
        m.item = Cost{2, 10};
        m.written = Cost{1, 5};
        break;
    }
    }
    _members.push_back(std::move(m));
    return _members.back();
}

// The contexts markup is made in (see Maker::markup).
std::vector<std::string> const contexts = {
    "plain",  "attributes", "bare",      "comment",    "title",   "textarea", "style",        "script", "xmp",
    "noembed", "iframe",    "svg-title", "math-title", "math-mi", "svg-desc", "select-title", "select", "table",
    "fostered", "reopened", "end-p",     "end-br",     "list",    "entities", "nested",       "words",  "plaintext"};

std::string Maker::markup(uint64_t nodes, Cost& made, bool last, std::string context)
{
    if (context.empty()) {
        do {
            context = pick(_random, contexts);
        } while (context == "plaintext" && !last);
    }
    use("markup-" + context);
    _lastContext = context;
    // The repeated unit of each context and its nodes, roughly.
    uint64_t n = std::max<uint64_t>(1, nodes / 2);
    std::string out;
    if (context == "plain") {
        out = "<p>" + repeated("<b>x</b> ", n) + "</p>";
    } else if (context == "attributes") {
        n = std::max<uint64_t>(1, nodes / 5);
        out = repeated(R"(<i class="a" id="b" title="c">x</i>)", n);
    } else if (context == "bare") {
        n = std::max<uint64_t>(1, nodes / 5);
        out = repeated("<i hidden b c>x</i>", n);
    } else if (context == "comment") {
        n = std::max<uint64_t>(1, nodes);
        out = repeated("<!-- c <b>x</b> -->", n);
    } else if (context == "title" || context == "textarea" || context == "xmp" || context == "noembed" ||
               context == "iframe" || context == "script" || context == "style") {
        std::string const name = context;
        out = "<" + name + ">" + repeated("<b>x</b>", n) + "</" + name + ">";
    } else if (context == "plaintext") {
        out = "<plaintext>" + repeated("<b>x</b>", n);
    } else if (context == "svg-title") {
        out = "<svg><title>" + repeated("<b>x</b>", n) + "</title></svg>";
    } else if (context == "svg-desc") {
        out = "<svg><desc>" + repeated("<b>x</b>", n) + "</desc></svg>";
    } else if (context == "math-title") {
        out = "<math><title>" + repeated("<b>x</b>", n) + "</title></math>";
    } else if (context == "math-mi") {
        out = "<math><mi>" + repeated("<b>x</b>", n) + "</mi></math>";
    } else if (context == "select-title") {
        out = "<select><title>" + repeated("<b>x</b>", n) + "</title></select>";
    } else if (context == "select") {
        out = "<select>" + repeated("<option>o<b>x</b>", n) + "</select>";
    } else if (context == "table") {
        n = std::max<uint64_t>(1, nodes / 6);
        out = "<table>" + repeated("<tr><td>x</td><td><b>y</b></td></tr>", n) + "</table>";
    } else if (context == "fostered") {
        n = std::max<uint64_t>(1, nodes / 2);
        out = "<table>" + repeated("<b>x</b>", n) + "<tr><td>y</td></tr></table>";
    } else if (context == "reopened") {
        // Formatting elements left open, reopened in every paragraph.
        n = std::max<uint64_t>(1, nodes / 6);
        out = "<b><i><u><font color=\"red\">" + repeated("<p>x</p>", n) + "</font></u></i></b>";
    } else if (context == "end-p") {
        n = std::max<uint64_t>(1, nodes);
        out = repeated("</p>", n);
    } else if (context == "end-br") {
        n = std::max<uint64_t>(1, nodes);
        out = repeated("</br>", n);
    } else if (context == "list") {
        out = "<ul>" + repeated("<li>a", n) + "</ul>";
    } else if (context == "entities") {
        n = std::max<uint64_t>(1, nodes);
        out = "<p>" + repeated("&lt;b&gt;x&amp;y ", n) + "</p>";
    } else if (context == "words") {
        // Text: a run of some 30 bytes for each node asked for.
        n = std::max<uint64_t>(1, nodes);
        out = "<p>" + repeated("lorem ipsum dolor sit amet, ", n) + "</p>";
    } else { // nested
        uint64_t const depth = std::min<uint64_t>(std::max<uint64_t>(1, nodes / 3), 300);
        out = repeated("<div><span>x", depth) + repeated("</span></div>", depth);
    }
    made += Cost{nodesOf(out), out.size()};
    return out;
}

std::string Maker::plainModifiers(Shape shape)
{
    static std::vector<std::string> const any = {
        "|upper", "|lower", "|capitalize", "|ucfirst", "|trim", "|truncate:40", "|truncate:30:\"<b>...</b>\"",
        "|substr:0:20", "|strstr:\"a\"", "|default:\"<b>none</b>\"", "|escape", "|escape:\"html\"",
        "|escape:\"url\"", "|urlencode", "|jsonencode", "|md5", "|sha1", "|base64_encode", "|count_words",
        "|count_characters", "|strlen", "|strpos:\"a\"", "|count_paragraphs", "|empty", "|count", "|toupper",
        "|tolower", "|sha256", "|sha512", "|date_format:\"%Y-%m-%d\"", "|capitalize:true"};
    // The escapers by name, the decoders, and modifiers that write
    // references or double what they read.
    static std::vector<std::string> const escaping = {
        "|escape:\"json\"", "|escape:\"base64\"", "|escape:\"null\"", "|escape:\"raw\"", "|escape:\"url\"",
        "|escape:\"html\"", "|jsondecode", "|urldecode", "|base64_decode", "|nl2br", "|spacify:\"&\"", "|indent:2",
        "|replace:\"a\":\"&amp;\"", "|cat:\"&lt;i&gt;\""};
    std::string chain;
    unsigned const length = static_cast<unsigned>(uniform(_random, 0, 2));
    for (unsigned i = 0; i < length; ++i) {
        std::string const modifier =
            shape == Shape::number && chance(_random, 50) ? std::string("|number_format:2")
            : _extended && chance(_random, 40)            ? pick(_random, escaping)
                                                          : pick(_random, any);
        size_t const colon = modifier.find(':');
        if (_extended && modifier.rfind("|escape:", 0) == 0) {
            // The escaper it names: "modifier-escape-json".
            use("modifier-escape-" + modifier.substr(9, modifier.size() - 10));
        } else {
            use("modifier-" + modifier.substr(1, colon == std::string::npos ? std::string::npos : colon - 1));
        }
        chain += modifier;
    }
    return chain;
}

Name Maker::scalar(std::vector<Name> const& scope, uint64_t times, Cost room, bool markupWanted)
{
    // A loop's item or key, or an alias, where the scope has one.
    std::vector<Name const*> here;
    for (Name const& name : scope) {
        if (name.shape == Shape::text || name.shape == Shape::markup || name.shape == Shape::number ||
            name.shape == Shape::letters) {
            Cost const made = name.written.times(times);
            if (made.nodes <= room.nodes && made.bytes <= room.bytes) here.push_back(&name);
        }
    }
    if (!here.empty() && chance(_random, 70)) return *pick(_random, here);
    static std::vector<Shape> const shapes = {Shape::text, Shape::markup, Shape::number, Shape::person, Shape::letters};
    Shape const shape = markupWanted ? Shape::markup : pick(_random, shapes);
    Member const& m = member(shape, room, times);
    Name name{m.name, shape, &m, m.written};
    if (shape == Shape::person) {
        // One of its fields: the note holds markup.
        static std::vector<std::string> const fields = {"name", "city", "note", "age"};
        std::string const field = pick(_random, fields);
        name.variable += "." + field;
        name.shape = field == "note" ? Shape::markup : Shape::text;
        name.written = field == "note" ? m.written : m.item;
        use("variable-field");
    }
    return name;
}

std::string Maker::write(std::vector<Name>& scope, uint64_t times, Cost room, Cost& made)
{
    Name const name = scalar(scope, times, room, _html && chance(_random, 40));
    use(name.shape == Shape::markup ? "write-markup-value" : "write-value");
    made += name.written.times(times);
    return "{$" + name.variable + plainModifiers(name.shape) + "}";
}

std::string Maker::literal(uint64_t times, Cost& made)
{
    unsigned const kind = static_cast<unsigned>(_random() % 4);
    std::string out;
    if (kind == 0) {
        use("literal-block");
        out = "{literal}<b>{$not} a variable</b>{/literal}";
    } else if (kind == 1) {
        use("ldelim");
        out = "{ldelim}<i>braces</i>{rdelim}";
    } else if (kind == 2) {
        // Syntax 1 writes "{ ...}" as it stands; syntax 2 writes "{ " and
        // reads on.
        use("brace-space");
        out = "{ <b>spaced</b>}";
    } else {
        use("comment-in-code");
        out = "<!-- {$name} -->";
    }
    made += Cost{nodesOf(out), out.size()}.times(times);
    return out;
}

std::string Maker::condition(std::vector<Name>& scope, int depth, uint64_t times, Cost room, Cost& made)
{
    Member const& number = member(Shape::number, room, times);
    Name const tested = scalar(scope, times, room, false);
    std::string test;
    unsigned const kind = static_cast<unsigned>(_random() % 5);
    if (kind == 0) {
        test = "$" + number.name + " > 10";
    } else if (kind == 1) {
        test = "$" + tested.variable + " == \"x\" or not $" + number.name;
    } else if (kind == 2 && _syntax == 2) {
        use("regex-operator");
        test = "$" + tested.variable + " =~ \"^[a-z]+\"";
    } else if (kind == 3) {
        test = "$" + tested.variable + "|strlen > 3";
    } else {
        test = "$" + tested.variable;
    }
    use("if");
    std::string out = "{if " + test + "}" + code(scope, depth + 1, times, room, made, 3);
    if (chance(_random, 40)) {
        use("elseif");
        out += "{elseif $" + number.name + " % 2 == 0}" + code(scope, depth + 1, times, room, made, 2);
    }
    if (chance(_random, 50)) {
        use("else");
        out += "{else}" + code(scope, depth + 1, times, room, made, 2);
    }
    return out + (chance(_random, 50) ? "{/if}" : "{endif}");
}

std::string Maker::loop(std::vector<Name>& scope, int depth, uint64_t times, Cost room, Cost& made)
{
    // What it runs over: a collection in the scope (a row, a record's
    // tags), or a data member.
    std::vector<Name const*> sources;
    for (Name const& name : scope) {
        if (name.items > 0) sources.push_back(&name);
    }
    Name source;
    if (!sources.empty() && chance(_random, 60)) {
        source = *pick(_random, sources);
        use("foreach-items-of-items");
    } else {
        static std::vector<Shape> const shapes = {Shape::list, Shape::rows, Shape::records, Shape::map};
        Shape const shape = pick(_random, shapes);
        Member const& m = member(shape, room, times);
        source = Name{m.name, shape, &m, m.written, m.items, m.item, m.inner};
    }
    uint64_t items = source.items;
    std::string over = "$" + source.variable;
    // A loop that would make far more than the room runs over a range of
    // its items (the census reads the whole source). The range copies its
    // source each time the loop begins: where that is too often for a
    // test, the place writes a value instead.
    uint64_t const fit = std::max<uint64_t>(1, room.nodes / std::max<uint64_t>(1, times * 3));
    bool const rangeable = times * std::max<uint64_t>(source.items, 1) <= 200000;
    if (items > fit && !rangeable) return write(scope, times, room, made);
    if (items > fit || (rangeable && chance(_random, 10))) {
        uint64_t const last = uniform(_random, 1, std::max<uint64_t>(1, std::min(items, fit)));
        over += "|range:1:" + std::to_string(last);
        items = std::min(items, last);
        use("foreach-range");
    }
    std::string const item = fresh("x");
    bool keyed = source.shape == Shape::map || chance(_random, 30);
    std::string const key = keyed ? fresh("k") : "";
    std::string head;
    if (keyed) {
        use("foreach-keyed");
        head = "{foreach " + over + " as $" + key + " => $" + item + "}";
    } else if (chance(_random, 30) && over.find('|') == std::string::npos) {
        use("foreach-in");
        head = "{foreach $" + item + " in " + over + "}";
    } else {
        use("foreach");
        head = "{foreach " + over + " as $" + item + "}";
    }
    uint64_t const inner = times * std::max<uint64_t>(items, 1);
    size_t const mark = scope.size();
    // The item, as what the loop runs over makes it.
    Name itemName{item, Shape::text, nullptr, source.item};
    itemName.loopVariable = true;
    if (source.shape == Shape::rows && source.inner > 0) {
        itemName.shape = Shape::list;
        itemName.items = source.inner;
        itemName.item = Cost{1, 6};
    }
    if (source.shape == Shape::records) {
        // Its fields: the html field holds markup.
        scope.push_back(Name{item + ".name", Shape::text, nullptr, Cost{1, 8}});
        scope.push_back(Name{item + ".html", Shape::markup, nullptr, source.item});
        if (source.inner > 0) {
            scope.push_back(Name{item + ".tags", Shape::list, nullptr, Cost{1, 5}, source.inner, Cost{1, 5}});
        }
    } else {
        scope.push_back(itemName);
    }
    Name keyName;
    if (keyed) {
        uint64_t const keyBytes = source.member != nullptr ? source.member->keyBytes + 5 : 5;
        keyName = Name{key, Shape::text, nullptr, Cost{1, keyBytes}};
        keyName.loopVariable = true;
        scope.push_back(keyName);
    }
    Cost inside;
    std::string body;
    if (keyed && source.shape == Shape::map) {
        // The key written: long names, written once for each item.
        use("write-key");
        body += "<b>{$" + key + "}</b>";
        inside += scope.back().written.times(inner);
    }
    body += code(scope, depth + 1, inner, room, inside, 3);
    made += inside;
    scope.resize(mark);
    std::string out = head + body;
    if (chance(_random, 25)) {
        use("foreachelse");
        out += "{foreachelse}" + code(scope, depth + 1, times, room, made, 1);
    }
    if (_extended && chance(_random, 25)) {
        // The loop's item and key stay set after it, to its last item:
        // written later, they hold what that item holds.
        if (itemName.shape == Shape::text && source.shape != Shape::records) scope.push_back(itemName);
        if (keyed) scope.push_back(keyName);
        use("loop-variable-after-loop");
    }
    return out + "{/foreach}";
}

std::string Maker::assignment(std::vector<Name>& scope, uint64_t times, Cost room)
{
    Name const value = scalar(scope, times, room, _html && chance(_random, 60));
    std::string alias = fresh("w");
    if (_extended && chance(_random, 25)) {
        // Named as a loop's item or key that stands around it or before
        // it: the assignment sets the loop's own variable.
        std::vector<Name const*> loops;
        for (Name const& name : scope) {
            if (name.loopVariable) loops.push_back(&name);
        }
        if (!loops.empty()) {
            alias = pick(_random, loops)->variable;
            use("alias-named-as-loop-variable");
        }
    }
    std::string out;
    std::string const modifiers = chance(_random, 30) ? plainModifiers(value.shape) : "";
    if (chance(_random, 50)) {
        use("assign");
        out = "{assign $" + value.variable + modifiers + " to $" + alias + "}";
    } else {
        use("assign-equals");
        out = "{$" + alias + " = $" + value.variable + modifiers + "}";
    }
    // Written later, where the scope goes on (inside the loops it stands
    // in, and after them).
    scope.push_back(Name{alias, value.shape, value.member, value.written});
    _aliases.push_back(alias);
    use("alias");
    return out;
}

std::string Maker::multiplying(uint64_t times, Cost room, Cost& made)
{
    // What one write may make: the room left for this place.
    uint64_t const nodes = std::max<uint64_t>(1, room.nodes / std::max<uint64_t>(times, 1));
    static std::vector<std::string> const kinds = {"replace", "regex_replace", "spacify", "indent", "indent-literal",
                                                   "nl2br", "cat", "chain", "decode"};
    std::string const kind = pick(_random, kinds);
    use("modifier-" + (kind == "indent-literal" ? std::string("indent")
                       : kind == "chain"          ? std::string("replace-chain")
                                                  : kind));
    std::string out;
    Cost once;
    if (kind == "indent-literal") {
        // Out of a few bytes of code: the filler written as often as asked.
        uint64_t const width = std::min<uint64_t>(std::max<uint64_t>(1, nodes / 2), 1000000);
        out = "{\"x\"|indent:" + std::to_string(width) + ":\"<b>y</b>\"}";
        once = Cost{2 * width, 8 * width};
    } else if (kind == "decode") {
        Member const& m = member(Shape::encoded, room, times);
        out = "{$" + m.name + "|" + m.decoder + "}";
        once = m.item;
        use("modifier-" + m.decoder);
    } else {
        Member const& m = member(Shape::letters, Cost{room.nodes / 2, room.bytes}, times);
        std::string const var = "$" + m.name;
        if (_family == Family::multiplyingModifier && _headline.empty()) {
            _headline = "over " + std::to_string(m.written.bytes) + " bytes holding " + std::to_string(m.as) +
                        " \"a\" and " + std::to_string(m.lines) + " line breaks: ";
        }
        if (kind == "replace") {
            out = "{" + var + "|replace:\"a\":\"<b>x</b>\"}";
            once = Cost{2 * m.as, 8 * m.as};
        } else if (kind == "regex_replace") {
            out = "{" + var + "|regex_replace:\"a+\":\"<i>$0</i>\"}";
            once = Cost{2 * m.as, 8 * m.as};
        } else if (kind == "spacify") {
            out = "{" + var + "|spacify:\"<b></b>\"}";
            once = Cost{m.written.bytes, 8 * m.written.bytes};
        } else if (kind == "indent") {
            uint64_t const width = std::max<uint64_t>(1, std::min<uint64_t>(nodes / (m.lines + 1), 2000));
            out = "{" + var + "|indent:" + std::to_string(width) + ":\"<i></i>\"}";
            once = Cost{width * (m.lines + 1), 7 * width * (m.lines + 1)};
        } else if (kind == "nl2br") {
            out = "{" + var + "|nl2br}";
            once = Cost{m.lines, 6 * m.lines};
        } else if (kind == "cat") {
            out = "{" + var + "|cat:\"<b>x</b><i>y</i>\":\"<u>z</u>\"}";
            once = Cost{6, 30 + m.written.bytes};
        } else {
            out = "{" + var + "|replace:\"a\":\"aa\"|replace:\"a\":\"<b>a</b>\"}";
            once = Cost{4 * m.as, 16 * m.as};
        }
    }
    made += once.times(times);
    if (_family == Family::multiplyingModifier && _headline.find('{') == std::string::npos) {
        _headline += out + " making about " + std::to_string(once.nodes) + " nodes and " + std::to_string(once.bytes) +
                    " bytes";
    }
    return out;
}

std::string Maker::piece(std::vector<Name>& scope, int depth, uint64_t times, Cost room, Cost& made)
{
    unsigned const roll = static_cast<unsigned>(_random() % 100);
    if (roll < 22) {
        Cost one;
        uint64_t const nodes = upTo(_random, std::min<uint64_t>(room.nodes / std::max<uint64_t>(times, 1), 20000));
        std::string const out = markup(nodes, one, false);
        made += one.times(times);
        return out;
    }
    if (roll < 45) return write(scope, times, room, made);
    if (roll < 55 && depth < 4) return condition(scope, depth, times, room, made);
    if (roll < 72 && depth < 3) return loop(scope, depth, times, room, made);
    if (roll < 82) return assignment(scope, times, room);
    if (roll < 90) return multiplying(times, room, made);
    if (roll < 95) return literal(times, made);
    // An alias made before, written here (inside whatever loops stand
    // around this place).
    for (Name const& name : scope) {
        if (std::find(_aliases.begin(), _aliases.end(), name.variable) != _aliases.end() && chance(_random, 50)) {
            use(times > 1 ? "alias-in-loop" : "alias-written");
            made += name.written.times(times);
            return "{$" + name.variable + "}";
        }
    }
    return write(scope, times, room, made);
}

std::string Maker::code(std::vector<Name>& scope, int depth, uint64_t times, Cost room, Cost& made, int pieces)
{
    std::string out;
    Cost const start = made;
    // The template of a text fills its room; a loop's or a condition's
    // body holds a few pieces.
    int const count = depth == 0 ? pieces : static_cast<int>(uniform(_random, 1, static_cast<uint64_t>(pieces)));
    for (int i = 0; i < count; ++i) {
        Cost const used{made.nodes - start.nodes, made.bytes - start.bytes};
        if (i > 0 && (used.nodes >= room.nodes || used.bytes >= room.bytes)) break;
        Cost const left{room.nodes > used.nodes ? room.nodes - used.nodes : 1,
                        room.bytes > used.bytes ? room.bytes - used.bytes : 1};
        out += piece(scope, depth, times, left, made);
        if (chance(_random, 40)) out += chance(_random, 50) ? " " : "\n";
    }
    return out;
}

std::string Maker::text(Cost room, Cost& made, bool html)
{
    _html = html;
    std::vector<Name> scope;
    std::string out;
    if (chance(_random, _extended ? 25 : 8)) {
        if (_extended) {
            out = outputMode();
        } else {
            use("escape-mode");
            out = chance(_random, 50) ? "{escape}" : "{mode=html}";
        }
    }
    out += code(scope, 0, 1, room, made, 24);
    if (html && chance(_random, 5)) {
        Cost one;
        out += markup(spread(_random, 1, std::min<uint64_t>(room.nodes, 5000)), one, true, "plaintext");
        made += one;
    }
    return out;
}

std::string Maker::block(Cost room, Cost& made, int depth)
{
    if (_drawLoads && _importDepth == 0 && loadsLeft() && chance(_random, 20)) return loadBlock(room, made);
    unsigned const roll = static_cast<unsigned>(_random() % 100);
    if (roll < 50) {
        use("block-html");
        return R"({"type":"html","content":)" + str(text(room, made, true)) + "}";
    }
    if (roll < 70) {
        use("block-text");
        return R"({"type":"text","content":)" + str(text(room, made, false)) + "}";
    }
    if (roll < 80) {
        use("block-heading");
        Cost const quarter{room.nodes / 4 + 1, room.bytes / 4 + 1};
        return R"({"type":"heading","content":)" + str(text(quarter, made, false)) + "}";
    }
    if (roll < 88) {
        use("block-button");
        return R"({"type":"button","label":)" + str(text(Cost{room.nodes / 4 + 1, room.bytes / 4 + 1}, made, false)) +
               R"(,"link":{"url":"https://www.example.org/shop"}})";
    }
    if (roll < 94 || depth > 0) return R"({"type":"spacer","height":8})";
    use("block-columns");
    std::string out = R"({"type":"columns","columns":[)";
    unsigned const columns = static_cast<unsigned>(uniform(_random, 1, 3));
    for (unsigned c = 0; c < columns; ++c) {
        out += (c > 0 ? "," : "") + std::string(R"({"blocks":[)") +
               block(Cost{room.nodes / columns + 1, room.bytes / columns + 1}, made, depth + 1) + "]}";
    }
    return out + "]}";
}

std::string Maker::subjectCode(Cost& made)
{
    use("subject-code");
    Member const& list = member(Shape::list, Cost{40, 400}, 1);
    Member const& number = member(Shape::number, Cost{1, 10}, 1);
    std::string const item = fresh("x"), alias = fresh("w");
    std::vector<std::string> pieces = {
        "Hello {$name}",
        "{$name|upper|cat:\"<b>x</b>\"}",
        "{if $" + number.name + " > 10}<i>big</i>{else}small{/if}",
        "{foreach $" + list.name + "|range:1:3 as $" + item + "}{$" + item + "} {/foreach}",
        "{ldelim}x{rdelim}",
        "{$name|replace:\"n\":\"<b>n</b>\"}",
        "{assign $name to $" + alias + "}{$" + alias + "}",
    };
    if (_extended) {
        // A loop writing a value once for each item, into the header (a
        // value without line breaks, which a header cannot hold).
        Member value;
        value.name = fresh("s");
        value.shape = Shape::text;
        std::string const words = repeated("harbour ", spread(_random, 1, 2500));
        value.json = quoted(words);
        value.written = Cost{1, words.size()};
        _members.push_back(std::move(value));
        std::string const each = fresh("x");
        pieces.push_back("{foreach $" + list.name + " as $" + each + "}{$" + _members.back().name + "}{/foreach}");
    }
    std::string out;
    unsigned const count = static_cast<unsigned>(uniform(_random, 1, 4));
    for (unsigned i = 0; i < count; ++i) {
        if (chance(_random, 30)) {
            out += markup(uniform(_random, 1, 200), made, false);
        } else {
            std::string const& chosen = pick(_random, pieces);
            if (_extended && &chosen == &pieces.back()) use("subject-loop");
            out += chosen + " ";
        }
    }
    return out;
}

std::string Maker::outputMode()
{
    // "raw" and the case of "HTML" name no escaper: the template writes
    // its values as they are.
    static std::vector<std::string> const modes = {"escape", "html", "json", "url", "base64", "null", "raw", "HTML"};
    std::string const mode = pick(_random, modes);
    use("mode-" + mode);
    return mode == "escape" ? "{escape}" : "{mode=" + mode + "}";
}

std::string Maker::escapable(uint64_t bytes)
{
    // Characters each escaper makes more of: "&quot;" of a quote, "\u0001"
    // of a control character, "%C3%A9" of an accent, and base64 of all.
    static std::vector<std::string> const kinds = {"quotes", "markup", "controls", "utf8", "mixed"};
    std::string const kind = pick(_random, kinds);
    use("escapable-" + kind);
    static std::vector<std::string> const markup = {"<", ">", "&", "\"", "'", "a", "b ", "<b>", "&amp;"};
    static std::vector<std::string> const utf8 = {"\xc3\xa9", "\xe2\x82\xac", "\xe2\x9c\x93", "\xf0\x9f\x90\x9f", "e"};
    static std::vector<std::string> const mixed = {"\"", "<", "&", "\x01", "\x1f", "\xc3\xa9", "\\", "/", "\n", "a"};
    // A unit of some 256 bytes, repeated.
    std::string unit;
    while (unit.size() < 256) {
        if (kind == "quotes") {
            unit += '"';
        } else if (kind == "markup") {
            unit += pick(_random, markup);
        } else if (kind == "controls") {
            unit += static_cast<char>(uniform(_random, 1, 31));
        } else if (kind == "utf8") {
            unit += pick(_random, utf8);
        } else {
            unit += pick(_random, mixed);
        }
    }
    std::string value = repeated(unit, bytes / unit.size() + 1);
    value.resize(bytes);
    // Cut after a whole character.
    while (!value.empty() && (static_cast<uint8_t>(value.back()) & 0xC0) == 0x80) value.pop_back();
    while (!value.empty() && static_cast<uint8_t>(value.back()) >= 0xC0) value.pop_back();
    return value;
}

void Maker::escaping(Cost own, std::vector<std::string>& blocks, std::string& subject, std::string& alternative)
{
    Member m;
    m.name = fresh("q");
    m.shape = Shape::text;
    // Half of them near the most the room allows (4 MB of quotes is 24 MB
    // of references), the rest of any size.
    uint64_t const most = std::max<uint64_t>(1000, std::min<uint64_t>(own.bytes, 4000000));
    static std::vector<std::string> const places = {"html", "html", "text", "heading", "subject", "alternative"};
    std::string const place = pick(_random, places);
    std::string value = escapable(chance(_random, 50) ? upTo(_random, most, 1000) : spread(_random, 1000, most));
    // A header holds no line breaks (what writes it may keep them).
    if (place == "subject") {
        std::replace_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    }
    m.json = quoted(value);
    m.written = Cost{1, value.size()};
    _members.push_back(std::move(m));
    std::string const name = _members.back().name;

    // How it is written: through the template's output mode, escaping
    // modifiers (one, or a chain that escapes what was escaped), or both.
    static std::vector<std::string> const modifiers = {
        "|escape", "|escape:\"html\"", "|escape:\"json\"", "|escape:\"url\"", "|escape:\"base64\"",
        "|jsonencode", "|urlencode", "|base64_encode"};
    unsigned const way = static_cast<unsigned>(_random() % 3);
    std::string mode;
    if (way != 1) mode = outputMode();
    std::string chain;
    if (way != 0) {
        unsigned const length = static_cast<unsigned>(uniform(_random, 1, 3));
        for (unsigned i = 0; i < length; ++i) {
            std::string const modifier = pick(_random, modifiers);
            size_t const colon = modifier.find(':');
            // "modifier-escape-json" for escape:"json".
            use(colon == std::string::npos
                    ? "modifier-" + modifier.substr(1)
                    : "modifier-escape-" + modifier.substr(colon + 2, modifier.size() - colon - 3));
            chain += modifier;
        }
        if (length > 1) use("modifier-escape-chain");
    }
    std::string const written = "{$" + name + chain + "}";
    // Written a few times over, or once for each item of a list.
    std::string body;
    std::string times;
    if (chance(_random, 30)) {
        Member const& list = member(Shape::list, Cost{2 * uniform(_random, 1, 24), 100}, 1, true);
        std::string const item = fresh("x");
        use("foreach");
        body = "{foreach $" + list.name + " as $" + item + "}" + written + " {/foreach}";
        times = std::to_string(list.items) + " items of a loop";
    } else {
        uint64_t const count = spread(_random, 1, 6);
        body = repeated(written + " ", count);
        times = std::to_string(count) + " times";
    }
    use("escaped-in-" + place);
    if (place == "html") {
        blocks.push_back(R"({"type":"html","content":)" + str(mode + "<p>" + body + "</p>") + "}");
    } else if (place == "text" || place == "heading") {
        blocks.push_back("{\"type\":\"" + place + "\",\"content\":" + str(mode + body) + "}");
    } else if (place == "subject") {
        subject = mode + body;
    } else {
        alternative = mode + body;
    }
    _headline = "a value of " + std::to_string(value.size()) + " bytes written " + times + " as " +
                (mode.empty() ? std::string() : mode) + written + " in the " + place;
}

std::string Maker::serve(std::string name, std::string body, std::string type, bool picture)
{
    File file;
    file.server = picture ? File::Server::pictures : File::Server::files;
    // Below "/held/" by a file name of their own; the rest in a folder of
    // the body's.
    std::string const stem = std::string(RandomRequest::name(_family)) + "-" + std::to_string(_seed);
    file.path = picture ? "/held/" + stem + "-" + name : "/" + stem + "/" + name;
    file.body = std::move(body);
    file.type = std::move(type);
    std::string const address = (picture ? _loads.pictures : _loads.files) + file.path;
    _files.push_back(std::move(file));
    ++_loadCount;
    return address;
}

std::string Maker::picture(Random& random)
{
    unsigned const number = ++_pictures;
    unsigned const kind = static_cast<unsigned>(random() % 100);
    if (kind < 40 || kind >= 75) {
        // Measured from its header: its bytes are what it costs.
        bool const isPng = kind < 40;
        uint32_t const width = static_cast<uint32_t>(spread(random, 1, 4000));
        uint32_t const height =
            static_cast<uint32_t>(std::min<uint64_t>(4000, width * uniform(random, 25, 400) / 100 + 1));
        // Up to some 200 KB: what a socket holds while its reader is busy
        // (a download's server has 10 s to send all of its answer).
        uint64_t const padding = chance(random, 50) ? spread(random, 1, 200000) : 0;
        std::string bytes = isPng ? png(width, height, padding, random) : gif(width, height, padding, random);
        use(isPng ? "load-picture-png" : "load-picture-gif");
        _loadsSummary += std::string(isPng ? " png " : " gif ") + std::to_string(width) + "x" + std::to_string(height) +
                         " of " + std::to_string(bytes.size()) + " bytes;";
        return serve(std::to_string(number) + (isPng ? ".png" : ".gif"), std::move(bytes),
                     isPng ? "image/png" : "image/gif", true);
    }
    // Decoded whole to be measured: its pixels are what it costs.
    uint32_t const width = static_cast<uint32_t>(spread(random, 1, 3000));
    uint32_t const height = static_cast<uint32_t>(std::min<uint64_t>(3000, width * uniform(random, 25, 400) / 100 + 1));
    use("load-picture-bmp");
    _loadsSummary += " bmp " + std::to_string(width) + "x" + std::to_string(height) + ";";
    return serve(std::to_string(number) + ".bmp", bmp(width, height), "image/bmp", true);
}

std::string Maker::pictureBlock(Random& random)
{
    return R"({"type":"image","src":)" + quoted(picture(random)) + "}";
}

std::string Maker::importJson(uint64_t count, Cost& made)
{
    ++_importDepth;
    // Mostly spacers, as an import of a long layout has; text, headings and
    // markup, templates that write the data, pictures, and an import
    // within the import.
    std::string const hello = R"({"type":"text","content":"<p>Hello {$name}, here is more.</p>"})";
    unsigned templates = 0;
    std::string out = "[";
    for (uint64_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        unsigned const roll = static_cast<unsigned>(_random() % 1000);
        if (roll < 700) {
            out += R"({"type":"spacer","height":)" + std::to_string(uniform(_random, 1, 40)) + "}";
        } else if (roll < 820) {
            out += hello;
            made += Cost{3, 30};
        } else if (roll < 880) {
            out += R"({"type":"heading","content":)" + quoted("Part " + std::to_string(i)) + "}";
            made += Cost{2, 10};
        } else if (roll < 960) {
            Cost one;
            out += R"({"type":"html","content":)" + quoted(markup(spread(_random, 1, 60), one, false)) + "}";
            made += one;
        } else if (roll < 985 && _importDepth == 1 && templates < 6 && chance(_random, 20)) {
            // Template code of its own, with data of its own in the body.
            use("import-template");
            ++templates;
            out += block(Cost{2000, 20000}, made, 0);
        } else if (roll < 995 && _pictures < picturesMost && loadsLeft() && chance(_random, 20)) {
            use("import-picture");
            out += pictureBlock(_random);
        } else if (_importDepth < 3 && loadsLeft() && chance(_random, 10)) {
            use("import-nested");
            out += importBlock(spread(_random, 1, 200), made);
        } else {
            out += R"({"type":"spacer","height":2})";
        }
    }
    --_importDepth;
    return out + "]";
}

std::string Maker::importBlock(uint64_t count, Cost& made)
{
    use("load-import");
    std::string json = importJson(count, made);
    _loadsSummary += " import of " + std::to_string(count) + " blocks (" + std::to_string(json.size()) + " bytes);";
    std::string const address = serve("import-" + std::to_string(_loadCount + 1) + ".json", std::move(json),
                                      "application/json");
    return R"({"type":"import","url":)" + quoted(address) + "}";
}

std::string Maker::feedBlock(uint64_t items, uint64_t nodes, Cost& made)
{
    use("load-feed");
    bool const cdata = chance(_random, 50);
    use(cdata ? "feed-cdata" : "feed-escaped");
    std::string feed = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                       R"(<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/"><channel>)"
                       "<title>Harbour news</title><link>https://news.example.org/</link>"
                       "<description>What is new</description>\n";
    // A few items carry a picture.
    uint64_t const pictured = std::min<uint64_t>(items, uniform(_random, 0, 4));
    for (uint64_t i = 0; i < items; ++i) {
        Cost one;
        std::string const description = markup(spread(_random, std::max<uint64_t>(1, nodes / 4), nodes), one, false);
        made += one;
        feed += "<item><title>Item " + std::to_string(i) + " &amp; more</title><link>https://news.example.org/" +
                std::to_string(i) + "</link><description>" +
                (cdata ? "<![CDATA[" + description + "]]>" : xmlEscaped(description)) + "</description>";
        if (i < pictured && _pictures < picturesMost && loadsLeft()) {
            bool const media = chance(_random, 40);
            use(media ? "feed-media-content" : "feed-enclosure");
            std::string const address = xmlEscaped(picture(_random));
            feed += media ? "<media:content url=\"" + address + "\" medium=\"image\"/>"
                          : "<enclosure type=\"image/png\" url=\"" + address + "\" length=\"1\"/>";
        }
        feed += "</item>\n";
    }
    feed += "</channel></rss>\n";
    _loadsSummary += " feed of " + std::to_string(items) + " items of up to " + std::to_string(nodes) +
                     " nodes of markup (" + std::to_string(feed.size()) + " bytes);";
    std::string const address = serve("feed-" + std::to_string(_loadCount + 1) + ".rss", std::move(feed),
                                      "application/rss+xml");
    std::string block = R"({"type":"feed","url":)" + quoted(address);
    if (chance(_random, 40)) {
        // Some of what an item shows, in some order.
        static std::vector<std::string> const orders = {
            R"(["heading","html"])", R"(["html"])", R"(["image","html","heading"])", R"(["heading"])"};
        block += R"(,"blocks":)" + pick(_random, orders);
        use("feed-blocks");
    }
    return block + "}";
}

std::string Maker::htmlByAddress(uint64_t nodes, Cost& made)
{
    use("load-html");
    std::string const html = markup(nodes, made, false);
    _loadsSummary += " html of " + std::to_string(nodesOf(html)) + " nodes of " + _lastContext + " markup;";
    std::string const address = serve("page-" + std::to_string(_loadCount + 1) + ".html", html, "text/html");
    return R"({"type":"html","url":)" + quoted(address) + "}";
}

void Maker::attachment(uint64_t bytes)
{
    use("load-attachment");
    std::string const name = "file-" + std::to_string(_attachments.size() + 1) + ".bin";
    std::string const address = serve(name, randomBytes(_random, bytes), "application/octet-stream");
    _attachments.push_back(R"({"url":)" + quoted(address) + R"(,"name":)" + quoted(name) + "}");
    _loadsSummary += " attachment of " + std::to_string(bytes) + " bytes;";
}

void Maker::embedded()
{
    use("load-embedded");
    std::string const id = "<e" + std::to_string(_embedded.size() + 1) + "@example.org>";
    std::string const address = picture(_random);
    _embedded.push_back(R"({"url":)" + quoted(address) + R"(,"id":)" + quoted(id) + R"(,"name":"item"})");
}

std::string Maker::loadBlock(Cost room, Cost& made)
{
    unsigned const roll = static_cast<unsigned>(_random() % 100);
    if (roll < 30) return importBlock(upTo(_random, std::max<uint64_t>(1, room.nodes / 8)), made);
    if (roll < 55) {
        uint64_t const items = spread(_random, 1, std::min<uint64_t>(1000, std::max<uint64_t>(1, room.nodes / 8)));
        return feedBlock(items, std::max<uint64_t>(1, std::min<uint64_t>(2000, room.nodes / items / 2)), made);
    }
    if (roll < 85 && _pictures < picturesMost) return pictureBlock(_random);
    return htmlByAddress(upTo(_random, std::max<uint64_t>(1, std::min<uint64_t>(room.nodes, 100000))), made);
}

Request Maker::make()
{
    chooseVersion();
    _hideMarkup = chance(_random, 15);
    if (_hideMarkup) use("json-escaped-markup");
    // What the whole build may make, about: some ten thousands to some
    // hundred thousands of nodes, some hundred KB to a few MB of text.
    Cost room{spread(_random, 20000, 150000), spread(_random, 500000, 8000000)};
    Cost made;
    std::vector<std::string> blocks;
    std::string subject = "Hello";
    std::string alternative;
    std::string raw;

    // The family's own construct, in an html block of its own, with the
    // greater part of the room; the rest of the document is small beside
    // it, so that what the construct makes decides what the build holds.
    Cost const own{spread(_random, 50000, 150000), room.bytes};
    _html = true;
    auto html = [&](std::string const& content) {
        blocks.push_back(R"({"type":"html","content":)" + str(content) + "}");
    };
    switch (_family) {
    case Family::mixed:
        break;
    case Family::loopOfMarkup: {
        static std::vector<Shape> const shapes = {Shape::list, Shape::records, Shape::rows, Shape::map};
        Shape const shape = pick(_random, shapes);
        Member const& m = member(shape, Cost{own.nodes / 3, own.bytes}, 1, true);
        std::string const item = fresh("x"), key = fresh("k");
        Cost one;
        uint64_t const each = std::max<uint64_t>(1, own.nodes / std::max<uint64_t>(m.items, 1));
        std::string const unit = markup(std::min<uint64_t>(each, 2000), one, false);
        std::string const written = shape == Shape::records ? "{$" + item + ".html}"
                                    : shape == Shape::rows  ? "{$" + item + "|count}"
                                                            : "{$" + item + "}";
        bool const keyed = chance(_random, 30);
        use(keyed ? "foreach-keyed" : "foreach");
        html("<div>{foreach $" + m.name + (keyed ? " as $" + key + " => $" : " as $") + item + "}" + unit + written +
             "{/foreach}</div>");
        made += Cost{one.nodes + m.item.nodes, one.bytes + m.item.bytes}.times(m.items);
        _headline = "a loop over " + std::to_string(m.items) + " items writing " + std::to_string(nodesOf(unit)) +
                    " nodes of " + _lastContext + " markup and an item each";
        break;
    }
    case Family::nestedLoops: {
        Member const& rows = member(Shape::rows, Cost{own.nodes / 2, own.bytes}, 1, true);
        Member const& map = member(Shape::map, Cost{own.nodes / 8, own.bytes / 2}, 1, true);
        std::string const row = fresh("x"), cell = fresh("x"), k = fresh("k"), v = fresh("x"), rk = fresh("k");
        use("foreach-keyed");
        use("foreach-items-of-items");
        use("write-key");
        use("foreachelse");
        html("<table>{foreach $" + rows.name + " as $" + rk + " => $" + row + "}<tr><td>{$" + rk + "}</td>{foreach $" +
             row + " as $" + cell + "}<td><b>{$" + cell + "}</b></td>{/foreach}</tr>" +
             "{foreachelse}<tr><td>none</td></tr>{/foreach}</table>" + "<ul>{foreach $" + map.name + " as $" + k +
             " => $" + v + "}<li>{$" + k + "}: {$" + v + "}</li>{/foreach}</ul>");
        made += Cost{4 * rows.inner + 3, 20 * rows.inner}.times(rows.items);
        made += Cost{4, map.keyBytes + 20}.times(map.items);
        _headline = "keyed loops: " + std::to_string(rows.items) + " rows of " + std::to_string(rows.inner) +
                    " cells, each key written; " + std::to_string(map.items) + " members whose keys of " +
                    std::to_string(map.keyBytes) + " bytes are written";
        break;
    }
    case Family::multiplyingModifier:
        html("<p>" + multiplying(1, own, made) + "</p>");
        break;
    case Family::aliasInLoop: {
        Member const& list = member(Shape::list, Cost{2 * uniform(_random, 200, 4000), 100}, 1, true);
        bool const marked = chance(_random, 50);
        uint64_t const items = std::max<uint64_t>(list.items, 1);
        // What the value makes, written once for each item: some ten
        // thousands of nodes, or some MB of text, in all.
        Member const& value =
            marked ? member(Shape::markup, Cost{std::max<uint64_t>(2, own.nodes / items), UINT64_MAX / 4}, 1, true)
                   : member(Shape::text, Cost{1, std::max<uint64_t>(100, own.bytes * 4 / items)}, 1, true);
        std::string const alias = fresh("w"), item = fresh("x");
        bool const equals = chance(_random, 50);
        bool const after = chance(_random, 30);
        use(equals ? "assign-equals" : "assign");
        use("alias-in-loop");
        std::string const assign =
            equals ? "{$" + alias + " = $" + value.name + "}" : "{assign $" + value.name + " to $" + alias + "}";
        std::string const loop = "{foreach $" + list.name + " as $" + item + "}<p>{$" + alias + "}</p>{/foreach}";
        // Assigned before the loop, or inside it on its first pass.
        html(after ? "{foreach $" + list.name + " as $" + item + "}" + assign + "<p>{$" + alias + "}</p>{/foreach}"
                   : assign + loop);
        made += Cost{value.written.nodes + 2, value.written.bytes + 7}.times(items);
        _headline = std::string(equals ? "{$w = $v}" : "{assign $v to $w}") + (after ? " inside" : " before") +
                    " a loop of " + std::to_string(items) + " items writing {$w}, $v " +
                    (marked ? "markup of " + std::to_string(value.written.nodes) + " nodes, " : "text of ") +
                    std::to_string(value.written.bytes) + " bytes";
        break;
    }
    case Family::markupInData: {
        // Values with markup written by a variable, a field, a loop's item
        // or a record's field.
        unsigned const way = static_cast<unsigned>(_random() % 4);
        use("write-markup-value");
        if (way == 0) {
            Member const& value = member(Shape::markup, Cost{own.nodes, own.bytes}, 1, true);
            html("<div>{$" + value.name + "}</div>");
            made += value.written;
            _headline = "{$v} writing a value of " + std::to_string(value.written.nodes) + " nodes of " + _lastContext +
                        " markup";
        } else if (way == 1) {
            Member const& person = member(Shape::person, Cost{own.nodes, own.bytes}, 1, true);
            use("variable-field");
            html("<p>{$" + person.name + ".note}</p>");
            made += person.written;
            _headline = "{$p.note} writing a field of " + std::to_string(person.written.nodes) + " nodes of markup";
        } else if (way == 2) {
            Member const& records = member(Shape::records, Cost{own.nodes, own.bytes}, 1, true);
            std::string const r = fresh("x");
            html("{foreach $" + records.name + " as $" + r + "}<div>{$" + r + ".html}</div>{/foreach}");
            made += records.item.times(records.items);
            _headline = "{$r.html} in a loop over " + std::to_string(records.items) + " records of " +
                        std::to_string(records.item.nodes) + " nodes each";
        } else {
            Member const& value = member(Shape::markup, Cost{own.nodes / 8, own.bytes}, 1, true);
            uint64_t const items = std::max<uint64_t>(1, own.nodes / std::max<uint64_t>(value.written.nodes, 1));
            Member const& list = member(Shape::list, Cost{2 * items, 100}, 1, true);
            std::string const x = fresh("x");
            use("foreach");
            html("{foreach $" + list.name + " as $" + x + "}{$" + value.name + "}{/foreach}");
            made += value.written.times(list.items);
            _headline = "{$v} in a loop of " + std::to_string(list.items) + " items, $v " +
                        std::to_string(value.written.nodes) + " nodes of " + _lastContext + " markup";
        }
        break;
    }
    case Family::markupContexts: {
        // Markup alone, in one or two contexts, no template: the seeds go
        // through every context in turn (plaintext last in its text), the
        // second at random.
        std::string content;
        unsigned const parts = static_cast<unsigned>(uniform(_random, 1, 2));
        std::string const swept = contexts[_seed % contexts.size()];
        bool const sweptLast = swept == "plaintext";
        _headline = "markup:";
        for (unsigned p = 0; p < parts; ++p) {
            bool const isLast = p + 1 == parts;
            std::string const context = (sweptLast ? isLast : p == 0) ? swept : "";
            std::string const part = markup(own.nodes / parts, made, isLast, context);
            _headline += std::string(p > 0 ? " and " : " ") + _lastContext + " of " + std::to_string(nodesOf(part)) +
                         " tags and texts in " + std::to_string(part.size()) + " bytes";
            content += part;
        }
        html(content);
        break;
    }
    case Family::escaping:
        escaping(own, blocks, subject, alternative);
        break;
    case Family::loads: {
        // One to four loads, with the greater part of the room.
        unsigned const count = static_cast<unsigned>(uniform(_random, 1, 4));
        uint64_t attached = 0;
        for (unsigned i = 0; i < count; ++i) {
            unsigned const kind = static_cast<unsigned>(_random() % 6);
            if (kind == 0) {
                blocks.push_back(importBlock(upTo(_random, 30000), made));
            } else if (kind == 1) {
                uint64_t const items = spread(_random, 1, 1000);
                blocks.push_back(feedBlock(items, spread(_random, 1, std::min<uint64_t>(2000, 200000 / items)), made));
            } else if (kind == 2) {
                uint64_t const pictures = uniform(_random, 1, 6);
                for (uint64_t p = 0; p < pictures; ++p) blocks.push_back(pictureBlock(_random));
            } else if (kind == 3) {
                // Within what an answer may carry, base64 and all.
                uint64_t const bytes = spread(_random, 1000, 8000000);
                if (attached + bytes <= 16000000) attachment(bytes);
                attached += bytes;
            } else if (kind == 4) {
                blocks.push_back(htmlByAddress(upTo(_random, std::min<uint64_t>(own.nodes, 100000)), made));
            } else {
                uint64_t const items = uniform(_random, 1, 3);
                for (uint64_t e = 0; e < items; ++e) embedded();
            }
        }
        _headline = "loads";
        break;
    }
    }
    bool const mixed = _family == Family::mixed;
    if (!mixed) room = Cost{room.nodes / 10, room.bytes / 10};

    // The rest: blocks, the subject and the text alternative, at random.
    Cost const rest = room;
    unsigned const count = static_cast<unsigned>(uniform(_random, mixed ? 1 : 0, mixed ? 6 : 3));
    for (unsigned b = 0; b < count; ++b) {
        blocks.push_back(block(Cost{rest.nodes / (count + 1) + 1, rest.bytes / (count + 1) + 1}, made, 0));
    }
    // The escaping family may have written into the subject already.
    if (chance(_random, 60) && subject == "Hello") subject = subjectCode(made);
    if (chance(_random, 40)) {
        use("text-alternative");
        // Unless the escaping family has written it (an output mode stands
        // only at a template's start).
        std::string more = text(Cost{rest.nodes / 8 + 1, rest.bytes / 8 + 1}, made, false);
        if (alternative.empty()) alternative = std::move(more);
    }
    bool const rawDocument = mixed && chance(_random, 8);
    if (rawDocument) {
        use("raw-html-document");
        raw = "<html><body>" + text(Cost{rest.nodes / 2 + 1, rest.bytes / 2 + 1}, made, true) + "</body></html>";
    }
    if (_drawLoads && mixed) {
        if (chance(_random, 15)) attachment(spread(_random, 1000, 2000000));
        if (chance(_random, 10)) embedded();
    }
    if (_server && !rawDocument) {
        // First of all a picture, drawn apart from the rest, so that a
        // server holding pictures holds the request in progress and the
        // other families' documents stay what they are without a server.
        Random lead(_seed * 0x2545F4914F6CDD1Dull + 0x51 + uint64_t(_family));
        use("load-leading-picture");
        blocks.insert(blocks.begin(), pictureBlock(lead));
    }

    // The data: every member made, and a name.
    std::string data = R"({"name":"Ann")";
    for (Member const& m : _members) data += ",\"" + m.name + "\":" + m.json;
    data += "}";

    std::string document = "{";
    if (!_versionJson.empty()) document += "\"version\":" + _versionJson + ",";
    document += "\"subject\":" + str(subject) + R"(,"from":"shop@example.org","to":["ann@example.net"],)";
    if (!alternative.empty()) document += "\"text\":" + str(alternative) + ",";
    auto list = [&](char const* name, std::vector<std::string> const& items) {
        if (items.empty()) return;
        document += "\"" + std::string(name) + "\":[";
        for (size_t i = 0; i < items.size(); ++i) document += (i > 0 ? "," : "") + items[i];
        document += "],";
    };
    list("attachments", _attachments);
    list("embedded", _embedded);
    if (rawDocument) {
        document += "\"content\":" + str(raw);
    } else {
        document += R"("content":{"blocks":[)";
        for (size_t b = 0; b < blocks.size(); ++b) document += (b > 0 ? "," : "") + blocks[b];
        document += "]}";
    }
    document += "}";

    Request request;
    request.body = R"({"mime":)" + document + R"(,"data":)" + data + "}";
    request.constructs.assign(_constructs.begin(), _constructs.end());
    request.files = std::move(_files);
    request.description = std::string(name(_family)) + (_headline.empty() ? "" : ": " + _headline) + "; version " +
                          (_versionJson.empty() ? std::string("none (28)") : _versionJson) + ", " +
                          std::to_string(blocks.size()) + " blocks, " + std::to_string(_members.size()) +
                          " data members; uses";
    for (std::string const& construct : request.constructs) request.description += " " + construct;
    if (!_loadsSummary.empty()) request.description += "; loads:" + _loadsSummary;
    return request;
}

} // namespace

std::vector<Family> const& families()
{
    static std::vector<Family> const first = {Family::mixed,       Family::loopOfMarkup, Family::nestedLoops,
                                              Family::multiplyingModifier, Family::aliasInLoop, Family::markupInData,
                                              Family::markupContexts};
    return first;
}

std::vector<Family> const& allFamilies()
{
    static std::vector<Family> const all = [] {
        std::vector<Family> families = RandomRequest::families();
        families.push_back(Family::escaping);
        families.push_back(Family::loads);
        return families;
    }();
    return all;
}

char const* name(Family family)
{
    switch (family) {
    case Family::mixed: return "Mixed";
    case Family::loopOfMarkup: return "LoopOfMarkup";
    case Family::nestedLoops: return "NestedLoops";
    case Family::multiplyingModifier: return "MultiplyingModifier";
    case Family::aliasInLoop: return "AliasInLoop";
    case Family::markupInData: return "MarkupInData";
    case Family::markupContexts: return "MarkupContexts";
    case Family::escaping: return "Escaping";
    case Family::loads: return "Loads";
    }
    return "?";
}

Request make(Family family, uint64_t seed) { return Maker(family, seed).make(); }

Request make(Family family, uint64_t seed, Loads const& loads) { return Maker(family, seed, loads).make(); }

std::vector<File> files(Family family, uint64_t seed, Loads const& loads) { return make(family, seed, loads).files; }

} // namespace TestSupport::RandomRequest
