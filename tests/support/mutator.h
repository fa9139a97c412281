#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Derives hostile variants from valid texts for the robustness tests: each
// call of next() takes a text of the corpus and changes it one to four
// times by truncating it, flipping a bit, setting a byte, inserting random
// bytes, erasing a run, repeating a slice, splicing in the tail of another
// corpus text, inserting one of the grammar's own tokens, or wrapping a
// range in nested open/close pairs.
//
// The sequence depends only on the seed (a plain modulo of std::mt19937, no
// standard distributions), so a failing text is found again by its seed.
// The mutator owns copies of its corpus and tables. Not safe for use from
// several threads at once; intentionally copyable.

namespace Glimmerant::Testing {

class Mutator {
public:
    // An opening and a closing piece, repeated to nest (as "{" and "}").
    using Nest = std::pair<std::string, std::string>;

    // Words of one class may stand for each other (variables, modifiers,
    // numbers): swapping them keeps a text well-formed more often.
    using Classes = std::vector<std::vector<std::string>>;

    // A nesting of the test's own making for the text from `at` on, drawing
    // its choices from the mutator (for grammars whose nesting mixes kinds
    // or leaves levels open).
    using Wrap = std::function<void(Mutator& mutator, std::string& text, size_t at)>;

    // The grammar's own material. An empty table leaves its mutation out.
    struct Tables {
        std::vector<std::string> tokens = {}; // inserted anywhere
        std::vector<Nest> nests = {};         // one pair wraps a range 1 to 30 levels deep
        Classes classes = {};                 // half the changes swap a word for one of its class
        Wrap wrap = {};                       // where set, takes the place of `nests`
    };

    // REQUIRES: `corpus` is not empty when next() is called.
    Mutator(std::vector<std::string> corpus, uint32_t seed, Tables tables)
        : _corpus(std::move(corpus)), _tables(std::move(tables)), _random(seed)
    {
    }

    // Without tables: for pick() and bytes() alone, or plain byte changes.
    Mutator(std::vector<std::string> corpus, uint32_t seed) : Mutator(std::move(corpus), seed, Tables{}) {}

    // A mutated text of the corpus.
    std::string next()
    {
        std::string text = _corpus[pick(_corpus.size())];
        for (size_t rounds = 1 + pick(4); rounds > 0; --rounds) {
            if (!_tables.classes.empty() && pick(2) == 0) swap(text);
            else mutate(text);
        }
        return text;
    }

    // A number below `n` (0 when `n` is 0).
    size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(_random() % n); }

    // `size` random bytes.
    std::string bytes(size_t size)
    {
        std::string text(size, '\0');
        for (char& c : text) c = static_cast<char>(pick(256));
        return text;
    }

private:
    enum Change { Truncate, FlipBit, SetByte, InsertBytes, Erase, Repeat, Splice, InsertToken, Nesting };

    void mutate(std::string& text)
    {
        size_t at = pick(text.size() + 1);
        switch (change()) {
        case Truncate: text.resize(at); break;
        case FlipBit:
            if (!text.empty()) text[pick(text.size())] ^= static_cast<char>(1u << pick(8));
            break;
        case SetByte:
            if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
            break;
        case InsertBytes: text.insert(at, bytes(1 + pick(8))); break;
        case Erase: text.erase(at, pick(16)); break;
        case Repeat: {
            std::string slice = text.substr(at, 1 + pick(12));
            std::string repeated;
            for (size_t n = pick(20); n > 0; --n) repeated += slice;
            text.insert(at, repeated);
            break;
        }
        case Splice: {
            std::string const& other = _corpus[pick(_corpus.size())];
            text = text.substr(0, at) + other.substr(pick(other.size() + 1));
            break;
        }
        case InsertToken: text.insert(at, _tables.tokens[pick(_tables.tokens.size())]); break;
        case Nesting: nest(text, at); break;
        }
    }

    // One of the changes the tables allow, evenly.
    Change change()
    {
        size_t const plain = InsertToken;
        bool const tokens = !_tables.tokens.empty();
        bool const nesting = _tables.wrap || !_tables.nests.empty();
        size_t const chosen = pick(plain + tokens + nesting);
        if (chosen < plain) return static_cast<Change>(chosen);
        return chosen == plain && tokens ? InsertToken : Nesting;
    }

    void nest(std::string& text, size_t at)
    {
        if (_tables.wrap) {
            _tables.wrap(*this, text, at);
            return;
        }
        Nest const& nest = _tables.nests[pick(_tables.nests.size())];
        size_t end = at + pick(text.size() - at + 1);
        std::string open, close;
        for (size_t depth = 1 + pick(30); depth > 0; --depth) {
            open += nest.first;
            close += nest.second;
        }
        text = text.substr(0, at) + open + text.substr(at, end - at) + close + text.substr(end);
    }

    // Replaces one word of a class found in the text by another of its
    // class, or joins a second text of the corpus on.
    void swap(std::string& text)
    {
        std::vector<std::string> const& words = _tables.classes[pick(_tables.classes.size())];
        std::string const& word = words[pick(words.size())];
        size_t found = text.find(word, pick(text.size() + 1));
        if (found == std::string::npos) found = text.find(word);
        if (found == std::string::npos) {
            text += _corpus[pick(_corpus.size())];
            return;
        }
        text.replace(found, word.size(), words[pick(words.size())]);
    }

    std::vector<std::string> _corpus;
    Tables _tables;
    std::mt19937 _random;
};

} // namespace Glimmerant::Testing
