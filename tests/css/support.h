#pragma once

// Helpers of the CSS tests: libxml2 made ready before every test, a token
// recorder, and parsing and inlining shortcuts.

#include "css/block.h"
#include "css/stylesheet.h"
#include "html/document.h"

#include <string>
#include <utility>
#include <vector>

namespace CssTest {

using Sheet = Quillmere::CSS::Stylesheet<Quillmere::Html::Dom::Document, Quillmere::Html::Dom::Node>;

// One token as the scanner gave it.
struct Token {
    int code;
    std::string text;
    bool operator==(Token const&) const = default;
};

// A handler that records every token it is given.
class Recorder : public Quillmere::CSS::Block {
public:
    Block* process(int token, char const* text, size_t length) override;
    std::string toString() const override { return {}; }
    std::vector<Token> tokens;
};

// The tokens of `text`.
std::vector<Token> scan(std::string const& text);

// A fragment parsed from `html` (UTF-8).
Quillmere::Html::Dom::Document fragment(std::string const& html);

// The fragment `html` after inlining the style sheet `css` into it, written
// back as HTML.
std::string inlined(std::string const& css, std::string const& html);

} // namespace CssTest
