#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "karvolin/executor.h"

// The executor of a template text without template code: a text that holds
// no "{" is one piece of literal text in either syntax version (every tag,
// mode marker, "{ldelim}" and literal block starts with "{"), and literal
// text is never escaped, so the text is its own output whatever the data and
// the escaping. Template keeps one of these instead of compiling such a
// text to native code, which costs far more than the text's single write.
//
// A run writes the text through the same run-time callback that compiled
// code uses, so it counts against the run's and the request's budgets
// exactly as the compiled text would, and fails the same way. Nothing is
// compiled, so nothing is charged to the request's compile budget.
//
// Immutable once made; owns a copy of the text. Any number of threads may
// run it at once, each run with its own handler. Not copyable.

namespace Karvolin::Internal {

class PlainText : public Executor {
public:
    // Whether a template text of `size` bytes at `data` is plain text: it
    // holds no "{" and is not longer than the tokenizers take (a longer text
    // must fail to compile, as it always has).
    static bool accepts(char const* data, size_t size) noexcept;

    // Copies the text; `version` is the syntax version, kept for compile().
    // REQUIRES: accepts(text.data(), text.size()).
    PlainText(std::string text, std::int64_t version) noexcept;
    ~PlainText() override;

    // Writes the text (nothing for the empty text, which makes no call).
    void process(Handler& handler) override;

    // The C source of the same template, parsed and written on demand.
    std::string compile() override;

    // Always "raw": a mode can only be named by a leading tag.
    std::string encoding() override { return "raw"; }

    // Always false: there is no variable in plain text.
    bool personalized() const override { return false; }

    // The whole text is literal.
    size_t outputHint() const override { return _text.size(); }

    size_t footprint() const override { return sizeof *this + _text.capacity(); }

private:
    std::string const _text;
    std::int64_t const _version;
};

} // namespace Karvolin::Internal
