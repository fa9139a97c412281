#pragma once

#include "json/function.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads JSON text into libfastjson values, giving for every text the values,
// errors and offsets that libfastjson's own tokener (fjson_tokener_parse_ex,
// without its strict flag) gives: its leniencies (single quotes, comments,
// trailing commas, NaN and Infinity, literals in any case), its quirks (a
// number keeps its text as written, a member named twice keeps its first
// place and its last value, a name ends at its first NUL) and the point at
// which it stops on each kind of error. Documents are written against that
// reading, so it is kept byte for byte.
//
// What differs is the cost. The tokener looks every member it adds up among
// the members before it, so an object costs the square of its members; here
// an object's members are gathered first, an object of more than a few of
// them is indexed by a keyed hash of their names (keyed anew in every
// process, so that no text can choose names that collide), and the object
// is built once it closes, without another lookup. The work of a text is
// linear in its bytes. Numbers are read in the "C" locale of this thread
// only, where the tokener switches the whole process's.
//
// Like the tokener, a reader may be given a text in pieces: each read()
// goes on where the last one stopped. Values nest at most `maximumDepth`
// deep (the tokener's depth, counting the outermost value as 1).
//
// Not copyable or movable; what it holds is released when it goes. Used by
// one thread at a time.

namespace Quillmere::JSON {

// The byte that the letter after a backslash in a JSON string stands for:
// the controls of \b, \f, \n, \r and \t, and any other letter itself (\",
// \\ and \/; \u is read apart).
char escapedByte(char letter);

// The tokener's reading of \u escapes, which the walk's decoding shares
// (json/walker.h).
namespace Internal {
// The value of a hex digit of an escape, -1 for a byte that is none (a NUL
// passes the tokener's test, and is then worth -48).
int escapeDigit(char c);
// Appends U+FFFD in UTF-8.
void appendReplacement(std::string& token);
// Appends what the four digits of an escape, `escaped`, stand for, after
// `high`, the high surrogate of the escape right before (0 for none): true
// once appended (in UTF-8; U+FFFD for a surrogate alone); false for a high
// surrogate, kept in `high`, which waits for a low one in the next escape.
bool appendEscape(std::string& token, unsigned int& high, unsigned int escaped);
} // namespace Internal

class Reader {
public:
    // REQUIRES: maximumDepth >= 1.
    explicit Reader(int maximumDepth);
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;
    virtual ~Reader();

    // Reads the `size` bytes at `text` on from where the last call stopped:
    // a completed value with a reference for the caller (null for JSON null
    // and when nothing completed), as fjson_tokener_parse_ex returns it.
    // REQUIRES: size >= 0.
    fjson_object* read(char const* text, int size);

    // The outcome of the last read(), as fjson_tokener_get_error gives it:
    // fjson_tokener_success, fjson_tokener_continue for a text that ended
    // inside a value, or the error that stopped it.
    fjson_tokener_error error() const { return _error; }

    // How many bytes of the last read()'s text were read (the tokener's
    // char_offset): on an error, the offset of the byte that stopped it.
    int offset() const { return _offset; }

    // How many member names were looked at, in all, to find names given
    // twice (a measure of the work that grows with objects' members).
    uint64_t lookups() const { return _lookups; }

private:
    enum class State : unsigned char;
    enum class Step : unsigned char;
    struct Level;
    struct Cursor;

    // The steps of read() that the states share.
    void resetLevel(int depth);
    Level& level();
    void push();
    // Adds the member named by the level's name to its object in the
    // making, taking over `value`; a name given before keeps its place and
    // takes the new value.
    void addMember(Level& level, fjson_object* value);
    // Builds the object of a level whose members are all read.
    void finishObject(Level& level);
    fjson_object* number(bool& failed);

    // The reading loop's view of the text: the byte at the position, and
    // the move past it.
    bool peek(Cursor& in);
    char advance(Cursor& in);
    // The states of the tokener, alone or in groups: each reads the byte
    // at the position (and perhaps those after it) in the state of the
    // level `at`, and says what the loop does next.
    Step blanks(Level& at, Cursor& in);
    Step comment(Level& at, Cursor& in);
    Step start(Level& at, Cursor& in);
    Step finish(Level& at, fjson_object*& obj);
    Step literal(Level& at, fjson_object* value);
    Step infinity(Level& at, Cursor& in);
    template <typename Made>
    Step eitherWord(Level& at, Cursor& in, std::string_view first, std::string_view second,
                    fjson_tokener_error error, Made const& made);
    Step nullOrNaN(Level& at, Cursor& in);
    Step boolean(Level& at, Cursor& in);
    Step string(Level& at, Cursor& in);
    Step escape(Level& at, Cursor& in);
    Step unicode(Level& at, Cursor& in);
    Step numberBytes(Level& at, Cursor& in);
    Step array(Level& at, Cursor& in);
    Step arrayAdd(Level& at, fjson_object* obj);
    Step arraySep(Level& at, Cursor& in);
    Step field(Level& at, Cursor& in);
    Step fieldEnd(Level& at, Cursor& in);
    Step objectValue(Level& at);
    Step objectValueAdd(Level& at, fjson_object* obj);
    Step objectSep(Level& at, Cursor& in);

    int const _maximumDepth;
    // The levels of values open, from the outermost; levels above _depth
    // hold nothing.
    std::vector<Level> _levels;
    int _depth = 0;
    fjson_tokener_error _error = fjson_tokener_success;
    int _offset = 0;
    // The bytes of the token being read (the tokener's print buffer).
    std::string _token;
    // The tokener's state across tokens and calls: the position within a
    // literal or a \u escape, which the tokener also uses (unreset) for
    // "-Infinity"; the escape's value; the quote of the string being read;
    // whether the number being read has a fraction or exponent.
    int _literal = 0;
    unsigned int _escaped = 0;
    char _quote = '"';
    bool _double = false;
    uint64_t _lookups = 0;
};

} // namespace Quillmere::JSON
